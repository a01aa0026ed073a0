#include "script/libraries/timer.h"

#include <gtest/gtest.h>

#include <cfloat>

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

}  // namespace
}  // namespace kst
