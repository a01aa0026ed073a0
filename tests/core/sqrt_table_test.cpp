#include "core/sqrt_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Taken during static initialisation, before anything could have called init_fast_sqrt_table.
const float root_of_two_at_start_up = kst::fast_sqrt(2.0f);

float float_of(uint32_t bits) { return std::bit_cast<float>(bits); }

TEST(FastSqrt, GivesTrueRootsWithoutAnyInitialisation) {
    EXPECT_EQ(root_of_two_at_start_up, 1.4142135f);
    EXPECT_EQ(kst::fast_sqrt(2.0f), 1.4142135f);
    EXPECT_EQ(kst::fast_sqrt(4.0f), 2.0f);
    EXPECT_EQ(kst::fast_sqrt(0.25f), 0.5f);
    EXPECT_EQ(kst::fast_sqrt(1.0f), 1.0f);
    EXPECT_EQ(kst::fast_sqrt(9.0f), 3.0f);
}

TEST(FastSqrt, InitialisingChangesNothing) {
    const kst::FastSqrtTable before = kst::fast_sqrt_table();
    kst::init_fast_sqrt_table();
    EXPECT_EQ(before, kst::fast_sqrt_table());
}

TEST(FastSqrt, EveryTableEntryIsTheMantissaOfTheRoundedRoot) {
    const kst::FastSqrtTable& table = kst::fast_sqrt_table();
    for (uint32_t k = 0; k < 32768; ++k) {
        const float low = std::sqrt(float_of((k | 0x3F8000u) << 8));
        const float high = std::sqrt(float_of((k | 0x400000u) << 8));
        ASSERT_EQ(table[k], std::bit_cast<uint32_t>(low) & 0x7FFFFFu) << k;
        ASSERT_EQ(table[32768 + k], std::bit_cast<uint32_t>(high) & 0x7FFFFFu) << k;
    }
}

// The root is exact for the input with its low 8 mantissa bits cleared, at every exponent of the normal
// range: this catches wrong exponent halving, a wrong parity bit and a wrong index shift.
TEST(FastSqrt, EqualsTheRootOfTheInputWithoutItsLowMantissaBits) {
    uint32_t mantissa_seed = 12345;
    for (uint32_t exponent = 1; exponent < 255; ++exponent) {
        for (int32_t i = 0; i < 64; ++i) {
            mantissa_seed = mantissa_seed * 1664525u + 1013904223u;
            const uint32_t bits = (exponent << 23) | (mantissa_seed >> 9);
            const float value = float_of(bits);
            const float truncated = float_of(bits & ~0xFFu);
            ASSERT_EQ(kst::fast_sqrt(value), std::sqrt(truncated)) << value;
        }
    }
}

TEST(FastSqrt, ZeroGivesATinyPositiveValue) {
    const float root = kst::fast_sqrt(0.0f);
    EXPECT_GT(root, 0.0f);
    EXPECT_LT(root, 1e-18f);
}

}  // namespace
