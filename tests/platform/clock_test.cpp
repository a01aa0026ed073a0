/*
 * Reads the performance counter 100000 times in a row, requiring a positive start and no decrease,
 * and pins its frequency at 1000000000 per second.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(PerformanceCounter, NeverGoesBack) {
    int64_t previous = kst::read_performance_counter();
    EXPECT_GT(previous, 0);
    for (int32_t i = 0; i < 100000; ++i) {
        const int64_t now = kst::read_performance_counter();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(PerformanceCounter, CountsNanoseconds) { EXPECT_EQ(kst::performance_counter_frequency(), 1000000000); }

}  // namespace
