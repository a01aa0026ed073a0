#pragma once

#include <cstdint>
#include <typeinfo>

#include "platform/recursive_lock.h"

namespace kst {

// The engine's one singleton tag (the spelling is the engine's own).
struct EmptySingeltonTagStruct {};

namespace detail {
[[noreturn]] void stop_on_second_singleton(const std::type_info& type) noexcept;
[[noreturn]] void stop_on_missing_singleton(const std::type_info& type) noexcept;
}  // namespace detail

// Base of a class with one live instance, published while it lives. A second live instance, and asking for
// the instance while none lives, are programming errors that stop the process.
template <class T, class Tag = EmptySingeltonTagStruct>
class Singleton {
public:
    static T* instance() {
        if (instance_ == nullptr) detail::stop_on_missing_singleton(typeid(T));
        return instance_;
    }
    // For code that must cope with the instance not existing (yet).
    static T* try_instance() noexcept { return instance_; }

protected:
    Singleton() {
        if (instance_ != nullptr) detail::stop_on_second_singleton(typeid(T));
        instance_ = self();
    }
    ~Singleton() {
        if (instance_ == self()) instance_ = nullptr;
    }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    // The derived object is not yet (or no longer) constructed here: for a polymorphic T the checked downcast
    // of the undefined-behaviour sanitizer would see only the base and refuse it. The address is all we need.
    __attribute__((no_sanitize("vptr"))) T* self() { return static_cast<T*>(this); }

    static constinit inline T* instance_ = nullptr;
};

// Base of a class whose one instance is made on first use and never destroyed. The pointer is
// constant-initialised: the allocator's page source is made this way during the runtime's start-up.
template <class T, class Tag = EmptySingeltonTagStruct>
class AutoCreatedSingleton {
public:
    static T* instance() {
        if (instance_ == nullptr) instance_ = new T;
        return instance_;
    }

private:
    static constinit inline T* instance_ = nullptr;
};

// Wrapper of an operating-system lock that the owner may take again. Constant-initialised and without
// teardown, so a process-wide Mutex stays usable while other static objects are destroyed at exit.
class Mutex {
public:
    constexpr Mutex() noexcept = default;
    void lock() noexcept { lock_.lock(); }
    void unlock() noexcept { lock_.unlock(); }

private:
    platform::RecursiveLock lock_;
};

}  // namespace kst

namespace st {

// Gives every object a serial number, counted from 0 for the life of the process.
class IdTagged {
public:
    IdTagged();
    IdTagged(const IdTagged&);
    IdTagged& operator=(const IdTagged&) { return *this; }
    virtual ~IdTagged();

    uint32_t id;
};

}  // namespace st
