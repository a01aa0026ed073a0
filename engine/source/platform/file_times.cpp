#include "platform/file_times.h"

#include <sys/stat.h>

namespace kst::platform {

bool last_write_time(const std::string& path, FileTime& time) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    time.seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
    time.nanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
    return true;
}

}  // namespace kst::platform
