/*
 * Pins the shared generator to exact sequences for given seeds, to its state update and to its
 * output range. The fixture saves the state before each test body reseeds it and restores it
 * afterwards.
 */
#include "platform/crt_random.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Puts the shared generator back as the test found it.
class CrtRandomTest : public ::testing::Test {
protected:
    void TearDown() override { kst::crt_srand(saved_); }

private:
    uint32_t saved_ = kst::crt_rand_state();
};

TEST_F(CrtRandomTest, SeedZeroGivesTheRunTimeSequence) {
    kst::crt_srand(0);
    // Seed 0 leaves only the increment after one step: 2531011 / 65536 gives 38, the first value.
    const int32_t expected[] = {38, 7719, 21238, 2437, 8855, 11797, 8365, 32285};
    for (int32_t value : expected) EXPECT_EQ(kst::crt_rand(), value);
}

TEST_F(CrtRandomTest, SeedOneGivesTheSequenceOfAnUnseededRunTime) {
    kst::crt_srand(1);
    const int32_t expected[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t value : expected) EXPECT_EQ(kst::crt_rand(), value);
}

TEST_F(CrtRandomTest, StateFollowsTheCongruenceAndResumes) {
    kst::crt_srand(12345);
    kst::crt_rand();
    // Unsigned operands matter: the result, 2644521496, is past the largest int32_t.
    EXPECT_EQ(kst::crt_rand_state(), 12345u * 214013u + 2531011u);

    const uint32_t state = kst::crt_rand_state();
    const int32_t first = kst::crt_rand();
    const int32_t second = kst::crt_rand();
    // The state alone is enough to replay the draws that followed it.
    kst::crt_srand(state);
    EXPECT_EQ(kst::crt_rand(), first);
    EXPECT_EQ(kst::crt_rand(), second);
}

TEST_F(CrtRandomTest, DrawsStayWithinFifteenBits) {
    kst::crt_srand(0xFFFFFFFFu);
    for (int32_t i = 0; i < 10000; ++i) {
        const int32_t value = kst::crt_rand();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
    }
}

}  // namespace
