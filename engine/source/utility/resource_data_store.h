#pragma once

#include <cstdint>

#include "platform/resources.h"
#include "utility/data_store.h"

namespace kst {

// A read-only view of a resource linked into a module; empty when there is no such resource.
class ResourceDataStore : public DataStore {
public:
    ResourceDataStore(platform::ModuleHandle module, uint16_t resource_id);

    // Resource bytes are read-only: a write to a found resource throws ErrorWithCStack; with none it gives 0.
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    // Cut short at the resource's end.
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    uint64_t stored_bytes() const override { return size_; }

    const uint8_t* bytes() const { return bytes_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* bytes_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace kst
