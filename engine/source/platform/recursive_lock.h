#pragma once

#include <pthread.h>

namespace kst::platform {

// A lock that the owning thread may take again, as the engine's critical sections allow.
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};

// Stops the process at once after one diagnostic line on stderr: for programming errors
// that must not be caught, such as a second live singleton.
[[noreturn]] void fatal_stop(const char* message) noexcept;

}  // namespace kst::platform
