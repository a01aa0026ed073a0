#pragma once

namespace kst {

// Keeps every live instance of T on one process-wide list, newest first, so that all instances of a container
// class can be walked. A walk survives the destruction of the instance it stands on: the cursor moves on to the
// next older instance, which is then visited next. Creating an instance ends a walk in progress.
//
// T derives from InstanceList<T>, after its LibraryHelper part: the base constructor links the instance before
// T's own data exists and the base destructor unlinks it after T's own data is gone. The links are kept as
// pointers to this base; they are turned into T pointers only for fully built instances.
template <class T>
class InstanceList {
public:
    // The walk over the live instances.
    static void begin_iteration() noexcept {
        cursor_ = head_;
        stepped_ = false;
    }
    static void step() noexcept {
        if (cursor_ != nullptr && stepped_) cursor_ = cursor_->next_instance_;
        stepped_ = true;
    }
    static T* current() noexcept { return as_instance(cursor_); }

    static T* head() noexcept { return as_instance(head_); }
    // The next older and the next newer live instance.
    T* next_instance() const noexcept { return as_instance(next_instance_); }
    T* prev_instance() const noexcept { return as_instance(prev_instance_); }

protected:
    InstanceList() noexcept { link(); }
    // A copy is a new instance: it never takes over its source's links.
    InstanceList(const InstanceList&) noexcept { link(); }
    InstanceList& operator=(const InstanceList&) noexcept { return *this; }
    ~InstanceList() { unlink(); }

private:
    static T* as_instance(InstanceList* entry) noexcept { return static_cast<T*>(entry); }

    void link() noexcept {
        prev_instance_ = nullptr;
        next_instance_ = head_;
        if (head_ != nullptr) head_->prev_instance_ = this;
        head_ = this;
        cursor_ = nullptr;
    }

    void unlink() noexcept {
        if (head_ == this) head_ = next_instance_;
        if (cursor_ == this) {
            stepped_ = false;
            cursor_ = next_instance_;
        }
        if (prev_instance_ != nullptr) prev_instance_->next_instance_ = next_instance_;
        if (next_instance_ != nullptr) next_instance_->prev_instance_ = prev_instance_;
    }

    InstanceList* next_instance_ = nullptr;
    InstanceList* prev_instance_ = nullptr;

    static inline InstanceList* head_ = nullptr;
    static inline InstanceList* cursor_ = nullptr;
    static inline bool stepped_ = false;
};

}  // namespace kst
