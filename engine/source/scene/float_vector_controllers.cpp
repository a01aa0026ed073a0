/*
 * Blends the ends of a linear vector track so that it can loop without a jump, and sets and prints
 * Bezier controllers.
 */
#include "scene/float_vector_controllers.h"

namespace kst {

void LinearVector3Controller::loop_blend(int32_t count) {
    if (count <= 0) return;
    track.edit_in_place([count](KeyTrack<Vector3Key>::KeyEditor& keys) {
        if (keys.size() == 0) return;
        const size_t last = keys.size() - 1;
        const Vector3 mid = (keys[0].value + keys[last].value) * 0.5f;
        // Stopping at half the keys keeps the two ends from meeting: of five keys, the middle one
        // is left alone.
        for (size_t i = 0; i < static_cast<size_t>(count) && i < keys.size() / 2; ++i) {
            // The weight falls away from each end: a count of 4 gives 1, 0.75, 0.5, 0.25.
            const float weight = 1.0f - static_cast<float>(i) / static_cast<float>(count);
            for (const size_t index : {i, last - i}) {
                Vector3Key key = keys[index];
                key.value = blend(key.value, mid, weight);
                keys.set(index, key);
            }
        }
    });
}

void BezierFloatController::set_key(float time, float value, float in_tangent, float out_tangent) {
    track.set_key(BezierFloatKey{time, value, in_tangent, out_tangent});
}

std::ostream& BezierFloatController::print(std::ostream& out) const { return out << class_name; }

std::ostream& BezierVector3Controller::print(std::ostream& out) const { return out << class_name; }

}  // namespace kst
