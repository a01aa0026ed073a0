#pragma once

#include <cstdint>

#include "platform/recursive_lock.h"

namespace kst {

// The engine's one singleton tag (the spelling is the engine's own).
struct EmptySingeltonTagStruct {};

// Base of a class with one live instance, published while it lives. A second live instance is a
// programming error that stops the process.
template <class T, class Tag = EmptySingeltonTagStruct>
class Singleton {
public:
    static T* instance() { return instance_; }

protected:
    Singleton() {
        if (instance_ != nullptr) platform::fatal_stop("a second instance of a singleton was constructed");
        instance_ = static_cast<T*>(this);
    }
    ~Singleton() {
        if (instance_ == static_cast<T*>(this)) instance_ = nullptr;
    }
    Singleton(const Singleton&) = delete;
    Singleton& operator=(const Singleton&) = delete;

private:
    static inline T* instance_ = nullptr;
};

// Base of a class whose one instance is made on first use and never destroyed.
template <class T, class Tag = EmptySingeltonTagStruct>
class AutoCreatedSingleton {
public:
    static T* instance() {
        if (instance_ == nullptr) instance_ = new T;
        return instance_;
    }

private:
    static inline T* instance_ = nullptr;
};

// Wrapper of an operating-system lock that the owner may take again.
class Mutex {
public:
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }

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
