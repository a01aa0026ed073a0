#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "core/singleton.h"
#include "script/idstring.h"
#include "script/libraries/timer.h"
#include "script/member_binding.h"

namespace kst {

// Where the timers read the time: a monotonic counter and its ticks per second. Tests hand in their own.
struct CounterSource {
    int64_t (*read)() = nullptr;
    int64_t frequency = 0;

    // The platform's monotonic high-resolution counter.
    static CounterSource monotonic();
};

// The counter state behind the two roots that follow real time.
class PerformanceClock {
public:
    explicit PerformanceClock(CounterSource source);

    // Takes a new reading as the latest.
    void sample();
    // Seconds from count c to the latest reading; 0 when the counter has no frequency.
    double seconds_since(int64_t c) const { return seconds_between(last_count_, c); }
    double seconds_between(int64_t a, int64_t b) const;

    int64_t last_count() const noexcept { return last_count_; }

private:
    CounterSource source_;
    int64_t last_count_;
    int64_t frequency_;
};

// Moves a child timer's multiplier toward a target over a time measured by another timer's steps.
struct MultiplierRamp {
    ChildTimer* timer = nullptr;
    float target = 0.0f;
    float remaining = 0.0f;
    Timer* time_base = nullptr;
};

// Owns the engine's timer tree: the roots "wall_running" and "wall" that follow the counter, the root "main"
// that the host steps, the child timers "pausable" and "game" below "main" and "game_animation" below "wall",
// and the named timers that scripts make. The process-wide manager is made on first use and never destroyed;
// tests make their own with a counter of their own. A ramp goes when the timer it moves or its time base is
// destroyed.
class TimerManager : public AutoCreatedSingleton<TimerManager>,
                     public script::ScriptBound<TimerManager>,
                     private TimerWatcher {
public:
    static constexpr uint32_t script_type_key = 0x733DEFF4u;
    static constexpr const char* script_type_name = "<TimerManager>";
    static void register_members(script::IdIndex& table);

    explicit TimerManager(CounterSource source = CounterSource::monotonic());
    ~TimerManager() override;

    // Once per frame: counts the frame, steps the counter roots, then moves the ramps. When memory is out before
    // anything moved, TimersNotStepped is thrown and the frame is not counted.
    void update();
    // Steps "wall" and then "wall_running" by the time since the last reading, unlimited; both or neither, as
    // update.
    void update_clock();
    void update_ramps();

    Timer& wall_running() noexcept { return wall_running_; }
    Timer& wall() noexcept { return wall_; }
    Timer& main() noexcept { return main_; }
    ChildTimer& game() noexcept { return game_; }
    ChildTimer& pausable() noexcept { return pausable_; }
    ChildTimer& game_animation() noexcept { return game_animation_; }

    // Replaces any ramp of the timer. Without a timer or a time base there is nothing to ramp, and the call is
    // ignored. The manager watches both timers until the ramp goes.
    void ramp_multiplier(ChildTimer* timer, float target, float duration, Timer* time_base);
    // The fixed child timers by name, then the named timers; null when there is none. Never the roots.
    ChildTimer* timer(script::idstring name);
    // A new named timer under the parent, or the one of that name made afresh under it.
    ChildTimer* make_timer(script::idstring name, Timer* parent);

    uint32_t frame_counter() const noexcept { return frame_counter_; }
    const std::map<ChildTimer*, MultiplierRamp>& ramps() const noexcept { return ramps_; }

private:
    // The room of the steps of both counter roots.
    struct ClockRoom {
        Timer::StepRoom wall;
        Timer::StepRoom wall_running;
    };
    ClockRoom room_for_clock();
    void step_clock(ClockRoom& room);

    void timer_destroyed(const Timer& timer) override;
    void remove_ramp(std::map<ChildTimer*, MultiplierRamp>::iterator ramp);
    void name_in_ramp(Timer* timer, ChildTimer* ramped);
    void unname_in_ramp(Timer* timer, ChildTimer* ramped);

    PerformanceClock clock_;
    Timer wall_running_;
    Timer wall_;
    Timer main_;
    ChildTimer game_;
    ChildTimer pausable_;
    ChildTimer game_animation_;
    std::map<ChildTimer*, MultiplierRamp> ramps_;
    // Each timer that a ramp names, as the timer it moves or as its time base, with the timers of those ramps.
    std::map<Timer*, std::set<ChildTimer*>, std::less<>> ramps_naming_;
    std::map<script::idstring, std::unique_ptr<ChildTimer>> named_timers_;
    uint32_t frame_counter_ = 0;
};

}  // namespace kst
