/*
 * Exercises ControllerSet, a list of channels with a clock and a 32-bit mask of filled channels,
 * and Animatable, which holds such a set and saves it. A set does not own its controllers: the
 * tests pass in local variables, and assigning copies the pointers. Time flows from a Timer
 * through an AnimationClock to the controller in the requested channel. The record tests then
 * follow the channels through saving, loading, reference lookup and cloning.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "scene/animatable.h"
#include "scene/animation_clock.h"
#include "scene/float_vector_controllers.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"
#include "script/libraries/timer.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

TEST(ControllerSet, ChannelsAndMask) {
    ControllerSet set;
    EXPECT_EQ(set.clock(), AnimationClock::default_animation_clock());
    ConstFloatController c(1.0f);
    set.set_controller(3, &c);
    // Filling channel 3 also creates the empty channels 0 to 2, but only bit 3 of the mask is set,
    // which is 0x8.
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(set.mask(), 0x8u);
    EXPECT_FALSE(set.has_controller(0));
    EXPECT_TRUE(set.has_controller(3));
    EXPECT_EQ(set.controller(4), nullptr);
    EXPECT_EQ(set.controller(-1), nullptr);

    // Bit 31 is set here without a controller, so only the mask can show the effect of removing
    // channel -1. The bit is the low five bits of the channel number, and -1 gives 31.
    set.set_present(31);
    set.remove_controller(-1);
    EXPECT_EQ(set.mask(), 0x8u) << "channel -1 is bit 31";
    set.set_controller(-2, &c);
    EXPECT_EQ(set.size(), 4u) << "a negative channel is ignored";
    // 33 wraps to bit 1, yet the list really grows to 34 channels. The result 0xA also shows that
    // channel -2 did not set bit 30.
    set.set_controller(33, &c);
    EXPECT_EQ(set.mask(), 0xAu) << "channel 33 is bit 1";
    // Removing drops the mask bit, from 0xA to 0x2, but does not shorten the list.
    set.remove_controller(3);
    EXPECT_EQ(set.size(), 34u);
    EXPECT_EQ(set.mask(), 0x2u);
    set.set_controller(33, nullptr);
    EXPECT_EQ(set.mask(), 0u);

    Timer timer;
    AnimationClock clock(&timer);
    set.set_clock(&clock);
    set.clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_EQ(set.clock(), &clock);
    set.set_clock(nullptr);
    EXPECT_EQ(set.clock(), AnimationClock::default_animation_clock());
}

TEST(ControllerSet, AssignSharesAndTrims) {
    ConstFloatController a(1.0f);
    ControllerSet source;
    source.set_controller(1, &a);
    source.set_controller(5, nullptr);
    Timer timer;
    AnimationClock clock(&timer);
    ControllerSet target;
    target.set_clock(&clock);
    // Channels are copied up to the last filled one, so the null at channel 5 does not count and
    // two channels result. The target keeps its own clock.
    target.assign(source);
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target.controller(1), &a);
    EXPECT_EQ(target.mask(), 0x2u);
    EXPECT_EQ(target.clock(), &clock);

    ControllerSet empty;
    target.assign(empty);
    EXPECT_EQ(target.size(), 1u) << "one empty channel stays";
    EXPECT_EQ(target.mask(), 0u);
    Animatable holder;
    holder.controllers().assign(empty);
    EXPECT_EQ(kst::testing::saved_record(holder), Bytes(RecordBytes().name("").u32(1).u32(0).u32(0).u32(0)));
}

TEST(ControllerSet, EvaluatesAtTheClockTimeByLevel) {
    Timer timer;
    AnimationClock clock(&timer);
    LinearFloatController linear;
    linear.set_key(0.0f, 0.0f);
    linear.set_key(10.0f, 100.0f);
    ConstVector3Controller position(Vector3(1, 2, 3));
    ConstRotationController rotation(GQuat(0, 0, 1, 0));
    ControllerSet set;
    set.set_clock(&clock);
    set.set_controller(0, &position);
    set.set_controller(1, &linear);
    set.set_controller(2, &rotation);
    // The time is set after the channels are filled, as the set reads its clock on evaluation. At
    // 2.5 of 10 the linear track gives 100 * 0.25 = 25.
    timer.set_time(2.5f);

    float number = -1.0f;
    set.evaluate_float(1, number);
    EXPECT_EQ(number, 25.0f);
    Vector3 vector;
    set.evaluate_vector3(0, vector);
    EXPECT_EQ(vector, Vector3(1, 2, 3));

    // A channel of another kind, an empty one or one outside the list leaves the output alone.
    GQuat unchanged(0.1f, 0.2f, 0.3f, 0.4f);
    set.evaluate_rotation(1, unchanged);
    set.evaluate_rotation(7, unchanged);
    EXPECT_EQ(unchanged, GQuat(0.1f, 0.2f, 0.3f, 0.4f));
    number = -1.0f;
    set.evaluate_float(0, number);
    set.evaluate_float(-1, number);
    EXPECT_EQ(number, -1.0f);

    Matrix4 matrix;
    set.evaluate_rotation_matrix(2, matrix);
    // For the quaternion (0, 0, 1, 0) the first diagonal element is 1 - 2 * (0 + 1) = -1.
    EXPECT_EQ(matrix.m[0], -1.0f) << "half a turn about Z";
    GQuat turned;
    set.evaluate_rotation(2, turned);
    EXPECT_EQ(turned, GQuat(0, 0, 1, 0));
}

TEST(AnimatableRecord, ChannelsAreStoredFromTheLastDown) {
    kst::testing::SceneRegistry types;
    ConstFloatController a(1.0f);
    ConstFloatController b(2.0f);
    Animatable animatable(script::idstring("anim"));
    EXPECT_EQ(animatable.type_id(), 0x74f7363fu);
    EXPECT_TRUE(animatable.is_a(0x2eb43c77u));
    EXPECT_TRUE(animatable.is_a(0x63be3013u));
    EXPECT_FALSE(animatable.is_a(0x0ffcd100u));
    animatable.controllers().set_controller(0, &a);
    animatable.controllers().set_controller(1, &b);

    ReferenceMap references;
    // The ids come from the map that the save below also uses, so the expected bytes can name
    // them. Each channel takes three words, its reference first, and channel 1 comes before
    // channel 0.
    const uint32_t id_a = references.register_object(&a);
    const uint32_t id_b = references.register_object(&b);
    EXPECT_EQ(kst::testing::saved_record(animatable, references),
              Bytes(RecordBytes().name("anim").u32(2).u32(id_b).u32(0).u32(0).u32(id_a).u32(0).u32(0)));

    auto loaded = kst::testing::load_database(kst::testing::save_database({&a, &b, &animatable}));
    ASSERT_EQ(loaded.size(), 3u);
    auto& copy = dynamic_cast<Animatable&>(*loaded[2]);
    // The references must lead to the controllers loaded from the same stream, not to the
    // originals a and b.
    EXPECT_EQ(copy.controllers().controller(0), loaded[0].get());
    EXPECT_EQ(copy.controllers().controller(1), loaded[1].get());
    EXPECT_EQ(copy.controllers().mask(), 3u);
}

TEST(AnimatableRecord, AReferenceToANonControllerStaysNullWithItsBitSet) {
    kst::testing::SceneRegistry types;
    Animatable other(script::idstring("not a controller"));
    // One channel refers to object 1, which the stream below defines as another Animatable. The id
    // resolves, but the object is no Controller, so the pointer stays null while the mask becomes
    // 1.
    const Bytes payload = RecordBytes().name("a").u32(1).u32(1).u32(0).u32(0);
    const Bytes other_payload = RecordBytes().name("b").u32(0);
    const Bytes stream = RecordBytes()
                             .u32(2)
                             .u32(0x74f7363f)
                             .u32(1)
                             .u32(static_cast<uint32_t>(other_payload.size()))
                             .bytes(other_payload)
                             .u32(0x74f7363f)
                             .u32(2)
                             .u32(static_cast<uint32_t>(payload.size()))
                             .bytes(payload);
    auto loaded = kst::testing::load_database(stream);
    auto& animatable = dynamic_cast<Animatable&>(*loaded[1]);
    EXPECT_EQ(animatable.controllers().controller(0), nullptr);
    EXPECT_EQ(animatable.controllers().mask(), 1u);
    std::vector<Object3D*> objects;
    // The mask bit promises a controller that is not there, so code that walks the channels has to
    // test the pointer. Both calls here must pass over the null one.
    animatable.dependencies(objects);
    float untouched = 3.0f;
    animatable.controllers().evaluate_float(0, untouched);
    EXPECT_EQ(untouched, 3.0f);
}

TEST(AnimatableRecord, HostileCountsAndTruncation) {
    Animatable animatable;
    Archive hostile = kst::testing::archive_over(RecordBytes().name("h").u32(0xFFFFFFFF).u32(0), "hostile");
    ReferenceMap references;
    EXPECT_THROW(animatable.load(hostile, references), std::range_error);
    // The failure has to come before the list grows. Sizing it from the count first would ask for
    // 2^32 - 1 channels.
    EXPECT_EQ(animatable.controllers().size(), 0u);
}

TEST(AnimatableCloning, ControllersAreSharedAndUnknownOnesFail) {
    ConstFloatController c(1.0f);
    Animatable animatable;
    animatable.controllers().set_controller(2, &c);
    CloneManager manager;
    const auto* results = manager.results(manager.clone({&animatable}));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ((*results)[0].object, &animatable) << "a plain animatable is shared";

    CloneMap empty;
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the message and then rethrows, because EXPECT_THROW
                // would otherwise see no exception and fail.
                animatable.patch_references(empty);
            } catch (const ErrorWithCStack& error) {
                EXPECT_STREQ(error.what(), "[Kestrel:CloneMapping] Reference patching failed.");
                throw;
            }
        },
        ErrorWithCStack);
}

}  // namespace
