/*
 * Moves numbers in and out of byte buffers one byte at a time, lowest first, so the result does
 * not depend on the host's byte order.
 */
#include "tests/support/le_bytes.h"

#include <cstring>

namespace kst::testing {

void put_le16(Bytes& bytes, size_t at, uint32_t value) {
    for (size_t i = 0; i < 2; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void put_le32(Bytes& bytes, size_t at, uint32_t value) {
    // Bytes that fit are already written when at() throws for a later one.
    for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const Bytes& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{bytes.at(at + i)} << (8 * i);
    return value;
}

uint32_t get_le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // The cast stops a negative char from setting the higher bits.
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes.at(at + i))} << (8 * i);
    return value;
}

void append(Bytes& bytes, const Bytes& more) {
    // resize and copy rather than insert: g++ 12 warns falsely about insert into a freshly sized vector.
    const size_t at = bytes.size();
    bytes.resize(at + more.size());
    if (!more.empty()) std::memcpy(bytes.data() + at, more.data(), more.size());
}

}  // namespace kst::testing
