/*
 * Turns a timer's running time into local time by a linear formula that each control re-anchors
 * before it changes a term. The two default clocks are made lazily and shared by all callers.
 */
#include "scene/animation_clock.h"

#include "script/libraries/timer_manager.h"

namespace kst {

namespace {

AnimationClock* game_clock = nullptr;
AnimationClock* animation_clock = nullptr;

}  // namespace

AnimationClock::AnimationClock(const Timer* source) : timer(source) {}

float AnimationClock::local_time() const {
    if (paused != 0) return offset;
    // With start 10, speed 2 and offset 3, timer time 12 gives (12 - 10) x 2 + 3 = 7.
    return (timer->time() - start) * speed + offset;
}

bool AnimationClock::is_finished() const {
    const float local = local_time();
    if (has_end != 0 && speed >= 0.0f && local >= end) return true;
    return speed <= 0.0f && local <= end;
}

float AnimationClock::time() const { return is_finished() ? end : local_time(); }

void AnimationClock::rebase() {
    // The offset comes first, since time() still reads the old start.
    offset = time();
    start = timer->time();
}

void AnimationClock::pause() {
    rebase();
    paused = 1;
    has_end = 0;
}

void AnimationClock::resume() {
    // While paused this moves start to now, so the paused span is not counted.
    rebase();
    paused = 0;
    has_end = 0;
}

void AnimationClock::reset() {
    rebase();
    offset = 0.0f;
    has_end = 0;
}

void AnimationClock::set_speed(float value) {
    // The elapsed part must be folded in at the old speed.
    rebase();
    speed = value;
}

void AnimationClock::set_time(float value) {
    rebase();
    offset = value;
    has_end = 0;
}

void AnimationClock::stop() {
    pause();
    reset();
}

void create_default_animation_clocks() {
    if (game_clock != nullptr) return;
    TimerManager* timers = TimerManager::instance();
    game_clock = new AnimationClock(&timers->game());
    animation_clock = new AnimationClock(&timers->game_animation());
}

AnimationClock* AnimationClock::default_game_clock() {
    create_default_animation_clocks();
    return game_clock;
}

AnimationClock* AnimationClock::default_animation_clock() {
    create_default_animation_clocks();
    return animation_clock;
}

}  // namespace kst
