/*
 * Checks scene objects from their saved bytes to their drawn lines: records and databases, updates
 * from animation channels, parent links, walks of the tree, cloning, look-at and bounding volumes.
 * Records are built by hand and compared byte by byte, and animation runs on a timer the tests set
 * themselves. The walk tests run code at each visited object that deletes or moves objects while
 * the walk is under way, once with update_tree() and once with a visitor, and compare the order of
 * visits. Costs are measured by a step counter shared by all objects, so they don't depend on the
 * machine's speed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "recording_line_sink.h"
#include "render/api/debug_line_sink.h"
#include "scene/animation_clock.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "scene/object3d.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"
#include "script/libraries/timer.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

constexpr float pi = 3.14159265f;

// Components are in the order x, y, z, w and use half the angle: a quarter turn gives about (0, 0,
// 0.7071, 0.7071).
GQuat about_z(float angle) { return {0.0f, 0.0f, std::sin(angle / 2), std::cos(angle / 2)}; }

Matrix4 translation(float x, float y, float z) {
    // A new matrix is the identity, so only the position, held in m[12] to m[14], differs from it.
    Matrix4 m;
    m.set_translation({x, y, z});
    return m;
}

void expect_vector_near(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

std::unique_ptr<Object3D> named_object(const char* name) {
    auto object = std::make_unique<Object3D>();
    object->set_name(script::idstring(name));
    return object;
}

// ---- record ----

Bytes plain_record(const char* name, const Matrix4& local, uint32_t parent_id = 0) {
    // The position is written twice, once inside the local matrix and once as three floats after
    // it; on loading the floats decide. A parent_id of 0 stands for no parent, which is why ids in
    // a database start at 1.
    return RecordBytes()
        .name(name)
        .u32(0)
        .matrix(Matrix4())
        .matrix(local)
        .floats({local.m[12], local.m[13], local.m[14]})
        .u8(0)
        .u32(parent_id);
}

TEST(Object3DRecord, GoldenBytesOfAPlainObject) {
    auto object = named_object("a");
    EXPECT_EQ(object->type_id(), 0x0ffcd100u);
    EXPECT_TRUE(object->is_a(0x74f7363fu));
    EXPECT_TRUE(object->is_a(0x2eb43c77u));
    EXPECT_FALSE(object->is_a(0x7a136af5u));
    const Bytes record = kst::testing::saved_record(*object);
    // Two matrices of 64 bytes, a position of 12, two 32-bit values and one byte make 149; the
    // name "a" takes the other 2.
    EXPECT_EQ(record.size(), 151u);
    EXPECT_EQ(record, plain_record("a", Matrix4()));

    // Assigned without an update: the record is taken from the local matrix as it stands.
    object->local = translation(1, 2, 3);
    EXPECT_EQ(kst::testing::saved_record(*object), plain_record("a", translation(1, 2, 3)));
}

TEST(Object3DRecord, PivotMustBeTheIdentityAndThePositionBytesWin) {
    Matrix4 pivot;
    // One entry on the diagonal is off by 0.001; even so small a difference from the identity is
    // refused.
    pivot.m[5] = 0.999f;
    const Bytes bad = RecordBytes().name("a").u32(0).matrix(pivot).matrix(Matrix4()).floats({0, 0, 0}).u8(0).u32(0);
    Object3D object;
    Archive archive = kst::testing::archive_over(bad);
    ReferenceMap references;
    // The inner block checks the text, which names the object, and throws the error on for the
    // outer check of its type. The name is read before the pivot, so it is known by then.
    EXPECT_THROW(
        {
            try {
                object.load(archive, references);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Non-identity pivot in object a");
                throw;
            }
        },
        std::runtime_error);

    // The matrix says (1, 2, 3) and the separate floats say (7, 8, 9), so the loaded position
    // shows which of the two is used.
    const Bytes moved =
        RecordBytes().name("b").u32(0).matrix(Matrix4()).matrix(translation(1, 2, 3)).floats({7, 8, 9}).u8(0).u32(0);
    Object3D loaded;
    kst::testing::load_record(loaded, moved);
    EXPECT_EQ(loaded.local_position(), Vector3(7, 8, 9));
}

TEST(Object3DRecord, DatabaseRoundTripLinksChildrenInDatabaseOrder) {
    kst::testing::SceneRegistry types;
    auto root = named_object("root");
    auto first = named_object("first");
    auto second = named_object("second");
    ConstVector3Controller position(Vector3(1, 0, 0));
    first->controllers().set_controller(0, &position);
    first->local = translation(0, 5, 0);
    // Linked in the opposite order to the one they are saved in, so that the loaded order can be
    // told from the original one.
    second->set_parent(root.get());
    first->set_parent(root.get());
    root->local = translation(10, 0, 0);

    // The order of this list fixes the index of each loaded object: the controller is 0, root 1,
    // first 2 and second 3.
    auto loaded =
        kst::testing::load_database(kst::testing::save_database({&position, root.get(), first.get(), second.get()}));
    ASSERT_EQ(loaded.size(), 4u);
    auto* loaded_root = dynamic_cast<Object3D*>(loaded[1].get());
    auto* loaded_first = dynamic_cast<Object3D*>(loaded[2].get());
    auto* loaded_second = dynamic_cast<Object3D*>(loaded[3].get());
    ASSERT_NE(loaded_root, nullptr);
    // In the source the list is second, first. Records name only the parent, so after loading the
    // children stand in the order of the database.
    EXPECT_EQ(loaded_root->children(), (std::vector<Object3D*>{loaded_first, loaded_second}));
    EXPECT_EQ(loaded_first->parent, loaded_root);
    // The reference leads to the loaded copy of the controller, not to the one that was saved.
    EXPECT_EQ(loaded_first->controllers().controller(0), loaded[0].get());
    // Root's (10, 0, 0) plus first's (0, 5, 0). The controller's value (1, 0, 0) plays no part
    // until an update runs.
    EXPECT_EQ(loaded_first->world_position(), Vector3(10, 5, 0)) << "post_load computes the world matrix";
    // The loaded objects save the same stream.
    EXPECT_EQ(kst::testing::save_database({loaded[0].get(), loaded_root, loaded_first, loaded_second}),
              kst::testing::save_database({&position, root.get(), first.get(), second.get()}));
}

Bytes database_of(const std::vector<std::pair<uint32_t, Bytes>>& objects) {
    RecordBytes stream;
    stream.u32(static_cast<uint32_t>(objects.size()));
    // Ids follow the position in the list, beginning at 1, so a parent_id of 2 in a record means
    // the second entry.
    uint32_t id = 1;
    for (const auto& [type, payload] : objects) {
        // Each entry is its type, its id, the size of its payload and the payload itself.
        stream.u32(type).u32(id++).u32(static_cast<uint32_t>(payload.size())).bytes(payload);
    }
    return stream;
}

TEST(Object3DRecord, LoadedParentLoopsAreBroken) {
    kst::testing::SceneRegistry types;
    // a -> b -> a, and c -> d -> e -> d below a loop of their own.
    const Bytes stream = database_of({{0x0ffcd100, plain_record("a", Matrix4(), 2)},
                                      {0x0ffcd100, plain_record("b", Matrix4(), 1)},
                                      {0x0ffcd100, plain_record("c", Matrix4(), 4)},
                                      {0x0ffcd100, plain_record("d", Matrix4(), 5)},
                                      {0x0ffcd100, plain_record("e", Matrix4(), 4)},
                                      {0x74f7363f, RecordBytes().name("f").u32(0)},
                                      {0x0ffcd100, plain_record("g", Matrix4(), 6)}});
    // By id, a is 1 and b is 2, up to g, which is 7. The entry f is of another type, and g names
    // it as its parent.
    auto loaded = kst::testing::load_database(stream);
    ASSERT_EQ(loaded.size(), 7u);
    // Index 5 is left out because f is no Object3D and the cast would give null.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 6u}) {
        auto* object = dynamic_cast<Object3D*>(loaded[i].get());
        ASSERT_NE(object, nullptr);
        // Every walk ends: the root of each object is reached.
        EXPECT_NE(object->root(), nullptr);
        // Which link of a loop gets cut is left open. Whatever links remain must agree in both
        // directions, with the object listed exactly once by its parent.
        if (object->parent != nullptr) {
            const auto& siblings = object->parent->children();
            EXPECT_EQ(std::count(siblings.begin(), siblings.end(), object), 1);
        }
    }
    EXPECT_EQ(dynamic_cast<Object3D&>(*loaded[6]).parent, nullptr) << "a parent that is not an Object3D";
}

// ---- update ----

class Object3DUpdate : public ::testing::Test {
protected:
    // Declared before the clock, which is constructed with its address.
    Timer timer;
    AnimationClock clock{&timer};

    // Channel 0 drives the position and channel 1 the rotation; a null pointer leaves that channel
    // unset. The object is put on the fixture's clock, so that timer.set_time() decides which
    // moment an update sees.
    void animate(Object3D& object, Controller* position, Controller* rotation) {
        object.set_clock(&clock);
        if (position != nullptr) object.controllers().set_controller(0, position);
        if (rotation != nullptr) object.controllers().set_controller(1, rotation);
    }
};

TEST_F(Object3DUpdate, FirstUpdateComputesTheWorldMatrix) {
    Object3D object;
    EXPECT_EQ(object.local, Matrix4());
    // A new object starts out dirty, which is why the local matrix can be changed next without
    // marking it: the first update computes the world matrix in any case.
    EXPECT_EQ(object.dirty, 1);
    object.local = translation(1, 2, 3);
    object.update();
    EXPECT_EQ(object.world, translation(1, 2, 3));
    EXPECT_EQ(object.stamp, 1u);
    EXPECT_EQ(object.dirty, 0);
    // With the flag clear and nothing moved, the world matrix isn't recomputed, and the stamp,
    // which counts recomputations, stays.
    object.update();
    EXPECT_EQ(object.stamp, 1u) << "nothing changed";
}

TEST_F(Object3DUpdate, SmallMovementsAreIgnoredAndDoNotAccumulate) {
    Object3D object;
    LinearVector3Controller position;
    position.set_key(0, Vector3(0, 0, 0));
    // At time 1 the channel is 0.005 away from the current position on each axis, little enough to
    // be ignored; at time 2 it is 0.02 away on X, which is taken.
    position.set_key(1, Vector3(0.005f, 0.005f, 0.005f));
    position.set_key(2, Vector3(0.02f, 0, 0));
    animate(object, &position, nullptr);
    object.update();
    timer.set_time(1.0f);
    object.update();
    // The ignored step leaves the local matrix untouched, so the next comparison is again with the
    // old position and not with the channel's last value.
    EXPECT_EQ(object.local_position(), Vector3());
    EXPECT_EQ(object.dirty, 0);
    timer.set_time(2.0f);
    object.update();
    // The channel's value is taken as it is, not added to the skipped movement.
    EXPECT_EQ(object.local_position(), Vector3(0.02f, 0, 0));
    EXPECT_EQ(object.world_position(), Vector3(0.02f, 0, 0));
}

TEST_F(Object3DUpdate, RotationChannelRebuildsTheLocalMatrixOnlyOnChange) {
    Object3D object;
    object.local = translation(4, 5, 6);
    ConstRotationController rotation(about_z(pi / 2));
    animate(object, nullptr, &rotation);
    object.update();
    // A quarter turn about Z sends the X axis, row 0, to (0, 1, 0), so m[1] becomes 1. The
    // position set earlier survives the rebuild of the rows.
    EXPECT_NEAR(object.local.m[1], 1.0f, 1e-6f);
    EXPECT_EQ(object.local_position(), Vector3(4, 5, 6));
    EXPECT_EQ(object.stamp, 1u);
    // All four components change sign, yet the rotation is the same, so a comparison by components
    // alone would rebuild for nothing.
    rotation.value = about_z(pi / 2) * -1.0f;
    object.update();
    EXPECT_EQ(object.stamp, 1u) << "-q is the same rotation";

    // A w of 0 compares by sums, which never agree: every update rebuilds.
    ConstRotationController half_turn(GQuat(0, 0, 1, 0));
    object.controllers().set_controller(1, &half_turn);
    // Three updates with an unchanged value take the stamp from 1 to 4, one rebuild for each.
    object.update();
    object.update();
    object.update();
    EXPECT_EQ(object.stamp, 4u);
}

TEST_F(Object3DUpdate, AnimatedHierarchyMatchesHandComputedWorldMatrices) {
    // The parent turns about Z from 0 to 90 degrees over 2 seconds at (10, 0, 0); the child sits 5 along X
    // and moves up Z by 1 per second.
    Object3D parent;
    Object3D child;
    child.set_parent(&parent);
    QuatLinearRotationController turn;
    turn.track.assign({{0, GQuat()}, {2, about_z(pi / 2)}}, false);
    ConstVector3Controller parent_position(Vector3(10, 0, 0));
    LinearVector3Controller lift;
    lift.set_key(0, Vector3(5, 0, 0));
    lift.set_key(2, Vector3(5, 0, 2));
    animate(parent, &parent_position, &turn);
    animate(child, &lift, nullptr);
    for (float t : {0.0f, 0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(t);
        timer.set_time(t);
        // Updates the parent before the child, so the child's world matrix is built from the
        // parent's matrix for this same moment.
        parent.update_tree();
        // A quarter turn over 2 seconds is pi/4 a second. At t = 1 the child is at about (13.54,
        // 3.54, 1): 5 units from the parent's centre at 45 degrees, and lifted by 1.
        const float angle = pi / 4 * t;
        expect_vector_near(child.world_position(), Vector3(10 + 5 * std::cos(angle), 5 * std::sin(angle), t));
        // The child has no rotation of its own, so a point 1 along its X axis lies on the same
        // ray, 6 units from the parent's centre instead of 5.
        expect_vector_near(child.transform_point(Vector3(1, 0, 0)),
                           Vector3(10 + 6 * std::cos(angle), 6 * std::sin(angle), t));
        // Compared exactly: the last column of the product must stay that of a plain transform,
        // without rounding errors.
        EXPECT_EQ(child.world.m[15], 1.0f);
        EXPECT_EQ(child.world.m[3], 0.0f);
    }
}

TEST_F(Object3DUpdate, AChildUpdatedBeforeItsParentCatchesUpNextTime) {
    Object3D parent;
    Object3D child;
    child.set_parent(&parent);
    parent.update();
    child.update();
    parent.local = translation(3, 0, 0);
    // The local matrix is a plain field, so writing to it tells the object nothing; after the
    // first update the flag has to be set by hand.
    parent.dirty = 1;
    // The parent's world matrix is still the old one at this point, so the child finds nothing
    // new, and the parent's update that follows doesn't move it either.
    child.update();
    parent.update();
    EXPECT_EQ(child.world_position(), Vector3());
    // The test marks only the parent as dirty, yet the child's next update notices the parent's
    // new matrix.
    child.update();
    EXPECT_EQ(child.world_position(), Vector3(3, 0, 0));
}

// ---- hierarchy ----

TEST(Object3DHierarchy, ParentLinks) {
    auto root = named_object("root");
    auto child = named_object("child");
    auto grandchild = named_object("grandchild");
    child->set_parent(root.get());
    grandchild->set_parent(child.get());
    EXPECT_EQ(grandchild->root(), root.get());

    // Making an object its own parent is passed over without an error, unlike a longer loop, which
    // throws.
    root->set_parent(root.get());
    EXPECT_EQ(root->parent, nullptr);
    // Root is above grandchild, so this link would close a loop. The checks after it show that the
    // refusal leaves both the parent and the lists of children as they were.
    EXPECT_THROW(root->set_parent(grandchild.get()), ErrorWithCStack);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(child->children(), std::vector<Object3D*>{grandchild.get()});

    child->unlink();
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_TRUE(root->children().empty());
    // The world matrix was computed relative to the old parent, so leaving it has to bring on a
    // recomputation.
    EXPECT_EQ(child->dirty, 1);
    std::vector<Object3D*> dependencies;
    // Having no controllers, the grandchild depends on its parent alone.
    grandchild->dependencies(dependencies);
    EXPECT_EQ(dependencies, std::vector<Object3D*>{child.get()});
}

TEST(Object3DHierarchy, DestroyingAParentMakesItsChildrenRoots) {
    auto parent = named_object("parent");
    Object3D child;
    child.set_parent(parent.get());
    parent->local = translation(1, 0, 0);
    // Both updates are needed first, parent before child, so that the child has a world position
    // taken from the parent.
    parent->update();
    child.update();
    parent.reset();
    EXPECT_EQ(child.parent, nullptr);
    // No update runs after the parent goes: the child keeps the world matrix it last computed.
    EXPECT_EQ(child.world_position(), Vector3(1, 0, 0));
}

// What letting the n children of one object go costs, in entries of children lists visited or moved, for each
// way a child leaves: destroyed, unlinked or given another parent, from the first or from the last; the parent
// destroyed; the parent's place taken over by another object.
TEST(Object3DHierarchy, LettingChildrenGoCostsInProportionToTheirNumber) {
    using Children = std::vector<std::unique_ptr<Object3D>>;
    // Each row is one way of letting children go. The functions capture nothing, so they fit a
    // plain function pointer, and they get everything they act on as arguments.
    const struct {
        const char* name;
        void (*let_go)(std::unique_ptr<Object3D>& parent, Children& children, Object3D& other);
    } ways[] = {
        {"destroyed from the first",
         [](auto&, Children& children, Object3D&) {
             // Leaves null pointers in the vector instead of shortening it, which is why the
             // checks below test each pointer first.
             for (auto& child : children) child.reset();
         }},
        {"destroyed from the last",
         [](auto&, Children& children, Object3D&) {
             while (!children.empty()) children.pop_back();
         }},
        {"unlinked from the first",
         [](auto&, Children& children, Object3D&) {
             for (auto& child : children) child->unlink();
         }},
        {"unlinked from the last",
         [](auto&, Children& children, Object3D&) {
             for (auto child = children.rbegin(); child != children.rend(); ++child) (*child)->unlink();
         }},
        {"given another parent",
         [](auto&, Children& children, Object3D& other) {
             for (auto& child : children) child->set_parent(&other);
         }},
        {"the parent destroyed", [](auto& parent, Children&, Object3D&) { parent.reset(); }},
        {"taken over", [](auto& parent, Children&, Object3D& other) { other.take_over(*parent); }},
    };
    // Two sizes, ten times apart. If each departure moved all the entries behind it, 10000
    // children would cost about 50 million steps, far over the limit of 20002.
    for (const size_t n : {size_t(10000), size_t(100000)}) {
        for (const auto& way : ways) {
            auto parent = std::make_unique<Object3D>();
            Object3D other;
            Children children;
            for (size_t i = 0; i < n; ++i) {
                children.push_back(std::make_unique<Object3D>());
                children.back()->set_parent(parent.get());
            }
            const uint64_t before = Object3D::child_list_steps();
            way.let_go(parent, children, other);
            const uint64_t steps = Object3D::child_list_steps() - before;
            // The lower bound makes sure that the counter is really counting; without it a counter
            // that stood still would pass.
            EXPECT_GE(steps, n) << way.name << ", " << n << " children";
            // A move to another parent lists the child there too.
            EXPECT_LE(steps, 2 * n + 2) << way.name << ", " << n << " children";
            // One of the ways destroys the parent itself, and then there is nothing left to ask.
            if (parent) EXPECT_EQ(parent->child_count(), 0u) << way.name;
            for (const auto& child : children) {
                if (child) ASSERT_TRUE(child->parent == nullptr || child->parent == &other) << way.name;
            }
        }
    }
}

// post_load links an object that a record gave its parent; one that its parent lists already stays listed once,
// so that nothing names it after it goes.
TEST(Object3DHierarchy, PostLoadOfAListedObjectListsItOnce) {
    Object3D parent;
    auto child = std::make_unique<Object3D>();
    child->set_parent(&parent);
    // The child is listed already, and two calls in a row must not list it again.
    child->post_load();
    child->post_load();
    EXPECT_EQ(parent.children(), std::vector<Object3D*>{child.get()});
    // Were the child listed twice, taking out one entry would leave the other pointing at a
    // destroyed object.
    child.reset();
    EXPECT_TRUE(parent.children().empty());
}

TEST(Object3DHierarchy, ACopyNeverTakesOverItsSourcesChildren) {
    Object3D source;
    Object3D child;
    Object3D grandparent;
    source.set_parent(&grandparent);
    child.set_parent(&source);
    source.hidden = 1;
    source.name_prefix = script::idstring("prefix");
    {
        // The copy lives in a block of its own, so that its destruction, too, is shown to leave
        // the source's children alone.
        Object3D copy(source);
        EXPECT_EQ(copy.parent, nullptr);
        EXPECT_TRUE(copy.children().empty());
        EXPECT_EQ(copy.hidden, 1);
        EXPECT_EQ(copy.name_prefix, script::idstring("prefix"));
        EXPECT_EQ(copy.controllers().clock(), AnimationClock::default_animation_clock());
    }
    // Checked after the copy is gone: the child still names the source, and the source still lists
    // it.
    EXPECT_EQ(child.parent, &source);
    EXPECT_EQ(source.children(), std::vector<Object3D*>{&child});
}

// Every kind of scene object that reaches the plain scene-node assignment directly.
template <class Kind>
class Object3DAssignment : public ::testing::Test {};
using AssignedKinds = ::testing::Types<Object3D, Light, Camera>;
// The tests below run once for each type in the list, with TypeParam standing for that type.
TYPED_TEST_SUITE(Object3DAssignment, AssignedKinds);

TYPED_TEST(Object3DAssignment, TheTargetLeavesItsParentAndKeepsItsOwnChildren) {
    Object3D parent;
    Object3D sibling;
    Object3D other_parent;
    TypeParam source;
    source.set_parent(&other_parent);
    // Declared outside the block so that it outlives the target and can be checked after the
    // target's end.
    Object3D own_child;
    {
        TypeParam target;
        target.set_parent(&parent);
        sibling.set_parent(&parent);
        own_child.set_parent(&target);
        // Assignment copies the source's contents but not its place: the target ends up without a
        // parent rather than under the source's.
        target.assign(source);
        EXPECT_EQ(target.parent, nullptr);
        EXPECT_EQ(parent.children(), std::vector<Object3D*>{&sibling});
        // The target must not appear here either; only the source belongs to this parent.
        EXPECT_EQ(other_parent.children(), std::vector<Object3D*>{&source});
        EXPECT_EQ(target.children(), std::vector<Object3D*>{&own_child});
        EXPECT_EQ(own_child.parent, &target);
    }
    // The parent walks its children after the assigned object is gone.
    parent.update_tree();
    EXPECT_EQ(parent.children(), std::vector<Object3D*>{&sibling});
    // The target's own child stayed with it through the assignment and became a root when the
    // target was destroyed.
    EXPECT_EQ(own_child.parent, nullptr);
}

TYPED_TEST(Object3DAssignment, TheOldParentMayGoAfterTheAssignedObject) {
    auto parent = std::make_unique<Object3D>();
    {
        TypeParam target;
        target.set_parent(parent.get());
        const TypeParam source;
        target.assign(source);
    }
    // Destroying a parent clears the link of each child it lists, so an entry for the target, gone
    // by now, would be written through here.
    parent.reset();
}

TEST(Object3DHierarchy, TakeOverMovesTheChildrenAndKeepsTheTakersOwn) {
    Object3D parent;
    Object3D other;
    Object3D taker;
    Object3D a;
    Object3D b;
    Object3D own;
    other.set_name(script::idstring("other"));
    other.set_parent(&parent);
    a.set_parent(&other);
    b.set_parent(&other);
    own.set_parent(&taker);
    other.local = translation(1, 2, 3);
    // Clears the other's flag, so that a set flag on the taker afterwards can't have been copied
    // from it.
    other.update_world_transform();
    ASSERT_EQ(other.dirty, 0);
    taker.take_over(other);
    EXPECT_EQ(taker.name(), script::idstring("other"));
    EXPECT_EQ(taker.local, translation(1, 2, 3));
    // The taker is left dirty whatever the other's flag: its next update recomputes and advances the stamp.
    EXPECT_EQ(taker.stamp, 1u);
    EXPECT_EQ(taker.dirty, 1);
    taker.update();
    EXPECT_EQ(taker.stamp, 2u);
    EXPECT_EQ(taker.parent, &parent);
    // The taker steps into the other's place under the parent, and the other is left with neither
    // parent nor children.
    EXPECT_EQ(parent.children(), std::vector<Object3D*>{&taker});
    EXPECT_EQ(other.parent, nullptr);
    EXPECT_TRUE(other.children().empty());
    // The taker's own child stays in front, and the moved children follow in the order they had.
    EXPECT_EQ(taker.children(), (std::vector<Object3D*>{&own, &a, &b}));
    EXPECT_EQ(a.parent, &taker);
}

TEST(Object3DHierarchy, ARefusedTakeOverChangesNothing) {
    // The other's parent lies below the taker: taking its place would close a loop.
    Object3D taker;
    Object3D below;
    Object3D other;
    taker.set_name(script::idstring("taker"));
    below.set_parent(&taker);
    other.set_parent(&below);
    other.local = translation(1, 2, 3);
    // The refusal has to come before anything is copied: name, local matrix and links are all
    // checked to be the old ones.
    EXPECT_THROW(taker.take_over(other), ErrorWithCStack);
    EXPECT_EQ(taker.name(), script::idstring("taker"));
    EXPECT_EQ(taker.local, Matrix4());
    EXPECT_EQ(taker.parent, nullptr);
    EXPECT_EQ(below.children(), std::vector<Object3D*>{&other});
}

struct Recorder : HierarchyVisitor {
    std::vector<Object3D*> visited;
    void visit(Object3D* object) override { visited.push_back(object); }
};

TEST(Object3DHierarchy, VisitsArePreOrderAndSkipHiddenSubtrees) {
    Object3D root, a, b, a1, a2, b1;
    a.set_parent(&root);
    b.set_parent(&root);
    a1.set_parent(&a);
    a2.set_parent(&a);
    b1.set_parent(&b);
    Recorder all;
    root.accept(all);
    // Each object comes before its children, and a whole subtree is finished before the next
    // sibling.
    EXPECT_EQ(all.visited, (std::vector<Object3D*>{&root, &a, &a1, &a2, &b, &b1}));
    // Only a is marked; a1 and a2 drop out because the walk doesn't go below a hidden object.
    a.hidden = 1;
    Recorder some;
    root.accept(some);
    EXPECT_EQ(some.visited, (std::vector<Object3D*>{&root, &b, &b1}));
    root.hidden = 1;
    Recorder none;
    root.accept(none);
    EXPECT_TRUE(none.visited.empty());
}

// A tree root { first { first_child }, second { second_child }, third } whose objects run a step of the host
// (an update, or a visitor's visit) that may delete one of them, or move it under another; further moves, each
// made once, may follow.
class WalkedTree {
public:
    struct Node : Object3D {
        WalkedTree* tree = nullptr;
        void update() override {
            // The base update comes first because the step may destroy this very node; nothing may
            // touch the node's members after the step.
            Object3D::update();
            tree->step(*this);
        }
    };
    struct Visitor : HierarchyVisitor {
        WalkedTree* tree = nullptr;
        void visit(Object3D* object) override { tree->step(*object); }
    };

    // `at` names the object whose step acts and `deleted` the one acted on. With moved_under empty
    // that object is destroyed, otherwise it is moved under the one named.
    WalkedTree(std::string at, std::string deleted, std::string moved_under = "")
        : at_(std::move(at)), deleted_(std::move(deleted)), moved_under_(std::move(moved_under)) {
        for (const char* name : {"root", "first", "first_child", "second", "second_child", "third"}) {
            auto node = std::make_unique<Node>();
            node->tree = this;
            // Names are found by address, and entries aren't taken out when a node is destroyed; a
            // node is looked up at the start of its step, while it still lives.
            names_[node.get()] = name;
            nodes_[name] = std::move(node);
        }
        // All nodes exist before the first link is made, and the order of the links is the order
        // in which a walk meets the children.
        for (const char* name : {"first", "second", "third"}) nodes_[name]->set_parent(nodes_["root"].get());
        nodes_["first_child"]->set_parent(nodes_["first"].get());
        nodes_["second_child"]->set_parent(nodes_["second"].get());
    }

    // At the first visit of `at`, moves `moved` under `under`.
    void then_move(std::string at, std::string moved, std::string under) {
        later_moves_.push_back({std::move(at), std::move(moved), std::move(under)});
    }

    void step(Object3D& object) {
        // Copied, and the object isn't used again below, since the actions that follow may destroy
        // it.
        const std::string name = names_.at(&object);
        visited.push_back(name);
        for (LaterMove& move : later_moves_) {
            // The mark keeps a move from being made again, should a walk visit the same object
            // twice.
            if (move.at != name || move.done) continue;
            move.done = true;
            nodes_.at(move.moved)->set_parent(nodes_.at(move.under).get());
        }
        if (name != at_) return;
        if (moved_under_.empty()) {
            // Empties the pointer but keeps the entry in the map. When the node is the one being
            // stepped, its own update() is still running further up the stack.
            nodes_.at(deleted_).reset();
        } else {
            nodes_.at(deleted_)->set_parent(nodes_.at(moved_under_).get());
        }
    }
    // Follows the pointer without a check, so it can be called only while the root exists; walk()
    // asks for it once, before any step runs.
    Object3D& root() { return *nodes_.at("root"); }
    // Walks the tree from its root by a visitor's walk, or by the update's.
    void walk(bool visiting) {
        if (visiting) {
            Visitor visitor;
            visitor.tree = this;
            root().accept(visitor);
        } else {
            root().update_tree();
        }
    }

    std::vector<std::string> visited;

private:
    struct LaterMove {
        std::string at;
        std::string moved;
        std::string under;
        bool done = false;
    };

    std::vector<LaterMove> later_moves_;
    std::string at_;
    std::string deleted_;
    std::string moved_under_;
    std::map<std::string, std::unique_ptr<Node>> nodes_;
    std::map<const Object3D*, std::string> names_;
};

// What a walk visits when the host's code run at one object deletes another, or that object: an object deleted
// before its turn is not visited, and one deleted during its own turn takes its children (now roots) out.
TEST(Object3DHierarchy, WalksPassOverObjectsTheHostDeletes) {
    struct Case {
        const char* at;
        const char* deleted;
        std::vector<std::string> visited;
    };
    const std::vector<std::string> whole{"root", "first", "first_child", "second", "second_child", "third"};
    // For example, deleting second at first's turn also loses second_child: it became a root, and
    // the walk would have reached it only through second. Deleting first_child at second's turn
    // changes nothing, as that visit is already behind.
    const Case cases[] = {
        {"first", "second", {"root", "first", "first_child", "third"}},
        {"first", "first", {"root", "first", "second", "second_child", "third"}},
        {"first_child", "third", {"root", "first", "first_child", "second", "second_child"}},
        {"second", "second_child", {"root", "first", "first_child", "second", "third"}},
        {"second", "first_child", whole},
        // The root's children were listed at its turn: they are still visited, as roots now.
        {"first", "root", whole},
        {"root", "root", {"root"}},
        {"third", "third", whole},
    };
    for (const Case& c : cases) {
        for (const bool visiting : {false, true}) {
            SCOPED_TRACE(std::string(visiting ? "accept" : "update_tree") + ": at " + c.at + " delete " + c.deleted);
            // A new tree for each run, because the walk destroys part of it.
            WalkedTree tree(c.at, c.deleted);
            tree.walk(visiting);
            EXPECT_EQ(tree.visited, c.visited);
        }
    }
}

// An object the host moves while the walk is under way is visited once, where it is when its parent's visit
// comes, and not at all if that visit is behind; one moved back during that visit is not visited again.
TEST(Object3DHierarchy, WalksVisitObjectsTheHostMovesOnce) {
    struct Case {
        const char* at;
        const char* moved;
        const char* under;
        std::vector<std::string> visited;
        // When set, the moved object goes back under the root during its own visit, which puts it
        // among the root's children again while those are still being walked.
        bool moved_back_at_its_visit = false;
    };
    const std::vector<std::string> whole{"root", "first", "first_child", "second", "second_child", "third"};
    // For example, first_child moved under third at the root's turn is missing after first and
    // turns up after third. Moved under first at second's turn, third isn't visited at all,
    // because first's children are done.
    const Case cases[] = {
        {"first", "second", "first", whole},
        {"first", "third", "second", whole},
        {"root", "first_child", "third", {"root", "first", "second", "second_child", "third", "first_child"}},
        {"second", "third", "first", {"root", "first", "first_child", "second", "second_child"}},
        {"first", "third", "first", {"root", "first", "first_child", "third", "second", "second_child"}, true},
        {"first", "second", "first", {"root", "first", "first_child", "second", "second_child", "third"}, true},
    };
    for (const Case& c : cases) {
        for (const bool visiting : {false, true}) {
            SCOPED_TRACE(std::string(visiting ? "accept" : "update_tree") + ": at " + c.at + " move " + c.moved +
                         " under " + c.under);
            WalkedTree tree(c.at, c.moved, c.under);
            // The move back is tied to the moved object's own step, so it takes place only if the
            // walk reaches that object in its new place.
            if (c.moved_back_at_its_visit) tree.then_move(c.moved, c.moved, "root");
            tree.walk(visiting);
            EXPECT_EQ(tree.visited, c.visited);
        }
    }
}

// A visit that runs a walk of its own over part of the tree (an update of a subtree) and then moves an object
// that walk reached under an object still ahead: the outer walk visits that object as if the inner walk had not
// run, once in all, and still visits what the inner walk reached before the outer one.
TEST(Object3DHierarchy, AWalkInsideAVisitLeavesTheOuterWalksVisitsAsTheyWere) {
    struct Node : Object3D {
        // A pointer to the function and not a copy: the function is filled in later and needs the
        // nodes itself.
        std::function<void(Object3D&)>* on_step = nullptr;
        void update() override {
            Object3D::update();
            (*on_step)(*this);
        }
    };
    struct Visitor : HierarchyVisitor {
        std::function<void(Object3D&)>* on_step = nullptr;
        void visit(Object3D* object) override { (*on_step)(*object); }
    };
    struct Case {
        const char* at;
        const char* inner_walk_from;
        std::vector<std::string> visited;
        bool inner_walk_runs_another = false;
    };
    // The tree root { first { first_child }, second }; at `at`, an inner walk from `inner_walk_from` (which may
    // run a walk of the whole tree at its first step), then first_child moved under second.
    const Case cases[] = {
        {"first_child", "first", {"root", "first", "first_child", "second"}},
        {"first_child", "first", {"root", "first", "first_child", "second"}, true},
        {"first_child", "root", {"root", "first", "first_child", "second"}},
        {"first", "first", {"root", "first", "second", "first_child"}},
        {"root", "root", {"root", "first", "second", "first_child"}},
    };
    for (const Case& c : cases) {
        for (const bool visiting : {false, true}) {
            SCOPED_TRACE(std::string(visiting ? "accept" : "update_tree") + ": at " + c.at + ", a walk from " +
                         c.inner_walk_from);
            // The nodes live inside the map, whose elements don't move when others are added, so
            // links and the addresses used as keys in names stay valid.
            std::map<std::string, Node> nodes;
            std::map<const Object3D*, std::string> names;
            std::vector<std::string> visited;
            // Is 0 during the outer walk, 1 during the inner one and 2 during the walk that the
            // inner one may run. Only steps at depth 0 are recorded.
            int depth = 0;
            bool ran = false;
            bool ran_another = false;
            std::function<void(Object3D&)> on_step;
            const auto walk_from = [&](Object3D& from, bool by_visits) {
                ++depth;
                if (by_visits) {
                    Visitor visitor;
                    visitor.on_step = &on_step;
                    from.accept(visitor);
                } else {
                    from.update_tree();
                }
                --depth;
            };
            on_step = [&](Object3D& object) {
                // Marked as run before the walk begins, so it happens once for each case, at the
                // first step of the inner walk.
                if (depth == 1 && c.inner_walk_runs_another && !ran_another) {
                    ran_another = true;
                    walk_from(nodes["root"], visiting);
                }
                // Steps of nested walks end here: they neither count as visits nor start the
                // action again.
                if (depth > 0) return;
                visited.push_back(names.at(&object));
                if (ran || names.at(&object) != c.at) return;
                // Set before the inner walk begins, so the action is taken once for each case.
                ran = true;
                // The inner walk is of the other kind, so that its steps are not counted.
                walk_from(nodes[c.inner_walk_from], !visiting);
                // Moved after the inner walk has ended, while the outer walk is still inside its
                // visit.
                nodes["first_child"].set_parent(&nodes["second"]);
            };
            for (const char* name : {"root", "first", "first_child", "second"}) {
                // Naming a node here is what creates it. Each needs its function before any walk,
                // because update() calls through the pointer without checking it.
                nodes[name].on_step = &on_step;
                names[&nodes[name]] = name;
            }
            nodes["first"].set_parent(&nodes["root"]);
            nodes["second"].set_parent(&nodes["root"]);
            nodes["first_child"].set_parent(&nodes["first"]);
            // Started directly and not through walk_from, which leaves the depth at 0 for the
            // outer walk.
            if (visiting) {
                Visitor visitor;
                visitor.on_step = &on_step;
                nodes["root"].accept(visitor);
            } else {
                nodes["root"].update_tree();
            }
            EXPECT_EQ(visited, c.visited);
        }
    }
}

// The host's code, run at an object's visit, destroys that object's parent and makes another object in the same
// place in memory, then moves the object's sibling, still to be visited, under the new one: the sibling is no
// child of the destroyed parent, and is not visited in its place. The new object is a root, or a child of the
// walk's root that was listed after the root's turn.
TEST(Object3DHierarchy, AnObjectMovedUnderANewObjectAtItsFormerParentsAddressIsNotVisitedThere) {
    struct Node : Object3D {
        std::function<void(Object3D&)>* on_step = nullptr;
        void update() override {
            Object3D::update();
            // The node made anew during the walk has no function set, so its update must do
            // without one.
            if (on_step != nullptr) (*on_step)(*this);
        }
    };
    struct Visitor : HierarchyVisitor {
        std::function<void(Object3D&)>* on_step = nullptr;
        void visit(Object3D* object) override { (*on_step)(*object); }
    };
    for (const bool under_the_root : {false, true}) {
        for (const bool visiting : {false, true}) {
            SCOPED_TRACE(std::string(visiting ? "accept" : "update_tree") +
                         (under_the_root ? ", new parent under the root" : ", new parent a root"));
            Node root, first_child, second_child;
            // Storage of the right size and alignment for one node: building the second node here
            // puts it at exactly the address of the first.
            alignas(Node) unsigned char place[sizeof(Node)];
            Node* parent = new (place) Node;
            std::map<const Object3D*, std::string> names{
                {&root, "root"}, {parent, "parent"}, {&first_child, "first_child"}, {&second_child, "second_child"}};
            std::vector<std::string> visited;
            bool remade = false;
            std::function<void(Object3D&)> on_step = [&](Object3D& object) {
                visited.push_back(names.at(&object));
                // Acts only at first_child's first visit; `remade` keeps the replacement from
                // being made twice.
                if (remade || &object != &first_child) return;
                remade = true;
                // Destroying the parent turns both of its children into roots, although the walk
                // is still busy with its list of children.
                parent->~Node();
                parent = new (place) Node;
                // Listed by the root only now, after the root's turn, so the walk must not visit
                // the new node as one of the root's children.
                if (under_the_root) parent->set_parent(&root);
                // The sibling's parent pointer now holds the same address as before, so comparing
                // addresses alone would take it for a child still waiting its turn.
                second_child.set_parent(parent);
            };
            for (Node* node : {&root, parent, &first_child, &second_child}) node->on_step = &on_step;
            parent->set_parent(&root);
            first_child.set_parent(parent);
            second_child.set_parent(parent);

            if (visiting) {
                Visitor visitor;
                visitor.on_step = &on_step;
                root.accept(visitor);
            } else {
                root.update_tree();
            }
            // The test means something only if the new node really took the old one's address.
            ASSERT_EQ(static_cast<void*>(parent), static_cast<void*>(place));
            EXPECT_EQ(second_child.parent, parent);
            EXPECT_EQ(visited, (std::vector<std::string>{"root", "parent", "first_child"}));
            // A node built in raw storage has no owner to destroy it, so its destructor is called
            // by hand.
            parent->~Node();
        }
    }
}

TEST(Object3DCloning, CopiesTheSubtreeAndSharesTheControllers) {
    Timer timer;
    AnimationClock clock(&timer);
    Object3D grandparent;
    Object3D root, child, grandchild;
    // Gives the cloned root a parent outside the cloned subtree; the copy must come out without
    // one.
    root.set_parent(&grandparent);
    child.set_parent(&root);
    grandchild.set_parent(&child);
    LinearFloatController shared;
    shared.set_key(0, 1);
    ConstVector3Controller position(Vector3(1, 2, 3));
    child.controllers().set_controller(0, &position);
    child.controllers().set_controller(2, &shared);
    child.set_clock(&clock);
    child.local = translation(0, 0, 4);

    CloneManager manager;
    const auto* results = manager.results(manager.clone({&root}));
    ASSERT_NE(results, nullptr);
    // The first result is the copy of the object that was passed in.
    auto* root_copy = dynamic_cast<Object3D*>((*results)[0].object);
    ASSERT_NE(root_copy, nullptr);
    ASSERT_NE(root_copy, &root);
    EXPECT_EQ(root_copy->parent, nullptr);
    ASSERT_EQ(root_copy->children().size(), 1u);
    Object3D* child_copy = root_copy->children()[0];
    EXPECT_NE(child_copy, &child);
    EXPECT_EQ(child_copy->parent, root_copy);
    EXPECT_EQ(child_copy->local, translation(0, 0, 4));
    // Controllers are shared, so copy and source hold the same pointers, in the same channels.
    EXPECT_EQ(child_copy->controllers().controller(2), &shared);
    EXPECT_EQ(child_copy->controllers().controller(0), &position);
    // The source was put on the test's own clock, but the copy is back on the default one.
    EXPECT_EQ(child_copy->controllers().clock(), AnimationClock::default_animation_clock());
    ASSERT_EQ(child_copy->children().size(), 1u);
    EXPECT_EQ(child_copy->children()[0]->parent, child_copy);
    EXPECT_NE(child_copy->children()[0], &grandchild);
    // The sources are untouched.
    EXPECT_EQ(root.children(), std::vector<Object3D*>{&child});
    EXPECT_EQ(grandchild.parent, &child);
}

// A long chain stays within the stack everywhere.
TEST(Object3DCloning, AVeryLongChainSavesLoadsClonesAndIsDestroyed) {
    kst::testing::SceneRegistry types;
    // Long enough that a walk calling itself once for each level would risk running out of stack.
    constexpr size_t length = 200000;
    std::vector<std::unique_ptr<Object3D>> chain;
    chain.reserve(length);
    std::vector<PersistentObject*> objects;
    for (size_t i = 0; i < length; ++i) {
        chain.push_back(std::make_unique<Object3D>());
        if (i > 0) chain[i]->set_parent(chain[i - 1].get());
        objects.push_back(chain[i].get());
    }
    chain[0]->local = translation(1, 0, 0);
    chain[0]->update_tree();
    // Only the first object is moved, so the last one's position shows that the matrix was passed
    // down through the whole chain.
    EXPECT_EQ(chain.back()->world_position(), Vector3(1, 0, 0));
    EXPECT_EQ(chain.back()->root(), chain[0].get());

    // Saved leaf first, so that every loaded object's parents are checked before they are linked.
    std::vector<PersistentObject*> reversed(objects.rbegin(), objects.rend());
    auto loaded = kst::testing::load_database(kst::testing::save_database(reversed));
    ASSERT_EQ(loaded.size(), length);
    // The leaf was saved first, so the front of the loaded list is the leaf and the back is the
    // root.
    EXPECT_EQ(dynamic_cast<Object3D&>(*loaded.front()).root(), loaded.back().get());

    {
        CloneManager manager;
        const auto* results = manager.results(manager.clone({chain[0].get()}));
        // Cloning the first object brings the whole chain along, with one result for each object.
        ASSERT_EQ(results->size(), length);
    }
    // Destroyed root first, then leaf first.
    chain.front().reset();
    while (!chain.empty()) chain.pop_back();
    while (!loaded.empty()) loaded.pop_back();
}

// ---- geometry and drawing ----

TEST(Object3DGeometry, LookAtAndItsFallbackAxes) {
    Object3D object;
    object.local = translation(10, 0, 0);
    // The Z row points from the target to the object, here (1, 0, 0). X is up x Z = (0, 1, 0), and
    // Y is Z x X = (0, 0, 1).
    object.look_at(Vector3(), Vector3(0, 0, 1));
    expect_vector_near({object.local.m[8], object.local.m[9], object.local.m[10]}, Vector3(1, 0, 0));
    expect_vector_near({object.local.m[0], object.local.m[1], object.local.m[2]}, Vector3(0, 1, 0));
    expect_vector_near({object.local.m[4], object.local.m[5], object.local.m[6]}, Vector3(0, 0, 1));
    EXPECT_EQ(object.local_position(), Vector3(10, 0, 0));

    // A distant target with up nearly along the line of sight: up x (P - T) is 0.05 long, so X is a true
    // axis, though the cross product with the unit direction would fall below 0.0001.
    Object3D distant;
    // Up x (P - T) is (-0.05, 0, 0), so X has to come out as (-1, 0, 0) and not as a fallback
    // axis.
    distant.local = translation(0, 0.05f, 1000);
    distant.look_at(Vector3(), Vector3(0, 0, 1));
    expect_vector_near({distant.local.m[0], distant.local.m[1], distant.local.m[2]}, Vector3(-1, 0, 0));
    expect_vector_near({distant.local.m[4], distant.local.m[5], distant.local.m[6]}, Vector3(0, -1, 0));
    expect_vector_near({distant.local.m[8], distant.local.m[9], distant.local.m[10]}, Vector3(0, 0, 1));

    // Up along the line of sight: X is the axis that up leans on least, made square to the line of sight.
    const struct {
        Vector3 up;
        Vector3 axis;
    } fallbacks[] = {{Vector3(3, 1, 2), Vector3(0, 1, 0)},
                     {Vector3(3, 2, 1), Vector3(0, 0, 1)},
                     {Vector3(1, 3, 2), Vector3(1, 0, 0)},
                     {Vector3(2, 3, 1), Vector3(0, 0, 1)},
                     {Vector3(0, 0, 1), Vector3(0, 1, 0)}};
    for (const auto& entry : fallbacks) {
        Object3D looking;
        looking.local = translation(entry.up.x, entry.up.y, entry.up.z);
        looking.look_at(Vector3(), entry.up);
        const Vector3 z = entry.up * (1.0f / std::sqrt(dot(entry.up, entry.up)));
        // Takes away the part of the axis that lies along Z, leaving what is square to the line of
        // sight; the comparison then scales it to unit length.
        const Vector3 square = entry.axis - z * dot(z, entry.axis);
        expect_vector_near({looking.local.m[0], looking.local.m[1], looking.local.m[2]},
                           square * (1.0f / std::sqrt(dot(square, square))));
    }
}

// Rows 0 to 2 of a rotation: unit length, square to each other, right-handed.
void expect_rotation_rows(const Matrix4& m) {
    const Vector3 x(m.m[0], m.m[1], m.m[2]);
    const Vector3 y(m.m[4], m.m[5], m.m[6]);
    const Vector3 z(m.m[8], m.m[9], m.m[10]);
    for (const Vector3& row : {x, y, z}) EXPECT_NEAR(dot(row, row), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(x, y), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(y, z), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(z, x), 0.0f, 1e-4f);
    // Lengths and right angles would also fit a mirror image; the cross product rules that out.
    expect_vector_near(cross(x, y), z);
}

TEST(Object3DGeometry, LookAtGivesARotationOrKeepsTheOrientation) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const Vector3 position(1, 2, 3);

    // Up zero, along the line of sight or not a number: a rotation whose Z axis points away from the target.
    const struct {
        // In the slanted case position minus target is (3, 1.5, 0.25), exactly up; in the case
        // against the line of sight it is (-3, -6, -4), exactly up reversed.
        const char* name;
        Vector3 target;
        Vector3 up;
    } turned[] = {
        {"zero up", Vector3(-2, -2, 3), Vector3()},
        {"up along a slanted line of sight", Vector3(-2, 0.5f, 2.75f), Vector3(3, 1.5f, 0.25f)},
        {"up against the line of sight", Vector3(4, 8, 7), Vector3(3, 6, 4)},
        {"up not a number", Vector3(1, 7, 3), Vector3(nan, 1, 0)},
        {"up infinite", Vector3(1, 2, -9), Vector3(0, inf, 0)},
        {"tiny up", Vector3(6, 2, 3), Vector3(0, 1e-30f, 0)},
    };
    for (const auto& entry : turned) {
        SCOPED_TRACE(entry.name);
        Object3D object;
        object.local = translation(position.x, position.y, position.z);
        object.look_at(entry.target, entry.up);
        expect_rotation_rows(object.local);
        // Worked out apart from the code under test: with zero up it is (3, 4, 0), of length 5, so
        // the Z row should be (0.6, 0.8, 0).
        const Vector3 away = position - entry.target;
        expect_vector_near({object.local.m[8], object.local.m[9], object.local.m[10]},
                           away * (1.0f / std::sqrt(dot(away, away))));
        EXPECT_EQ(object.local_position(), position);
    }

    // No direction to take: the orientation stays as the last look-at left it.
    const Vector3 kept_targets[] = {position, position + Vector3(0.00001f, 0, 0), Vector3(nan, 0, 0),
                                    Vector3(0, inf, 0), Vector3(nan, nan, nan)};
    for (const Vector3& target : kept_targets) {
        SCOPED_TRACE(target.x);
        Object3D object;
        object.local = translation(position.x, position.y, position.z);
        // Turns the object away from the identity first, so that a reset to the identity would
        // show up as a change.
        object.look_at(Vector3(10, 2, 3), Vector3(0, 1, 0));
        const Matrix4 before = object.local;
        // Clears the flag, so that the check below can tell whether the refused look-at set it
        // again.
        object.update();
        object.look_at(target, Vector3(0, 1, 0));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(object.local.m[i], before.m[i]) << i;
        EXPECT_EQ(object.dirty, 0);
    }
}

TEST(Object3DGeometry, BoundingVolumes) {
    Object3D object;
    // An object without a volume of its own contains every point, however far off.
    EXPECT_TRUE(object.bounding_volume().inside(Vector3(1e30f, -1e30f, 0)));
    BoundingVolume volume;
    volume.min = Vector3(0, 0, 0);
    volume.max = Vector3(1, 1, 1);
    volume.radius = 1.0f;
    volume.flags = BoundingVolume::box_valid | BoundingVolume::sphere_valid;
    // The point lies exactly at the radius of 1: the boundary counts as inside. (1, 1, 0) is still
    // in the box, but at about 1.41 it is outside the sphere.
    EXPECT_TRUE(volume.inside(Vector3(1, 0, 0)));
    EXPECT_FALSE(volume.inside(Vector3(1, 1, 0)));
    // inside_box leaves the sphere out of account, so the far corner, about 1.73 from the origin,
    // is inside.
    EXPECT_TRUE(volume.inside_box(Vector3(1, 1, 1)));
    EXPECT_FALSE(volume.inside_box(Vector3(1.0001f, 1, 1)));
    // With the box flag cleared, the point's negative coordinates no longer matter: it is about
    // 0.71 from the origin, within the radius.
    volume.flags = BoundingVolume::sphere_valid;
    EXPECT_TRUE(volume.inside(Vector3(-0.5f, -0.5f, 0)));
}

using kst::testing::RecordingSink;

TEST(Object3DDrawing, BoxAxesAndParentLinks) {
    RecordingSink box;
    BoundingVolume volume;
    volume.max = Vector3(1, 1, 1);
    volume.debug_draw_box(Matrix4(), box, 0xFF123456u);
    // One line for each edge of the box. Only max was set, so the box runs from the origin to (1,
    // 1, 1).
    ASSERT_EQ(box.lines.size(), 12u);
    EXPECT_EQ(box.lines[0].a, Vector3(0, 0, 0));
    EXPECT_EQ(box.lines[0].b, Vector3(1, 0, 0));
    EXPECT_EQ(box.lines[0].argb, 0xFF123456u);

    Object3D root, middle, leaf;
    middle.set_parent(&root);
    leaf.set_parent(&middle);
    root.local = translation(1, 0, 0);
    middle.local = translation(0, 1, 0);
    leaf.local = translation(0, 0, 1);
    // The drawing uses world matrices, so they are computed first: root at (1, 0, 0), middle at
    // (1, 1, 0) and leaf at (1, 1, 1).
    root.update_tree();
    leaf.debug_draw_axes();
    leaf.debug_draw_parent_links();  // no sinks: nothing happens

    RecordingSink axes;
    RecordingSink links;
    // Axes and parent links go to two separate sinks, so each recorder receives only its own
    // lines.
    set_debug_line_sink(DebugLineSink::shared_debug, &axes);
    set_debug_line_sink(DebugLineSink::hierarchy, &links);
    leaf.debug_draw_axes();
    leaf.debug_draw_parent_links();
    // The sinks are registered for the whole program, while the recorders are local to this test;
    // leaving them in place would give later drawing a pointer to a destroyed object.
    set_debug_line_sink(DebugLineSink::shared_debug, nullptr);
    set_debug_line_sink(DebugLineSink::hierarchy, nullptr);

    ASSERT_EQ(axes.lines.size(), 3u);
    EXPECT_EQ(axes.lines[0].a, Vector3(1, 1, 1));
    // Each axis is drawn 100 units long from the object's world position, so X runs from 1 to 101.
    EXPECT_EQ(axes.lines[0].b, Vector3(101, 1, 1));
    EXPECT_EQ(axes.lines[1].argb, 0xFF00FF00u);
    EXPECT_EQ(axes.lines[2].b, Vector3(1, 1, 101));
    // One line for each step up to the root, beginning at the leaf and drawn from parent to child.
    ASSERT_EQ(links.lines.size(), 2u);
    EXPECT_EQ(links.lines[0].a, Vector3(1, 1, 0));
    EXPECT_EQ(links.lines[0].b, Vector3(1, 1, 1));
    EXPECT_EQ(links.lines[0].argb, 0xFF0000FFu) << "middle and root: two objects";
    EXPECT_EQ(links.lines[1].argb, 0xFFFFFFFFu) << "the root alone";
}

}  // namespace
