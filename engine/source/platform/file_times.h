#pragma once

#include <cstdint>
#include <string>

namespace kst::platform {

// A file's last-write time to the nanosecond.
struct FileTime {
    int64_t seconds = 0;
    int64_t nanoseconds = 0;

    friend auto operator<=>(const FileTime&, const FileTime&) = default;
};

// Reads the last-write time of the file or folder at path; false when it cannot be found.
bool last_write_time(const std::string& path, FileTime& time);

}  // namespace kst::platform
