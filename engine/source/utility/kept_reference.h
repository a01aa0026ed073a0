#pragma once

#include <cstdint>
#include <type_traits>

#include "utility/persistent_object.h"

namespace kst {

// Whether one watchable object (a persistent object, an image producer) still lives, shared by the object and the references kept to it. The object
// ends it in its destructor (which allocates nothing); the last of them to let go frees it. An object made
// again at the same address gets a life of its own, so a reference to the former one never names it.
class ObjectLife {
public:
    // The life of the object, made on first use (may throw std::bad_alloc); one more holder counted.
    static ObjectLife* take(const Watchable& object);
    // One more holder of a life already taken.
    static void share(ObjectLife* life) noexcept;
    // One holder fewer; null does nothing.
    static void release(ObjectLife* life) noexcept;
    // Called by the object's destructor: the object is gone for every holder.
    static void end(ObjectLife* life) noexcept;

    bool alive() const noexcept { return alive_; }

private:
    ObjectLife() = default;

    int32_t holders_ = 0;
    bool alive_ = true;
};

// A reference an object keeps to another object that it does not own (a host, or the object's owner, may end
// that object at any time): it reads as null once the object is gone, never as freed memory. Reads and writes as
// a plain pointer; copies name the same object. T is watchable (a persistent object, an image producer) or an
// interface that persistent or watchable objects implement; an object of such an interface that is neither
// persistent nor watchable has no life to watch and is kept as given, for its owner to keep alive.
template <class T>
class KeptReference {
public:
    KeptReference() = default;
    KeptReference(T* object) { hold(object); }  // NOLINT: reads and writes as a plain pointer
    KeptReference(const KeptReference& other) noexcept : object_(other.object_), life_(other.life_) {
        ObjectLife::share(life_);
    }
    KeptReference& operator=(const KeptReference& other) noexcept {
        ObjectLife::share(other.life_);
        ObjectLife::release(life_);
        object_ = other.object_;
        life_ = other.life_;
        return *this;
    }
    KeptReference& operator=(T* object) {
        hold(object);
        return *this;
    }
    ~KeptReference() { ObjectLife::release(life_); }

    // The object, or null once it is gone.
    T* get() const noexcept { return life_ == nullptr || life_->alive() ? object_ : nullptr; }
    operator T*() const noexcept { return get(); }  // NOLINT: reads as a plain pointer
    T* operator->() const noexcept { return get(); }
    // The object named, gone or not: only for telling which entry of a list this is, never read through.
    const T* named() const noexcept { return object_; }

    // Names the object (null for none); throws std::bad_alloc leaving the former one named.
    void hold(T* object) {
        const Watchable* watched = watched_part(object);
        ObjectLife* life = watched != nullptr ? ObjectLife::take(*watched) : nullptr;
        ObjectLife::release(life_);
        object_ = object;
        life_ = life;
    }

private:
    static const Watchable* watched_part(const T* object) {
        if constexpr (std::is_base_of_v<PersistentObject, T>) {
            // Through the persistent part: an object may be watchable by another base as well.
            return static_cast<const PersistentObject*>(object);
        } else if constexpr (std::is_base_of_v<Watchable, T>) {
            return object;
        } else {
            static_assert(std::is_polymorphic_v<T>, "a kept reference names a persistent object or interface");
            // The persistent part first, as above; else an object watchable by its one other base (a combiner).
            if (const auto* persistent = dynamic_cast<const PersistentObject*>(object)) return persistent;
            return dynamic_cast<const Watchable*>(object);
        }
    }

    T* object_ = nullptr;
    // Null while no object is named, or while the one named has no life to watch.
    ObjectLife* life_ = nullptr;
};

}  // namespace kst
