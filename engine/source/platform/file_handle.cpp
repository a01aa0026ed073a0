#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/file_constants.h"

namespace kst::platform {

namespace {

// Opens without blocking on a FIFO, refuses anything that is not a regular file, then restores blocking
// transfers. `folder` is AT_FDCWD for a path of the process.
int open_regular(int folder, const std::string& os_path, int flags, int* out_fd) {
    const int fd = ::openat(folder, os_path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    *out_fd = fd;
    return 0;
}

// Puts all `count` bytes through `put(from, done, left)`, a write call, again after a signal or a short write;
// -1 with errno set when the system refuses (a write that takes nothing counts as EIO).
template <typename Put>
int64_t write_whole(const void* bytes, uint64_t count, Put put) {
    uint64_t done = 0;
    const auto* in = static_cast<const unsigned char*>(bytes);
    while (done < count) {
        const ssize_t taken = put(in + done, done, count - done);
        if (taken < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (taken == 0) {
            errno = EIO;
            return -1;
        }
        done += static_cast<uint64_t>(taken);
    }
    return static_cast<int64_t>(done);
}

// The entry of the descriptor in /proc, through which a file without a name is reached to be given one. Built on
// the stack: a save is put in place from destructors, where nothing may be allocated.
struct DescriptorEntry {
    explicit DescriptorEntry(int fd) { std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd); }
    char path[32];
};

}  // namespace

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), direct_(std::exchange(other.direct_, false)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        direct_ = std::exchange(other.direct_, false);
    }
    return *this;
}

void FileHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    direct_ = false;
}

int FileHandle::open(const std::string& os_path, uint32_t disposition, uint32_t access) {
    return open_in(AT_FDCWD, os_path, disposition, access, 0);
}

int FileHandle::open_at(int folder, const std::string& name, uint32_t disposition, uint32_t access) {
    return open_in(folder, name, disposition, access, O_NOFOLLOW);
}

int FileHandle::open_for_appending_at(int folder, const std::string& name) {
    return open_in(folder, name, file::open_always, file::generic_write, O_NOFOLLOW | O_APPEND);
}

int FileHandle::open_in(int folder, const std::string& path, uint32_t disposition, uint32_t access, int extra_flags) {
    close();
    int flags = extra_flags;
    const bool reading = (access & file::generic_read) != 0;
    const bool writing = (access & file::generic_write) != 0;
    // The caller's flags stay: open_at's O_NOFOLLOW is what refuses a link at the open itself.
    if (reading && writing) {
        flags |= O_RDWR;
    } else if (writing) {
        flags |= O_WRONLY;
    } else if (reading) {
        flags |= O_RDONLY;
    } else {
        return EINVAL;
    }
    // Never O_APPEND of its own: positioned writes would then ignore their offset.
    switch (disposition) {
        case file::open_existing: break;
        case file::create_always: flags |= O_CREAT | O_TRUNC; break;
        case file::open_always: flags |= O_CREAT; break;
        case file::create_new: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
        default: return EINVAL;
    }
    // Truncation must wait until the file is known to be regular: open without O_TRUNC first.
    const bool truncate = (flags & O_TRUNC) != 0;
    flags &= ~O_TRUNC;
    if (truncate && !writing) return EINVAL;
    int fd = -1;
    const int error = open_regular(folder, path, flags, &fd);
    if (error != 0) return error;
    if (truncate && ::ftruncate(fd, 0) != 0) {
        const int truncate_error = errno;
        ::close(fd);
        return truncate_error;
    }
    fd_ = fd;
    return 0;
}

int FileHandle::open_anonymous(const std::string& label) {
    close();
    const int fd = ::memfd_create(label.c_str(), MFD_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = fd;
    return 0;
}

int FileHandle::open_unnamed(int folder) {
    close();
    const int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    // Without its entry in /proc (not mounted there) the file could never be given a name.
    if (::access(DescriptorEntry(fd).path, F_OK) != 0) {
        ::close(fd);
        return EOPNOTSUPP;
    }
    fd_ = fd;
    return 0;
}

int FileHandle::link_unnamed(int folder, const char* name) const {
    if (fd_ < 0) return EBADF;
    // The file is reached through its descriptor's entry in /proc, which needs no privilege (as linking the
    // descriptor itself would); linkat never replaces the name it makes.
    if (::linkat(AT_FDCWD, DescriptorEntry(fd_).path, folder, name, AT_SYMLINK_FOLLOW) != 0) return errno;
    return 0;
}

int FileHandle::open_for_blocks(const std::string& os_path, bool direct) {
    close();
    int fd = -1;
    int error = EINVAL;
    if (direct) {
        error = open_regular(AT_FDCWD, os_path, O_RDONLY | O_DIRECT, &fd);
        if (error == 0) {
            fd_ = fd;
            direct_ = true;
            return 0;
        }
        // Some file systems refuse direct transfers; anything else is a real refusal.
        if (error != EINVAL) return error;
    }
    error = open_regular(AT_FDCWD, os_path, O_RDONLY, &fd);
    if (error != 0) return error;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    direct_ = false;
    return 0;
}

int64_t FileHandle::read_at(uint64_t position, void* bytes, uint64_t count) const {
    uint64_t done = 0;
    auto* out = static_cast<unsigned char*>(bytes);
    while (done < count) {
        const ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(position + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<uint64_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t FileHandle::write_at(uint64_t position, const void* bytes, uint64_t count) const {
    return write_whole(bytes, count, [&](const unsigned char* from, uint64_t done, uint64_t left) {
        return ::pwrite(fd_, from, left, static_cast<off_t>(position + done));
    });
}

int64_t FileHandle::append(const void* bytes, uint64_t count) const {
    const int status = ::fcntl(fd_, F_GETFL);
    if (status < 0) return -1;
    if ((status & O_APPEND) == 0 && ::fcntl(fd_, F_SETFL, status | O_APPEND) != 0) return -1;
    return write_whole(bytes, count,
                       [&](const unsigned char* from, uint64_t, uint64_t left) { return ::write(fd_, from, left); });
}

int64_t FileHandle::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

}  // namespace kst::platform
