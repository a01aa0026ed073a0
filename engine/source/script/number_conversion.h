#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kst::script {

// Truncates toward zero to a signed 32-bit integer the way the x86 conversion instruction does: NaN and values
// outside the signed 32-bit range give INT32_MIN. A plain cast would be undefined behaviour for those.
inline int32_t trunc_to_i32(float value) noexcept {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline int32_t trunc_to_i32(double value) noexcept {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline uint32_t float_to_bits(float value) noexcept { return std::bit_cast<uint32_t>(value); }
inline float bits_to_float(uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

}  // namespace kst::script

namespace kst::script {

// The 64-bit twin of trunc_to_i32: NaN and values outside the signed 64-bit range give INT64_MIN.
inline int64_t trunc_to_i64(double value) noexcept {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

}  // namespace kst::script
