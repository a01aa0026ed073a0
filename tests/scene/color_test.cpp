/*
 * Checks that colour channels are limited to 0 to 1, scaled by 255 and cut, not rounded, into an
 * ARGB number.
 */
#include <gtest/gtest.h>

#include <limits>

#include "scene/color.h"

namespace {

using kst::Color;

TEST(Color, PacksClampedTruncatedChannelsAsArgb) {
    EXPECT_EQ(Color::to_argb({1.0f, 0.0f, 0.0f, 1.0f}), 0xFFFF0000u);
    EXPECT_EQ(Color::to_argb({0.0f, 1.0f, 0.0f, 0.5f}), 0x7F00FF00u);
    // 0.999 * 255 = 254.7 is cut to 0xFE.
    EXPECT_EQ(Color::to_argb({2.0f, -1.0f, 0.999f, 0.0f}), 0x00FF00FEu);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN channels become 0.
    EXPECT_EQ(Color::to_argb({nan, nan, 1.0f, nan}), 0x000000FFu);
    EXPECT_EQ(Color::to_argb({std::numeric_limits<float>::infinity(), 0, 0, 1}), 0xFFFF0000u);
}

}  // namespace
