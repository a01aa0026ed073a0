/*
 * Defines openat, access, linkat, unlinkat and renameat in place of the C library's, so that a
 * test can make them fail. A RefusedCalls object puts an error into the slot of its kind; the
 * matching wrapper finds it there, sets errno and returns -1. With an empty slot the wrapper goes
 * to the kernel through syscall, since calling the library function by name would lead back into
 * the wrapper.
 */
#include "tests/support/refused_calls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace kst::testing {
namespace {

// The error each kind of call is refused with; 0 while it goes to the system. Read by calls of any thread.
std::atomic<int> refusals[4];

// The enumerator is the index, so a new kind of call needs a larger array.
std::atomic<int>& refusal(RefusedCall kind) { return refusals[static_cast<int>(kind)]; }

// Whether the call is refused, with errno set to the refusal's error.
bool refused(RefusedCall kind) {
    const int error = refusal(kind).load();
    if (error == 0) return false;
    errno = error;
    return true;
}

bool names_descriptor_entry(const char* path) {
    return path != nullptr && std::strncmp(path, "/proc/self/fd/", 14) == 0;
}

int open_in(int folder, const char* path, int flags, va_list rest) {
    // The mode is there only when the call makes a file.
    const mode_t mode = (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE ? va_arg(rest, mode_t) : 0;
    // In glibc this flag includes the O_DIRECTORY bit, so the whole mask is compared; testing for
    // any common bit would also refuse a plain open of a folder.
    if ((flags & __O_TMPFILE) == __O_TMPFILE && refused(RefusedCall::unnamed_file)) return -1;
    return static_cast<int>(::syscall(SYS_openat, folder, path, flags, mode));
}

}  // namespace

// exchange keeps the error that was in force, so objects of one kind can be nested: the inner one
// gives the outer one's error back. They must end in reverse order of creation.
RefusedCalls::RefusedCalls(RefusedCall kind, int error) : kind_(kind), earlier_(refusal(kind).exchange(error)) {}

RefusedCalls::~RefusedCalls() { refusal(kind_).store(earlier_); }

}  // namespace kst::testing

using kst::testing::RefusedCall;

extern "C" int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = kst::testing::open_in(folder, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = kst::testing::open_in(folder, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int access(const char* path, int mode) noexcept {
    // The path is tested first, so errno stays untouched for other paths.
    if (kst::testing::names_descriptor_entry(path) && kst::testing::refused(RefusedCall::descriptor_entry)) return -1;
    return static_cast<int>(::syscall(SYS_faccessat, AT_FDCWD, path, mode));
}

extern "C" int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) noexcept {
    if (kst::testing::names_descriptor_entry(from) && kst::testing::refused(RefusedCall::descriptor_entry)) return -1;
    return static_cast<int>(::syscall(SYS_linkat, from_folder, from, to_folder, to, flags));
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
    if (kst::testing::refused(RefusedCall::removal)) return -1;
    return static_cast<int>(::syscall(SYS_unlinkat, folder, name, flags));
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
    if (kst::testing::refused(RefusedCall::rename)) return -1;
    return static_cast<int>(::syscall(SYS_renameat, from_folder, from, to_folder, to));
}
