/*
 * Exercises a source of named shader variables together with the clock behind its built-in "time",
 * through direct calls and through small scripts. The tests own the variables and register them by
 * pointer, so a change to a variable's stored value shows up in the next query. Time moves only
 * when a test sets or advances the game timer, which makes exact comparisons of floats possible.
 * The later tests follow variables through copy construction, assignment and the clone manager,
 * using LinkedFloat's count of living copies to tell sharing from copying and to show that the
 * copies are released.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/quaternion.h"
#include "linked_float.h"
#include "render/custom_parameter_source.h"
#include "render/material.h"
#include "script/libraries/math_values.h"
#include "script/libraries/timer.h"
#include "script/libraries/timer_manager.h"
#include "tests/support/script_runner.h"
#include "utility/clone_manager.h"

namespace kst {
namespace {

using script::idstring;
using script::ScriptValue;
using testing::Holder;
using testing::LinkedFloat;

// A float that scripts can set.
class StoredFloat : public CustomShaderParameterSource::FloatVariable {
public:
    explicit StoredFloat(float value) : stored(value) {}
    float value() const override { return stored; }
    // A script's set_variable ends up here, so the tests can look at stored to see whether a write
    // arrived.
    void assign(const ScriptValue& value) override { stored = value.to_number(); }
    float stored;
};

class StoredVector : public CustomShaderParameterSource::Vector3Variable {
public:
    const Vector3& value() const override { return stored; }
    // Script writes are ignored, so the value stays (1, 2, 3).
    void assign(const ScriptValue&) override {}
    Vector3 stored{1, 2, 3};
};

class StoredMatrix : public CustomShaderParameterSource::MatrixVariable {
public:
    const Matrix4& value() const override { return stored; }
    void assign(const ScriptValue&) override {}
    Matrix4 stored;
};

class CustomParameterSourceTest : public ::testing::Test {
protected:
    // The game timer belongs to a singleton and tests advance it, so each test puts it back to 10
    // before it creates a source.
    void SetUp() override { game().set_time(10.0f); }
    static Timer& game() { return TimerManager::instance()->game(); }
};

TEST_F(CustomParameterSourceTest, ANewSourceOffersTheGameTimeAndDefaults) {
    CustomShaderParameterSource source;
    EXPECT_EQ(source.get_float(idstring("time")), 10.0f);
    EXPECT_EQ(source.variable_kind(idstring("time")), CustomSP::float_kind);
    EXPECT_EQ(source.variable_kind(idstring("nothing")), CustomSP::no_kind);
    EXPECT_EQ(source.get_vector3(idstring("nothing")), Vector3::zero());
    // Addresses are compared: an unknown matrix name gives the shared identity object itself, not
    // an equal copy.
    EXPECT_EQ(&source.get_matrix(idstring("nothing")), &Matrix4::identity());
    EXPECT_TRUE(source.is_a(0x5de610b1));
    // This is the id that CustomSP itself answers to in custom_sp_test.cpp; the class is used as a
    // CustomSP but does not report that id.
    EXPECT_FALSE(source.is_a(0x65956df7));
    EXPECT_EQ(source.class_name(), "<CustomShaderParameterSource>");
}

TEST_F(CustomParameterSourceTest, ScriptsDriveTheClock) {
    CustomShaderParameterSource source;
    script::testing::ScriptRunner script(
        "pause_at(s, t) { s.pause(); s.time := t; return s.time; }\n"
        "play(s, v) { s.play(v); return s.is_playing(); }\n"
        "stop(s) { s.stop(); return s.is_playing(); }\n"
        "time(s) { return s.time; }\n");
    const ScriptValue value = source.to_script_value();
    EXPECT_EQ(script.call("pause_at", {value, script::ClassNumber::make_value(5.0f)}).to_number(), 5.0f);
    game().advance(3.0f);
    // The game timer went from 10 to 13, but a paused clock keeps the 5 it was given.
    EXPECT_EQ(script.call("time", {value}).to_number(), 5.0f);
    EXPECT_TRUE(script.call("play", {value, script::ClassNumber::make_value(2.0f)}).to_bool());
    EXPECT_EQ(source.time(), 5.0f);
    game().advance(1.5f);
    // Playing at speed 2 from 5, the clock gains 1.5 * 2 = 3 and reads 8.
    EXPECT_EQ(source.get_float(idstring("time")), 8.0f);

    // Unlike a pause, stopping also rewinds: the time reads 0 and stays there while the game timer
    // moves on by 4.
    EXPECT_FALSE(script.call("stop", {value}).to_bool());
    game().advance(4.0f);
    EXPECT_EQ(script.call("time", {value}).to_number(), 0.0f);
    script.call("play", {value, script::ClassNumber::make_value(1.0f)});
    game().advance(0.5f);
    EXPECT_EQ(source.time(), 0.5f);
}

TEST_F(CustomParameterSourceTest, ScriptsReadAndWriteVariablesByName) {
    CustomShaderParameterSource source;
    StoredFloat x(1.0f);
    StoredVector v;
    StoredMatrix m;
    // A quarter turn about z.
    m.stored.m[0] = 0;
    // Together with the three assignments around it, this replaces the upper-left 2x2 block; the
    // other entries stay as constructed.
    m.stored.m[1] = 1;
    m.stored.m[4] = -1;
    m.stored.m[5] = 0;
    source.add_float_variable(idstring("x"), &x);
    source.add_vector3_variable(idstring("v"), &v);
    source.add_matrix_variable(idstring("m"), &m);
    source.pause();
    const float paused_time = source.time();

    script::testing::ScriptRunner script(
        "set(s, n, x) { s.set_variable(n, x); }\n"
        "get(s, n) { return s.get_variable(n); }\n");
    const ScriptValue value = source.to_script_value();
    script.call("set", {value, script::make_idstring_value(idstring("x")), script::ClassNumber::make_value(4.0f)});
    // The write reaches the registered object itself, not a value held by the source.
    EXPECT_EQ(x.stored, 4.0f);
    EXPECT_EQ(script.call("get", {value, script::make_idstring_value(idstring("x"))}).to_number(), 4.0f);
    // Neither an unknown name nor "time" changes anything.
    script.call("set", {value, script::make_idstring_value(idstring("y")), script::ClassNumber::make_value(1.0f)});
    script.call("set", {value, script::make_idstring_value(idstring("time")), script::ClassNumber::make_value(99.0f)});
    EXPECT_EQ(source.time(), paused_time);
    // An unknown name reads as void in a script, whereas the C++ getters answer with a default
    // value.
    EXPECT_TRUE(script.call("get", {value, script::make_idstring_value(idstring("y"))}).is_void());

    EXPECT_EQ(script::value_cast<Vector3>(script.call("get", {value, script::make_idstring_value(idstring("v"))})),
              (Vector3{1, 2, 3}));
    // Scripts receive a matrix variable as a quaternion, so the expected value is derived from the
    // same matrix with from_matrix.
    const GQuat turn =
        script::value_cast<GQuat>(script.call("get", {value, script::make_idstring_value(idstring("m"))}));
    GQuat expected;
    expected.from_matrix(m.stored);
    // A turn about z has no x or y part, so z and w are enough to compare.
    EXPECT_NEAR(turn.z, expected.z, 1e-6f);
    EXPECT_NEAR(turn.w, expected.w, 1e-6f);
}

TEST_F(CustomParameterSourceTest, RegisteringKeepsPlacesAndTheLastKindPerName) {
    CustomShaderParameterSource source;
    StoredFloat first(1.0f), second(2.0f);
    StoredVector vector;
    const idstring x("x");
    source.add_float_variable(x, &first);
    source.add_float_variable(x, &second);
    // Registering the same name and kind again replaces the earlier variable.
    EXPECT_EQ(source.get_float(x), 2.0f);
    source.add_vector3_variable(x, &vector);
    EXPECT_EQ(source.variable_kind(x), CustomSP::vector3_kind);
    // Each kind keeps its own entry for the name: variable_kind reports the vector registered
    // last, yet the float getter still finds the second float.
    EXPECT_EQ(source.get_float(x), 2.0f);
    EXPECT_EQ(source.get_vector3(x), (Vector3{1, 2, 3}));
}

TEST_F(CustomParameterSourceTest, CopiesShareVariablesButHaveClockAndTimeOfTheirOwn) {
    CustomShaderParameterSource source;
    source.set_name(idstring("glow"));
    StoredFloat x(3.0f);
    source.add_float_variable(idstring("x"), &x);
    source.set_time(2.0f);
    source.pause();

    CustomShaderParameterSource copy(source);
    EXPECT_EQ(copy.name(), idstring("glow"));
    EXPECT_EQ(copy.time(), 2.0f);
    copy.set_time(7.0f);
    // Guards against a copy whose "time" variable still reads the clock of the source it was
    // copied from.
    EXPECT_EQ(copy.get_float(idstring("time")), 7.0f);
    EXPECT_EQ(source.get_float(idstring("time")), 2.0f);
    x.stored = 6.0f;
    EXPECT_EQ(copy.get_float(idstring("x")), 6.0f);

    // A deep copy through the clone manager keeps "time" on the clone's own clock.
    CloneManager manager;
    // The manager keeps ownership of what results() lists, so the clone must not be deleted here
    // and is valid only while the manager lives.
    auto* clone = dynamic_cast<CustomShaderParameterSource*>(manager.results(manager.clone({&source}))->front().object);
    ASSERT_NE(clone, nullptr);
    clone->set_time(11.0f);
    EXPECT_EQ(clone->get_float(idstring("time")), 11.0f);
    EXPECT_EQ(clone->get_float(idstring("x")), 6.0f);
}

// Copies and assignments with the deep flag own the variable copies they make, and a source copied without it
// keeps the copies it shares alive.
TEST_F(CustomParameterSourceTest, CopiesOwnTheVariableCopiesTheyMake) {
    const idstring x("x");
    Holder held(3.0f);
    LinkedFloat variable(held, true);
    {
        CustomShaderParameterSource source;
        source.add_float_variable(x, &variable);
        auto copy = std::make_unique<CustomShaderParameterSource>(source);
        EXPECT_EQ(LinkedFloat::living_copies, 1);
        CustomShaderParameterSource target;
        target = source;
        target = *copy;
        // One copy belongs to copy and one to target: the second assignment released the variable
        // copy that the first had made, otherwise the count would be 3.
        EXPECT_EQ(LinkedFloat::living_copies, 2);
        EXPECT_EQ(target.get_float(x), 3.0f);

        CustomShaderParameterSource sharing;
        // Passing false shares the variable copy that copy holds instead of making a third.
        sharing.copy_from(*copy, false);
        copy.reset();
        EXPECT_EQ(LinkedFloat::living_copies, 2);
        // Copies made without the clone manager still read the original holder, so the new value
        // shows through.
        held.value = 4.0f;
        EXPECT_EQ(sharing.get_float(x), 4.0f);
    }
    EXPECT_EQ(LinkedFloat::living_copies, 0);
}

// A deep copy of a graph copies the variables that copy themselves (each patched once, by the clone manager) and
// shares the others untouched, for a custom source and for a material that deep-clones.
TEST_F(CustomParameterSourceTest, DeepCopiesOfAGraphCopyOrShareEachVariable) {
    const idstring copied_name("copied"), shared_name("shared");
    Holder copied_holder(1.0f), shared_holder(2.0f);
    LinkedFloat copied(copied_holder, true), shared(shared_holder, false);
    CustomShaderParameterSource plain;
    Material material;
    material.deep_clone = 1;
    for (CustomShaderParameterSource* source : {&plain, static_cast<CustomShaderParameterSource*>(&material)}) {
        SCOPED_TRACE(source->class_name());
        source->add_float_variable(copied_name, &copied);
        source->add_float_variable(shared_name, &shared);
        {
            // The inner scope destroys the manager and its copies before the original source is
            // checked again below.
            CloneManager manager;
            uint32_t id = 0;
            ASSERT_NO_THROW(id = manager.clone({source}));
            auto* copy = dynamic_cast<CustomShaderParameterSource*>(manager.results(id)->front().object);
            ASSERT_NE(copy, nullptr);
            ASSERT_NE(copy, source);
            const Clonable* copy_of_copied = nullptr;
            for (const CloneManager::Result& result : *manager.results(id)) {
                // Shared objects can be listed among the results too; owned picks out the ones the
                // manager really copied.
                if (auto* linked = dynamic_cast<LinkedFloat*>(result.object); linked != nullptr && result.owned) {
                    copy_of_copied = linked;
                    EXPECT_EQ(linked->patches, 1);
                    EXPECT_NE(linked->holder, &copied_holder);
                }
            }
            ASSERT_NE(copy_of_copied, nullptr);
            copied_holder.value = 5.0f;
            // The holder was copied while it held 1, so setting the original's holder to 5 does
            // not reach the copy.
            EXPECT_EQ(copy->get_float(copied_name), 1.0f);
            EXPECT_EQ(copy->get_float(shared_name), 2.0f);
        }
        // The shared variable still reads the original's holder, not a copy destroyed with the manager.
        EXPECT_EQ(shared.holder, &shared_holder);
        EXPECT_EQ(shared.patches, 0);
        EXPECT_EQ(source->get_float(shared_name), 2.0f);
        EXPECT_EQ(source->get_float(copied_name), 5.0f);
        // Both passes use the same holder, so it goes back to 1 for the material's pass to start
        // from the value it expects.
        copied_holder.value = 1.0f;
    }
    EXPECT_EQ(LinkedFloat::living_copies, 0);
}

}  // namespace
}  // namespace kst
