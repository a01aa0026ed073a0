#include "script/libraries/timer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "script/libraries/timer_manager.h"

namespace kst {
namespace {

struct StepCase {
    float parent_step;
    float multiplier;
    float max_step;
    bool paused;
    float expected_step;
};

TEST(TimerTest, ChildStepsScaleLimitAndPause) {
    const StepCase cases[] = {
        {0.5f, 1.0f, 0.1f, false, 0.1f},    {0.5f, 2.0f, FLT_MAX, false, 1.0f}, {0.5f, 1.0f, FLT_MAX, true, 0.0f},
        {0.5f, 0.0f, FLT_MAX, false, 0.0f}, {0.5f, -1.0f, 0.1f, false, -0.5f},
    };
    for (const StepCase& c : cases) {
        Timer root;
        ChildTimer child(&root, true);
        ChildTimer grandchild(&child, true);
        child.set_multiplier(c.multiplier);
        child.set_max_step(c.max_step);
        if (c.paused) child.pause();
        root.advance(c.parent_step);
        EXPECT_EQ(child.delta_time(), c.expected_step) << c.multiplier << " " << c.paused;
        EXPECT_EQ(child.time(), c.expected_step);
        EXPECT_EQ(grandchild.delta_time(), c.expected_step);
        EXPECT_EQ(root.time(), c.parent_step);
    }
}

TEST(TimerTest, SetTimeReachesOnlySyncedTimersAndResetZeroesWhateverTheSync) {
    Timer root;
    ChildTimer synced(&root, true);
    ChildTimer unsynced(&root, false);
    ChildTimer below_unsynced(&unsynced, true);
    root.advance(2.0f);
    root.set_time(10.0f);
    EXPECT_EQ(synced.time(), 10.0f);
    EXPECT_EQ(unsynced.time(), 2.0f);
    EXPECT_EQ(below_unsynced.time(), 2.0f);
    EXPECT_EQ(synced.delta_time(), 2.0f);

    unsynced.reset();
    EXPECT_EQ(unsynced.time(), 0.0f);
    EXPECT_EQ(below_unsynced.time(), 0.0f);
    EXPECT_EQ(unsynced.delta_time(), 2.0f);
}

TEST(TimerTest, AttachingTakesTheParentsTimeAndStepAndMovesToTheEnd) {
    Timer root;
    root.advance(12.5f);
    root.advance(0.25f);
    ChildTimer first(&root, true);
    ChildTimer second(&root, false);
    EXPECT_EQ(first.time(), 12.75f);
    EXPECT_EQ(first.delta_time(), 0.25f);
    EXPECT_EQ(second.time(), 0.0f);
    EXPECT_EQ(second.delta_time(), 0.25f);
    first.set_parent(&root);
    ASSERT_EQ(root.children().size(), 2u);
    EXPECT_EQ(root.children()[0], static_cast<ChildTimerBase*>(&second));
    EXPECT_EQ(root.children()[1], static_cast<ChildTimerBase*>(&first));
    root.remove_child(&first);
    root.remove_child(&first);
    EXPECT_EQ(root.children().size(), 1u);
}

TEST(TimerTest, ATimerNeverBecomesItsOwnAncestor) {
    Timer root;
    ChildTimer a(&root, true);
    ChildTimer b(&a, true);
    b.set_time(5.0f);
    a.set_parent(&b);
    EXPECT_EQ(a.parent(), nullptr);
    a.set_parent(&a);
    EXPECT_EQ(a.parent(), nullptr);
    EXPECT_EQ(b.parent(), &a);
    a.advance(1.0f);
    EXPECT_EQ(b.time(), 6.0f);
}

TEST(TimerTest, ANullParentOnlyDetaches) {
    Timer root;
    root.advance(3.0f);
    ChildTimer child(&root, true);
    child.set_parent(nullptr);
    EXPECT_EQ(child.time(), 3.0f);
    EXPECT_EQ(child.delta_time(), 3.0f);
    EXPECT_TRUE(root.children().empty());
    ChildTimer orphan(nullptr, true);
    EXPECT_EQ(orphan.time(), 0.0f);
}

TEST(TimerTest, DestroyedTimersLeaveNoPointersBehind) {
    Timer root;
    auto middle = std::make_unique<ChildTimer>(&root, true);
    ChildTimer leaf(middle.get(), true);
    middle.reset();
    EXPECT_TRUE(root.children().empty());
    EXPECT_EQ(leaf.parent(), nullptr);
    root.advance(1.0f);
    EXPECT_EQ(leaf.time(), 0.0f);
}

// A timer's parent is the timer whose list holds it, whichever call put it there or took it out: a parent
// destroyed later is never read through a child it let go.
// A timer of the host's whose own step runs the host's code after taking the step.
class HostTimer : public ChildTimer {
public:
    HostTimer(Timer* parent, std::function<void()> step) : ChildTimer(parent, true), step_(std::move(step)) {}

protected:
    Timer* take_step(float& dt) override { return run(ChildTimer::take_step(dt)); }
    Timer* take_time(float& t) override { return run(ChildTimer::take_time(t)); }

private:
    Timer* run(Timer* below) {
        if (std::function<void()> once = std::exchange(step_, nullptr)) once();
        return below;
    }
    std::function<void()> step_;
};

// The host's code, run while a timer takes its step or time, deletes a timer still to be reached, or the timer
// itself with a child: the walk passes over what is gone and reaches everything else.
TEST(TimerTest, TimersDeletedByTheHostDuringAWalkAreNotReached) {
    for (const bool itself : {false, true}) {
        for (const bool stepped : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << (itself ? "itself" : "a later sibling") << (stepped ? ", step" : ", time"));
            Timer root;
            ChildTimer* later = nullptr;
            HostTimer* host = nullptr;
            host = new HostTimer(&root, [&] {
                if (itself) {
                    delete host;
                } else {
                    delete later;
                }
            });
            ChildTimer below_host(host, true);
            later = new ChildTimer(&root, true);
            ChildTimer kept(&root, true);
            if (stepped) {
                root.advance(0.5f);
            } else {
                root.set_time(0.5f);
            }
            EXPECT_EQ(kept.time(), 0.5f);
            EXPECT_EQ(below_host.time(), itself ? 0.0f : 0.5f);
            EXPECT_EQ(root.child_count(), 2u);
            if (itself) {
                delete later;
            } else {
                delete host;
            }
        }
    }
}

// The host's code, run while a timer takes its step, moves a later sibling under that timer: the moved timer
// takes the parent's step once, whether it follows the time of the timer it joins or keeps its own.
TEST(TimerTest, ATimerMovedUnderASiblingAheadTakesTheStepOnce) {
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "unsynced");
        Timer root;
        ChildTimer* moved = nullptr;
        HostTimer* host = nullptr;
        host = new HostTimer(&root, [&] { moved->set_parent(host); });
        moved = new ChildTimer(&root, sync);
        root.advance(0.5f);
        EXPECT_EQ(moved->time(), 0.5f);
        EXPECT_EQ(moved->parent(), host);
        delete moved;
        delete host;
    }
}

