#include "platform/recursive_lock.h"

#include <cstdio>
#include <cstdlib>

namespace kst::platform {

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(&mutex_); }

void RecursiveLock::lock() { pthread_mutex_lock(&mutex_); }

void RecursiveLock::unlock() { pthread_mutex_unlock(&mutex_); }

void fatal_stop(const char* message) noexcept {
    std::fprintf(stderr, "fatal: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kst::platform
