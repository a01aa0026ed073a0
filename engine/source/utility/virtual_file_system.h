#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "utility/file_system.h"

namespace kst {

// The one process-wide file system, made of file systems mounted under path prefixes. A request goes to the
// mounts whose prefix leads its path, the latest mount first, with the rest of the path. A mount can hide a
// path from those below it, and read-only mounts are passed over for writing, creating and deleting.
class VirtualFileSystem : public FileSystem, public Singleton<VirtualFileSystem, EmptySingeltonTagStruct> {
public:
    struct Mount {
        std::string prefix;  // normalised, empty or ending in one "\"
        FileSystem* target = nullptr;
        bool owned = false;
        uint32_t id = 0;
    };
    struct Candidate {
        FileSystem* target = nullptr;
        std::string remainder;
    };

    VirtualFileSystem();
    ~VirtualFileSystem() override;
    VirtualFileSystem(const VirtualFileSystem&) = delete;
    VirtualFileSystem& operator=(const VirtualFileSystem&) = delete;

    // Mounts consulted before every earlier one; returns the mount's id (ids are never reused).
    uint32_t mount(const std::string& prefix, FileSystem* target, bool owned);
    // Mounts consulted after every existing one.
    uint32_t mount_lowest(const std::string& prefix, FileSystem* target, bool owned);
    uint32_t mount_disk(const std::string& prefix, const std::string& root);
    // Makes the folder target_path of this file system visible under prefix as well (read-only). A target
    // below its own prefix would forward to itself for ever: callers must not make one.
    uint32_t mount_reference(const std::string& prefix, const std::string& target_path);
    // An unknown id does nothing.
    void unmount(uint32_t id);
    const std::vector<Mount>& mounts() const { return mounts_; }

    // The mounts that may hold the path, latest first, with the path's remainder below each prefix.
    std::vector<Candidate> resolve(const std::string& path) const;

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    // The answer of the first mount that has the path, or a link there.
    bool is_link(const std::string& path) override;
    // Within the latest writable mount that may hold both paths; false when they fall to different mounts.
    bool rename(const std::string& from, const std::string& to) override;
    // Every mount contributes; the names come lower case, each once.
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;

    // The file-access log: one line per open while on, in bundles/<script name>.xml below the root's folder.
    void set_open_log_enabled(bool on);
    bool open_log_enabled() const { return log_enabled_; }
    void set_script_name(const std::string& name);
    const std::string& script_name() const { return script_name_; }
    // The log is written, and bundles answer, only while this is set. Nothing in the engine clears it.
    bool bundles_enabled() const { return bundles_enabled_; }
    void set_bundles_enabled(bool on) { bundles_enabled_ = on; }
    // The folder that the log is written to.
    std::string log_folder();

private:
    uint32_t add_mount(const std::string& prefix, FileSystem* target, bool owned, bool lowest);
    const Candidate* answering(const std::vector<Candidate>& candidates) const;
    void open_log();

    std::vector<Mount> mounts_;
    bool log_enabled_ = false;
    bool bundles_enabled_ = true;
    std::vector<char> log_buffer_;
    std::ofstream log_;
    std::string script_name_ = "script_not_set";
};

// A mountable alias: every request goes to another file system with a fixed folder put before the path.
class VFSReferenceFileSystem : public FileSystem {
public:
    VFSReferenceFileSystem(FileSystem* target, const std::string& prefix);

    bool exists(const std::string& path) override;
    bool is_dir(const std::string& path) override;
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override;
    std::string system_path(const std::string& path) override;
    std::string full_path(const std::string& path) override;
    Archive open(const std::string& path, const std::string& mode) override;
    bool make_dir(const std::string& path) override;
    bool remove(const std::string& path) override;
    bool is_link(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override;
    uint64_t last_write_time(const std::string& path) override;
    // The virtual file system never writes through an alias; direct calls still forward.
    bool is_read_only() override;

    const std::string& prefix() const { return prefix_; }

private:
    FileSystem* target_;
    std::string prefix_;
};

// Operations on the published virtual file system; calling one while none exists stops the process.
bool vfs_exists(const std::string& path);
bool vfs_is_dir(const std::string& path);
void vfs_list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns, bool directories);
uint64_t vfs_last_write_time(const std::string& path);
Archive vfs_open(const std::string& path, const std::string& mode);
std::string vfs_full_path(const std::string& path);
std::string vfs_root_system_path();

}  // namespace kst
