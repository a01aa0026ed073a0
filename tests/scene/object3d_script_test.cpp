/*
 * Drives scene objects through the functions of a small script and checks the results from both
 * the script's side and the C++ side. The fixture compiles one script source for each test. A test
 * builds objects in C++, hands them over as script values, calls a script function by name and
 * compares what comes back or what changed in the object. Tests that depend on the world matrix
 * call update() between a move and the read. The last test keeps script values past the life of
 * their object, to pin down how each kind of access then fails.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scene/object3d.h"
#include "script/builtin_classes.h"
#include "script/libraries/math_values.h"
#include "script/script_errors.h"
#include "script_members.h"
#include "tests/support/script_runner.h"

namespace {

using namespace kst;
using script::ScriptValue;

ScriptValue vec(float x, float y, float z) { return script::make_value<Vector3>(Vector3(x, y, z)); }
Vector3 as_vector(const ScriptValue& value) { return script::value_cast<Vector3>(value); }

// An object with a bounding volume of its own, as renderables have.
struct BoxedObject : Object3D {
    // Tests fill this in directly. bounding_volume() returns a reference to it, so a change shows
    // at the next query without any further call.
    BoundingVolume volume;
    const BoundingVolume& bounding_volume() const override { return volume; }
};

const char* const script_source =
    "move(o, p) { o.local_pos := p; return o.local_pos; }\n"
    "pos(o) { return o.world_pos(); }\n"
    "object_pos(o) { return o.object_pos(); }\n"
    "rot(o) { return o.local_rot; }\n"
    "set_rot(o, r) { o.local_rot := r; }\n"
    "kids(o) { return o.children().size(); }\n"
    "kid(o, i) { return o.children().get(i).name(); }\n"
    "up(o) { return o.parent(); }\n"
    "top(o) { return o.root(); }\n"
    "cut(o) { o.unlink(); }\n"
    "seen(o) { o.visibility := true; return o.visibility; }\n"
    "quad(o, n, i) { return o.bounding_quad_on_plane(n).get(i); }\n"
    "inside(o, p) { return o.inside_bv(p); }\n"
    "box(o, p) { return o.inside_oobb(p); }\n"
    "sphere(o, p) { return o.inside_bs(p); }\n"
    "tree(o) { return o.print_tree(); }\n"
    "cut_all(o) { for (c in o.children()) { c.unlink(); } }\n";

class Object3DScript : public ::testing::Test {
protected:
    // Built anew for each test and destroyed after the test's local objects, so script values may
    // still exist in it when those objects go.
    script::testing::ScriptRunner script{script_source};
};

TEST_F(Object3DScript, PositionsRotationsAndTheHierarchy) {
    Object3D root;
    root.set_name(script::idstring("root"));
    Object3D leaf;
    leaf.set_name(script::idstring("leaf"));
    leaf.set_parent(&root);
    const ScriptValue root_value = root.to_script_value();
    const ScriptValue leaf_value = leaf.to_script_value();

    EXPECT_EQ(as_vector(script.call("move", {root_value, vec(1, 2, 3)})), Vector3(1, 2, 3));
    // Brings the world matrix in line with the position the script has just set, before the world
    // position is read.
    root.update();
    EXPECT_EQ(as_vector(script.call("pos", {root_value})), Vector3(1, 2, 3));
    EXPECT_EQ(as_vector(script.call("object_pos", {root_value})), Vector3(1, 2, 3));

    GQuat turn;
    turn.from_axis_angle({0, 0, 1}, 0.7f);
    script.call("set_rot", {root_value, script::make_value<GQuat>(turn)});
    // Setting the rotation rewrites the upper rows of the local matrix but must leave the position
    // alone.
    EXPECT_EQ(root.local_position(), Vector3(1, 2, 3));
    // Doubles the three axis rows, which gives a scale of 2 that a plain conversion to a
    // quaternion would misread.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) root.local[i][j] *= 2.0f;
    }
    const GQuat read = script::value_cast<GQuat>(script.call("rot", {root_value}));
    // A quaternion and its negative are the same rotation, so the dot product may come out as 1 or
    // -1; the absolute value accepts both.
    EXPECT_NEAR(std::fabs(GQuat::dot(read, turn)), 1.0f, 1e-5f) << "the rows are normalised first";

    EXPECT_EQ(script.call("kids", {root_value}).to_number(), 1.0f);
    EXPECT_EQ(script.call("kid", {root_value, script::ClassNumber::make_value(0)}).to_string(), "leaf");
    EXPECT_EQ(script.call("kids", {leaf_value}).to_number(), 0.0f);
    // An object without a parent gives the script a void value, while root() of such an object
    // gives the object itself.
    EXPECT_TRUE(script.call("up", {root_value}).is_void());
    EXPECT_TRUE(script.call("up", {leaf_value}).equal_to(root_value));
    EXPECT_TRUE(script.call("top", {leaf_value}).equal_to(root_value));
    EXPECT_TRUE(script.call("top", {root_value}).equal_to(root_value));
    script.call("cut", {leaf_value});
    EXPECT_EQ(leaf.parent, nullptr);
    EXPECT_TRUE(root.children().empty());

    // The script assigns true and reads the property back at once; the value read is still false.
    EXPECT_FALSE(script.call("seen", {root_value}).to_bool());
    EXPECT_TRUE(script.call("tree", {root_value}).is_void());
}

TEST_F(Object3DScript, PointTestsInObjectSpace) {
    Object3D plain;
    plain.set_local_pos({100, 0, 0});
    plain.update();
    // The plain object has no volume of its own, so even a point a million units away counts as
    // inside.
    EXPECT_TRUE(script.call("inside", {plain.to_script_value(), vec(-1e6f, 3, 5)}).to_bool());

    BoxedObject boxed;
    boxed.volume.min = Vector3(-1, -1, -1);
    boxed.volume.max = Vector3(1, 1, 1);
    boxed.volume.radius = 1.2f;
    // With both flags set, inside_bv needs the point to pass the box and the sphere; the calls
    // below tell the two apart.
    boxed.volume.flags = BoundingVolume::box_valid | BoundingVolume::sphere_valid;
    boxed.set_local_pos({10, 0, 0});
    boxed.update();
    const ScriptValue value = boxed.to_script_value();
    // In object space the point is (0.9, 0.9, 0.9): within the box of half size 1, but about 1.56
    // from the centre and so outside the sphere of radius 1.2.
    EXPECT_TRUE(script.call("box", {value, vec(10.9f, 0.9f, 0.9f)}).to_bool());
    EXPECT_FALSE(script.call("sphere", {value, vec(10.9f, 0.9f, 0.9f)}).to_bool());
    EXPECT_FALSE(script.call("inside", {value, vec(10.9f, 0.9f, 0.9f)}).to_bool());
    // Here the object-space point is (0.5, 0.5, 0), about 0.71 from the centre, so both tests
    // pass.
    EXPECT_TRUE(script.call("inside", {value, vec(10.5f, 0.5f, 0)}).to_bool());
    // 8.5 - 10 gives -1.5 along X, beyond the box's minimum of -1.
    EXPECT_FALSE(script.call("box", {value, vec(8.5f, 0, 0)}).to_bool());
}

TEST_F(Object3DScript, BoundingQuadOnAPlane) {
    BoxedObject boxed;
    boxed.volume.min = Vector3(-1, -2, -3);
    boxed.volume.max = Vector3(1, 2, 3);
    boxed.set_local_pos({10, 20, 5});
    boxed.update();
    // Around (10, 20, 5) the box spans X 9 to 11, Y 18 to 22 and Z 2 to 8. For a normal along +Z
    // the quad lies at the low end, Z = 2, and its corners run round the face in this order.
    const Vector3 expected[4] = {{9, 18, 2}, {9, 22, 2}, {11, 22, 2}, {11, 18, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(as_vector(script.call("quad", {boxed.to_script_value(), vec(0, 0, 1),
                                                 script::ClassNumber::make_value(static_cast<float>(i))})),
                  expected[i])
            << "corner " << i;
    }

    // Without a volume of its own the object's quad shrinks to a point: all four corners are its
    // position.
    Object3D plain;
    plain.set_local_pos({4, 5, 6});
    plain.update();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(as_vector(script.call("quad", {plain.to_script_value(), vec(0, 0, 1),
                                                 script::ClassNumber::make_value(static_cast<float>(i))})),
                  Vector3(4, 5, 6));
    }
    // A number passed where the normal belongs stops the call with an error that names the script
    // line of quad.
    EXPECT_EQ(script.error_of("quad", {plain.to_script_value(), script::ClassNumber::make_value(1),
                                       script::ClassNumber::make_value(0)}),
              "test.ksf(12): Value is not of type <vector3>, it is of type<number>");
}

// A script that takes an object's children and unlinks each lets them go at a cost in proportion to their
// number.
TEST_F(Object3DScript, ChildrenUnlinkedFromAScriptCostInProportionToTheirNumber) {
    for (const size_t n : {size_t(10000), size_t(100000)}) {
        Object3D parent;
        // Declared after the parent, so the children are destroyed first.
        std::vector<std::unique_ptr<Object3D>> children;
        for (size_t i = 0; i < n; ++i) {
            children.push_back(std::make_unique<Object3D>());
            children.back()->set_parent(&parent);
        }
        // The counter belongs to the class and keeps running across objects, so only the
        // difference over the call means anything.
        const uint64_t before = Object3D::child_list_steps();
        script.call("cut_all", {parent.to_script_value()});
        // One step for each child, at both sizes. The loop in the script also has to reach every
        // child although each unlink changes the list it came from.
        EXPECT_EQ(Object3D::child_list_steps() - before, n);
        EXPECT_EQ(parent.child_count(), 0u);
        EXPECT_EQ(children.back()->parent, nullptr);
    }
}

TEST_F(Object3DScript, DestroyedObjectsAndSignatures) {
    // Held by pointer so that the object can be destroyed while script values still refer to it.
    auto object = std::make_unique<Object3D>();
    const ScriptValue value = object->to_script_value();
    EXPECT_EQ(value.type_name(), "<Object3D>");
    // Reads the live object at each call, so every signature check has to come before the reset
    // below.
    const auto signature = [&](const char* name) { return kst::testing::member_type_name(*object, name); };
    EXPECT_EQ(signature("name"), "<Object3D>.<member():string>");
    EXPECT_EQ(signature("local_pos"), "<Object3D>.<Vector3 property>");
    EXPECT_EQ(signature("local_rot"), "<Object3D>.<Rotation property>");
    EXPECT_EQ(signature("parent"), "<Object3D>.<member():Object3D>");
    EXPECT_EQ(signature("unlink"), "<Object3D>.<member()>");
    EXPECT_EQ(signature("bounding_quad_on_plane"), "<Object3D>.<member(Vector3):ScriptVector>");
    EXPECT_EQ(signature("children"), "<Object3D>.<member():ScriptVector>");
    EXPECT_EQ(signature("inside_bs"), "<Object3D>.<member(Vector3):object>");
    EXPECT_EQ(signature("visibility"), "<Object3D>.<object property>");
    EXPECT_TRUE(object->is_type(type_ids::animatable));
    EXPECT_TRUE(object->is_type(0x2eb43c77));
    EXPECT_TRUE(object->is_type(0x63be3013));
    EXPECT_FALSE(object->is_type(type_ids::camera));

    // Members taken before the object went.
    const ScriptValue world_pos = value.get_member(script::idstring("world_pos"), true);
    // Taken while the object lives: a property keeps a link to its object, and the checks below
    // show what that link does once the object is gone.
    const ScriptValue local_pos = value.get_member(script::idstring("local_pos"), true);
    object.reset();
    EXPECT_THROW(
        {
            try {
                // The message is checked inside and the error thrown on, so that the outer check
                // still sees its type.
                world_pos.call({});
            } catch (const script::KSError& error) {
                EXPECT_STREQ(error.what(), "Object already destroyed");
                throw;
            }
        },
        script::KSError);
    // Reading a property of a destroyed object gives void quietly, whereas assigning to it throws.
    EXPECT_TRUE(local_pos.deref().is_void());
    EXPECT_THROW(local_pos.assign(vec(1, 1, 1)), script::KSError);
    EXPECT_EQ(script.error_of("pos", {value}), "test.ksf(2): cant find member: world_pos in type <destroyed c++class>");
}

}  // namespace
