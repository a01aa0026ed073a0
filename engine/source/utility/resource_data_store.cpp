/*
 * Serves a module resource through the data store interface without loading a copy: the
 * constructor keeps the pointer and size that the platform lookup returns, and read copies out of
 * that memory.
 */
#include "utility/resource_data_store.h"

#include <cstring>

#include "core/errors.h"

namespace kst {

ResourceDataStore::ResourceDataStore(platform::ModuleHandle module, uint16_t resource_id) {
    const platform::ResourceBytes found = platform::find_resource(module, resource_id);
    if (found.bytes == nullptr) return;
    bytes_ = found.bytes;
    size_ = found.size;
}

uint32_t ResourceDataStore::write(uint64_t, const void*, uint32_t) {
    if (bytes_ == nullptr) return 0;
    throw ErrorWithCStack("Cant write to resource data store");
}

uint32_t ResourceDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (bytes_ == nullptr || position >= size_) return 0;
    // The position test above keeps this subtraction from wrapping. With size_ 100 and position
    // 90, a count of 20 is cut to 10.
    const uint64_t available = size_ - position;
    const auto n = static_cast<uint32_t>(count < available ? count : available);
    if (n != 0) std::memcpy(bytes, bytes_ + position, n);
    return n;
}

}  // namespace kst
