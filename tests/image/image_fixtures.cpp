/*
 * Implements the in-memory file system, the byte patterns and the guarded destination that the
 * image tests share. Tests fill a destination through a reader, then compare it with a regenerated
 * pattern or decode single pixels from it.
 */
#include "image_fixtures.h"

#include <algorithm>

#include "utility/data_store.h"

namespace kst::testing {

// An unknown path yields an empty archive instead of an exception, and only successful opens are
// counted.
Archive MemoryFiles::open(const std::string& path, const std::string&) {
    const auto found = files_.find(path);
    if (found == files_.end()) return Archive();
    ++opens_;
    const Bytes& bytes = found->second;
    auto* store = new ConstMemoryDataStore(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Archive(path, store, 0, growable_ ? 0 : bytes.size(), growable_);
}

// The folder and filter arguments are ignored: every stored path is listed, in the map's sorted
// order.
void MemoryFiles::list(std::vector<std::string>& out, const std::string&, const std::string&, bool directories) {
    if (directories) return;
    for (const auto& entry : files_) out.push_back(entry.first);
}

// Nothing is checked here, so offset + count must not exceed the size.
Bytes slice(const Bytes& bytes, uint64_t offset, uint64_t count) {
    return Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
                 bytes.begin() + static_cast<ptrdiff_t>(offset + count));
}

// A linear congruential generator in wrapping 32-bit arithmetic. Equal seeds give equal bytes, so
// a test can call it again for its expected value. Bits 16 to 23 are used because the lowest bits
// of such a generator repeat after very few steps.
Bytes pattern(size_t count, uint32_t seed) {
    Bytes bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

bool Guarded::guards_intact() const {
    const auto intact = [](uint8_t b) { return b == guard_value; };
    return std::all_of(bytes_.begin(), bytes_.begin() + guard, intact) &&
           std::all_of(bytes_.end() - guard, bytes_.end(), intact);
}

// For index 1 and two bytes it joins data()[2] and data()[3] << 8. `bytes` may be at most 4, the
// width of the result.
uint32_t Guarded::word(size_t index, uint32_t bytes) const {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t{data()[index * bytes + i]} << (8 * i);
    return value;
}

}  // namespace kst::testing
