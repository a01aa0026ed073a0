#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <vector>

#include "scene/keyframe_controller.h"

namespace kst {

// Interpolations of a quaternion bracket; every step is the spherical interpolation without spin.
struct SlerpInterpolation {
    template <class Bracket>
    static void value(const Bracket& bracket, GQuat& out) {
        out.slerp_with_spin(bracket.lower->value, bracket.upper->value, bracket.fraction, 0);
    }
};
// The spherical Bezier through the lower key, its out control, the upper key's in control and the upper key
// (de Casteljau: six interpolations).
struct SphericalBezierInterpolation {
    static void value(const KeyTrack<QuatBezKey>::Bracket& bracket, GQuat& out);
};

class ConstRotationController final
    : public ConstController<ConstRotationController, RotationController, type_ids::const_rotation_controller> {
public:
    static constexpr const char* class_name = "ConstRotationController";
    static constexpr uint32_t memory_bytes = 24;
    using ConstController::ConstController;

    void set_value(const GQuat& rotation) { value = rotation; }
    void set_value(const Matrix4& rotation) { value.from_rotation_matrix(rotation); }
    void evaluate_matrix(float time, Matrix4& out) override;
};

// Keys come only from records.
class QuatLinearRotationController final
    : public KeyframeController<QuatLinearRotationController, RotationController, QuatKey,
                                type_ids::quat_linear_rotation_controller, SlerpInterpolation> {
public:
    static constexpr const char* class_name = "QuatLinearRotationController";
    void evaluate_matrix(float time, Matrix4& out) override;
    std::ostream& print(std::ostream& out) const override { return print_keys(out); }
    // Both end keys become the half-way rotation between the first and the last; the next keys fade towards
    // it over n keys.
    void loop_blend(int32_t count) override;
};

// Keys come only from records.
class QuatBezRotationController final
    : public KeyframeController<QuatBezRotationController, RotationController, QuatBezKey,
                                type_ids::quat_bez_rotation_controller, SphericalBezierInterpolation> {
public:
    static constexpr const char* class_name = "QuatBezRotationController";
    void evaluate_matrix(float time, Matrix4& out) override;
    // The name on a line; the keys are not printed.
    std::ostream& print(std::ostream& out) const override;
};

// The loop blend of quaternion tracks: with mid the half-way rotation between the first and last value, key
// i and key c - 1 - i move towards mid by the weight 1 - i / n, for i below n and below half the key count.
// `rotation_of` and `store` read and write a key's rotation, so that packed keys blend as well.
template <class Key, class Read, class Write>
void blend_quaternion_loop(typename KeyTrack<Key>::KeyEditor& keys, int32_t count, Read rotation_of, Write store) {
    if (count <= 0 || keys.size() == 0) return;
    const size_t last = keys.size() - 1;
    GQuat mid;
    mid.slerp(rotation_of(keys[0]), rotation_of(keys[last]), 0.5f);
    for (size_t i = 0; i < static_cast<size_t>(count) && i < keys.size() / 2; ++i) {
        const float weight = 1.0f - static_cast<float>(i) / static_cast<float>(count);
        for (const size_t index : {i, last - i}) {
            Key key = keys[index];
            GQuat blended;
            blended.slerp(rotation_of(key), mid, weight);
            store(key, blended);
            keys.set(index, key);
        }
    }
}

}  // namespace kst
