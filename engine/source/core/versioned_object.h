#pragma once

#include <cstdint>

#include "core/identified_object.h"

namespace kst {

// A base for objects whose consumers cache what they derive from them: the version changes whenever the
// object's content does, so a consumer that remembers the version it last read can tell whether to read again.
// Versions of two objects can be equal, and a new object can take a destroyed one's address: a consumer keeps
// the identity along with the version, and reads again when either differs.
class VersionedObject : public IdentifiedObject {
public:
    uint32_t version() const noexcept { return version_; }

    // Wraps around after 2^32 changes; consumers compare versions for equality only.
    void increment_version() noexcept { ++version_; }

protected:
    VersionedObject() noexcept = default;
    explicit VersionedObject(uint32_t initial_version) noexcept : version_(initial_version) {}
    // A new identity; the version copied.
    VersionedObject(const VersionedObject& other) noexcept : IdentifiedObject(other), version_(other.version_) {}
    // A new identity; the version copied.
    VersionedObject& operator=(const VersionedObject& other) noexcept {
        IdentifiedObject::operator=(other);
        version_ = other.version_;
        return *this;
    }
    // Never deleted through this base.
    ~VersionedObject() = default;

private:
    uint32_t version_ = 0;
};

}  // namespace kst
