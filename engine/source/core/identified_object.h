#pragma once

#include <cstdint>

namespace kst {

// A base for objects that others keep pointers to: a new object can take a destroyed one's address, so a
// holder that must tell them apart keeps the identity along with the pointer (IdentifiedReference).
class IdentifiedObject {
public:
    // Never 0, never the same for two objects of the process, new for a copy and renewed when the object is
    // assigned to.
    uint64_t identity() const noexcept { return identity_; }

protected:
    IdentifiedObject() noexcept : identity_(next_identity()) {}
    IdentifiedObject(const IdentifiedObject&) noexcept : identity_(next_identity()) {}
    IdentifiedObject& operator=(const IdentifiedObject&) noexcept {
        identity_ = next_identity();
        return *this;
    }
    // Never deleted through this base.
    ~IdentifiedObject() = default;

private:
    static uint64_t next_identity() noexcept {
        static uint64_t last = 0;
        return ++last;
    }

    uint64_t identity_;
};

// A pointer kept with the identity of the object it pointed at when taken: two are equal only when they name
// the same object, not merely the same address.
template <class T>
struct IdentifiedReference {
    IdentifiedReference() = default;
    explicit IdentifiedReference(T* object) : object(object), identity(object != nullptr ? object->identity() : 0) {}

    T* object = nullptr;
    uint64_t identity = 0;

    bool operator==(const IdentifiedReference&) const = default;
};

}  // namespace kst
