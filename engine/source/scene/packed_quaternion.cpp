/*
 * Stores rotation keys as 32-bit words and runs a linear rotation controller on them. Loading
 * reads the record through a temporary full-precision controller, thins the keys on their unpacked
 * values and packs the survivors; saving unpacks them into a temporary track, so both directions
 * share one record layout. Evaluation and loop blending unpack keys as they need them. Packing
 * rounds, and keys dropped on loading do not return on saving.
 */
#include "scene/packed_quaternion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "scene/rotation_controllers.h"

namespace kst {

namespace {

constexpr float field_step = 0.00146484375f;  // 1.5 / 1024
constexpr float field_offset = 0.75f;
constexpr uint32_t identity_word = (512u << 22) | (512u << 12) | (512u << 2) | 3u;
// A key dropped on loading may differ from the interpolation of its kept neighbours by this much.
constexpr float reduction_tolerance = 0.0015f;

// Truncates to the step at or below the value: 0.5 gives 1.25 * 2/3 * 1024 = 853.3, stored as 853
// and decoded as about 0.4995. Zero lands on 512 and decodes to exactly 0.
uint32_t encode(float value) {
    const float scaled = (value + field_offset) * 0.6666667f * 1024.0f;
    // Negated so that NaN ends here too; converting it to an integer would be undefined.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 1023.0f) return 1023;
    return static_cast<uint32_t>(scaled);
}

float decode(uint32_t field) { return static_cast<float>(field) * field_step - field_offset; }

// What packing stores: the quaternion itself when it is of unit length, so that unit input packs exactly
// as given.
GQuat packable(const GQuat& rotation) {
    // In double precision: the squares of float components far from unit length overflow or vanish in float.
    const double x = rotation.x;
    const double y = rotation.y;
    const double z = rotation.z;
    const double w = rotation.w;
    const double length_squared = x * x + y * y + z * z + w * w;
    if (std::fabs(length_squared - 1.0) <= 1e-4) return rotation;
    // Only four zero components reach 0, since double holds even the square of the smallest float;
    // dividing by it would give NaN.
    if (length_squared == 0.0) return GQuat();
    const double scale = 1.0 / std::sqrt(length_squared);
    return {static_cast<float>(x * scale), static_cast<float>(y * scale), static_cast<float>(z * scale),
            static_cast<float>(w * scale)};
}

// Compares components, not rotations: q and -q turn alike but differ here, which makes load keep
// the key.
float largest_component_difference(const GQuat& a, const GQuat& b) {
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z), std::fabs(a.w - b.w)});
}

}  // namespace

uint32_t pack_quaternion(const GQuat& rotation) {
    if (!std::isfinite(rotation.x) || !std::isfinite(rotation.y) || !std::isfinite(rotation.z) ||
        !std::isfinite(rotation.w)) {
        return identity_word;
    }
    const GQuat unit = packable(rotation);
    const float components[4] = {unit.x, unit.y, unit.z, unit.w};
    uint32_t left_out = 0;
    float largest = components[0] * components[0];
    for (uint32_t i = 1; i < 4; ++i) {
        // Ties keep the first component. The other three are then at most about 0.707 in
        // magnitude, inside the 0.75 range.
        if (components[i] * components[i] > largest) {
            largest = components[i] * components[i];
            left_out = i;
        }
    }
    // q and -q are the same rotation, so negating the whole quaternion lets unpacking take the
    // positive root without a stored sign. (0.5, 0.5, 0.5, 0.5) leaves out x and stores 853 three
    // times.
    const float sign = components[left_out] < 0.0f ? -1.0f : 1.0f;
    uint32_t packed = left_out;
    uint32_t shift = 2;
    for (uint32_t i = 0; i < 4; ++i) {
        if (i == left_out) continue;
        packed |= encode(sign * components[i]) << shift;
        shift += 10;
    }
    return packed;
}

