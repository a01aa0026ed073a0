#include "platform/recursive_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kst::platform {

void RecursiveLock::lock() noexcept { pthread_mutex_lock(&mutex_); }

void RecursiveLock::unlock() noexcept { pthread_mutex_unlock(&mutex_); }

void fatal_stop(const char* message) noexcept {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kst::platform
