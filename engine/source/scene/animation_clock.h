#pragma once

#include <cstdint>

namespace kst {

class Timer;

// The local time of an animation on a timer: offset, speed, pause and an optional end. A plain value that is
// copied whole. The timer is not owned and must outlive the clock.
class AnimationClock {
public:
    explicit AnimationClock(const Timer* source);

    const Timer* timer;
    // The timer time at which the clock was last rebased, and the local time then.
    float start = 0.0f;
    float offset = 0.0f;
    // Local seconds per timer second; may be 0 or negative.
    float speed = 1.0f;
    uint8_t paused = 0;
    // Whether `end` stops the clock when it plays forward.
    uint8_t has_end = 0;
    float end = 0.0f;

    // `offset` while paused, else (timer time - start) x speed + offset.
    float local_time() const;
    // Playing forward with an end, at or past the end; or standing still or playing backwards at or below the
    // end, whether an end is set or not.
    bool is_finished() const;
    // `end` once finished, else the local time.
    float time() const;
    bool is_stopped() const { return paused != 0 || is_finished(); }
    bool is_running() const { return paused == 0 && !is_finished(); }
    bool is_playing() const { return is_running(); }

    // Folds the time so far into the offset, so that changes to speed, pause or offset continue from where
    // the clock stands. Every control below rebases first.
    void rebase();
    void pause();
    void resume();
    void reset();
    void set_speed(float value);
    void set_time(float value);
    // Paused at time 0.
    void stop();

    // The two process-wide clocks, on the timers "game" and "game_animation"; both are made together on the
    // first call of either (which makes the timer manager as well) and never destroyed.
    static AnimationClock* default_game_clock();
    static AnimationClock* default_animation_clock();
};

// Makes the two default clocks unless they exist.
void create_default_animation_clocks();

}  // namespace kst
