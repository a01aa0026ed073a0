#pragma once

#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "utility/data_store.h"

namespace kst {

// A store on a file of the disk.
class FileDataStoreBase : public DataStore {
public:
    virtual bool is_open() const = 0;
    // The file's size in bytes (all 64 bits).
    virtual uint64_t size() const = 0;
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

}  // namespace kst
