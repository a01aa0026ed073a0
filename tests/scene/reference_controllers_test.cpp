/*
 * Checks controllers that compute their result from other controllers or from scene objects they
 * point at: per-axis vectors, Euler angles, look-at rotations and alignment to another object. The
 * tests wire stack objects together through plain pointers, refresh world transforms, then
 * evaluate and compare matrix rows. Many put an odd value into the output first, which tells an
 * output left alone from one that was written. The last tests follow the pointers through
 * dependency lists, saved records, loading and deep copies.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "scene/float_vector_controllers.h"
#include "scene/object3d.h"
#include "scene/reference_controllers.h"
#include "scene_records.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

constexpr float pi = 3.14159265f;

Vector3 row(const Matrix4& m, int r) { return {m[r][0], m[r][1], m[r][2]}; }

void expect_row(const Matrix4& m, int r, const Vector3& expected) {
    SCOPED_TRACE(::testing::Message() << "row " << r);
    EXPECT_NEAR(m[r][0], expected.x, 1e-5f);
    EXPECT_NEAR(m[r][1], expected.y, 1e-5f);
    EXPECT_NEAR(m[r][2], expected.z, 1e-5f);
}

// The refresh must come after the new local position, or the object's world matrix would still
// describe the old place.
void place(Object3D& object, const Vector3& position) {
    object.set_local_pos(position);
    object.update_world_transform();
}

// A key track ending at the given time.
std::unique_ptr<LinearFloatController> ending_at(float end) {
    auto controller = std::make_unique<LinearFloatController>();
    controller->set_key(end - 1.0f, 0.0f);
    controller->set_key(end, 1.0f);
    return controller;
}

TEST(XYZVector3Controller, MissingComponentsStayAndTimesSpanThePresentControllers) {
    XYZVector3Controller xyz;
    ConstFloatController y(7.0f);
    xyz.y_controller = &y;
    Vector3 out(1, 2, 3);
    xyz.evaluate(0.0f, out);
    EXPECT_EQ(out, Vector3(1, 7, 3));

    XYZVector3Controller none;
    EXPECT_EQ(none.start_time(), 0.0f);
    EXPECT_EQ(none.end_time(), 0.0f);

    // The tracks span -6 to -5 and -3 to -2, so the vector runs from the smallest start to the
    // largest end, -6 to -2. With times below zero, a missing y that counted as 0 would show up in
    // the end time.
    auto a = ending_at(-5.0f);
    auto b = ending_at(-2.0f);
    XYZVector3Controller vector;
    EulerRotationController euler;
    vector.x_controller = euler.x_controller = a.get();
    vector.z_controller = euler.z_controller = b.get();
    EXPECT_EQ(vector.start_time(), -6.0f);
    EXPECT_EQ(vector.end_time(), -2.0f);
    EXPECT_EQ(euler.end_time(), FLT_MIN) << "the Euler end never falls below the smallest normal float";
}

TEST(EulerRotationController, NeedsAllThreeAnglesAndMatchesFromEuler) {
    ConstFloatController zero(0.0f);
    ConstFloatController quarter(pi / 2);
    EulerRotationController euler;
    euler.x_controller = &zero;
    euler.y_controller = &zero;
    Matrix4 untouched;
    // Marks the output: with z still missing, an evaluation that wrote anything, even an identity,
    // would change this element.
    untouched.m[12] = 9.0f;
    Matrix4 out = untouched;
    euler.evaluate_matrix(0.0f, out);
    EXPECT_EQ(out, untouched);
    GQuat q(1, 2, 3, 4);
    euler.evaluate(0.0f, q);
    EXPECT_EQ(q, GQuat(1, 2, 3, 4));

    euler.z_controller = &quarter;
    euler.evaluate_matrix(0.0f, out);
    Matrix4 expected;
    expected.from_euler(0.0f, 0.0f, pi / 2);
    EXPECT_EQ(out, expected);
    euler.evaluate(0.0f, q);
    GQuat expected_q;
    expected_q.from_rotation_matrix(expected);
    EXPECT_EQ(q, expected_q);
}

// The target keeps its default transform at the origin, so an object's world position is also its
// offset from the target. Tests move the object and leave the default up vector (0, 0, 1) in
// place.
class LookAt : public ::testing::Test {
protected:
    Object3D target;
    Object3D object;
    LookAtRotationController look;

    void SetUp() override {
        look.target = &target;
        look.object = &object;
    }
};

TEST_F(LookAt, AlongTheUpVectorGivesTheIdentity) {
    place(object, {0, 0, 10});
    Matrix4 out;
    // The direction (0, 0, 1) is parallel to up, so their cross product is zero and gives no side
    // axis. The identity is written in that case, replacing this marker, whereas a missing
    // reference leaves the output as it was.
    out.m[0] = 5.0f;
    look.evaluate_matrix(0.0f, out);
    EXPECT_EQ(out, Matrix4());
}

TEST_F(LookAt, RowsFollowTheDirectionAndTheRoll) {
    place(object, {10, 0, 0});
    Matrix4 out;
    look.evaluate_matrix(0.0f, out);
    // Row 2 points from the target to the object, (1, 0, 0). Row 0 is up x row 2 = (0, 0, 1) x (1,
    // 0, 0) = (0, 1, 0), and row 1 is row 2 x row 0 = (0, 0, 1).
    expect_row(out, 0, {0, 1, 0});
    expect_row(out, 1, {0, 0, 1});
    expect_row(out, 2, {1, 0, 0});

    ConstFloatController roll(pi / 2);
    look.roll_controller = &roll;
    look.evaluate_matrix(0.0f, out);
    // A quarter roll turns rows 0 and 1 about row 2: the new row 0 is the old row 1, and the new
    // row 1 is the old row 0 negated.
    expect_row(out, 0, {0, 0, 1});
    expect_row(out, 1, {0, -1, 0});
    expect_row(out, 2, {1, 0, 0});
}

TEST_F(LookAt, MissingReferencesLeaveTheOutput) {
    look.target = nullptr;
    Matrix4 out;
    out.m[5] = 3.0f;
    const Matrix4 before = out;
    look.evaluate_matrix(0.0f, out);
    EXPECT_EQ(out, before);
    GQuat q(1, 2, 3, 4);
    look.evaluate(0.0f, q);
    EXPECT_EQ(q, GQuat(1, 2, 3, 4));
}

TEST_F(LookAt, UnderAParentTheRotationIsRelativeToIt) {
    Object3D parent;
    parent.set_local_pos({0, 0, 5});
    GQuat turn;
    turn.from_axis_angle({0, 0, 1}, pi / 2);
    parent.set_local_rot(turn);
    parent.update_world_transform();
    object.set_parent(&parent);
    // The parent's world matrix must be current before this call, as the object's own is built on
    // it. The parent's height of 5 cancels the local -5, so the object ends up level with the
    // target, 10 units away.
    place(object, {10, 0, -5});
    Matrix4 out;
    look.evaluate_matrix(0.0f, out);
    // Composed with the parent's world matrix, the rows are those of the unparented case in world space.
    Matrix4 world = out * parent.world;
    const Vector3 position = kst::transform_point(object.local_position(), parent.world);
    const Vector3 direction = position * (1.0f / std::sqrt(dot(position, position)));
    expect_row(world, 2, direction);
    EXPECT_EQ(out.m[3], 0.0f);
    EXPECT_EQ(out.m[15], 1.0f);
}

TEST_F(LookAt, ConstrainedModesMatchThePlainLookAt) {
    place(object, {10, 0, 0});
    Matrix4 plain;
    look.evaluate_matrix(0.0f, plain);

    LookAtConstrRotationController constrained;
    constrained.target = &target;
    constrained.object = &object;
    Matrix4 out;
    // No up object is set yet, so the up axis is the world's, and its Z equals the default up of
    // the plain look-at. Mode 26 below differs from 58 by 32, which moves the follow axis from Y
    // to X; 56 differs by 2, which moves the up axis from Z to X.
    constrained.mode = 58;  // up Z, direction Z away from the target, follow Y
    constrained.evaluate_matrix(0.0f, out);
    for (int r = 0; r < 3; ++r) expect_row(out, r, row(plain, r));

    constrained.mode = 26;  // follow X
    constrained.evaluate_matrix(0.0f, out);
    // X now takes the up direction that Y had. Y becomes the negated old X so that the rows stay
    // right-handed: (0, 0, 1) x (0, -1, 0) = (1, 0, 0), which is row 2.
    expect_row(out, 0, row(plain, 1));
    expect_row(out, 1, -row(plain, 0));
    expect_row(out, 2, row(plain, 2));

    constrained.mode = 58 | 128;  // follow the negated up vector
    constrained.evaluate_matrix(0.0f, out);
    expect_row(out, 1, -row(plain, 1));

    constrained.mode = 12;  // no direction axis
    // A mode without a direction axis overwrites the output with the identity, so this marker must
    // disappear.
    out.m[1] = 4.0f;
    constrained.evaluate_matrix(0.0f, out);
    EXPECT_EQ(out, Matrix4());

    // The up axis of another object: its X row here.
    Object3D up_object;
    GQuat turn;
    turn.from_axis_angle({0, 1, 0}, -pi / 2);
    up_object.set_local_rot(turn);
    up_object.update_world_transform();
    constrained.up_object = &up_object;
    constrained.mode = 56;  // up X of the up object (which is world Z)
    constrained.evaluate_matrix(0.0f, out);
    for (int r = 0; r < 3; ++r) expect_row(out, r, row(plain, r));
}

TEST(AlignControllers, CopyTheOtherObjectsWorldState) {
    Object3D followed;
    followed.set_local_pos({1, 2, 3});
    GQuat turn;
    turn.from_axis_angle({0, 0, 1}, 0.5f);
    followed.set_local_rot(turn);
    followed.update_world_transform();

    Object3DAlignVector3Controller position(&followed);
    Vector3 p;
    position.evaluate(0.0f, p);
    EXPECT_EQ(p, Vector3(1, 2, 3));
    Object3DAlignRotationController rotation(&followed);
    Matrix4 m;
    rotation.evaluate_matrix(0.0f, m);
    // The whole world matrix is copied, translation included, and not just its rotation part.
    EXPECT_EQ(m, followed.world);

    Object3DAlignVector3Controller unset;
    Vector3 kept(4, 5, 6);
    unset.evaluate(0.0f, kept);
    EXPECT_EQ(kept, Vector3(4, 5, 6));
    Object3DAlignRotationController unset_rotation;
    GQuat q(1, 2, 3, 4);
    unset_rotation.evaluate(0.0f, q);
    EXPECT_EQ(q, GQuat(1, 2, 3, 4));

    std::vector<Object3D*> dependencies;
    rotation.dependencies(dependencies);
    EXPECT_EQ(dependencies, std::vector<Object3D*>{&followed});
    EXPECT_EQ(rotation.type_id(), type_ids::rotation_controller);
    EXPECT_EQ(kst::testing::saved_record(position), Bytes(RecordBytes().name("")));
}

TEST(ReferenceControllers, DependenciesListTheTargetsEvenWhenNull) {
    LookAtRotationController look;
    std::vector<Object3D*> list;
    look.dependencies(list);
    // One entry although target and object are both null: the controlled object is not reported as
    // a dependency, and code walking the list has to expect null entries.
    EXPECT_EQ(list, std::vector<Object3D*>{nullptr});
    Object3D up;
    LookAtConstrRotationController constrained;
    constrained.up_object = &up;
    list.clear();
    constrained.dependencies(list);
    EXPECT_EQ(list, (std::vector<Object3D*>{nullptr, &up}));
}

TEST(ReferenceControllers, RecordsCarryReferenceIdsAndUpIsNotStored) {
    ConstFloatController roll(1.0f);
    Object3D target;
    Object3D object;
    LookAtRotationController look;
    look.set_name(script::idstring("l"));
    look.roll_controller = &roll;
    look.target = &target;
    look.object = &object;
    look.up = Vector3(1, 0, 0);
    LookAtConstrRotationController constrained;
    constrained.set_name(script::idstring("k"));
    constrained.mode = 0x1a5;
    constrained.object = &object;

    ReferenceMap references;
    references.register_object(&roll);
    references.register_object(&target);
    references.register_object(&object);
    // Ids count from 1 in order of registration, so roll, target and object are 1, 2 and 3. A null
    // reference is written as 0, as the constrained record shows for its target and up object.
    EXPECT_EQ(kst::testing::saved_record(look, references), Bytes(RecordBytes().name("l").u32(1).u32(2).u32(3)));
    EXPECT_EQ(kst::testing::saved_record(constrained, references),
              Bytes(RecordBytes().name("k").u32(0x1a5).u32(0).u32(3).u32(0)));

    // Through a database: the references come back, `up` is the default again.
    look.up = Vector3(1, 0, 0);
    kst::testing::SceneRegistry types;
    auto loaded = kst::testing::load_database(kst::testing::save_database({&roll, &target, &object, &look}));
    ASSERT_EQ(loaded.size(), 4u);
    auto& copy = dynamic_cast<LookAtRotationController&>(*loaded[3]);
    EXPECT_EQ(copy.roll_controller, loaded[0].get());
    EXPECT_EQ(copy.target, loaded[1].get());
    EXPECT_EQ(copy.object, loaded[2].get());
    EXPECT_EQ(copy.up, Vector3(0, 0, 1));

    // A reference to an object of the wrong class stays null.
    XYZVector3Controller xyz;
    xyz.x_controller = &roll;
    ReferenceMap loading;
    // Id 1 resolves to an Object3D where the record's x reference needs a float controller. The
    // load also clears the pointer to roll set above, so no old reference survives it.
    loading.register_ref(1, &target);
    Archive archive = kst::testing::archive_over(RecordBytes().name("x").u32(1).u32(0).u32(0));
    xyz.load(archive, loading);
    EXPECT_EQ(xyz.x_controller, nullptr);
}

TEST(ReferenceControllers, DeepCopiesRepointTheCopyingClassesAndShareTheOthers) {
    Object3D target;
    Object3D object;
    ConstFloatController roll(0.5f);
    LookAtRotationController look;
    look.set_name(script::idstring("l"));
    look.target = &target;
    look.object = &object;
    look.roll_controller = &roll;
    look.up = Vector3(0, 1, 0);
    XYZVector3Controller xyz;
    xyz.x_controller = &roll;

    CloneManager manager;
    // Results come back in the order of the input. Cloning the look-at also clones the target and
    // object it points at, while a shared class is returned as the original itself. Unlike a saved
    // record, a clone keeps the up vector.
    const auto* results = manager.results(manager.clone({&look, &xyz}));
    ASSERT_NE(results, nullptr);
    auto* copy = dynamic_cast<LookAtRotationController*>(results->at(0).object);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &look);
    EXPECT_EQ(copy->name(), look.name());
    EXPECT_EQ(copy->up, Vector3(0, 1, 0));
    EXPECT_NE(copy->target, &target);
    EXPECT_NE(copy->object, &object);
    EXPECT_EQ(copy->roll_controller, &roll) << "a constant controller is shared";
    EXPECT_EQ(results->at(1).object, &xyz) << "the XYZ controller is shared";
}

}  // namespace
