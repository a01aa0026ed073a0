#pragma once

#include <cstdint>

namespace kst {

// A base for objects whose consumers cache what they derive from them: the version changes whenever the
// object's content does, so a consumer that remembers the version it last read can tell whether to read again.
class VersionedObject {
public:
    uint32_t version() const noexcept { return version_; }

    // Wraps around after 2^32 changes; consumers compare versions for equality only.
    void increment_version() noexcept { ++version_; }

protected:
    VersionedObject() = default;
    explicit VersionedObject(uint32_t initial_version) noexcept : version_(initial_version) {}
    VersionedObject(const VersionedObject&) = default;
    VersionedObject& operator=(const VersionedObject&) = default;
    // Never deleted through this base.
    ~VersionedObject() = default;

private:
    uint32_t version_ = 0;
};

}  // namespace kst
