#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "utility/ref_count_table.h"

namespace kst {

// The engine's shared pointer: the object and its slot in the process-wide reference-count table. The last
// handle that lets go deletes the object.
template <class T>
class SharedHandle {
public:
    SharedHandle() = default;
    explicit SharedHandle(T* object)
        : object_(object), slot_(object != nullptr ? static_cast<int32_t>(alloc_refcount_slot()) : -1) {}
    SharedHandle(const SharedHandle& other) : object_(other.object_), slot_(other.slot_) {
        if (object_ != nullptr) addref_refcount_slot(static_cast<uint32_t>(slot_));
    }
    SharedHandle(SharedHandle&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), slot_(std::exchange(other.slot_, -1)) {}
    ~SharedHandle() { release(); }

    SharedHandle& operator=(const SharedHandle& other) {
        if (slot_ == other.slot_) return *this;
        T* const object = other.object_;
        const int32_t slot = other.slot_;
        if (object != nullptr) addref_refcount_slot(static_cast<uint32_t>(slot));
        release();
        object_ = object;
        slot_ = slot;
        return *this;
    }
    SharedHandle& operator=(SharedHandle&& other) noexcept {
        if (this != &other) {
            release();
            object_ = std::exchange(other.object_, nullptr);
            slot_ = std::exchange(other.slot_, -1);
        }
        return *this;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    int32_t slot() const { return slot_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Lets go as destruction does; when this was the last handle, the object's close() runs before it is
    // deleted, and what close() throws passes to the caller (the object is deleted all the same).
    void close() {
        T* const object = std::exchange(object_, nullptr);
        const int32_t slot = std::exchange(slot_, -1);
        if (object == nullptr || release_refcount_slot(static_cast<uint32_t>(slot)) != 0) return;
        const std::unique_ptr<T> owned(object);
        owned->close();
    }

private:
    void release() {
        if (object_ != nullptr && release_refcount_slot(static_cast<uint32_t>(slot_)) == 0) delete object_;
        object_ = nullptr;
        slot_ = -1;
    }

    T* object_ = nullptr;
    int32_t slot_ = -1;
};

}  // namespace kst
