/*
 * Checks how a set of named animatables is matched against an object tree and hands its
 * controllers and clock to the objects of the same name. Apply and remove walk down from the
 * object they are given, leave objects without a namesake as they are, and do not enter hidden
 * subtrees. The animatables are referred to and not owned, so entries may be null or disappear.
 * The last test covers the saved form, where references are written as object ids.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "scene/animatable.h"
#include "scene/animation_clock.h"
#include "scene/animation_data.h"
#include "scene/float_vector_controllers.h"
#include "scene/object3d.h"
#include "scene_records.h"
#include "script/libraries/timer.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

script::idstring name(const char* text) { return script::idstring(text); }

// root -> (arm -> hand), with a controller of root's own.
class AnimationDataTest : public ::testing::Test {
protected:
    // The hand is added before the arm, so hand_animation has index 0 and arm_animation index 1,
    // against the order of the tree. Later index checks rely on this.
    AnimationDataTest() {
        root.set_name(name("root"));
        arm.set_name(name("arm"));
        hand.set_name(name("hand"));
        arm.set_parent(&root);
        hand.set_parent(&arm);
        root.controllers().set_controller(0, &own);
        root.set_clock(&clock);
        hand_animation.controllers().set_controller(1, &hand_rotation);
        arm_animation.controllers().set_controller(0, &arm_position);
        data.add(&hand_animation);
        data.add(&arm_animation);
    }

    Timer timer;
    AnimationClock clock{&timer};
    Object3D root, arm, hand;
    ConstVector3Controller own{Vector3(1, 1, 1)};
    ConstVector3Controller arm_position{Vector3(2, 0, 0)};
    LinearFloatController hand_rotation;
    Animatable hand_animation{name("hand")};
    Animatable arm_animation{name("arm")};
    AnimationData data;
};

TEST_F(AnimationDataTest, ApplyGivesMatchingObjectsTheControllersAndClock) {
    data.apply(root, &clock);
    EXPECT_EQ(hand.controllers().controller(1), &hand_rotation);
    EXPECT_EQ(hand.controllers().size(), 2u);
    // The mask has one bit per filled channel: channel 1 alone gives 2, while the size of 2 also
    // counts the empty channel 0.
    EXPECT_EQ(hand.controllers().mask(), 2u);
    EXPECT_EQ(hand.controllers().clock(), &clock);
    EXPECT_EQ(arm.controllers().controller(0), &arm_position);
    EXPECT_EQ(root.controllers().controller(0), &own) << "root has no namesake";

    // A null clock selects the default animation clock for matched objects. The root is not
    // matched and so keeps the clock from the fixture.
    data.apply(root, nullptr);
    EXPECT_EQ(arm.controllers().clock(), AnimationClock::default_animation_clock());
    EXPECT_EQ(root.controllers().clock(), &clock);

    // Removing empties the channels of matched objects but leaves their clock in place.
    data.remove(root);
    EXPECT_EQ(hand.controllers().size(), 0u);
    EXPECT_EQ(hand.controllers().mask(), 0u);
    EXPECT_EQ(arm.controllers().clock(), AnimationClock::default_animation_clock());
    EXPECT_EQ(root.controllers().controller(0), &own);
}

// An animatable the host deletes reads as none: it matches no object, apply and remove leave the object of its
// name alone, and a save names none in its place.
TEST_F(AnimationDataTest, AnAnimatableTheHostDeletesMatchesNothing) {
    auto arm_only = std::make_unique<Animatable>(name("arm"));
    arm_only->controllers().set_controller(0, &arm_position);
    AnimationData kept;
    kept.add(arm_only.get());
    arm_only.reset();
    EXPECT_EQ(kept.animatables[0], nullptr);
    EXPECT_EQ(kept.index_of(arm), -1);
    kept.apply(root, nullptr);
    EXPECT_EQ(arm.controllers().controller(0), nullptr);
    // Gives the arm a controller that did not come from the set, to show that remove does not
    // clear it through the dead entry.
    arm.controllers().set_controller(0, &own);
    kept.remove(root);
    EXPECT_EQ(arm.controllers().controller(0), &own);
    ReferenceMap references;
    EXPECT_EQ(kst::testing::saved_record(kept, references),
              Bytes(RecordBytes().name("").bytes(Bytes(8)).u32(1).u32(0)));
}

TEST_F(AnimationDataTest, LaterNamesakesApplyAndIndexOfFindsTheFirst) {
    ConstVector3Controller later_position(Vector3(9, 0, 0));
    Animatable later(name("arm"));
    later.controllers().set_controller(0, &later_position);
    Animatable empty(name("root"));
    // The set now holds hand, arm, later arm, null and root, at indices 0 to 4.
    data.add(&later);
    data.add(nullptr);
    data.add(&empty);
    EXPECT_EQ(data.index_of(arm), 1);
    // An object without a name matches neither a named entry nor the null one.
    EXPECT_EQ(data.index_of(Object3D()), -1);
    std::vector<int32_t> indices;
    // Here the last namesake wins, so the arm gets 2, while index_of above stops at the first and
    // returns 1. The results come in the order of the objects passed in.
    data.match_objects({&root, &arm, &hand}, indices);
    EXPECT_EQ(indices, (std::vector<int32_t>{4, 2, 0}));

    data.apply(root, nullptr);
    EXPECT_EQ(arm.controllers().controller(0), &later_position);
    EXPECT_EQ(root.controllers().size(), 1u) << "a namesake without controllers leaves one empty channel";
    EXPECT_EQ(root.controllers().mask(), 0u);
}

TEST_F(AnimationDataTest, HiddenSubtreesAreNeitherAnimatedNorCleared) {
    arm.hidden = 1;
    data.apply(root, nullptr);
    // Hiding the arm also shuts off the hand below it, although the hand itself is not hidden.
    EXPECT_EQ(arm.controllers().size(), 0u);
    EXPECT_EQ(hand.controllers().size(), 0u);
    hand.controllers().set_controller(0, &own);
    data.remove(root);
    EXPECT_EQ(hand.controllers().controller(0), &own);
}

TEST(AnimationDataRecord, GoldenBytesRoundTripAndHostileCounts) {
    kst::testing::SceneRegistry types;
    AnimationData data;
    EXPECT_EQ(data.type_id(), 0x5dc011b8u);
    EXPECT_TRUE(data.is_a(0x2eb43c77u));
    EXPECT_FALSE(data.is_a(0x74f7363fu));
    EXPECT_EQ(data.clone(), nullptr);
    data.set_name(name("walk"));
    data.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    Animatable first(name("first"));
    Animatable second(name("second"));
    data.add(&first);
    data.add(&second);

    ReferenceMap references;
    // They take up the low ids so that first, data and second get 7, 8 and 9. The record must then
    // hold 7 and 9, which could not be mistaken for list positions.
    Animatable fillers[6];  // ids 1 to 6
    for (Animatable& filler : fillers) references.register_object(&filler);
    references.register_object(&first);
    references.register_object(&data);
    references.register_object(&second);
    EXPECT_EQ(kst::testing::saved_record(data, references),
              Bytes(RecordBytes().name("walk").bytes({1, 2, 3, 4, 5, 6, 7, 8}).u32(2).u32(7).u32(9)));

    // The set lies between its two animatables, so loading has to resolve one reference to an
    // earlier object and one to a later object.
    auto loaded = kst::testing::load_database(kst::testing::save_database({&first, &data, &second}));
    auto& copy = dynamic_cast<AnimationData&>(*loaded[1]);
    EXPECT_EQ(copy.extra, data.extra);
    ASSERT_EQ(copy.animatables.size(), 2u);
    EXPECT_EQ(copy.animatables[0], static_cast<Animatable*>(loaded[0].get()));
    EXPECT_EQ(copy.animatables[1], static_cast<Animatable*>(loaded[2].get()));

    AnimationData hostile;
    // The count claims 0x40000000 entries but a single one follows. At four bytes each the byte
    // size is 2^32, which would wrap to 0 in 32 bits; the load must throw and leave the list
    // empty.
    Archive archive = kst::testing::archive_over(RecordBytes().name("h").bytes(Bytes(8)).u32(0x40000000).u32(1));
    ReferenceMap load_references;
    EXPECT_THROW(hostile.load(archive, load_references), std::range_error);
    EXPECT_TRUE(hostile.animatables.empty());
}

}  // namespace
