#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Little-endian fields placed into and read out of byte buffers, for tests that build or check stored files.
// Every access is bounds-checked, so a field outside the buffer fails the test instead of writing past it.
namespace kst::testing {

using Bytes = std::vector<uint8_t>;

void put_le16(Bytes& bytes, size_t at, uint32_t value);
void put_le32(Bytes& bytes, size_t at, uint32_t value);
uint32_t get_le32(const Bytes& bytes, size_t at);
uint32_t get_le32(const std::string& bytes, size_t at);
void append(Bytes& bytes, const Bytes& more);

}  // namespace kst::testing
