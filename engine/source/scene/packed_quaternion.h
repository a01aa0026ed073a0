#pragma once

#include <cstdint>
#include <ostream>

#include "scene/keyframe_controller.h"

namespace kst {

// A unit quaternion in 32 bits: bits 0-1 the index of the component left out (the one of largest magnitude,
// made non-negative by negating the quaternion), then three 10-bit fields for the other components in the
// order x, y, z, w, each encoding [-0.75, 0.75) in steps of 1.5 / 1024.
//
// Any quaternion packs to a valid word: one that is not of unit length is normalised first (a zero one
// becomes the identity), fields are clamped to 10 bits, and one with a component that is not a finite number
// packs as the identity.
uint32_t pack_quaternion(const GQuat& rotation);
// The left-out component is rebuilt as the non-negative square root of what the other three leave of 1.
GQuat unpack_quaternion(uint32_t packed);

struct UnpackedSlerpInterpolation {
    static void value(const KeyTrack<PackedQuatKey>::Bracket& bracket, GQuat& out) {
        out.slerp_with_spin(unpack_quaternion(bracket.lower->packed), unpack_quaternion(bracket.upper->packed),
                            bracket.fraction, 0);
    }
};

// The compact in-memory form of a QuatLinearRotationController: 8 bytes per key, and loading drops the keys
// that interpolation between their neighbours reproduces within 0.0015 per component. It reports the id of
// that class and reads and writes its record, so stored data does not tell the two apart.
class QuatLinearRotationControllerPacked final
    : public KeyframeController<QuatLinearRotationControllerPacked, RotationController, PackedQuatKey,
                                type_ids::quat_linear_rotation_controller, UnpackedSlerpInterpolation> {
public:
    static constexpr const char* class_name = "QuatLinearRotationControllerPacked";

    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    void evaluate_matrix(float time, Matrix4& out) override;
    std::ostream& print(std::ostream& out) const override { return print_keys(out); }
    void loop_blend(int32_t count) override;

    static GQuat key_value(const PackedQuatKey& key) { return unpack_quaternion(key.packed); }
};

}  // namespace kst
