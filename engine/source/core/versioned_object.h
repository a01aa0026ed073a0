#pragma once

#include <cstdint>

namespace kst {

// A base for objects whose consumers cache what they derive from them: the version changes whenever the
// object's content does, so a consumer that remembers the version it last read can tell whether to read again.
// Versions of two objects can be equal, and a new object can take a destroyed one's address: a consumer keeps
// the identity along with the version, and reads again when either differs.
class VersionedObject {
public:
    uint32_t version() const noexcept { return version_; }
    // Never 0, never the same for two objects of the process, and renewed when the object is assigned to.
    uint64_t identity() const noexcept { return identity_; }

    // Wraps around after 2^32 changes; consumers compare versions for equality only.
    void increment_version() noexcept { ++version_; }

protected:
    VersionedObject() noexcept : identity_(next_identity()) {}
    explicit VersionedObject(uint32_t initial_version) noexcept
        : version_(initial_version), identity_(next_identity()) {}
    VersionedObject(const VersionedObject& other) noexcept : version_(other.version_), identity_(next_identity()) {}
    VersionedObject& operator=(const VersionedObject& other) noexcept {
        version_ = other.version_;
        identity_ = next_identity();
        return *this;
    }
    // Never deleted through this base.
    ~VersionedObject() = default;

private:
    static uint64_t next_identity() noexcept {
        static uint64_t last = 0;
        return ++last;
    }

    uint32_t version_ = 0;
    uint64_t identity_;
};

}  // namespace kst
