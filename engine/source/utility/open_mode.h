#pragma once

#include <cstdint>
#include <string>

namespace kst {

// The letters of an open mode. Each counts wherever it stands in the text; other characters are ignored.
struct OpenMode {
    bool read = false;    // r: the file must exist
    bool write = false;   // w: created, or emptied when it exists
    bool append = false;  // a: created when missing; the archive begins at the old end
    bool update = false;  // +: read and write
    bool cached = false;  // c: read through the read-ahead store

    static OpenMode parse(const std::string& mode);

    // A mode without r, or with +, writes: it goes to the first file system that may be written.
    bool is_write_mode() const { return !read || update; }
    // Whether a disk open takes the read-ahead store: c without any writing letter.
    bool uses_cache() const { return cached && !write && !append && !update; }
    // Whether the file's old contents are dropped: w without r, which would only open an existing file.
    bool replaces() const { return write && !read; }
    bool growable() const { return write || append || update; }
    // What a disk open asks of the system (platform/file_constants.h): reading with r or +, writing with w, a
    // or +; an existing file with r, else a created or emptied one with w, else one created when missing
    // with a, else no disposition (which the system refuses).
    uint32_t access() const;
    uint32_t disposition() const;
};

}  // namespace kst
