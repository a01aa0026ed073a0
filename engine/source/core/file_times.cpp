/*
 * Compares last-write times, with the two newer-than checks first resolving a binary's path and
 * then sharing file_older_than.
 */
#include "core/file_times.h"

#include "platform/file_times.h"
#include "platform/module_path.h"

namespace kst {

bool file_older_than(const std::string& a, const std::string& b) {
    platform::FileTime time_a;
    platform::FileTime time_b;
    if (!platform::last_write_time(a, time_a) || !platform::last_write_time(b, time_b)) return false;
    // Strict, so files with equal times are not older in either direction.
    return time_a < time_b;
}

bool file_newer_than_executable(const std::string& file) {
    std::string executable;
    if (!platform::executable_path(executable)) return false;
    // The arguments swap roles: file is newer exactly when the executable is older.
    return file_older_than(executable, file);
}

bool file_newer_than_module(const std::string& module, const std::string& file) {
    std::string module_file;
    if (!platform::module_path(module, module_file)) return false;
    return file_older_than(module_file, file);
}

}  // namespace kst
