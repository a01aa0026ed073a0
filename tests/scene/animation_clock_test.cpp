/*
 * Pins the arithmetic that turns a timer's reading into animation time. The expected values follow
 * offset + (timer time - start) * speed, held at the end once the clock has finished. A rebase
 * moves the time reached so far into offset and the timer's present reading into start, so that
 * speed or pause can change afterwards without a jump. The timer is moved by hand, which keeps the
 * results exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/animation_clock.h"
#include "script/libraries/timer.h"
#include "script/libraries/timer_manager.h"

namespace {

using namespace kst;

class AnimationClockTest : public ::testing::Test {
protected:
    Timer timer;
    AnimationClock clock{&timer};
};

TEST_F(AnimationClockTest, FollowsItsTimerWithOffsetAndSpeed) {
    timer.set_time(7.0f);
    EXPECT_EQ(clock.time(), 7.0f);
    // Rebasing puts 7 in both offset and start, so the doubled speed acts only on what follows: 7
    // + 1.5 * 2 = 10.
    clock.rebase();
    clock.speed = 2.0f;
    timer.advance(1.5f);
    EXPECT_EQ(clock.time(), 10.0f);
    EXPECT_TRUE(clock.is_running());
    EXPECT_TRUE(clock.is_playing());
}

TEST_F(AnimationClockTest, PausedStandsAtTheOffsetAndContinuesFromIt) {
    timer.set_time(3.0f);
    clock.rebase();
    clock.paused = 1;
    timer.advance(5.0f);
    EXPECT_EQ(clock.time(), 3.0f);
    EXPECT_TRUE(clock.is_stopped());
    // Start moves up to 8 while the offset stays 3. Without this the time spent paused would count
    // after the unpause and give 9 instead of 4.
    clock.rebase();
    clock.paused = 0;
    timer.advance(1.0f);
    EXPECT_EQ(clock.time(), 4.0f);
}

TEST_F(AnimationClockTest, FinishedRules) {
    struct Case {
        const char* name;
        uint8_t has_end;
        float speed, end, timer_time;
        bool finished;
        float time;
    };
    // Running backward, the end is a floor even when has_end is 0: speed -1 at 0.5 gives -0.5,
    // which is below end 0 and is held there. Speed 0 fits the same comparison, since 0 is below
    // 5.
    const Case cases[] = {
        {"no end, forward", 0, 1.0f, 0.0f, 100.0f, false, 100.0f},
        {"end 2, before", 1, 1.0f, 2.0f, 1.5f, false, 1.5f},
        {"end 2, at", 1, 1.0f, 2.0f, 2.0f, true, 2.0f},
        {"end 2, past", 1, 1.0f, 2.0f, 9.0f, true, 2.0f},
        {"backward to 0 without an end", 0, -1.0f, 0.0f, 0.5f, true, 0.0f},
        {"backward above the end", 1, -1.0f, -3.0f, 1.0f, false, -1.0f},
        {"backward below the end", 1, -1.0f, -3.0f, 4.0f, true, -3.0f},
        {"standing still with an end", 1, 0.0f, 5.0f, 1.0f, true, 5.0f},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        AnimationClock tested(&timer);
        tested.has_end = entry.has_end;
        tested.speed = entry.speed;
        tested.end = entry.end;
        timer.set_time(entry.timer_time);
        EXPECT_EQ(tested.is_finished(), entry.finished);
        EXPECT_EQ(tested.time(), entry.time);
    }
    // A NaN time compares false with the end, so it does not count as finished.
    AnimationClock nan_clock(&timer);
    nan_clock.offset = std::numeric_limits<float>::quiet_NaN();
    nan_clock.has_end = 1;
    EXPECT_FALSE(nan_clock.is_finished());
}

TEST_F(AnimationClockTest, RebasingAFinishedClockKeepsItsEnd) {
    clock.has_end = 1;
    clock.end = 2.0f;
    timer.set_time(5.0f);
    // The offset takes the held time, 2, and not the raw 5.
    clock.rebase();
    EXPECT_EQ(clock.offset, 2.0f);
    EXPECT_EQ(clock.start, 5.0f);
}

TEST_F(AnimationClockTest, ControlsRebaseFirst) {
    timer.set_time(4.0f);
    // The 4 reached so far is kept: 4 + 2 * 0.5 = 5, where a bare speed change would give 6 * 0.5
    // = 3.
    clock.set_speed(0.5f);
    timer.advance(2.0f);
    EXPECT_EQ(clock.time(), 5.0f);

    clock.has_end = 1;
    clock.end = 100.0f;
    // Pausing also drops the end that was just set.
    clock.pause();
    EXPECT_EQ(clock.paused, 1);
    EXPECT_EQ(clock.has_end, 0);
    timer.advance(10.0f);
    EXPECT_EQ(clock.time(), 5.0f);

    clock.resume();
    timer.advance(2.0f);
    EXPECT_EQ(clock.time(), 6.0f);

    clock.set_time(20.0f);
    EXPECT_EQ(clock.time(), 20.0f);
    clock.reset();
    EXPECT_EQ(clock.time(), 0.0f);

    timer.advance(4.0f);
    clock.stop();
    EXPECT_EQ(clock.paused, 1);
    EXPECT_EQ(clock.offset, 0.0f);
    timer.advance(4.0f);
    EXPECT_EQ(clock.time(), 0.0f);
}

TEST(DefaultAnimationClocks, RunOnTheGameTimers) {
    AnimationClock* game = AnimationClock::default_game_clock();
    AnimationClock* animation = AnimationClock::default_animation_clock();
    ASSERT_NE(game, nullptr);
    ASSERT_NE(game, animation);
    EXPECT_EQ(game->timer, &TimerManager::instance()->game());
    EXPECT_EQ(animation->timer, &TimerManager::instance()->game_animation());
    EXPECT_EQ(AnimationClock::default_game_clock(), game);
    EXPECT_EQ(game->speed, 1.0f);
    EXPECT_EQ(game->has_end, 0);
}

}  // namespace