// The host's code, run while a timer takes its step, moves a timer (synced or not) that has a synced and an
// unsynced timer below it: to a sibling still ahead or one already stepped, under its own root again, or under
// another root.
// Every timer takes the root's step once, or not at all when its subtree left the walk before its turn; a synced
// timer ends as far on as its new parent.
TEST(TimerTest, TimersMovedDuringAWalkWithTimersBelowTakeTheStepOnce) {
    struct Case {
        const char* name;
        bool moved_first;  // the moved timer comes before the host's timer, so it has stepped already
        const char* under;
        bool synced;
        float moved_time;
        float synced_below;
        float unsynced_below;
    };
    const Case cases[] = {
        {"stepped, to a sibling ahead", true, "after", true, 0.5f, 0.5f, 0.5f},
        {"stepped, to a sibling stepped", true, "before", true, 0.5f, 0.5f, 0.5f},
        {"stepped, to its own root", true, "root", true, 0.5f, 0.5f, 0.5f},
        {"ahead, to a sibling stepped", false, "before", true, 0.5f, 0.5f, 0.5f},
        {"ahead, to a sibling ahead", false, "after", true, 0.5f, 0.5f, 0.5f},
        {"ahead, to its own root", false, "root", true, 0.5f, 0.5f, 0.5f},
        {"ahead, to another root", false, "other root", true, 3.0f, 3.0f, 0.0f},
        {"unsynced, stepped, to a sibling ahead", true, "after", false, 0.5f, 0.5f, 0.5f},
        {"unsynced, ahead, to a sibling stepped", false, "before", false, 0.5f, 0.5f, 0.5f},
        {"unsynced, ahead, to its own root", false, "root", false, 0.5f, 0.5f, 0.5f},
        {"unsynced, ahead, to another root", false, "other root", false, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timer root;
        Timer other_root;
        other_root.advance(3.0f);
        ChildTimer before(&root, true);
        std::unique_ptr<ChildTimer> moved;
        if (c.moved_first) moved = std::make_unique<ChildTimer>(&root, c.synced);
        std::map<std::string, Timer*> parents{{"before", &before}, {"root", &root}, {"other root", &other_root}};
        HostTimer host(&root, [&] { moved->set_parent(parents.at(c.under)); });
        ChildTimer after(&root, true);
        parents["after"] = &after;
        if (!c.moved_first) moved = std::make_unique<ChildTimer>(&root, c.synced);
        ChildTimer synced_below(moved.get(), true);
        ChildTimer unsynced_below(moved.get(), false);
        ChildTimer below_unsynced(&unsynced_below, false);

        root.advance(0.5f);
        EXPECT_EQ(moved->parent(), parents.at(c.under));
        EXPECT_EQ(moved->time(), c.moved_time);
        EXPECT_EQ(synced_below.time(), c.synced_below);
        EXPECT_EQ(unsynced_below.time(), c.unsynced_below);
        EXPECT_EQ(below_unsynced.time(), c.unsynced_below);
        EXPECT_EQ(after.time(), 0.5f);
        EXPECT_EQ(before.time(), 0.5f);
    }
}

// The host's code, run at a timer's step, advances the root once more: a walk inside the walk. Inside it, the
// host's code brings a synced timer back under its parent after that walk stepped it or passed it by, or sets the
// parent's time. Every timer below the parent ends as far on as the parent: the outer walk's step taken once.
TEST(TimerTest, TimersThatCatchUpInsideAStepWithinAStepTakeTheOuterStepOnce) {
    struct Case {
        const char* name;
        bool moved_away_first;  // to another root, before the inner walk reaches it
        bool parents_time_set;  // rather than the timer brought back
    };
    const Case cases[] = {
        {"brought back after the inner walk stepped it", false, false},
        {"brought back after the inner walk passed it by", true, false},
        {"the parent's time set", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timer root;
        Timer away;
        ChildTimer parent(&root, true);
        HostTimer inner_step(&parent, [&] { root.advance(0.5f); });
        ChildTimer* caught_up = nullptr;
        HostTimer before(&parent, [&] {
            if (c.moved_away_first) caught_up->set_parent(&away);
        });
        ChildTimer timer(&parent, true);
        caught_up = &timer;
        HostTimer after(&parent, [&] {
            if (c.parents_time_set) {
                parent.set_time(parent.time());
            } else {
                timer.set_parent(&parent);
            }
        });

        root.advance(0.5f);
        EXPECT_EQ(parent.time(), 1.0f);
        EXPECT_EQ(timer.parent(), &parent);
        const std::pair<const char*, const Timer*> below[] = {
            {"inner_step", &inner_step}, {"before", &before}, {"timer", &timer}, {"after", &after}};
        for (const auto& [name, child] : below) EXPECT_EQ(child->time(), 1.0f) << name;
    }
}

// The host's code, run at a timer's step, destroys the parent of the timers still to take that step and makes
// another timer in the same place in memory, under another root, then moves a timer the walk is still to reach
// under the new one. That timer is no child of the destroyed parent: it takes no step of that parent.
TEST(TimerTest, ATimerMovedUnderANewTimerAtItsFormerParentsAddressTakesNoStepOfTheFormer) {
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "synced" : "unsynced");
        Timer root;
        Timer other_root;
        other_root.advance(3.0f);
        alignas(ChildTimer) unsigned char place[sizeof(ChildTimer)];
        ChildTimer* parent = new (place) ChildTimer(&root, true);
        ChildTimer* moved = nullptr;
        HostTimer host(parent, [&] {
            parent->~ChildTimer();
            parent = new (place) ChildTimer(&other_root, true);
            moved->set_parent(parent);
        });
        ChildTimer moved_timer(parent, sync);
        moved = &moved_timer;

        root.advance(0.5f);
        ASSERT_EQ(static_cast<void*>(parent), static_cast<void*>(place));
        EXPECT_EQ(moved_timer.parent(), parent);
        EXPECT_EQ(moved_timer.time(), sync ? 3.0f : 0.0f);
        EXPECT_EQ(host.time(), 0.5f);
        parent->~ChildTimer();
    }
}

