#include "platform/recursive_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kst::platform {

void RecursiveLock::lock() noexcept { pthread_mutex_lock(&mutex_); }

void RecursiveLock::unlock() noexcept { pthread_mutex_unlock(&mutex_); }

void RecursiveLock::reset_in_fork_child() noexcept {
    // The owner recorded is the parent's thread, which the child cannot release; start from a fresh lock.
    mutex_ = pthread_mutex_t(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP);
}

void fatal_stop(const char* message) noexcept {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kst::platform
