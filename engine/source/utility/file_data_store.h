#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/file_handle.h"
#include "platform/replacement_file.h"
#include "utility/data_store.h"

namespace kst {

// A store on a file of the disk.
class FileDataStoreBase : public DataStore {
public:
    virtual bool is_open() const = 0;
    // The file's size in bytes (all 64 bits).
    virtual uint64_t size() const = 0;
    uint64_t stored_bytes() const final { return size(); }
};

// A store on an open file handle. Refused transfers throw DiskError at once; nothing is retried.
class FileDataStore : public FileDataStoreBase {
public:
    // `disposition`, `access` and `share` take the values of platform/file_constants.h. Throws DiskError
    // "Cannot open " + path when the file cannot be opened (a folder or device is never opened as a file).
    FileDataStore(const std::string& path, uint32_t disposition, uint32_t access, uint32_t share);
    // A store on a file that the caller opened; `path` names it in error texts.
    FileDataStore(platform::FileHandle file, const std::string& path);
    ~FileDataStore() override;

    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    bool is_open() const override;
    uint64_t size() const override;

    const std::string& path() const { return path_; }

private:
    platform::FileHandle file_;
    std::string path_;
};

// A store that writes new contents for a file into a file of their own in its folder, without a name where the
// system can make one, and puts them in the file's place when it is closed (mode w), so that a save which fails or
// is stopped leaves the old file, and nothing beside it. The new contents are dropped rather
// than put in place when the save failed: a write that the system refused (it throws as FileDataStore's do),
// an error that stopped an engine writer part-way (fail(), also when the caller caught the error), a save the
// host dropped (Archive::discard), or the store going while an exception is on its way. Where the file's folder
// refuses new names, the file is written in place at the close (platform::ReplacementFile).
class ReplacingFileDataStore : public FileDataStoreBase {
public:
    // Makes the new file beside the file at the operating-system path (platform::ReplacementFile). Throws
    // DiskError "Cannot open " + path + ": " + the system's reason when it cannot be made, or the file may not be
    // written, or is a folder (or stands in a folder that only takes new names).
    ReplacingFileDataStore(const std::string& os_path, uint32_t access);
    // The same beside the entry `name` of an open folder; `path` names the file in error texts.
    ReplacingFileDataStore(int folder, const std::string& name, uint32_t access, const std::string& path);
    // Closes as close() does, but a replacement that fails here cannot be reported: the old file stays and the
    // new one is removed. It neither allocates nor throws.
    ~ReplacingFileDataStore() override;

    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    bool is_open() const override;
    uint64_t size() const override;
    // Puts the new contents in the file's place, or drops them after a refused write. Throws DiskError
    // "Cannot replace " + path + ": " + the system's reason when the system refuses the flush or the rename (a
    // sticky folder, for one, refuses it for a file of another owner); the old file then stays and
    // the new one is removed. A new file that the system would not remove is named in the reason (left_behind()),
    // also when the new contents were only dropped. Later calls do nothing.
    void close() override;
    void fail() override;

    const std::string& path() const { return path_; }
    // The last-write time (100 ns intervals since 1601-01-01 UTC) the new contents carry when put in place, in
    // place of the moment of the save. A time the system refuses to set fails the save, keeping the old file.
    void give_write_time(uint64_t filetime);
    // The new file's own name beside the file, while it is there.
    const std::string& new_name() const { return file_.new_name(); }
    // Whether the new contents have no name yet.
    bool unnamed() const { return file_.unnamed(); }
    // The name of a new file left beside the file because the system would not remove it; empty when none.
    const std::string& left_behind() const { return file_.left_behind(); }
    // Called once the new contents are in place (true) or dropped (false), with the name of a new file left
    // behind, also from the destructor: it must neither throw nor allocate
    // (platform::ReplacementFile::when_finished).
    void when_finished(platform::ReplacementFile::FinishedListener listener) {
        file_.when_finished(std::move(listener));
    }

private:
    void require_opened(int error) const;
    // Puts the new contents in place or drops them, once; 0 or the errno of the refusal. It builds no error, so
    // the destructor can call it.
    int finish_save() noexcept;

    platform::ReplacementFile file_;
    std::string path_;
    bool failed_ = false;
    bool closed_ = false;
    int exceptions_at_open_;
};

}  // namespace kst
