/*
 * Checks how a box grows from empty by points, and how its corners and octants are numbered.
 * Emptiness is not a separate flag but follows from the bounds: a minimum above its maximum on one
 * axis is enough. The corner and octant tests share one numbering, in which a set bit picks the
 * lower side of an axis.
 */
#include "core/bounding_box.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kst::BoundingBox;
using kst::Vector3;

TEST(BoundingBox, DefaultIsTheEmptyBoxWithTheMaximaFirst) {
    const BoundingBox box;
    EXPECT_TRUE(box.is_empty());
    // Copying the raw bytes fixes the memory layout, which comparing named members would not:
    // three maxima, then three minima, with no other data ahead of them.
    float raw[6];
    std::memcpy(raw, &box, sizeof raw);
    const float expected[6] = {-1, -1, -1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(raw[i], expected[i]);
}

TEST(BoundingBox, AnyInvertedAxisMakesItEmpty) {
    BoundingBox box;
    box.extend(Vector3(0, 0, 0));
    box.extend(Vector3(1, 1, 1));
    EXPECT_FALSE(box.is_empty());
    BoundingBox inverted = box;
    inverted.min_y = 2.0f;
    EXPECT_TRUE(inverted.is_empty());
    inverted = box;
    inverted.min_z = 1.5f;
    EXPECT_TRUE(inverted.is_empty());
}

// The first point must replace the inverted bounds. Merging it with them by plain min and max
// would give a minimum of (1, -2, 1) instead of (3, -2, 5).
TEST(BoundingBox, ExtendingAnEmptyBoxGivesThePointBox) {
    BoundingBox box;
    box.extend(Vector3(3, -2, 5));
    EXPECT_FALSE(box.is_empty());
    EXPECT_EQ(box.minimum(), Vector3(3, -2, 5));
    EXPECT_EQ(box.maximum(), Vector3(3, -2, 5));

    box.extend(Vector3(-1, 4, 5));
    box.extend(Vector3(0, 0, 7));
    EXPECT_EQ(box.minimum(), Vector3(-1, -2, 5));
    EXPECT_EQ(box.maximum(), Vector3(3, 4, 7));

    box.reset();
    EXPECT_EQ(box, BoundingBox());
}

TEST(BoundingBox, CornersCentreAndOctants) {
    BoundingBox box;
    box.extend(Vector3(0, 0, 0));
    box.extend(Vector3(2, 4, 6));
    // Bit 0 stands for x, bit 1 for y and bit 2 for z, so corner 0 is the maximum and corner 7 the
    // minimum.
    EXPECT_EQ(box.corner(0), Vector3(2, 4, 6));
    EXPECT_EQ(box.corner(7), Vector3(0, 0, 0));
    EXPECT_EQ(box.corner(1), Vector3(0, 4, 6));
    EXPECT_EQ(box.corner(2), Vector3(2, 0, 6));
    EXPECT_EQ(box.corner(4), Vector3(2, 4, 0));
    EXPECT_EQ(box.center(), Vector3(1, 2, 3));

    const BoundingBox upper = box.octant(0);
    EXPECT_EQ(upper.minimum(), Vector3(1, 2, 3));
    EXPECT_EQ(upper.maximum(), Vector3(2, 4, 6));
    // 5 is binary 101: the lower half in x and z, the upper half in y, each cut at the centre (1,
    // 2, 3).
    const BoundingBox mixed = box.octant(5);
    EXPECT_EQ(mixed.minimum(), Vector3(0, 2, 0));
    EXPECT_EQ(mixed.maximum(), Vector3(1, 4, 3));
}

TEST(BoundingBox, CopiesCarryAllSixValues) {
    BoundingBox box;
    box.extend(Vector3(1, 2, 3));
    const BoundingBox copy(box);
    EXPECT_EQ(copy, box);
}

}  // namespace
