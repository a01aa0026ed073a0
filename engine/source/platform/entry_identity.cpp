/*
 * Reads an entry's identity with a single statx call, then compares it with one recorded earlier
 * to tell whether a name still leads to the same entry.
 */
#include "platform/entry_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace kst::platform {

bool identity_at(int folder, const char* name, int flags, EntryIdentity& identity) {
    struct statx status {};
    if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status) != 0) return false;
    identity.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    identity.inode = status.stx_ino;
    // statx can succeed without a birth time, so the mask decides whether the two fields below
    // count.
    identity.born_known = (status.stx_mask & STATX_BTIME) != 0;
    identity.born_seconds = status.stx_btime.tv_sec;
    identity.born_nanoseconds = status.stx_btime.tv_nsec;
    return true;
}

bool same_entry(const EntryIdentity& a, const EntryIdentity& b) {
    // Inode 7 born at second 100 differs from inode 7 born at 200; with either birth unknown, they
    // match.
    return a.device == b.device && a.inode == b.inode &&
           (!a.born_known || !b.born_known ||
            (a.born_seconds == b.born_seconds && a.born_nanoseconds == b.born_nanoseconds));
}

bool still_leads_to(int folder, const char* name, const EntryIdentity& made, int* failure) {
    const int saved = errno;
    EntryIdentity there;
    const bool found = identity_at(folder, name, 0, there);
    // Read errno before the restore below overwrites it.
    if (failure != nullptr) *failure = found ? 0 : errno;
    errno = saved;
    return found && same_entry(there, made);
}

}  // namespace kst::platform
