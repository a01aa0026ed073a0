/*
 * Asks the kernel for a real inotify instance and one watch on a fresh temporary folder, and turns
 * a refusal into text.
 */
#include "inotify_at_hand.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "temp_dir.h"

namespace kst::testing {

std::string why_no_inotify_watch_can_be_had() {
    const int instance = ::inotify_init1(IN_CLOEXEC);
    if (instance < 0) return std::string("no inotify instance can be had: ") + std::strerror(errno);
    const TempDir folder;
    const int watch = ::inotify_add_watch(instance, folder.path().c_str(), IN_CREATE | IN_ONLYDIR);
    // Saved before close, which may change errno.
    const int refusal = errno;
    ::close(instance);
    if (watch < 0) return std::string("no inotify watch can be had: ") + std::strerror(refusal);
    return {};
}

}  // namespace kst::testing
