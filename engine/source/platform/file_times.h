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

// The last status change of the file or folder at path, and of every link of a chain in its place, whichever is
// latest, in 100 ns intervals since 1601-01-01 UTC; 0 when it cannot be found. Every change sets it to the clock's time, a file put
// at the name by a rename or a copy that keeps its own older modification time included.
uint64_t status_change_filetime(const std::string& path);
// The same for the entry `name` of an open folder.
uint64_t status_change_filetime_at(int folder, const std::string& name);
// The last status change of the entry `name` of an open folder itself, a link there never followed.
uint64_t own_status_change_filetime_at(int folder, const std::string& name);

// The clock that stamps file times, read at the step at which it stamps them, in 100 ns intervals since
// 1601-01-01 UTC.
uint64_t file_clock_now();
// Whether a file time (same units) lies before a reading of that clock by more than the step in which file systems
// stamp times, so that any change made after the reading is sure to be stamped later. A time without a part below
// the second is taken to come from a file system that keeps whole seconds (two on FAT), where a change in the same
// second keeps the time.
bool settled_before(uint64_t time, uint64_t clock);

}  // namespace kst::platform
