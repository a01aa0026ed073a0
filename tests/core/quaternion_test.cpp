/*
 * Checks the quaternion type's arithmetic, normalisation, exponential and logarithm, conversions
 * and interpolation against values worked out by hand or by trigonometry. Components are ordered
 * x, y, z, w, with the scalar last. Methods such as normalize, exp and slerp overwrite the object
 * they are called on, so a test sets up a quaternion, calls the method and then inspects that same
 * object. Most rotations turn about z, which reduces the expected result to one sine and one
 * cosine. Exact comparison is kept for results that must match to the bit.
 */
#include "core/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kst::GQuat;
using kst::Vector3;

constexpr double pi = 3.14159265358979323846;

// Compares component by component, so q and -q count as different although they describe the same
// rotation. Tests that end on the negated side therefore multiply the expected value by -1.
void expect_near(const GQuat& actual, const GQuat& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// The rotation by `angle` about the unit z axis.
GQuat about_z(double angle) {
    // A quaternion holds half the rotation angle: about_z(pi / 2) has z and w both near 0.7071.
    // The dot product of two such values is thus the cosine of half the difference of their
    // angles.
    return {0.0f, 0.0f, static_cast<float>(std::sin(angle / 2)), static_cast<float>(std::cos(angle / 2))};
}

TEST(GQuat, DefaultIsTheIdentity) { EXPECT_EQ(GQuat(), GQuat(0.0f, 0.0f, 0.0f, 1.0f)); }

TEST(GQuat, HamiltonProductOfTheUnits) {
    const GQuat i{1, 0, 0, 0}, j{0, 1, 0, 0}, k{0, 0, 1, 0};
    EXPECT_EQ(i * j, k);
    EXPECT_EQ(j * i, GQuat(0, 0, -1, 0));
    EXPECT_EQ(j * k, i);
    EXPECT_EQ(k * i, j);
    EXPECT_EQ(i * i, GQuat(0, 0, 0, -1));
    // Mixed components catch a swapped sign or operand that the units could miss. For w: 4*8 - 1*5
    // - 2*6 - 3*7 = -6; for x: 4*5 + 1*8 + 2*7 - 3*6 = 24.
    EXPECT_EQ(GQuat(1, 2, 3, 4) * GQuat(5, 6, 7, 8), GQuat(24, 48, 48, -6));
}

TEST(GQuat, ComponentwiseOperations) {
    const GQuat a{1, 2, 3, 4}, b{0.5f, -1, 2, 0};
    EXPECT_EQ(a + b, GQuat(1.5f, 1, 5, 4));
    EXPECT_EQ(a - b, GQuat(0.5f, 3, 1, 4));
    EXPECT_EQ(a * 2.0f, GQuat(2, 4, 6, 8));
    EXPECT_EQ(a / 4.0f, GQuat(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(GQuat::dot(a, b), 4.5f);
}

TEST(GQuat, NormalizeScalesToUnitLengthAndZeroBecomesIdentity) {
    GQuat q{1, 2, 3, 4};
    q.normalize();
    EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-4f);
    // The ratio stays 2 because all components are scaled by one factor; the direction must
    // survive even where the length is slightly off.
    EXPECT_NEAR(q.y / q.x, 2.0f, 1e-6f);

    GQuat zero{0, 0, 0, 0};
    zero.normalize();
    EXPECT_EQ(zero, GQuat());
}

TEST(GQuat, LengthIsNeverZero) {
    EXPECT_EQ(GQuat(0, 0, 0, 0).length(), 1.0f);
    EXPECT_EQ(GQuat(0, 3, 0, 4).length(), 5.0f);
    // A zero quaternion counts as length 1, so this is 0 / (1 * 2) = 0 instead of a NaN from 0 /
    // 0.
    EXPECT_FLOAT_EQ(GQuat::cos_angle(GQuat(0, 0, 0, 0), GQuat(0, 0, 0, 2)), 0.0f);
    EXPECT_FLOAT_EQ(GQuat::cos_angle(GQuat(0, 0, 0, 3), GQuat(0, 0, 0, 2)), 1.0f);
    // The result is the cosine between the quaternions, which is half the rotation angle: pi / 4
    // for a quarter turn.
    EXPECT_FLOAT_EQ(GQuat::cos_angle(GQuat(0, 0, 0, 1), about_z(pi / 2)), static_cast<float>(std::cos(pi / 4)));
}

TEST(GQuat, InverseDividesByTheLengthAndInvertByItsSquare) {
    // With length 2, inverse() gives 2 / 2 = 1 while invert() gives 2 / 4 = 0.5. Just the second
    // is the true inverse, as 2 * 0.5 = 1; for unit quaternions the two agree.
    GQuat by_length{0, 0, 0, 2};
    by_length.inverse();
    EXPECT_EQ(by_length, GQuat(0, 0, 0, 1));

    GQuat by_square{0, 0, 0, 2};
    by_square.invert();
    EXPECT_EQ(by_square, GQuat(0, 0, 0, 0.5f));

    GQuat rotation = about_z(0.7);
    GQuat inverse = rotation;
    inverse.invert();
    expect_near(rotation * inverse, GQuat());
}

TEST(GQuat, InvertOfZeroNegatesWithoutDividingByZero) {
    GQuat q{0, 0, 0, 0};
    q.invert();
    EXPECT_EQ(q, GQuat(0, 0, 0, 0));
    // Negative zero compares equal to zero, so the equality above cannot show that the vector part
    // was negated. The sign bits do, and they also show that w was left alone.
    EXPECT_TRUE(std::signbit(q.x));
    EXPECT_TRUE(std::signbit(q.y));
    EXPECT_TRUE(std::signbit(q.z));
    EXPECT_FALSE(std::signbit(q.w));
}

TEST(GQuat, ExpScalesTheVectorBySineOverLength) {
    GQuat q{0, 0, static_cast<float>(pi / 2), 123.0f};  // w is ignored
    q.exp();
    expect_near(q, GQuat(0, 0, 1, 0));

    // The vector length is 0.00005 (a 3-4-5 triangle). So close to zero the vector must come
    // through unchanged to the bit, with no division by the tiny length.
    GQuat tiny{0.00003f, 0.00004f, 0, 7.0f};
    tiny.exp();
    EXPECT_EQ(tiny.x, 0.00003f);
    EXPECT_EQ(tiny.y, 0.00004f);
    EXPECT_FLOAT_EQ(tiny.w, static_cast<float>(std::cos(0.00005)));
}

TEST(GQuat, LogScalesTheVectorByTheAngle) {
    // The half-angle is 0.3, so the expected z is sin(0.3) * 0.3, about 0.0887, and w becomes 0.
    GQuat q = about_z(0.6);
    q.log();
    // The vector part is multiplied by the half-angle, not divided by its length first.
    expect_near(q, GQuat(0, 0, static_cast<float>(std::sin(0.3) * 0.3), 0));

    GQuat pure{0.5f, 0, 0, 0};
    pure.log();
    EXPECT_FLOAT_EQ(pure.x, 0.5f * 6.2831855f);
    EXPECT_EQ(pure.w, 0.0f);
}

TEST(GQuat, LogOfRatioFromTheIdentity) {
    GQuat q;
    q.log_of_ratio(about_z(0.6));
    expect_near(q, GQuat(0, 0, static_cast<float>(std::atan2(std::sin(0.3), 1.0)), 0));

    // Two zero quaternions have no ratio; the result must stay zero and not turn into NaN.
    GQuat zero{0, 0, 0, 0};
    zero.log_of_ratio(GQuat(0, 0, 0, 0));
    EXPECT_EQ(zero, GQuat(0, 0, 0, 0));
}

TEST(GQuat, AxisAngleRoundTrip) {
    GQuat q;
    q.from_axis_angle(Vector3(0.0f, 0.6f, 0.8f), 1.2f);
    EXPECT_FLOAT_EQ(q.w, static_cast<float>(std::cos(0.6)));
    EXPECT_NEAR(q.angle(), 1.2f, 1e-6f);

    Vector3 axis;
    float angle = 0.0f;
    q.to_axis_angle(axis, angle);
    EXPECT_NEAR(angle, 1.2f, 1e-6f);
    EXPECT_NEAR(axis.x, 0.0f, 1e-6f);
    EXPECT_NEAR(axis.y, 0.6f, 1e-6f);
    EXPECT_NEAR(axis.z, 0.8f, 1e-6f);

    // The axis is used as given.
    q.from_axis_angle(Vector3(0, 0, 2), static_cast<float>(pi));
    // The half-angle is pi / 2 with sine 1, so z is the axis length 2. Callers who need a unit
    // quaternion must pass a unit axis.
    EXPECT_NEAR(q.z, 2.0f, 1e-6f);

    GQuat identity;
    // A zero rotation has no axis. The variables still hold the previous axis and angle, so the
    // zeros prove that both outputs are written in this case too.
    identity.to_axis_angle(axis, angle);
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(axis, Vector3(0, 0, 0));
}

TEST(GQuat, FromVectorsTakesTheShortestArc) {
    GQuat q;
    q.from_vectors(Vector3(1, 0, 0), Vector3(0, 1, 0));
    expect_near(q, about_z(pi / 2));

    q.from_vectors(Vector3(0, 0, 1), Vector3(0, 0, 1));
    expect_near(q, GQuat());
}

TEST(GQuat, FromOppositeVectorsTurnsAboutX) {
    GQuat q;
    q.from_vectors(Vector3(0, 0, 1), Vector3(0, 0, -1));
    EXPECT_EQ(q, GQuat(1, 0, 0, 0));
    // Opposite directions whose dot product rounds below -1 are still opposite, not NaN.
    const Vector3 a{0.033037141f, 0.128844857f, 0.991114318f};
    // Makes sure the chosen vector really triggers the rounding case on this platform; otherwise
    // the check below would pass without testing it.
    ASSERT_LT(1.0f + kst::dot(a, -a), 0.0f);
    q.from_vectors(a, -a);
    EXPECT_EQ(q, GQuat(1, 0, 0, 0));
}

TEST(GQuat, NlerpHitsBothEnds) {
    const GQuat a = about_z(0.2), b = about_z(1.4);
    GQuat q;
    q.nlerp(a, b, 0.0f);
    expect_near(q, a, 1e-4f);
    q.nlerp(a, b, 1.0f);
    expect_near(q, b, 1e-4f);
}

TEST(GQuat, SlerpHitsBothEndsAndTheMiddle) {
    // The dot product is cos(1), about 0.54, far enough from 1 for the spherical path. Equal steps
    // of t must then give equal steps of angle: a quarter of 2.0 is 0.5.
    const GQuat a = about_z(0.0), b = about_z(2.0);
    GQuat q;
    q.slerp(a, b, 0.0f);
    expect_near(q, a);
    q.slerp(a, b, 1.0f);
    expect_near(q, b);
    q.slerp(a, b, 0.5f);
    expect_near(q, about_z(1.0));
    q.slerp(a, b, 0.25f);
    expect_near(q, about_z(0.5));
}

TEST(GQuat, SlerpOfCloseRotationsIsTheNormalisedLinearForm) {
    const GQuat a = about_z(0.1), b = about_z(0.3);  // dot is above 0.95
    GQuat slerped, nlerped;
    slerped.slerp(a, b, 0.3f);
    nlerped.nlerp(a, b, 0.3f);
    EXPECT_EQ(slerped, nlerped);
}

TEST(GQuat, SlerpWithANegativeDotHeadsForTheNegatedEnd) {
    const GQuat a = about_z(0.0);
    // The dot product is now about -0.54. Following it unchanged would take the long way round, so
    // the path ends at about_z(2.0), the negation of b.
    const GQuat b = about_z(2.0) * -1.0f;  // the same rotation, on the far side
    GQuat q;
    q.slerp(a, b, 1.0f);
    expect_near(q, b * -1.0f);
    q.slerp(a, b, 0.5f);
    expect_near(q, about_z(1.0));
}

TEST(GQuat, SlerpWithoutSpinMatchesSlerp) {
    const GQuat a = about_z(0.3), b = about_z(2.5);
    for (float t : {0.0f, 0.3f, 0.5f, 1.0f}) {
        GQuat spun, plain;
        spun.slerp_with_spin(a, b, t, 0);
        plain.slerp(a, b, t);
        expect_near(spun, plain);
    }
}

TEST(GQuat, SlerpWithSpinTurnsAnExtraHalfTurnOfTheArc) {
    // One spin adds pi to the arc, so t = 0.5 lies at (0.5 + pi) / 2, about 1.82, where the cosine
    // is about -0.247. At t = 1 the extra pi flips the sign, which gives -b.
    const GQuat a = about_z(0.0), b = about_z(1.0);  // the arc between them is 0.5
    GQuat q;
    q.slerp_with_spin(a, b, 0.5f, 1);
    // Halfway along an arc of 0.5 + pi.
    EXPECT_NEAR(GQuat::dot(q, a), std::cos((0.5 + pi) / 2), 1e-5);
    EXPECT_NEAR(q.length(), 1.0f, 1e-5f);
    q.slerp_with_spin(a, b, 0.0f, 1);
    expect_near(q, a);
    q.slerp_with_spin(a, b, 1.0f, 1);
    expect_near(q, b * -1.0f);  // the same rotation as b
}

TEST(GQuat, SlerpWithSpinOfNearlyEqualRotationsIsLinear) {
    const GQuat a{0, 0, 0, 1};
    const GQuat b = a * -1.0f;  // cosine -1: interpolates towards the negated b, which is a
    GQuat q;
    q.slerp_with_spin(a, b, 0.25f, 3);
    EXPECT_EQ(q, GQuat(0, 0, 0, 1));
    // The weights give 0.5 * 1 + 0.5 * 2 = 1.5, and the result is not normalised afterwards.
    const GQuat twice = a * 2.0f;  // not normalised: the weights are plain (1 - t, t)
    q.slerp_with_spin(a, twice, 0.5f, 0);
    EXPECT_EQ(q, GQuat(0, 0, 0, 1.5f));
}

TEST(GQuat, SquadStartsAtTheFirstAndEndsAtTheLast) {
    // The outer arguments are the end points; a and b bend the path between them and must have no
    // influence at t = 0 and t = 1.
    const GQuat p = about_z(0.0), a = about_z(0.4), b = about_z(0.9), q = about_z(1.2);
    GQuat result;
    result.squad(p, a, b, q, 0.0f);
    expect_near(result, p);
    result.squad(p, a, b, q, 1.0f);
    expect_near(result, q);
    // With the inner pair on the outer arc, squad is the plain spherical interpolation.
    result.squad(p, p, q, q, 0.3f);
    GQuat plain;
    plain.slerp_with_spin(p, q, 0.3f, 0);
    expect_near(result, plain);
}

TEST(GQuat, ArgumentsMayAliasTheResult) {
    GQuat q = about_z(0.0);
    // The object is both source and destination, so slerp must read its inputs before it
    // overwrites a component they share.
    q.slerp(q, about_z(2.0), 0.5f);
    expect_near(q, about_z(1.0));
}

}  // namespace
