#pragma once

#include <pthread.h>

namespace kst::platform {

// A lock that the owning thread may take again, as the engine's critical sections allow.
//
// It is constant-initialised and needs no teardown, so a process-wide lock works before any constructor
// has run and after static destructors have started (the allocator takes its lock from the very first
// allocation of the runtime's start-up to the last release at exit).
class RecursiveLock {
public:
    constexpr RecursiveLock() noexcept : mutex_(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    // In the child of a fork, whose one thread held the lock across the fork: the lock starts over free.
    void reset_in_fork_child() noexcept;

private:
    pthread_mutex_t mutex_;
};

// Stops the process at once after one diagnostic line on stderr: for programming errors
// that must not be caught, such as a second live singleton.
[[noreturn]] void fatal_stop(const char* message) noexcept;

}  // namespace kst::platform
