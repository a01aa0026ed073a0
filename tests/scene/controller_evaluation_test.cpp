/*
 * Checks what controllers return when asked for a value at a time, for constant, step, linear and
 * Bezier tracks of floats, vectors and rotations. Times outside the keys hold the nearest end
 * unless the track loops, and an empty track writes nothing. Since evaluation writes into a
 * variable of the caller, the tests fill it beforehand with a value that would give away a missing
 * write. Loop blending, which changes the keys themselves so that the two ends of a track meet, is
 * checked as well.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "scene/float_vector_controllers.h"
#include "scene/rotation_controllers.h"

namespace {

using namespace kst;

constexpr float pi = 3.14159265f;

// Builds the quaternion from the half angle, so about_z(pi / 2) has z and w of about 0.7071.
GQuat about_z(float angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }

// Compares component by component, so a quaternion and its negative count as different although
// they turn alike.
void expect_quat_near(const GQuat& actual, const GQuat& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

template <class C, class V>
V evaluated(C& controller, float time, V preset) {
    controller.evaluate(time, preset);
    return preset;
}

TEST(FloatVectorControllers, LinearAndStepAtKeysBetweenAndOutside) {
    LinearFloatController linear;
    linear.set_key(0.0f, 0.0f);
    linear.set_key(10.0f, 100.0f);
    const struct {
        float time, value;
    } linear_cases[] = {{2.5f, 25.0f}, {10.0f, 100.0f}, {14.0f, 100.0f}, {-1.0f, 0.0f}, {0.0f, 0.0f}};
    // The preset -1 is not among the expected values, so a result of 0 must have been written by
    // the controller.
    for (const auto& entry : linear_cases) EXPECT_EQ(evaluated(linear, entry.time, -1.0f), entry.value) << entry.time;

    StepVector3Controller step;
    step.set_key(0.0f, Vector3(1, 1, 1));
    step.set_key(1.0f, Vector3(2, 2, 2));
    EXPECT_EQ(evaluated(step, 0.5f, Vector3()), Vector3(1, 1, 1));
    EXPECT_EQ(evaluated(step, 1.0f, Vector3()), Vector3(1, 1, 1)) << "on a key the lower key holds";
    EXPECT_EQ(evaluated(step, 1.5f, Vector3()), Vector3(2, 2, 2));

    LinearVector2Controller vector2;
    vector2.set_key(0.0f, Vector2(0, 10));
    vector2.set_key(4.0f, Vector2(4, 30));
    // A quarter of the way from 0 to 4: y = 10 + 20 / 4 = 15.
    EXPECT_EQ(evaluated(vector2, 1.0f, Vector2()), Vector2(1, 15));

    StepFloatController step_float;
    step_float.set_key(0.0f, 3.0f);
    step_float.set_key(1.0f, 4.0f);
    EXPECT_EQ(evaluated(step_float, 0.99f, 0.0f), 3.0f);

    // A looping linear track wraps its time into the range.
    linear.track.loop = true;
    // 12.5 is past the end at 10 and wraps to 2.5, which gives 25; without the loop it would hold
    // at 100.
    EXPECT_FLOAT_EQ(evaluated(linear, 12.5f, -1.0f), 25.0f);
}

TEST(FloatVectorControllers, ConstantsAndEmptyTracksLeaveOrSetTheOutput) {
    // The helper takes a reference that a temporary cannot bind to. Dereferencing the pointer
    // gives a real object, which lives until the end of the statement.
    EXPECT_EQ(evaluated(*std::make_unique<ConstFloatController>(2.0f), 99.0f, 0.0f), 2.0f);
    ConstVector3Controller constant(Vector3(1, 2, 3));
    EXPECT_EQ(evaluated(constant, -5.0f, Vector3()), Vector3(1, 2, 3));

    LinearVector2Controller empty_vector2;
    EXPECT_EQ(evaluated(empty_vector2, 1.0f, Vector2(7, 8)), Vector2(7, 8));
    BezierVector3Controller empty_bezier;
    EXPECT_EQ(evaluated(empty_bezier, 1.0f, Vector3(7, 8, 9)), Vector3(7, 8, 9));
    StepFloatController empty_step;
    EXPECT_EQ(evaluated(empty_step, 1.0f, 6.0f), 6.0f);
}

TEST(FloatVectorControllers, BezierSegments) {
    BezierFloatController bezier;
    // The arguments are time, value, incoming and outgoing tangent. A third of the tangent times
    // the span is added after the first key and taken off before the second, so the control points
    // are 0, 1, 0, 1.
    bezier.set_key(0.0f, 0.0f, 0.0f, 3.0f);
    bezier.set_key(1.0f, 1.0f, 3.0f, 0.0f);
    EXPECT_FLOAT_EQ(evaluated(bezier, 0.5f, -1.0f), 0.5f);
    // 3 * 0.75^2 * 0.25 * 1 + 0.25^3 * 1 = 0.421875 + 0.015625 = 0.4375, where a straight line
    // would give 0.25.
    EXPECT_FLOAT_EQ(evaluated(bezier, 0.25f, -1.0f), 0.4375f);
    EXPECT_EQ(evaluated(bezier, 1.0f, -1.0f), 1.0f);
    EXPECT_EQ(evaluated(bezier, 3.0f, -1.0f), 1.0f);
    EXPECT_EQ(evaluated(bezier, -3.0f, -1.0f), 0.0f);

    // Per component, with the span scaling the tangents: span 2, so the control points lie 2/3 along.
    BezierVector3Controller vector;
    vector.track.assign(
        {{0, Vector3(0, 0, 0), Vector3(), Vector3(3, 0, 0)}, {2, Vector3(2, 4, 0), Vector3(3, 0, 0), Vector3()}},
        false);
    const Vector3 middle = evaluated(vector, 1.0f, Vector3(9, 9, 9));
    // x: P = 0, 2, 0, 2 → 1; y: P = 0, 0, 4, 4 → 2; z stays 0.
    EXPECT_FLOAT_EQ(middle.x, 1.0f);
    EXPECT_FLOAT_EQ(middle.y, 2.0f);
    EXPECT_EQ(middle.z, 0.0f);

    // A looping track joins its last key to its first.
    BezierFloatController looping;
    looping.set_key(0.0f, 0.0f, 0.0f, 0.0f);
    looping.set_key(1.0f, 1.0f, 0.0f, 0.0f);
    // The end at 2 leaves a gap of 1 after the last key. Time 1.5 is half-way through it, on the
    // way from 1 back to the first value 0, and the flat tangents give 0.5.
    looping.track.end = 2.0f;
    looping.track.loop = true;
    EXPECT_FLOAT_EQ(evaluated(looping, 1.5f, -1.0f), 0.5f);
}

TEST(FloatVectorControllers, LoopBlendOfLinearVector3) {
    LinearVector3Controller controller;
    for (int i = 0; i < 5; ++i) controller.set_key(static_cast<float>(i), Vector3(static_cast<float>(i) * 2.5f, 0, 0));
    // A count of 0 leaves the keys alone.
    controller.loop_blend(0);
    EXPECT_EQ(controller.track.keys()[0].value, Vector3(0, 0, 0));
    // The values are 0, 2.5, 5, 7.5 and 10. Both ends move to their mean, 5, and the next keys
    // inward go half-way there: 2.5 becomes 3.75 and 7.5 becomes 6.25. The effect has faded out by
    // the middle key.
    controller.loop_blend(2);
    const auto& keys = controller.track.keys();
    EXPECT_EQ(keys[0].value, Vector3(5, 0, 0));
    EXPECT_EQ(keys[4].value, Vector3(5, 0, 0));
    EXPECT_EQ(keys[1].value, Vector3(3.75f, 0, 0));
    EXPECT_EQ(keys[3].value, Vector3(6.25f, 0, 0));
    EXPECT_EQ(keys[2].value, Vector3(5, 0, 0)) << "the middle key is its own value";
    EXPECT_EQ(keys[4].time, 4.0f);
}

TEST(RotationControllers, QuatLinearSlerpsTheShortWay) {
    QuatLinearRotationController controller;
    controller.track.assign({{0, GQuat()}, {1, about_z(pi / 2)}}, false);
    expect_quat_near(evaluated(controller, 0.5f, GQuat(9, 9, 9, 9)), about_z(pi / 4));
    expect_quat_near(evaluated(controller, 2.0f, GQuat(9, 9, 9, 9)), about_z(pi / 2));

    const GQuat q = about_z(0.3f);
    QuatLinearRotationController opposite;
    // The second key is the same rotation with its sign flipped. Blending the raw components would
    // pass through zero half-way, so one sign has to be turned before the keys are mixed.
    opposite.track.assign({{0, q}, {1, q * -1.0f}}, false);
    for (float f : {0.0f, 0.25f, 0.5f, 0.9f}) expect_quat_near(evaluated(opposite, f, GQuat()), q);

    // Nearly equal keys take the linear weights: no division by a vanishing sine.
    QuatLinearRotationController close;
    const GQuat near_q = GQuat(0.0f, 0.0f, 0.0001f, 1.0f);
    close.track.assign({{0, GQuat()}, {1, near_q}}, false);
    const GQuat halfway = evaluated(close, 0.5f, GQuat());
    EXPECT_TRUE(std::isfinite(halfway.w));
    EXPECT_NEAR(halfway.z, 0.00005f, 1e-7f);
}

TEST(RotationControllers, QuatBezWithControlsOnTheKeysFollowsTheSlerpPath) {
    const GQuat a = about_z(0.2f);
    const GQuat b = about_z(1.4f);
    QuatBezRotationController bezier;
    // A key holds its time and value followed by the incoming and outgoing control rotations. With
    // both equal to the value, the path stays on the arc between the keys.
    bezier.track.assign({{0, a, a, a}, {2, b, b, b}}, false);
    QuatLinearRotationController linear;
    linear.track.assign({{0, a}, {2, b}}, false);
    // The same arc; at the keys and half-way the same rotation.
    for (float t : {-1.0f, 0.0f, 1.0f, 2.0f, 3.0f}) {
        SCOPED_TRACE(t);
        expect_quat_near(evaluated(bezier, t, GQuat()), evaluated(linear, t, GQuat()));
    }
    // Elsewhere on the arc between a and b, eased towards the keys: s1 = a, s2 = slerp(a, b), s3 = b, so
    // the angle is 0.2 + 1.2 (3 f^2 - 2 f^3).
    const float f = 0.2f;
    // Time 0.4 of a span of 2 gives f = 0.2. The eased share is 0.12 - 0.016 = 0.104, so the angle
    // is 0.3248, against 0.44 for the linear track.
    expect_quat_near(evaluated(bezier, 0.4f, GQuat()), about_z(0.2f + 1.2f * (3 * f * f - 2 * f * f * f)));
    // A control rotation bends the path away from the slerp.
    QuatBezRotationController bent;
    // Only the outgoing control of the first key differs from the track above.
    bent.track.assign({{0, a, a, about_z(1.0f)}, {2, b, b, b}}, false);
    EXPECT_GT(std::fabs(evaluated(bent, 0.5f, GQuat()).z - evaluated(linear, 0.5f, GQuat()).z), 1e-3f);
}

TEST(RotationControllers, MatricesAndEmptyTracks) {
    Matrix4 marker;
    // This element is 0 in an identity matrix, so the marker shows both whether a matrix was left
    // alone and whether it was written in full.
    marker.m[3] = 42.0f;

    QuatLinearRotationController empty_linear;
    QuatBezRotationController empty_bez;
    Matrix4 out = marker;
    empty_linear.evaluate_matrix(1.0f, out);
    empty_bez.evaluate_matrix(1.0f, out);
    EXPECT_EQ(out, marker);
    EXPECT_EQ(evaluated(empty_linear, 1.0f, GQuat(1, 2, 3, 4)), GQuat(1, 2, 3, 4));
    EXPECT_EQ(evaluated(empty_bez, 1.0f, GQuat(1, 2, 3, 4)), GQuat(1, 2, 3, 4));

    std::unique_ptr<PersistentObject> created(ConstRotationController::create());
    // The marker is put back, so that the identity can only come from the constant controller.
    out = marker;
    static_cast<ConstRotationController&>(*created).evaluate_matrix(0.0f, out);
    EXPECT_EQ(out, Matrix4::identity());

    QuatLinearRotationController linear;
    linear.track.assign({{0, about_z(pi / 2)}}, false);
    linear.evaluate_matrix(0.0f, out);
    // The X axis is in the first four elements, so its image under a quarter turn, Y, shows up as
    // 1 in element 1.
    EXPECT_NEAR(out.m[1], 1.0f, 1e-6f) << "X turns into Y";
    EXPECT_NEAR(out.m[4], -1.0f, 1e-6f);

    ConstRotationController from_matrix;
    // Going from matrix to stored rotation and back must give the same matrix, within rounding.
    from_matrix.set_value(out);
    Matrix4 back;
    from_matrix.evaluate_matrix(0.0f, back);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i], out.m[i], 1e-5f) << i;
}

TEST(RotationControllers, LoopBlendMovesOnlyTheEndsForOneKey) {
    QuatLinearRotationController controller;
    controller.track.assign({{0, GQuat()}, {1, about_z(0.4f)}, {2, about_z(0.8f)}, {3, about_z(1.2f)}}, false);
    // The ends, at angles 0 and 1.2, meet at the middle, 0.6. The inner keys are compared exactly,
    // since a count of 1 must not touch them.
    controller.loop_blend(1);
    const auto& keys = controller.track.keys();
    expect_quat_near(keys[0].value, about_z(0.6f));
    expect_quat_near(keys[3].value, about_z(0.6f));
    EXPECT_EQ(keys[1].value, about_z(0.4f));
    EXPECT_EQ(keys[2].value, about_z(0.8f));
    // A negative count changes nothing, as 0 does.
    controller.loop_blend(-3);
    expect_quat_near(keys[0].value, about_z(0.6f));
}

}  // namespace
