#pragma once

#include <cstdint>
#include <string>

namespace kst::platform {

// An open operating-system file, closed when the handle goes. Reads and writes are positioned: the handle
// keeps no current position that callers could rely on.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens a regular file with a disposition and access from file_constants.h. Directories, FIFOs and devices
    // are refused, as is an unknown disposition. Returns 0 or the errno of the refusal.
    int open(const std::string& os_path, uint32_t disposition, uint32_t access);
    // The same for the entry `name` of an open folder, which must not itself be a symbolic link: a link there is
    // refused (ELOOP) rather than followed, also when the file would be created.
    int open_at(int folder, const std::string& name, uint32_t disposition, uint32_t access);

    // The entry `name` of an open folder, never through a link, made when missing, for append() only: opened
    // appending, which a file that only takes appends (chattr +a) requires of every writer.
    int open_for_appending_at(int folder, const std::string& name);

    // Makes a file that lives in memory only and has no name on any disk, for reading and writing; it goes
    // when the handle is closed. `label` names it for the system's tools.
    int open_anonymous(const std::string& label);
    // Makes a regular file without a name in the open folder (O_TMPFILE), for reading and writing; it is given
    // a name by link_unnamed or goes when the handle is closed. EOPNOTSUPP (or EISDIR from an older system)
    // where the file system cannot make one, and also where /proc, through which it is named, cannot be reached.
    int open_unnamed(int folder);
    // Gives the unnamed file the entry `name` of the open folder. A name that is taken, by anything, is left
    // as it is (EEXIST): nothing is ever replaced. 0 or the errno. Allocates nothing.
    int link_unnamed(int folder, const char* name) const;

    // Opens a regular file for reading only; with `direct` the page cache is bypassed where the file system
    // allows it (direct() tells whether it did).
    int open_for_blocks(const std::string& os_path, bool direct);

    bool is_open() const { return fd_ >= 0; }
    bool direct() const { return direct_; }
    int fd() const { return fd_; }
    void close();

    // Transfers the whole count unless the file ends (reads) or the system refuses; -1 with errno on refusal.
    int64_t read_at(uint64_t position, void* bytes, uint64_t count) const;
    int64_t write_at(uint64_t position, const void* bytes, uint64_t count) const;
    // Writes at the file's end as it is at the moment of each write (the descriptor is switched to appending for
    // good), so that writers in other processes never overwrite each other's bytes; -1 with errno on refusal.
    int64_t append(const void* bytes, uint64_t count) const;

    // The file's size in bytes; -1 with errno on refusal.
    int64_t size() const;

private:
    int open_in(int folder, const std::string& path, uint32_t disposition, uint32_t access, int extra_flags);

    int fd_ = -1;
    bool direct_ = false;
};

}  // namespace kst::platform
