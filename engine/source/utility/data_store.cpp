#include "utility/data_store.h"

#include <cstring>
#include <limits>

#include "core/errors.h"

namespace kst {

namespace {

// The read rule shared by the memory stores, written so that no sum can wrap.
uint32_t read_from(const uint8_t* data, uint32_t size, uint64_t position, void* bytes, uint32_t count) {
    if (position >= size) return 0;
    const uint64_t available = size - position;
    const auto n = static_cast<uint32_t>(count < available ? count : available);
    if (n != 0) std::memcpy(bytes, data + position, n);
    return n;
}

}  // namespace

DataStore::~DataStore() = default;

void DataStore::close() {}

void DataStore::fail() {}

ConstMemoryDataStore::ConstMemoryDataStore(const void* bytes, uint32_t size)
    : bytes_(static_cast<const uint8_t*>(bytes)), size_(size) {}

uint32_t ConstMemoryDataStore::write(uint64_t, const void*, uint32_t) {
    throw ErrorWithCStack("Cant write to const memmory data store");
}

uint32_t ConstMemoryDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    return read_from(bytes_, size_, position, bytes, count);
}

MemoryDataStore::~MemoryDataStore() { ::operator delete[](data_); }

void MemoryDataStore::reallocate(uint32_t capacity) {
    uint8_t* fresh = capacity != 0 ? static_cast<uint8_t*>(::operator new[](capacity)) : nullptr;
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    ::operator delete[](data_);
    data_ = fresh;
    capacity_ = capacity;
}

uint32_t MemoryDataStore::write(uint64_t position, const void* bytes, uint32_t count) {
    // The buffer is addressed with 32 bits: a range ending beyond that cannot be held.
    const uint64_t end = position + count;
    if (position > std::numeric_limits<uint32_t>::max() || end > std::numeric_limits<uint32_t>::max()) {
        throw ErrorWithCStack("Memory data store cannot grow beyond 4 GB");
    }
    const auto p = static_cast<uint32_t>(position);
    const auto needed = static_cast<uint32_t>(end);
    if (needed > capacity_) {
        // Grow by a fifth plus a little, in single precision as the buffer always has.
        const float grown_float = static_cast<float>(capacity_) * 1.2f + 10.0f;
        const uint32_t grown =
            grown_float >= 4294967296.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(grown_float);
        reallocate(needed < grown ? grown : needed);
    }
    // Bytes between the old end and a write that starts beyond it must not carry old heap contents.
    if (p > size_) std::memset(data_ + size_, 0, p - size_);
    if (count != 0) std::memcpy(data_ + p, bytes, count);
    if (needed > size_) size_ = needed;
    return count;
}

uint32_t MemoryDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    return read_from(data_, size_, position, bytes, count);
}

void MemoryDataStore::reserve(uint32_t bytes) {
    const uint32_t capacity = bytes > size_ ? bytes : size_;
    if (capacity != capacity_) reallocate(capacity);
}

void MemoryDataStore::resize(uint32_t bytes) {
    reserve(bytes);
    if (bytes > size_) std::memset(data_ + size_, 0, bytes - size_);
    size_ = bytes;
}

uint32_t NullDataStore::write(uint64_t position, const void*, uint32_t count) {
    if (position + count > size_) size_ = position + count;
    return count;
}

uint32_t NullDataStore::read(uint64_t, void*, uint32_t) { throw ErrorWithCStack("Cant read from null data store"); }

}  // namespace kst
