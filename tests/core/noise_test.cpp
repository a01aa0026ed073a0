/*
 * Checks gradient noise in one to three dimensions, the turbulence sum built on it, and small
 * shaping and colour helpers. The noise reads shared tables that are built on first use or by an
 * explicit init call. Building them reseeds the process-wide random generator with 0 and leaves it
 * advanced, so tests here set the seed themselves when they look at its state. The first test
 * depends on running before anything else has built the tables.
 */
#include "core/noise.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/crt_random.h"

// Reference values come from a separate model of the run-time generator seeded with 0 and of the reference
// noise, computed in 32-bit float arithmetic.

namespace {

// Runs first in the process: nothing has built the tables yet.
TEST(Noise, FirstEvaluationBuildsTheTablesAndReseedsTheGenerator) {
    // A seed other than 0 shows that the build replaces it; otherwise both the value and the final
    // state would differ.
    kst::crt_srand(777);
    EXPECT_NEAR(kst::noise1(0.5f), 0.0302734375f, 1e-6f);
    // The build drew 256 * 6 gradient components and 255 shuffle indices from seed 0.
    EXPECT_EQ(kst::crt_rand_state(), 479551809u);
}

TEST(Noise, InitReseedsTheSharedGeneratorWithZero) {
    kst::crt_srand(5);
    // The explicit call rebuilds even though tables exist, and the seed of 5 is lost. The next
    // draw is therefore the one that follows the build's own draws.
    kst::noise_init();
    EXPECT_EQ(kst::crt_rand(), 31742);
    // Evaluations after a build do not rebuild.
    kst::crt_srand(5);
    kst::noise3(std::array<float, 3>{1, 2, 3}.data());
    EXPECT_EQ(kst::crt_rand_state(), 5u);
}

TEST(Noise, TablesFromTheRunTimeGenerator) {
    const kst::NoiseTables& t = kst::noise_tables();
    const int32_t p_start[] = {0, 158, 82, 22, 127, 183, 105, 71};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(t.p[i], p_start[i]) << i;
    const int32_t p_copy[] = {187, 109, 219, 220, 165, 254, 0, 158};  // p[250..257]: the copy starts at 256
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(t.p[250 + i], p_copy[i]) << i;
    // The copy runs two entries past 512, so that an index sum plus one can be looked up without
    // wrapping.
    EXPECT_EQ(t.p[512], t.p[0]);
    EXPECT_EQ(t.p[513], t.p[1]);

    // These are whole multiples of 1/256, such as -218 / 256, so they are exact in a float. The 2D
    // and 3D gradients are divided by their length and need a tolerance.
    const float g1[] = {-0.8515625f, -0.32421875f, -0.5390625f, 0.70703125f};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(t.g1[i], g1[i]) << i;
    EXPECT_NEAR(t.g2[0][0], -0.9989398717880249f, 1e-7f);
    EXPECT_NEAR(t.g2[0][1], -0.04603409767150879f, 1e-7f);
    EXPECT_NEAR(t.g2[255][1], 0.18549920618534088f, 1e-7f);
    EXPECT_NEAR(t.g3[1][0], 0.5965753793716431f, 1e-7f);
    EXPECT_NEAR(t.g3[1][2], 0.7900593280792236f, 1e-7f);
    EXPECT_NEAR(t.g3[255][1], 0.49480560421943665f, 1e-7f);
    EXPECT_EQ(t.g3[256 + 257][2], t.g3[257][2]);

    // The permutation holds each of 0..255 once.
    bool seen[256] = {};
    // 256 entries can set all 256 flags only if no value repeats.
    for (int32_t i = 0; i < 256; ++i) seen[t.p[i]] = true;
    for (bool s : seen) EXPECT_TRUE(s);
    for (int32_t i = 0; i < 256; ++i) {
        EXPECT_NEAR(t.g2[i][0] * t.g2[i][0] + t.g2[i][1] * t.g2[i][1], 1.0f, 1e-6f);
        EXPECT_NEAR(t.g3[i][0] * t.g3[i][0] + t.g3[i][1] * t.g3[i][1] + t.g3[i][2] * t.g3[i][2], 1.0f, 1e-6f);
    }
    EXPECT_EQ(kst::noise_permutation(1), 158);
    EXPECT_EQ(kst::noise_permutation(255), t.p[255]);
}

TEST(Noise, ValuesOfTheReferenceModel) {
    // Negative coordinates are included because the cell must be found by rounding down, not
    // towards zero.
    const struct {
        float x;
        float value;
    } one[] = {{0.5f, 0.0302734375f},
               {1.25f, -0.13055419921875f},
               {-3.75f, -0.064361572265625f},
               {100.3f, 0.026001401245594025f}};
    for (const auto& c : one) EXPECT_NEAR(kst::noise1(c.x), c.value, 1e-6f) << c.x;

    const struct {
        float v[2];
        float value;
    } two[] = {{{0.5f, 0.25f}, 0.012346640229225159f},
               {{1.7f, -2.2f}, 0.13634848594665527f},
               {{10.1f, 20.9f}, -0.08756446838378906f}};
    for (const auto& c : two) EXPECT_NEAR(kst::noise2(c.v), c.value, 1e-6f) << c.v[0];

    const struct {
        float v[3];
        float value;
    } three[] = {{{0.5f, 0.25f, 0.75f}, 0.022742226719856262f},
                 {{1.7f, -2.2f, 3.3f}, 0.35364776849746704f},
                 {{-0.4f, 7.6f, 12.45f}, -0.053075164556503296f}};
    for (const auto& c : three) EXPECT_NEAR(kst::noise3(c.v), c.value, 1e-6f) << c.v[0];
}

// At whole coordinates the offset to the nearest corner is 0, so its gradient contributes nothing
// and the other corners have no weight. The result is exactly 0 for any table contents.
TEST(Noise, ZeroAtEveryLatticePoint) {
    for (int32_t x = -20; x <= 20; ++x) EXPECT_EQ(kst::noise1(static_cast<float>(x)), 0.0f) << x;
    const float corner2[2] = {3, -7};
    EXPECT_EQ(kst::noise2(corner2), 0.0f);
    const float corner3[3] = {3, -7, 12};
    EXPECT_EQ(kst::noise3(corner3), 0.0f);
}

TEST(Noise, RebuildingGivesIdenticalTablesAndValues) {
    kst::noise_init();
    kst::NoiseTables first;
    // Takes a byte copy because the second init overwrites the same shared tables.
    std::memcpy(&first, &kst::noise_tables(), sizeof first);
    const float v[3] = {0.3f, 0.6f, 0.9f};
    const float before = kst::noise3(v);
    kst::noise_init();
    EXPECT_EQ(std::memcmp(&first, &kst::noise_tables(), sizeof first), 0);
    EXPECT_EQ(kst::noise3(v), before);
}

TEST(Noise, EvalPicksTheDimension) {
    const float v[4] = {0.5f, 0.25f, 0.75f, 9.0f};
    // Dimension 0 gives 0, and 4 falls back to three dimensions, leaving the 9 unused.
    EXPECT_EQ(kst::noise_eval(v, 0), 0.0f);
    EXPECT_EQ(kst::noise_eval(v, 1), kst::noise1(0.5f));
    EXPECT_EQ(kst::noise_eval(v, 2), kst::noise2(v));
    EXPECT_EQ(kst::noise_eval(v, 3), kst::noise3(v));
    EXPECT_EQ(kst::noise_eval(v, 4), kst::noise3(v));
}

TEST(Noise, FarCoordinatesStayWithinTheTables) {
    // These values do not fit a 32-bit integer. Only finite results are required, not particular
    // ones.
    const float far[3] = {3.0e9f, -3.0e9f, 1.0e30f};
    EXPECT_TRUE(std::isfinite(kst::noise3(far)));
    EXPECT_TRUE(std::isfinite(kst::noise2(far)));
    EXPECT_TRUE(std::isfinite(kst::noise1(far[2])));
}

TEST(Turbulence, SumsOctavesDownToFrequencyOne) {
    const float v[3] = {0.3f, 0.6f, 0.9f};
    EXPECT_NEAR(kst::turbulence(v, 8.0f), 0.1520377118140459f, 1e-5f);
    float expected = 0.0f;
    // Runs at 8, 4, 2 and 1, dividing each octave by its frequency. The order matters for the
    // exact comparison below, since float sums depend on it.
    for (float f = 8.0f; f >= 1.0f; f /= 2.0f) {
        const float scaled[3] = {v[0] * f, v[1] * f, v[2] * f};
        expected += std::fabs(kst::noise3(scaled)) / f;
    }
    EXPECT_EQ(kst::turbulence(v, 8.0f), expected);
}

TEST(Turbulence, BelowFrequencyOneIsZeroAndInfinityEnds) {
    const float v[3] = {0.3f, 0.6f, 0.9f};
    EXPECT_EQ(kst::turbulence(v, 0.5f), 0.0f);
    EXPECT_EQ(kst::turbulence(v, 0.0f), 0.0f);
    (void)kst::turbulence(v, INFINITY);  // returns instead of halving forever
}

TEST(NoiseShaping, BiasAndGain) {
    for (float a : {0.1f, 0.3f, 0.5f, 0.9f}) EXPECT_EQ(kst::noise_bias(a, 0.5f), a);
    EXPECT_NEAR(kst::noise_bias(0.5f, 0.8f), 0.8f, 1e-6f);
    // The exponent is log(0.25) / log(0.5) = 2, and 0.25 squared is 0.0625. A bias of 0.5 gives
    // exponent 1 and returns the input unchanged.
    EXPECT_NEAR(kst::noise_bias(0.25f, 0.25f), 0.0625f, 1e-6f);

    for (float b : {0.1f, 0.5f, 0.9f}) {
        // Inputs very near 0 or 1 snap to the end value whatever the gain.
        EXPECT_EQ(kst::noise_gain(0.0005f, b), 0.0f);
        EXPECT_EQ(kst::noise_gain(0.9995f, b), 1.0f);
        EXPECT_NEAR(kst::noise_gain(0.5f, b), 0.5f, 1e-6f);
    }
    EXPECT_NEAR(kst::noise_gain(0.25f, 0.5f), 0.25f, 1e-6f);
    EXPECT_NEAR(kst::noise_gain(0.25f, 0.75f), 0.125f, 1e-6f);  // (0.5)^2 / 2
    EXPECT_NEAR(kst::noise_gain(0.75f, 0.75f), 0.875f, 1e-6f);  // 1 - (0.5)^2 / 2
}

TEST(PackRgba, FirstByteOnTop) {
    // The first argument lands in bits 24 to 31 of the number, so the order in memory depends on
    // the machine's byte order.
    EXPECT_EQ(kst::pack_rgba(1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(kst::pack_rgba(0xFF, 0, 0x80, 0xFE), 0xFF0080FEu);
}

}  // namespace
