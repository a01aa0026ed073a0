#pragma once

#include <array>
#include <cstdint>

namespace kst {

// Mantissas of square roots: entry k (k < 32768) holds the 23-bit mantissa of sqrt(1 + k/32768), entry
// 32768 + k that of sqrt(2 * (1 + k/32768)).
using FastSqrtTable = std::array<uint32_t, 65536>;

const FastSqrtTable& fast_sqrt_table();

// Square root of a positive, finite float by one table load: the exponent is halved, the mantissa looked up
// from the top 15 mantissa bits and the exponent's parity. The low 8 mantissa bits of the input are ignored.
// Zero is not a valid input (it gives a tiny positive value); callers test for it first.
float fast_sqrt(float value);

// Kept for start-up code: the table is complete from the start of the program, so every caller, also one
// that runs during static initialisation, gets the right roots. Calling it changes nothing.
void init_fast_sqrt_table();

}  // namespace kst
