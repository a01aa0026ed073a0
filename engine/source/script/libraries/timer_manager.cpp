/*
 * Steps the counter-driven timers once a frame and moves timer multipliers along ramps. In update,
 * room for both counter roots comes first, then one counter reading whose difference steps both,
 * and last the ramps, which read the step their time bases took. Ramps sit in a map keyed by the
 * timer they move, while a second map lists, for each timer that a ramp names, the ramps naming
 * it. The two maps must change together, since a destroyed timer's ramps are found through the
 * second.
 */
#include "script/libraries/timer_manager.h"

#include <iterator>

#include "platform/clock.h"

namespace kst {

namespace {

// The multiplier below which a ramp does not take "game", short of ending there.
constexpr double game_floor = 0.03;
// As a double this float lies slightly below 0.03, so a multiplier resting on the floor still
// enters the floor branch of update_ramps, which then gives it the same value again.
constexpr float game_floor_f = 0.03f;

}  // namespace

CounterSource CounterSource::monotonic() {
    return CounterSource{&read_performance_counter, performance_counter_frequency()};
}

// ---- clock

PerformanceClock::PerformanceClock(CounterSource source)
    : source_(source), last_count_(source.read()), frequency_(source.frequency) {}

void PerformanceClock::sample() { last_count_ = source_.read(); }

double PerformanceClock::seconds_between(int64_t a, int64_t b) const {
    // Without a frequency the counter roots step by 0 instead of dividing by zero. Ticks are
    // subtracted as integers: 5,016,000 less 5,000,000 at 1,000,000 per second gives 0.016.
    if (frequency_ == 0) return 0.0;
    return static_cast<double>(a - b) / static_cast<double>(frequency_);
}

// ---- manager

void TimerManager::register_members(script::IdIndex& table) {
    table.add_member("game", &TimerManager::game);
    table.add_member("pausable", &TimerManager::pausable);
    table.add_member("wall", &TimerManager::wall);
    table.add_member("wall_running", &TimerManager::wall_running);
    table.add_member("main", &TimerManager::main);
    table.add_member("game_animation", &TimerManager::game_animation);
    table.add_member("ramp_multiplier", &TimerManager::ramp_multiplier);
    table.add_member("timer", &TimerManager::timer);
    table.add_member("make_timer", &TimerManager::make_timer);
}

TimerManager::TimerManager(CounterSource source) : clock_(source) {
    pausable_.set_parent(&main_);
    game_.set_parent(&pausable_);
    game_animation_.set_parent(&wall_);
    // A frame of 0.5 seconds moves "wall" by 0.5 but this timer, at multiplier 1, by 0.1 at most.
    game_animation_.set_max_step(0.1f);
}

TimerManager::~TimerManager() {
    detach_from_table();
    // The timers are members declared before the maps, so they are destroyed after them; a timer
    // still watched would call timer_destroyed on maps already gone.
    for (const auto& [timer, ramped] : ramps_naming_) timer->unwatch(this);
}

void TimerManager::update() {
    // Room for both steps first: a frame that memory refuses is not counted, and no timer moves; the next one
    // takes the time since the last reading.
    ClockRoom room = room_for_clock();
    ++frame_counter_;
    step_clock(room);
    update_ramps();
}

void TimerManager::update_clock() {
    ClockRoom room = room_for_clock();
    step_clock(room);
}

TimerManager::ClockRoom TimerManager::room_for_clock() {
    return {wall_.room_for_step(), wall_running_.room_for_step()};
}

void TimerManager::step_clock(ClockRoom& room) {
    // Kept before sampling, which overwrites it.
    const int64_t before = clock_.last_count();
    clock_.sample();
    const float dt = static_cast<float>(clock_.seconds_since(before));
    wall_.advance(dt, room.wall);
    wall_running_.advance(dt, room.wall_running);
}

void TimerManager::update_ramps() {
    for (auto it = ramps_.begin(); it != ramps_.end();) {
        if (it->second.remaining <= 0.0f) {
            // The iterator moves on before its entry is erased. A ramp that ended in the last call
            // goes here, so the division below never meets a remaining time of 0.
            remove_ramp(it++);
        } else {
            ++it;
        }
    }
    for (auto& [timer, ramp] : ramps_) {
        const float dt = ramp.time_base->delta_time();
        float m = timer->multiplier();
        if (dt <= ramp.remaining) {
            // Covers the share dt / remaining of the distance left, which makes the ramp linear
            // without storing its start: from 1 to 0 over 1 second, steps of 0.25 give 0.75, then
            // 0.75 - 0.75 * 0.25 / 0.75 = 0.5.
            m += (ramp.target - m) * dt / ramp.remaining;
            ramp.remaining -= dt;
        } else {
            ramp.remaining = 0.0f;
            m = ramp.target;
        }
        // "game" is never ramped into a crawl: it stays at the floor, or jumps to a target below it.
        if (timer == &game_ && static_cast<double>(m) < game_floor) {
            // On the way to 0, a value of 0.02 becomes 0 and the ramp ends; on the way from 0 to
            // 1, 0.016 is lifted to the floor and the ramp goes on.
            if (ramp.target <= game_floor_f) {
                m = ramp.target;
                ramp.remaining = 0.0f;
            } else {
                m = game_floor_f;
            }
        }
        timer->set_multiplier(m);
    }
}

void TimerManager::ramp_multiplier(ChildTimer* timer, float target, float duration, Timer* time_base) {
    if (timer == nullptr || time_base == nullptr) return;
    // The earlier ramp must go first, because emplace leaves an existing entry as it is.
    if (const auto earlier = ramps_.find(timer); earlier != ramps_.end()) remove_ramp(earlier);
    ramps_.emplace(timer, MultiplierRamp{timer, target, duration, time_base});
    name_in_ramp(timer, timer);
    name_in_ramp(time_base, timer);
}

void TimerManager::remove_ramp(std::map<ChildTimer*, MultiplierRamp>::iterator ramp) {
    // Copied because both timers are still needed once the entry is erased.
    const MultiplierRamp removed = ramp->second;
    ramps_.erase(ramp);
    unname_in_ramp(removed.timer, removed.timer);
    unname_in_ramp(removed.time_base, removed.timer);
}

void TimerManager::name_in_ramp(Timer* timer, ChildTimer* ramped) {
    std::set<ChildTimer*>& naming = ramps_naming_[timer];
    // An empty set means a new entry, so there is one watch for each timer, matched by the one
    // unwatch when its set empties.
    if (naming.empty()) timer->watch(this);
    naming.insert(ramped);
}

void TimerManager::unname_in_ramp(Timer* timer, ChildTimer* ramped) {
    const auto found = ramps_naming_.find(timer);
    // Reached when a timer was its own time base: the first of remove_ramp's two calls has already
    // erased the entry.
    if (found == ramps_naming_.end()) return;
    found->second.erase(ramped);
    if (!found->second.empty()) return;
    ramps_naming_.erase(found);
    timer->unwatch(this);
}

void TimerManager::timer_destroyed(const Timer& timer) {
    // Each removal takes its ramp out of the timer's entry, and the last one the entry itself.
    for (auto found = ramps_naming_.find(&timer); found != ramps_naming_.end(); found = ramps_naming_.find(&timer)) {
        remove_ramp(ramps_.find(*found->second.begin()));
    }
}

ChildTimer* TimerManager::timer(script::idstring name) {
    static const script::idstring game_name("game");
    static const script::idstring pausable_name("pausable");
    static const script::idstring game_animation_name("game_animation");
    if (name == game_name) return &game_;
    if (name == pausable_name) return &pausable_;
    if (name == game_animation_name) return &game_animation_;
    const auto found = named_timers_.find(name);
    return found == named_timers_.end() ? nullptr : found->second.get();
}

ChildTimer* TimerManager::make_timer(script::idstring name, Timer* parent) {
    // A new name gets an empty entry. Should making the timer throw, the entry stays null: timer()
    // then returns null and a later call tries again.
    std::unique_ptr<ChildTimer>& entry = named_timers_[name];
    if (entry) {
        entry->remake(parent);
    } else {
        entry = std::make_unique<ChildTimer>(parent, true);
    }
    return entry.get();
}

}  // namespace kst
