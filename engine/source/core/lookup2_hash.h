#pragma once

#include <cstdint>

namespace kst {

// Bob Jenkins' lookup2 hash of length bytes at key, seeded with initial.
uint32_t lookup2_hash(const uint8_t* key, uint32_t length, uint32_t initial);

}  // namespace kst