GQuat unpack_quaternion(uint32_t packed) {
    const uint32_t left_out = packed & 3u;
    float kept[3];
    for (uint32_t i = 0; i < 3; ++i) kept[i] = decode((packed >> (2 + 10 * i)) & 1023u);
    // Three fields of 0 decode to -0.75 each and leave 1 - 1.6875; the clamp makes that 0, where
    // the root would be NaN.
    const float rest = std::clamp(1.0f - kept[0] * kept[0] - kept[1] * kept[1] - kept[2] * kept[2], 0.0f, 1.0f);
    float components[4];
    uint32_t next = 0;
    for (uint32_t i = 0; i < 4; ++i) components[i] = i == left_out ? std::sqrt(rest) : kept[next++];
    return {components[0], components[1], components[2], components[3]};
}

// A greedy walk: an inner key is dropped if one slerp from the last kept key to the next key
// reproduces it and the keys dropped since. Rechecking those stops small errors from adding up
// along a run, at a cost quadratic in its length. With keys at times 0, 1 and 2, the middle one is
// compared at fraction 0.5.
void QuatLinearRotationControllerPacked::load(Archive& archive, ReferenceMap& references) {
    QuatLinearRotationController unpacked;
    unpacked.load(archive, references);
    set_name(unpacked.name());
    const KeyTrack<QuatKey>::KeyList keys = unpacked.track.keys();
    std::vector<PackedQuatKey> kept;
    const auto retain = [&kept](const QuatKey& key) { kept.push_back({key.time, pack_quaternion(key.value)}); };
    size_t last_kept = 0;
    std::vector<size_t> pending;
    for (size_t k = 0; k < keys.size(); ++k) {
        bool keep = k == 0 || k + 1 == keys.size();
        if (!keep) {
            pending.push_back(k);
            const QuatKey& lower = keys[last_kept];
            const QuatKey& next = keys[k + 1];
            const float span = next.time - lower.time;
            // Keys that do not advance in time cannot be interpolated over: they stay.
            keep = !(span > 0.0f);
            for (size_t p = 0; !keep && p < pending.size(); ++p) {
                const QuatKey& dropped = keys[pending[p]];
                GQuat between;
                between.slerp(lower.value, next.value, (dropped.time - lower.time) / span);
                keep = largest_component_difference(between, dropped.value) > reduction_tolerance;
            }
        }
        if (keep) {
            // The dropped keys were checked against the span ending at k in the previous round, so
            // the list can start afresh.
            pending.clear();
            last_kept = k;
            retain(keys[k]);
        }
    }
    kept.shrink_to_fit();
    track.start = unpacked.track.start;
    track.end = unpacked.track.end;
    track.loop = unpacked.track.loop;
    track.assign(std::move(kept), (unpacked.track.flags() & KeyTrack<QuatKey>::flag_empty) != 0);
}

void QuatLinearRotationControllerPacked::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    KeyTrack<QuatKey> unpacked;
    unpacked.start = track.start;
    unpacked.end = track.end;
    unpacked.loop = track.loop;
    std::vector<QuatKey> keys;
    keys.reserve(track.key_count());
    track.for_each_key([&keys](const PackedQuatKey& key) {
        keys.push_back({key.time, unpack_quaternion(key.packed)});
    });
    unpacked.assign(std::move(keys), (track.flags() & KeyTrack<PackedQuatKey>::flag_empty) != 0);
    unpacked.save(archive);
}

void QuatLinearRotationControllerPacked::evaluate_matrix(float time, Matrix4& out) {
    GQuat rotation;
    if (value_at(time, rotation)) rotation.to_matrix(out);
}

// Blends full quaternions and packs each result back into its key, so written keys are rounded
// again while their times stay.
void QuatLinearRotationControllerPacked::loop_blend(int32_t count) {
    track.edit_in_place([count](KeyTrack<PackedQuatKey>::KeyEditor& keys) {
        blend_quaternion_loop<PackedQuatKey>(
            keys, count, [](const PackedQuatKey& key) { return unpack_quaternion(key.packed); },
            [](PackedQuatKey& key, const GQuat& rotation) { key.packed = pack_quaternion(rotation); });
    });
}

}  // namespace kst
