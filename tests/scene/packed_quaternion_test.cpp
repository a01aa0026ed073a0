/*
 * Checks a 32-bit quaternion encoding and the rotation controller that keeps its keys in it. The
 * first tests pack and unpack values directly: field ends, ties, signs, and input that is not
 * finite or not of unit length. The later ones build an unpacked key record in memory, load it
 * into the packed controller, and look at which keys survive, how they evaluate and what is saved
 * again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "scene/packed_quaternion.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"

namespace {

using namespace kst;
using kst::testing::RecordBytes;

// Compares component by component, so q and -q count as far apart although they rotate alike;
// callers that allow either sign take the smaller of two calls.
float largest_difference(const GQuat& a, const GQuat& b) {
    return std::max({std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z), std::fabs(a.w - b.w)});
}

uint32_t field(uint32_t packed, int index) { return (packed >> (2 + 10 * index)) & 1023u; }

TEST(PackedQuaternion, IdentityAndFieldEnds) {
    // The low two bits name the component left out, here 3 for w; x, y and z follow in ten bits
    // each from bit 2 up. A field decodes in steps of 1.5 / 1024 from -0.75, so 512 gives exactly
    // 0 and w is rebuilt as 1.
    const uint32_t identity = (512u << 22) | (512u << 12) | (512u << 2) | 3u;
    EXPECT_EQ(pack_quaternion(GQuat()), identity);
    EXPECT_EQ(unpack_quaternion(identity), GQuat());
    // Field 0 decodes to -0.75 and 1023 to 0.74853516 (index 3: x, y, z are the fields).
    const GQuat ends = unpack_quaternion((1023u << 12) | 3u);
    EXPECT_EQ(ends.x, -0.75f);
    EXPECT_EQ(ends.y, 0.74853516f);
    EXPECT_EQ(ends.z, -0.75f);
}

TEST(PackedQuaternion, TiesNegativesAndRoundTrips) {
    // Each 0.5 truncates to field 853, which decodes to 0.49951; the rebuilt x is then sqrt(1 - 3
    // * 0.49951^2) = 0.50146. That error of 0.00146 just fits the bound below.
    const uint32_t equal = pack_quaternion(GQuat(0.5f, 0.5f, 0.5f, 0.5f));
    EXPECT_EQ(equal & 3u, 0u) << "ties keep x";
    EXPECT_LE(largest_difference(unpack_quaternion(equal), GQuat(0.5f, 0.5f, 0.5f, 0.5f)), 0.0015f);

    const float rest = std::sqrt((1.0f - 0.81f) / 3.0f);
    const GQuat negative(rest, -0.9f, rest, -rest);
    const uint32_t packed = pack_quaternion(negative);
    EXPECT_EQ(packed & 3u, 1u);
    // The left-out component is rebuilt as a positive root, so a negative largest one, -0.9 in y,
    // makes the whole quaternion come back negated.
    EXPECT_LE(largest_difference(unpack_quaternion(packed), negative * -1.0f), 0.0015f);

    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (int i = 0; i < 20000; ++i) {
        GQuat q(normal(random), normal(random), normal(random), normal(random));
        q = q * (1.0f / std::sqrt(GQuat::dot(q, q)));
        const GQuat back = unpack_quaternion(pack_quaternion(q));
        // Truncation costs up to one field step per kept component; the rebuilt one inherits their error.
        ASSERT_LE(std::min(largest_difference(back, q), largest_difference(back, q * -1.0f)), 0.005f) << i;
    }
}

TEST(PackedQuaternion, AnyInputPacksToAValidWord) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const uint32_t identity = pack_quaternion(GQuat());
    EXPECT_EQ(pack_quaternion(GQuat(nan, 0, 0, 1)), identity);
    EXPECT_EQ(pack_quaternion(GQuat(0, inf, 0, 1)), identity);
    EXPECT_EQ(pack_quaternion(GQuat(0, 0, 0, 0)), identity);
    // Not of unit length: normalised first, so the fields stay in range and do not spill into each other.
    for (const GQuat& q : {GQuat(0.9f, 0.9f, 0.0f, 1.0f), GQuat(-2.0f, 0.0f, 0.0f, 0.1f), GQuat(3, 3, 3, 3)}) {
        const GQuat unit = q * (1.0f / std::sqrt(GQuat::dot(q, q)));
        const GQuat back = unpack_quaternion(pack_quaternion(q));
        EXPECT_LE(std::min(largest_difference(back, unit), largest_difference(back, unit * -1.0f)), 0.005f);
    }
    // The normalised input's kept components lie well inside the field.
    const uint32_t wide = pack_quaternion(GQuat(0.9f, 0.9f, 0.0f, 1.0f));
    EXPECT_EQ(wide & 3u, 3u);
    // Unscaled, 0.9 would give (0.9 + 0.75) * 1024 / 1.5 = 1126, past the 1023 a field holds, and
    // the excess of y would reach the bits of z. Divided by the length 1.6186 it is 0.556, field
    // 891.
    EXPECT_EQ(field(wide, 2), 512u) << "z, the last field, stays in its own bits";
}

// Lengths whose square leaves the float range still pack as their direction.
TEST(PackedQuaternion, LengthsFarFromOneKeepTheirDirection) {
    const float h = std::sqrt(0.5f);
    const float largest = std::numeric_limits<float>::max();
    const float tiniest = std::numeric_limits<float>::denorm_min();
    // A plain sum of squares fails on these: 1e20 squared is 1e40, above the float maximum of
    // about 3.4e38, and 1e-25 squared rounds to 0. Each pair holds an input and its unit
    // direction.
    const std::pair<GQuat, GQuat> cases[] = {
        {GQuat(1e20f, 1e20f, 0, 0), GQuat(h, h, 0, 0)},
        {GQuat(0, 0, 3e19f, 0), GQuat(0, 0, 1, 0)},
        {GQuat(0, -2e25f, 0, 2e25f), GQuat(0, -h, 0, h)},
        {GQuat(largest, largest, largest, largest), GQuat(0.5f, 0.5f, 0.5f, 0.5f)},
        {GQuat(1e-25f, 0, 0, 0), GQuat(1, 0, 0, 0)},
        {GQuat(0, 3e-30f, 0, -3e-30f), GQuat(0, h, 0, -h)},
        {GQuat(0, 0, tiniest, 0), GQuat(0, 0, 1, 0)},
    };
    for (const auto& [input, direction] : cases) {
        const GQuat back = unpack_quaternion(pack_quaternion(input));
        EXPECT_LE(std::min(largest_difference(back, direction), largest_difference(back, direction * -1.0f)), 0.005f)
            << input.x << " " << input.y << " " << input.z << " " << input.w;
    }
}

// Record layout: name, flags, first and last key time, key count, then time, x, y, z, w per key.
// An empty key list gives 0 for both times.
kst::testing::Bytes quat_linear_record(const std::vector<QuatKey>& keys, uint32_t flags = 0) {
    RecordBytes record;
    record.name("spin").u32(flags).f32(keys.empty() ? 0 : keys.front().time).f32(keys.empty() ? 0 : keys.back().time);
    record.u32(static_cast<uint32_t>(keys.size()));
    for (const QuatKey& key : keys) record.floats({key.time, key.value.x, key.value.y, key.value.z, key.value.w});
    return record;
}

GQuat about_z(float angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }

std::vector<float> loaded_times(const kst::testing::Bytes& record) {
    QuatLinearRotationControllerPacked packed;
    kst::testing::load_record(packed, record);
    std::vector<float> times;
    for (const PackedQuatKey& key : packed.track.keys()) times.push_back(key.time);
    return times;
}

TEST(PackedQuaternion, LoadingDropsKeysThatInterpolationReproduces) {
    EXPECT_EQ(loaded_times(quat_linear_record({{0, about_z(0)}, {1, about_z(0.5f)}, {2, about_z(1.0f)}})),
              (std::vector<float>{0, 2}));
    GQuat moved = about_z(0.5f);
    // The shift exceeds one field step of about 0.00146, so the middle key no longer matches the
    // interpolation between its neighbours.
    moved.x += 0.002f;
    EXPECT_EQ(loaded_times(quat_linear_record({{0, about_z(0)}, {1, moved}, {2, about_z(1.0f)}})),
              (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(loaded_times(quat_linear_record({{0, about_z(0)}})), (std::vector<float>{0}));
    EXPECT_EQ(loaded_times(quat_linear_record({{0, about_z(0)}, {1, about_z(0)}})), (std::vector<float>{0, 1}));
    // A long straight run keeps its ends; a bend in it keeps the key before the bend.
    std::vector<QuatKey> run;
    for (int i = 0; i <= 10; ++i) run.push_back({static_cast<float>(i), about_z(0.1f * static_cast<float>(i))});
    EXPECT_EQ(loaded_times(quat_linear_record(run)), (std::vector<float>{0, 10}));
    // Straight from time 0 to 11 the angle would be about 0.45 at time 10 instead of 1.0, so key
    // 10 has to stay.
    run.push_back({11, about_z(0.5f)});
    EXPECT_EQ(loaded_times(quat_linear_record(run)), (std::vector<float>{0, 10, 11}));
    // Keys that do not advance in time stay: there is nothing to interpolate over.
    EXPECT_EQ(
        loaded_times(quat_linear_record({{0, about_z(0)}, {0, about_z(0.5f)}, {0, about_z(1.0f)}, {1, about_z(1.0f)}})),
        (std::vector<float>{0, 0, 0, 1}));
}

TEST(PackedQuaternion, ControllerEvaluatesSavesAndPrintsUnpacked) {
    QuatLinearRotationControllerPacked packed;
    // Interpolating from time 0 to 4 would give angle 0.25 at time 1 rather than 0.5, so all three
    // keys survive the load.
    kst::testing::load_record(packed, quat_linear_record({{0, about_z(0)}, {1, about_z(0.5f)}, {4, about_z(1.0f)}}, 2));
    EXPECT_EQ(packed.name().str(), "spin");
    EXPECT_TRUE(packed.track.loop);
    EXPECT_EQ(packed.memory_size(), 12u + 3 * 8);
    GQuat at;
    packed.evaluate(0.5f, at);
    EXPECT_LE(largest_difference(at, about_z(0.25f)), 0.002f);

    // Saved as the unpacked record, with the unpacked values of the kept keys.
    std::vector<QuatKey> expected;
    // Packing has already truncated the values, so the expected record comes from the packed keys,
    // not from the angles given at load.
    for (const PackedQuatKey& key : packed.track.keys()) expected.push_back({key.time, unpack_quaternion(key.packed)});
    EXPECT_EQ(kst::testing::saved_record(packed), quat_linear_record(expected, 2));

    std::ostringstream out;
    packed.print(out);
    EXPECT_EQ(out.str().rfind("QuatLinearRotationControllerPacked\nt: 0 cp: ( {", 0), 0u);

    QuatLinearRotationControllerPacked empty;
    Matrix4 untouched;
    untouched.m[5] = 3.0f;
    Matrix4 out_matrix = untouched;
    empty.evaluate_matrix(0.0f, out_matrix);
    EXPECT_EQ(out_matrix, untouched);

    // Changes the keys in place, so it has to follow the save and print checks. Both ends become
    // the midpoint of angles 0 and 1.0.
    packed.loop_blend(1);
    const GQuat mid = unpack_quaternion(packed.track.keys().front().packed);
    EXPECT_EQ(packed.track.keys().front().packed, packed.track.keys().back().packed);
    EXPECT_LE(largest_difference(mid, about_z(0.5f)), 0.002f);
}

}  // namespace
