#include "script/libraries/timer_manager.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace kst {
namespace {

using script::idstring;

int64_t fake_ticks = 0;
int64_t read_fake_ticks() { return fake_ticks; }

// A manager on a counter of 1000 ticks per second that the test moves.
class TimerManagerTest : public ::testing::Test {
protected:
    TimerManagerTest() : manager((fake_ticks = 1000, CounterSource{&read_fake_ticks, 1000})) {}

    // Steps the time base and runs the ramps, collecting the timer's multiplier after each frame.
    std::vector<float> ramp_frames(ChildTimer& timer, Timer& base, float step, int frames) {
        std::vector<float> multipliers;
        for (int i = 0; i < frames; ++i) {
            base.advance(step);
            manager.update_ramps();
            multipliers.push_back(timer.multiplier());
        }
        return multipliers;
    }

    TimerManager manager;
};

TEST_F(TimerManagerTest, TheFixedTreeAfterConstruction) {
    EXPECT_EQ(manager.pausable().parent(), &manager.main());
    EXPECT_EQ(manager.game().parent(), &manager.pausable());
    EXPECT_EQ(manager.game_animation().parent(), &manager.wall());
    EXPECT_EQ(manager.game_animation().max_step(), 0.1f);
    EXPECT_TRUE(manager.wall_running().children().empty());
    EXPECT_EQ(manager.frame_counter(), 0u);
}

TEST_F(TimerManagerTest, UpdateStepsTheCounterRootsByTheWholeTimeSinceTheLastReading) {
    fake_ticks += 5000;
    manager.update();
    EXPECT_EQ(manager.wall().time(), 5.0f);
    EXPECT_EQ(manager.wall_running().delta_time(), 5.0f);
    EXPECT_EQ(manager.game_animation().delta_time(), 0.1f);
    EXPECT_EQ(manager.main().time(), 0.0f);
    EXPECT_EQ(manager.game().time(), 0.0f);
    EXPECT_EQ(manager.frame_counter(), 1u);
    fake_ticks += 250;
    manager.update();
    EXPECT_EQ(manager.wall().time(), 5.25f);
}

TEST_F(TimerManagerTest, ACounterWithoutFrequencyStandsStill) {
    TimerManager stopped(CounterSource{&read_fake_ticks, 0});
    fake_ticks += 5000;
    stopped.update();
    EXPECT_EQ(stopped.wall().time(), 0.0f);
}

TEST_F(TimerManagerTest, ResetOfMainZeroesTheSyncedTimersBelowAndKeepsTheirSteps) {
    manager.main().advance(2.0f);
    ChildTimer* named = manager.make_timer(idstring("cutscene"), &manager.game());
    manager.main().advance(0.5f);
    manager.main().reset();
    for (Timer* timer : {static_cast<Timer*>(&manager.main()), static_cast<Timer*>(&manager.pausable()),
                         static_cast<Timer*>(&manager.game()), static_cast<Timer*>(named)}) {
        EXPECT_EQ(timer->time(), 0.0f);
        EXPECT_EQ(timer->delta_time(), 0.5f);
    }
}

TEST_F(TimerManagerTest, ANamedTimerStartsAtItsParentsTimeAndIsMadeAfreshTheSecondTime) {
    manager.main().advance(12.5f);
    ChildTimer* timer = manager.make_timer(idstring("door"), &manager.main());
    EXPECT_EQ(timer->time(), 12.5f);
    EXPECT_EQ(timer->delta_time(), 12.5f);
    ChildTimer* below = manager.make_timer(idstring("door_light"), timer);
    timer->set_multiplier(3.0f);
    timer->pause();
    timer->set_max_step(1.0f);

    EXPECT_EQ(manager.make_timer(idstring("door"), &manager.wall()), timer);
    EXPECT_EQ(timer->parent(), &manager.wall());
    EXPECT_EQ(timer->multiplier(), 1.0f);
    EXPECT_FALSE(timer->is_paused());
    EXPECT_EQ(timer->max_step(), FLT_MAX);
    EXPECT_EQ(timer->time(), 0.0f);
    EXPECT_TRUE(timer->children().empty());
    EXPECT_EQ(below->parent(), nullptr);
    EXPECT_EQ(manager.timer(idstring("door")), timer);
}

TEST_F(TimerManagerTest, RemakingATimerUnderItselfLeavesItUnattached) {
    ChildTimer* timer = manager.make_timer(idstring("loop"), &manager.main());
    EXPECT_EQ(manager.make_timer(idstring("loop"), timer), timer);
    EXPECT_EQ(timer->parent(), nullptr);
    manager.main().advance(1.0f);
    EXPECT_EQ(timer->time(), 0.0f);
    EXPECT_EQ(manager.make_timer(idstring("unattached"), nullptr)->parent(), nullptr);
}

TEST_F(TimerManagerTest, LookupFindsTheFixedChildTimersFirstAndNeverTheRoots) {
    EXPECT_EQ(manager.timer(idstring("wall")), nullptr);
    EXPECT_EQ(manager.timer(idstring("main")), nullptr);
    EXPECT_EQ(manager.timer(idstring("pausable")), &manager.pausable());
    EXPECT_EQ(manager.timer(idstring("game_animation")), &manager.game_animation());
    ChildTimer* named_game = manager.make_timer(idstring("game"), &manager.main());
    EXPECT_NE(named_game, &manager.game());
    EXPECT_EQ(manager.timer(idstring("game")), &manager.game());
    ChildTimer* named_wall = manager.make_timer(idstring("wall"), &manager.main());
    EXPECT_EQ(manager.timer(idstring("wall")), named_wall);
}

TEST_F(TimerManagerTest, RampsMoveTheMultiplierAndEndAtTheTarget) {
    ChildTimer* other = manager.make_timer(idstring("other"), &manager.main());
    struct Case {
        ChildTimer* timer;
        float start;
        float target;
        float duration;
        float step;
        std::vector<float> expected;
    };
    const Case cases[] = {
        // "game" is not ramped below its floor: it ends at once.
        {&manager.game(), 0.1f, 0.0f, 1.0f, 0.25f, {0.075f, 0.05f, 0.0f, 0.0f}},
        {other, 0.1f, 0.0f, 1.0f, 0.25f, {0.075f, 0.05f, 0.025f, 0.0f}},
        {&manager.game(), 0.01f, 0.5f, 10.0f, 0.1f, {0.03f}},
        {other, 0.5f, 0.0f, 0.0f, 0.25f, {0.5f, 0.5f}},
        {other, 0.5f, 0.0f, 1.0f, 0.0f, {0.5f, 0.5f}},
    };
    Timer base;
    for (const Case& c : cases) {
        c.timer->set_multiplier(c.start);
        manager.ramp_multiplier(c.timer, c.target, c.duration, &base);
        const std::vector<float> got = ramp_frames(*c.timer, base, c.step, static_cast<int>(c.expected.size()));
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
        manager.ramp_multiplier(c.timer, 0.0f, 0.0f, &base);
    }
    // Ended ramps go at the start of the next update.
    base.advance(0.0f);
    manager.update_ramps();
    EXPECT_TRUE(manager.ramps().empty());
}

TEST_F(TimerManagerTest, ARampWithoutTimerOrTimeBaseIsIgnored) {
    manager.ramp_multiplier(nullptr, 1.0f, 1.0f, &manager.main());
    manager.ramp_multiplier(&manager.game(), 1.0f, 1.0f, nullptr);
    EXPECT_TRUE(manager.ramps().empty());
}

// Ramps name two timers that a host may destroy: the timer they move and the timer whose steps measure them.
// Whichever goes, the ramp goes with it, and the next update reads neither.
TEST_F(TimerManagerTest, ARampGoesWithTheTimerItMovesOrItsTimeBase) {
    enum class Destroyed {
        moved,
        time_base,
        moved_and_base_in_one,
        base_of_an_earlier_ramp,
        neither
    };
    const struct {
        const char* name;
        Destroyed destroyed;
        size_t ramps_left;
    } cases[] = {
        {"the timer it moves", Destroyed::moved, 1},
        {"its time base", Destroyed::time_base, 1},
        {"a timer that is its own time base", Destroyed::moved_and_base_in_one, 1},
        {"the time base of a ramp it replaced", Destroyed::base_of_an_earlier_ramp, 2},
        {"nothing", Destroyed::neither, 2},
    };
    for (const auto& c : cases) {
        TimerManager local(CounterSource{&read_fake_ticks, 1000});
        auto moved = std::make_unique<ChildTimer>(&local.main(), true);
        auto base = std::make_unique<Timer>();
        auto earlier_base = std::make_unique<Timer>();
        // Another ramp on the same time base stays whatever happens to the first.
        ChildTimer bystander(&local.main(), true);
        local.ramp_multiplier(&bystander, 0.0f, 1.0f, &local.main());
        if (c.destroyed == Destroyed::moved_and_base_in_one) {
            local.ramp_multiplier(moved.get(), 0.0f, 1.0f, moved.get());
        } else {
            local.ramp_multiplier(moved.get(), 0.0f, 1.0f, earlier_base.get());
            local.ramp_multiplier(moved.get(), 0.0f, 1.0f, base.get());
        }
        switch (c.destroyed) {
            case Destroyed::moved:
            case Destroyed::moved_and_base_in_one: moved.reset(); break;
            case Destroyed::time_base: base.reset(); break;
            case Destroyed::base_of_an_earlier_ramp: earlier_base.reset(); break;
            case Destroyed::neither: break;
        }
        if (base) base->advance(0.25f);
        local.main().advance(0.25f);
        local.update_ramps();
        EXPECT_EQ(local.ramps().size(), c.ramps_left) << c.name;
        EXPECT_FLOAT_EQ(bystander.multiplier(), 0.75f) << c.name;
        if (c.ramps_left == 2) EXPECT_FLOAT_EQ(moved->multiplier(), 0.75f) << c.name;
    }
}

TEST(TimerManagerLifetimeTest, TimersOutliveAManagerThatRampedThem) {
    fake_ticks = 1000;
    auto manager = std::make_unique<TimerManager>(CounterSource{&read_fake_ticks, 1000});
    Timer base;
    ChildTimer moved(&base, true);
    manager->ramp_multiplier(&moved, 0.0f, 1.0f, &base);
    manager.reset();
    // Destroying the timers tells no manager.
}

// A chain of named timers, each made below the one before. Making it walks no timer (a timer just made has no timer
// below it that a loop could pass through); stepping, resetting and destroying it need no native stack in
// proportion to its depth; a re-parenting that is checked for a loop walks up from the new parent only.
TEST(TimerChainTest, AHundredThousandNestedTimersAreMadeSteppedResetAndDestroyed) {
    constexpr size_t depth = 100000;
    fake_ticks = 1000;
    auto manager = std::make_unique<TimerManager>(CounterSource{&read_fake_ticks, 1000});
    const uint64_t visits_before = ChildTimerBase::loop_check_visits();
    std::vector<ChildTimer*> chain;
    Timer* parent = &manager->game();
    for (size_t i = 0; i < depth; ++i) {
        chain.push_back(manager->make_timer(idstring("chain_" + std::to_string(i)), parent));
        parent = chain.back();
    }
    EXPECT_EQ(ChildTimerBase::loop_check_visits(), visits_before);

    chain[depth / 2]->set_multiplier(2.0f);
    manager->main().advance(0.5f);
    EXPECT_EQ(chain.front()->time(), 0.5f);
    EXPECT_EQ(chain[depth / 2 - 1]->time(), 0.5f);
    EXPECT_EQ(chain.back()->time(), 1.0f);
    EXPECT_EQ(chain.back()->delta_time(), 1.0f);

    manager->game().reset();
    EXPECT_EQ(chain.back()->time(), 0.0f);
    EXPECT_EQ(chain.back()->delta_time(), 1.0f);

    // Made afresh below the deepest timer, the last but one lets its child go first: nothing to walk.
    EXPECT_EQ(manager->make_timer(idstring("chain_" + std::to_string(depth - 2)), chain.back()), chain[depth - 2]);
    EXPECT_EQ(ChildTimerBase::loop_check_visits(), visits_before);
    EXPECT_EQ(chain[depth - 2]->parent(), chain.back());

    // A timer with a chain below it, given a parent from that chain, is refused after a walk up from the parent.
    const uint64_t visits_before_refusal = ChildTimerBase::loop_check_visits();
    chain[10]->set_parent(chain[depth - 3]);
    EXPECT_EQ(chain[10]->parent(), nullptr);
    EXPECT_EQ(ChildTimerBase::loop_check_visits() - visits_before_refusal, uint64_t(depth - 3 - 10 + 1));

    manager.reset();
}

// What letting n sibling timers go costs, in entries of children lists visited or moved, for each way a child
// leaves its parent: the parent destroyed or made afresh, the siblings destroyed from the first or from the
// last, the manager destroyed with its named timers.
struct SiblingCosts {
    uint64_t parent_destroyed = 0;
    uint64_t parent_remade = 0;
    uint64_t first_to_last = 0;
    uint64_t last_to_first = 0;
    uint64_t manager_destroyed = 0;
};

SiblingCosts costs_of_letting_siblings_go(size_t n) {
    const auto steps_of = [](const auto& work) {
        const uint64_t before = Timer::child_list_steps();
        work();
        return Timer::child_list_steps() - before;
    };
    const auto children_of = [n](Timer& parent) {
        std::vector<std::unique_ptr<ChildTimer>> children;
        children.reserve(n);
        for (size_t i = 0; i < n; ++i) children.push_back(std::make_unique<ChildTimer>(&parent, true));
        return children;
    };
    SiblingCosts costs;
    auto parent = std::make_unique<Timer>();
    auto children = children_of(*parent);
    costs.parent_destroyed = steps_of([&] { parent.reset(); });
    EXPECT_EQ(children.back()->parent(), nullptr);
    {
        ChildTimer remade;
        for (auto& child : children) child->set_parent(&remade);
        costs.parent_remade = steps_of([&] { remade.remake(nullptr); });
        EXPECT_EQ(remade.child_count(), 0u);
        EXPECT_EQ(children.front()->parent(), nullptr);
    }
    {
        Timer kept;
        for (auto& child : children) child->set_parent(&kept);
        costs.first_to_last = steps_of([&] {
            for (auto& child : children) child.reset();
        });
        children = children_of(kept);
        costs.last_to_first = steps_of([&] {
            while (!children.empty()) children.pop_back();
        });
        EXPECT_EQ(kept.child_count(), 0u);
    }
    fake_ticks = 1000;
    auto manager = std::make_unique<TimerManager>(CounterSource{&read_fake_ticks, 1000});
    for (size_t i = 0; i < n; ++i) manager->make_timer(idstring("sibling_" + std::to_string(i)), &manager->main());
    costs.manager_destroyed = steps_of([&] { manager.reset(); });
    return costs;
}

TEST(TimerSiblingsTest, LettingSiblingsGoCostsInProportionToTheirNumber) {
    for (const size_t n : {size_t(10000), size_t(100000)}) {
        const SiblingCosts costs = costs_of_letting_siblings_go(n);
        const struct {
            const char* way;
            uint64_t steps;
        } ways[] = {
            {"the parent destroyed", costs.parent_destroyed},
            {"the parent made afresh", costs.parent_remade},
            {"the siblings destroyed from the first", costs.first_to_last},
            {"the siblings destroyed from the last", costs.last_to_first},
            {"the manager destroyed", costs.manager_destroyed},
        };
        for (const auto& way : ways) {
            EXPECT_GE(way.steps, n) << way.way << ", " << n << " siblings";
            // The manager's own timers leave their parents too.
            EXPECT_LE(way.steps, n + 8) << way.way << ", " << n << " siblings";
        }
    }
}

TEST(TimerManagerInstanceTest, TheProcessWideManagerIsMadeOnce) {
    TimerManager* first = TimerManager::instance();
    EXPECT_EQ(TimerManager::instance(), first);
    EXPECT_EQ(first->game().parent(), &first->pausable());
}

}  // namespace
}  // namespace kst
