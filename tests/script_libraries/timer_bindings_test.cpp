/*
 * Calls the timer manager and its timers through their script bindings and checks the results
 * against the C++ objects. The fixture feeds the manager a counter that stands still, so time
 * moves when a test calls advance() on the main timer, which passes the step on to its children.
 * Scripts reach timers either through manager members such as "game" or by the names given to
 * make_timer. Making a timer under a name already in use replaces the old one, and values bound to
 * the old one then fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bound_call.h"
#include "script/libraries/timer.h"
#include "script/libraries/timer_manager.h"

namespace kst {
namespace {

using script::ScriptValue;
using script::bound_call::call;
using script::bound_call::error_of;
using script::bound_call::member;
using script::bound_call::num;
using script::bound_call::str;

// A constant counter keeps the results exact, since no real time can slip in between two calls.
int64_t read_zero() { return 0; }

class TimerBindingsTest : public ::testing::Test {
protected:
    // Each test gets a fresh fixture and so a fresh manager, which keeps named timers and ramps
    // from leaking between tests.
    TimerManager manager{CounterSource{&read_zero, 1000}};
};

TEST_F(TimerBindingsTest, TypeKeysNamesAndInterfaces) {
    ChildTimer& game = manager.game();
    // A ChildTimer answers to its base type's key as well as its own, but type_key() reports the
    // derived one. The plain timers "main" and "wall" do not answer to the child key.
    EXPECT_TRUE(game.is_type(Timer::script_type_key));
    EXPECT_TRUE(game.is_type(ChildTimer::script_type_key));
    EXPECT_FALSE(manager.wall().is_type(ChildTimer::script_type_key));
    EXPECT_EQ(game.type_key(), 0xD2533B05u);
    EXPECT_EQ(manager.main().type_key(), 0xEFB47773u);
    EXPECT_EQ(manager.type_key(), 0x733DEFF4u);
    EXPECT_EQ(game.class_name(), "<ChildTimer>");
    EXPECT_EQ(manager.main().class_name(), "<Timer>");
    EXPECT_EQ(manager.class_name(), "<TimerManager>");
    EXPECT_NE(game.get_interface(Timer::script_type_key), nullptr);
    EXPECT_EQ(manager.main().get_interface(ChildTimer::script_type_key), nullptr);
}

TEST_F(TimerBindingsTest, MemberTablesInOrderWithTheirSignatures) {
    // The object is held through the common helper base so that timers and the manager fit into
    // one list.
    struct Case {
        script::LibraryHelper* object;
        const char* name;
        const char* type_name;
    };
    const Case cases[] = {
        {&manager.main(), "time", "<Timer>.<member():number>"},
        {&manager.main(), "reset", "<Timer>.<member()>"},
        {&manager.game(), "delta_time", "<ChildTimer>.<member():number>"},
        {&manager.game(), "is_paused", "<ChildTimer>.<member():object>"},
        {&manager.game(), "set_multiplier", "<ChildTimer>.<member(number)>"},
        {&manager, "game", "<TimerManager>.<member():ChildTimer>"},
        {&manager, "wall", "<TimerManager>.<member():Timer>"},
        {&manager, "ramp_multiplier", "<TimerManager>.<member(ChildTimer, number, number, Timer)>"},
        {&manager, "timer", "<TimerManager>.<member(object):ChildTimer>"},
        {&manager, "make_timer", "<TimerManager>.<member(object, Timer):ChildTimer>"},
    };
    // The type name of a bound member spells out its signature: argument types in parentheses,
    // then the result after a colon when there is one.
    for (const Case& c : cases) EXPECT_EQ(member(*c.object, c.name).type_name(), c.type_name);
    // The sizes are fixed here, so adding or removing a binding means updating these counts.
    EXPECT_EQ(manager.game().member_table()->size(), 10u);
    EXPECT_EQ(manager.member_table()->size(), 9u);
    EXPECT_EQ(manager.main().member_table()->size(), 3u);
}

TEST_F(TimerBindingsTest, ScriptsPauseScaleAndReadChildTimers) {
    ScriptValue game = call(manager, "game");
    game.get_member(script::idstring("set_multiplier"), true).call({num(2.0f)});
    game.get_member(script::idstring("set_max_step"), true).call({num(0.75f)});
    // The step is scaled first and capped afterwards: 0.5 times 2 is 1.0, which max_step cuts to
    // 0.75. Capping first would let the full 1.0 through.
    manager.main().advance(0.5f);
    EXPECT_EQ(call(manager.game(), "time").to_number(), 0.75f);
    EXPECT_EQ(call(manager.game(), "delta_time").to_number(), 0.75f);
    EXPECT_EQ(call(manager.game(), "multiplier").to_number(), 2.0f);
    EXPECT_EQ(call(manager.game(), "max_step").to_number(), 0.75f);
    call(manager.game(), "pause");
    EXPECT_TRUE(call(manager.game(), "is_paused").to_bool());
    call(manager.game(), "play");
    EXPECT_FALSE(manager.game().is_paused());
    // Resetting the main timer also resets the timers below it, so the game timer drops from 0.75
    // to 0.
    call(manager, "main").get_member(script::idstring("reset"), true).call({});
    EXPECT_EQ(manager.game().time(), 0.0f);
}

TEST_F(TimerBindingsTest, ResetZeroesAnUnsyncedChild) {
    manager.main().advance(4.0f);
    // Created without syncing while the parent stands at 4. Reset must bring it to 0 even though
    // the parent has moved on to 5.
    ChildTimer unsynced(&manager.main(), false);
    manager.main().advance(1.0f);
    call(unsynced, "reset");
    EXPECT_EQ(unsynced.time(), 0.0f);
}

TEST_F(TimerBindingsTest, NamedTimersAndRampsFromScripts) {
    // Lookup by name does not find the manager's own "wall" timer and gives void, not an error.
    EXPECT_TRUE(call(manager, "timer", {str("wall")}).is_void());
    const ScriptValue made = call(manager, "make_timer", {str("fade"), call(manager, "main")});
    EXPECT_EQ(made.type_name(), "<ChildTimer>");
    // Comparing the interface addresses shows that the script lookup and the C++ lookup reach the
    // same timer, not a copy.
    EXPECT_EQ(call(manager, "timer", {str("fade")}).get_interface(ChildTimer::script_type_key),
              manager.timer(script::idstring("fade"))->get_interface(ChildTimer::script_type_key));

    // A child timer serves as the time base.
    call(manager, "ramp_multiplier", {made, num(0.0f), num(1.0f), call(manager, "game")});
    ASSERT_EQ(manager.ramps().size(), 1u);
    EXPECT_EQ(manager.ramps().begin()->second.time_base, static_cast<Timer*>(&manager.game()));

    // Bound to the first "fade" timer. The next line replaces that timer under the same name, so
    // calling this member afterwards must raise an error instead of reading the new timer.
    const ScriptValue old_time = made.get_member(script::idstring("time"), true);
    call(manager, "make_timer", {str("fade"), call(manager, "wall")});
    EXPECT_EQ(error_of([&] { old_time.call({}); }), "Object already destroyed");
}

// From a script: n siblings made below a named timer, every other one then made afresh below "main" (each
// leaving the parent's list from within), and the parent made afresh (letting the rest go at once). Counted in
// entries of children lists visited or moved.
TEST_F(TimerBindingsTest, ScriptsLetSiblingTimersGoAtACostInProportionToTheirNumber) {
    const ScriptValue main = call(manager, "main");
    // Two sizes a factor of ten apart, with exact step counts, so a cost growing faster than the
    // number of siblings would show.
    for (const size_t n : {size_t(10000), size_t(100000)}) {
        std::vector<ScriptValue> names;
        names.reserve(n);
        for (size_t i = 0; i < n; ++i) names.push_back(str("sibling_" + std::to_string(i)));
        ScriptValue parent = call(manager, "make_timer", {str("parent"), main});
        // In the second round this also moves siblings that the first round left below "main", so
        // the counts at the end start from a clean state.
        for (const ScriptValue& name : names) call(manager, "make_timer", {name, parent});

        // The step counter runs on across timers and rounds, so the cost is taken as a difference.
        uint64_t before = Timer::child_list_steps();
        // Half of the siblings take two steps each. For n = 10000 that is 5000 times 2, or 10000
        // steps.
        for (size_t i = 0; i < n; i += 2) call(manager, "make_timer", {names[i], main});
        // Each leaves the parent and joins "main".
        EXPECT_EQ(Timer::child_list_steps() - before, n) << n;

        before = Timer::child_list_steps();
        parent = call(manager, "make_timer", {str("parent"), main});
        // The other half, then the parent leaving "main" and joining it again.
        EXPECT_EQ(Timer::child_list_steps() - before, n / 2 + 2) << n;
        EXPECT_EQ(manager.timer(script::idstring("parent"))->child_count(), 0u);
        // The siblings remade below "main", plus the new parent and the game timer. For n = 10000
        // that makes 5002.
        EXPECT_EQ(manager.main().child_count(), n / 2 + 2) << n;
    }
}

TEST_F(TimerBindingsTest, ObjectArgumentsOfTheWrongTypeAreRefused) {
    EXPECT_EQ(error_of([&] {
                  // The first and last arguments are both wrong, yet the error names Timer, the
                  // type of the last one, so that argument is converted before the first.
                  call(manager, "ramp_multiplier", {num(1.0f), num(0.0f), num(1.0f), num(0.0f)});
              }),
              "Value is not of type <Timer> it is of type <number>");
    EXPECT_EQ(
        error_of([&] {
            call(manager, "ramp_multiplier", {call(manager, "main"), num(0.0f), num(1.0f), call(manager, "main")});
        }),
        "Value is not of type <ChildTimer> it is of type <Timer>");
    // The arguments are checked before a ramp is stored, so the refused calls leave nothing
    // behind.
    EXPECT_TRUE(manager.ramps().empty());
    EXPECT_EQ(error_of([&] { call(manager, "make_timer", {str("x")}); }),
              "To few arguments to: <TimerManager>.<member(object, Timer):ChildTimer>");
}

// A cast accepts the exact type or a derived one and turns void into a null pointer. Any other
// value raises an error naming the wanted and the actual type, so callers must still handle null.
TEST_F(TimerBindingsTest, ValueCastsFindTheTimerOrNameTheType) {
    const ScriptValue main = manager.main().to_script_value();
    const ScriptValue game = manager.game().to_script_value();
    EXPECT_EQ(script::value_cast<Timer*>(main), &manager.main());
    EXPECT_EQ(script::value_cast<Timer*>(game), static_cast<Timer*>(&manager.game()));
    EXPECT_EQ(script::value_cast<ChildTimer*>(game), &manager.game());
    EXPECT_EQ(script::value_cast<Timer*>(ScriptValue()), nullptr);
    EXPECT_EQ(script::value_cast<ChildTimer*>(ScriptValue()), nullptr);

    struct Case {
        ScriptValue value;
        // Selects the cast to try: ChildTimer when true, Timer when false.
        bool child;
        const char* error;
    };
    const Case refused[] = {
        {num(1.0f), false, "Value is not of type <Timer> it is of type <number>"},
        {manager.to_script_value(), false, "Value is not of type <Timer> it is of type <TimerManager>"},
        {str("game"), true, "Value is not of type <ChildTimer> it is of type <string>"},
        {main, true, "Value is not of type <ChildTimer> it is of type <Timer>"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(error_of([&] {
                      if (c.child) {
                          script::value_cast<ChildTimer*>(c.value);
                      } else {
                          script::value_cast<Timer*>(c.value);
                      }
                  }),
                  c.error);
    }
}

}  // namespace
}  // namespace kst
