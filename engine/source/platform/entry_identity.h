#pragma once

#include <cstdint>

namespace kst::platform {

// What a folder entry leads to: its device and inode, and its birth time where the file system keeps one, since a
// file or folder removed and made again may get the inode back. Made by whoever created the entry, so that it is
// removed (or put back) only while its name still leads to it, never a user's file that took its place.
struct EntryIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool born_known = false;
    int64_t born_seconds = 0;
    uint32_t born_nanoseconds = 0;
};

// The identity of the entry `name` in the open folder, the entry itself when it is a link (`flags` may add
// AT_EMPTY_PATH, with an empty name, for the descriptor itself). False when it cannot be had. Allocates nothing.
bool identity_at(int folder, const char* name, int flags, EntryIdentity& identity);
// Whether both are one entry (the birth times compared where both are known).
bool same_entry(const EntryIdentity& a, const EntryIdentity& b);
// Whether the entry `name` of the open folder still leads to `made` (a link there is never followed). When false,
// `failure` (if given) is 0 when the name leads elsewhere, or the system's reason when its identity cannot be had.
// errno is left as it was: each caller says what the answer means to it. Allocates nothing.
bool still_leads_to(int folder, const char* name, const EntryIdentity& made, int* failure = nullptr);

}  // namespace kst::platform
