/*
 * Evaluates rotation controllers into matrices. The keyframed ones ask value_at for a quaternion,
 * computed by the interpolation type named in their base class, and convert it only when value_at
 * reports success.
 */
#include "scene/rotation_controllers.h"

namespace kst {

void SphericalBezierInterpolation::value(const KeyTrack<QuatBezKey>::Bracket& bracket, GQuat& out) {
    const QuatBezKey& a = *bracket.lower;
    const QuatBezKey& b = *bracket.upper;
    const float f = bracket.fraction;
    GQuat s1, s2, s3, s4, s5;
    // At f = 0 every step yields its first operand, so the result is a.value; at f = 1 it is
    // b.value. Segments therefore meet at their shared key, whatever the controls are.
    s1.slerp_with_spin(a.value, a.out_control, f, 0);
    s2.slerp_with_spin(a.out_control, b.in_control, f, 0);
    s3.slerp_with_spin(b.in_control, b.value, f, 0);
    s4.slerp_with_spin(s1, s2, f, 0);
    s5.slerp_with_spin(s2, s3, f, 0);
    out.slerp_with_spin(s4, s5, f, 0);
}

void ConstRotationController::evaluate_matrix(float /*time*/, Matrix4& out) { value.to_matrix(out); }

void QuatLinearRotationController::evaluate_matrix(float time, Matrix4& out) {
    GQuat rotation;
    // On false, out keeps what the caller put there.
    if (value_at(time, rotation)) rotation.to_matrix(out);
}

void QuatLinearRotationController::loop_blend(int32_t count) {
    track.edit_in_place([count](KeyTrack<QuatKey>::KeyEditor& keys) {
        blend_quaternion_loop<QuatKey>(
            keys, count, [](const QuatKey& key) { return key.value; },
            [](QuatKey& key, const GQuat& rotation) { key.value = rotation; });
    });
}

void QuatBezRotationController::evaluate_matrix(float time, Matrix4& out) {
    GQuat rotation;
    if (value_at(time, rotation)) rotation.to_matrix(out);
}

std::ostream& QuatBezRotationController::print(std::ostream& out) const { return out << class_name << std::endl; }

}  // namespace kst
