#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/bundle.h"
#include "utility/file_system.h"

namespace kst {

// A bundle mounted into the virtual file system, read side only. Its files come before those of the file
// systems mounted below it, and for a script's bundle a removed entry hides the path in them as well; the
// patch and custom-level bundles are additive, their removed entries hide nothing. While no bundle file is
// open, or while the virtual file system has bundles switched off, it answers nothing.
class BundleFileSystem : public FileSystem {
public:
    // `fallback` (not owned, may be null) answers system_path, full_path and locate for the paths it holds.
    explicit BundleFileSystem(FileSystem* fallback = nullptr);
    ~BundleFileSystem() override;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    bool is_hidden(const std::string& path) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    // Read modes only; a writing mode gets the archive without a store.
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    // Names ordered by the first pattern they match, then by name.
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    // The virtual file system never writes into a bundle.
    bool is_read_only() override;
    // The bundle file's time at opening for a present entry, 0 otherwise.
    uint64_t last_write_time(const std::string& path) override;

    // Closes the bundle file: an empty bundle and time 0; active and additive stay as they are.
    void reset();
    // Reads the bundle from an open file; does not change active.
    void open(Archive& file, uint64_t time);
    // bundles\patch.bundle, additive.
    bool open_patch();
    // custom_levels\<level>.bundle, additive.
    bool open_custom_level(const std::string& level);
    // bundles\<script file name>.bundle, or bundles\quick.bundle when that is missing; removed entries hide.
    // Asked again for a script of the same file name, it changes nothing and returns false.
    bool open_for_script(const std::string& script_path);

    bool any_entry_is_file_in(FileSystem& other) const { return bundle_.any_entry_is_file_in(other); }

    Bundle& bundle() { return bundle_; }
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    uint64_t time() const { return time_; }
    bool active() const { return active_ != 0; }
    void set_active(bool on) { active_ = on ? 1 : 0; }
    bool additive() const { return additive_ != 0; }
    void set_additive(bool on) { additive_ = on ? 1 : 0; }
    FileSystem* fallback() const { return fallback_; }
    void set_fallback(FileSystem* fallback) { fallback_ = fallback; }

private:
    // Active, and bundles switched on in the virtual file system (on when none exists).
    bool answering() const;
    bool open_bundle_file(const std::string& path);

    std::string name_;
    std::string path_;
    Bundle bundle_;
    uint64_t time_ = 0;
    FileSystem* fallback_ = nullptr;
    uint8_t active_ = 0;
    uint8_t additive_ = 0;
};

}  // namespace kst
