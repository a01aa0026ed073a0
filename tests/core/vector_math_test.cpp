/*
 * The tests check element access, arithmetic and products of the small vector types, and the
 * starting value of a shared tolerance. Results are compared for exact equality, which holds
 * because the chosen vector inputs and results are exactly representable as floats.
 */
#include "core/vector_math.h"

#include <gtest/gtest.h>

namespace {

TEST(Vector3, ZeroIsOneSharedOrigin) {
    EXPECT_EQ(kst::Vector3::zero(), kst::Vector3(0.0f, 0.0f, 0.0f));
    // Compares addresses: the function must return a reference to one object, not equal copies.
    EXPECT_EQ(&kst::Vector3::zero(), &kst::Vector3::zero());
}

TEST(Vector3, ElementsByIndexStartWithX) {
    kst::Vector3 v{1.0f, 2.0f, 3.0f};
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 3.0f);
    // Writing through the index must reach the named member, so the operator has to return a
    // reference.
    v[1] = 5.0f;
    EXPECT_EQ(v.y, 5.0f);

    kst::Vector2 w{7.0f, 8.0f};
    EXPECT_EQ(w[0], 7.0f);
    EXPECT_EQ(w[1], 8.0f);
}

TEST(Vector3, ArithmeticIsComponentwise) {
    kst::Vector3 v{1.0f, 2.0f, 3.0f};
    v -= kst::Vector3{0.5f, 4.0f, -1.0f};
    EXPECT_EQ(v, kst::Vector3(0.5f, -2.0f, 4.0f));
    EXPECT_EQ(v + kst::Vector3(1.0f, 1.0f, 1.0f), kst::Vector3(1.5f, -1.0f, 5.0f));
    EXPECT_EQ(v * 2.0f, kst::Vector3(1.0f, -4.0f, 8.0f));
    EXPECT_EQ(-v, kst::Vector3(-0.5f, 2.0f, -4.0f));
}

TEST(Vector3, DotCrossAndLength) {
    const kst::Vector3 x{1.0f, 0.0f, 0.0f};
    const kst::Vector3 y{0.0f, 1.0f, 0.0f};
    EXPECT_EQ(kst::cross(x, y), kst::Vector3(0.0f, 0.0f, 1.0f));
    // Swapping the operands flips the sign, which fixes the handedness.
    EXPECT_EQ(kst::cross(y, x), kst::Vector3(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(kst::dot(kst::Vector3(1.0f, 2.0f, 3.0f), kst::Vector3(4.0f, -5.0f, 6.0f)), 12.0f);
    // 9 + 16 + 144 = 169, whose root is 13.
    EXPECT_EQ(kst::Vector3(3.0f, 4.0f, 12.0f).length(), 13.0f);
}

TEST(MathTolerance, StartsAtOneHundredth) { EXPECT_EQ(kst::math_tolerance, 0.01f); }

}  // namespace