TEST(TimerTest, AChildTakenOutOfItsParentsListHasNoParent) {
    const struct {
        const char* name;
        void (*take_out)(Timer& parent, ChildTimer& child, Timer& other);
        bool listed_in_other;
    } cases[] = {
        {"remove_child", [](Timer& parent, ChildTimer& child, Timer&) { parent.remove_child(&child); }, false},
        {"add_child to another timer", [](Timer&, ChildTimer& child, Timer& other) { other.add_child(&child); }, true},
    };
    for (const auto& c : cases) {
        Timer root;
        Timer other;
        auto parent = std::make_unique<ChildTimer>(&root, true);
        ChildTimer child(parent.get(), true);
        ChildTimer below(&child, true);
        c.take_out(*parent, child, other);
        EXPECT_EQ(child.parent(), c.listed_in_other ? &other : nullptr) << c.name;
        EXPECT_EQ(parent->child_count(), 0u) << c.name;
        parent.reset();
        EXPECT_EQ(child.parent(), c.listed_in_other ? &other : nullptr) << c.name;
        // Giving the child a timer below it walks up from the child's parents.
        ChildTimer newcomer(&root, true);
        ChildTimer newcomer_child(&newcomer, true);
        newcomer.set_parent(&child);
        EXPECT_EQ(newcomer.parent(), &child) << c.name;
        other.advance(1.0f);
        EXPECT_EQ(newcomer_child.time(), c.listed_in_other ? 1.0f : 0.0f) << c.name;
    }
}

// add_child refuses what set_parent refuses: a timer listed below itself would make every step endless.
TEST(TimerTest, AddChildNeverClosesALoop) {
    const struct {
        const char* name;
        int adding;  // index of the timer that adds
        int added;
    } cases[] = {
        {"a timer added to itself", 1, 1},
        {"a parent added to its child", 2, 1},
        {"a root's child added to a grandchild below it", 3, 1},
    };
    for (const auto& c : cases) {
        Timer root;
        ChildTimer a(&root, true);
        ChildTimer b(&a, true);
        ChildTimer d(&b, true);
        ChildTimer* const timers[] = {nullptr, &a, &b, &d};
        timers[c.adding]->add_child(timers[c.added]);
        // Refused as set_parent refuses: the added timer is left without a parent.
        ASSERT_EQ(timers[c.added]->parent(), nullptr) << c.name;
        ASSERT_EQ(root.child_count(), 0u) << c.name;
        a.advance(1.0f);
        EXPECT_EQ(d.time(), 1.0f) << c.name;
        root.add_child(&a);
        EXPECT_EQ(a.parent(), &root) << c.name;
        root.advance(1.0f);
        EXPECT_EQ(d.time(), 2.0f) << c.name;
    }
}

}  // namespace
}  // namespace kst
