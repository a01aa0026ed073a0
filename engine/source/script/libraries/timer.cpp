#include "script/libraries/timer.h"

#include <algorithm>
#include <utility>

namespace kst {

namespace {

uint64_t loop_check_visit_count = 0;
uint64_t child_list_step_count = 0;

// The walk of the step under way, while one runs; none while a time is handed down inside it.
VisitWalk<KeptReference<ChildTimerBase>>* step_under_way = nullptr;

// Names a walk as the step under way (or none) for as long as it lives.
class StepUnderWay {
public:
    explicit StepUnderWay(VisitWalk<KeptReference<ChildTimerBase>>* walk) noexcept : outer_(step_under_way) {
        step_under_way = walk;
    }
    StepUnderWay(const StepUnderWay&) = delete;
    StepUnderWay& operator=(const StepUnderWay&) = delete;
    ~StepUnderWay() { step_under_way = outer_; }

private:
    VisitWalk<KeptReference<ChildTimerBase>>* const outer_;
};

}  // namespace

const char* TimersNotStepped::what() const noexcept { return "Out of memory: no timer was stepped"; }

// ---- the driven part

uint64_t ChildTimerBase::loop_check_visits() noexcept { return loop_check_visit_count; }

ChildTimerBase::~ChildTimerBase() { move_to(nullptr); }

bool ChildTimerBase::is_at_or_above(const Timer* candidate) const {
    if (candidate == nullptr) return false;
    if (candidate->as_child() == this) return true;
    // Only a timer with timers below it can lie above another: a timer just made is attached without a walk.
    if (!has_children()) return false;
    for (const Timer* timer = candidate; timer != nullptr;) {
        ++loop_check_visit_count;
        const ChildTimerBase* driven = timer->as_child();
        if (driven == nullptr) return false;
        if (driven == this) return true;
        timer = driven->parent_;
    }
    return false;
}

void ChildTimerBase::set_parent(Timer* parent) { move_to(parent); }

void ChildTimerBase::move_to(Timer* parent) {
    if (is_at_or_above(parent)) parent = nullptr;
    if (parent_ != nullptr) parent_->unlist(this);
    if (parent != nullptr) parent->list_last(this);
}

void ChildTimerBase::catch_up_with(const Timer& parent, bool takes_time) {
    const auto take_step = [](ChildTimerBase& child, float& v) { return child.take_step(v); };
    Timer::Visits* const step = Timer::stepping();
    const bool parent_stepped = step != nullptr && parent.visit_mark_.visited_by(step->number());
    if (!takes_time) {
        if (!parent_stepped) return;
        // The step may run the host's code, which may delete this timer.
        const KeptReference<ChildTimerBase> self(this);
        if (!step->first_visit(self, as_timer().visit_mark_)) return;
        float dt = parent.delta_time();
        const Timer* const below = take_step(*this, dt);
        std::vector<Timer::WalkEntry> pending;
        if (below != nullptr && self.get() != nullptr)
            Timer::walk_below(*step, *below, dt, false, take_step, pending, nullptr);
        return;
    }
    // Through the walks under way: when they end, the timer is as far on as the parent is for the walks around.
    Timer::Visits::copy_mark(this, as_timer().visit_mark_, parent.visit_mark_);
    if (!parent_stepped) {
        set_time(parent.time());
        return;
    }
    // Taking the time may run the host's code, which may delete this timer.
    const KeptReference<ChildTimerBase> self(this);
    set_time(parent.time());
    if (self.get() == nullptr) return;
    float dt = as_timer().delta_time();
    std::vector<Timer::WalkEntry> pending;
    if (const Timer* below = pass_step(dt)) Timer::walk_below(*step, *below, dt, true, take_step, pending, nullptr);
}

// ---- timers

void Timer::register_members(script::IdIndex& table) {
    table.add_member("time", &Timer::time);
    table.add_member("delta_time", &Timer::delta_time);
    table.add_member("reset", &Timer::reset);
}

Timer::~Timer() {
    detach_from_table();
    tell_watchers_destroyed();
    detach_children();
}

void Timer::watch(TimerWatcher* watcher) {
    if (std::find(watchers_.begin(), watchers_.end(), watcher) == watchers_.end()) watchers_.push_back(watcher);
}

void Timer::unwatch(TimerWatcher* watcher) { std::erase(watchers_, watcher); }

void Timer::tell_watchers_destroyed() noexcept {
    // A watcher takes itself off while it is told.
    const std::vector<TimerWatcher*> told = std::move(watchers_);
    watchers_.clear();
    for (TimerWatcher* watcher : told) watcher->timer_destroyed(*this);
}

Timer::Visits* Timer::stepping() noexcept { return step_under_way; }

template <class Take>
void Timer::walk_below(Visits& visits, const Timer& from, float value, bool followed, Take take,
                       std::vector<WalkEntry>& pending, std::vector<KeptReference<ChildTimerBase>>* took) {
    // A timer's own step may run the host's code, which may delete timers still to be reached: the walk keeps
    // references that read as null once their timer is gone, and passes gone ones by. A timer gone during its own
    // step leaves its children roots, outside the walk. One moved to another timer is passed by where it was
    // listed: it takes the value there if that timer's turn is still ahead, and is as far on as that timer if not.
    // The timer it was listed under is known by its identity: one made since at that timer's address is another.
    using ListedUnder = IdentifiedReference<const Timer>;
    const auto push_children = [&pending](const Timer& timer, float v, bool f) {
        for (ChildTimerBase* child = timer.last_child_; child != nullptr; child = child->previous_sibling_) {
            pending.push_back({child, ListedUnder(&timer), v, f});
        }
    };
    push_children(from, value, followed);
    while (!pending.empty()) {
        const WalkEntry current = pending.back();
        pending.pop_back();
        ChildTimerBase* const timer = current.timer.get();
        if (timer == nullptr) continue;
        if (timer->parent_ != nullptr && ListedUnder(timer->parent_) != current.listed_under) continue;
        float v = current.value;
        Timer* below = current.followed ? timer->pass_step(v) : nullptr;
        const bool passed_on = below != nullptr;
        if (!passed_on) {
            if (!visits.first_visit(current.timer, timer->as_timer().visit_mark_)) continue;
            below = take(*timer, v);
            if (below != nullptr && took != nullptr && current.timer.get() != nullptr) took->push_back(current.timer);
        }
        if (below != nullptr && current.timer.get() != nullptr) push_children(*below, v, passed_on);
    }
}

void Timer::advance(float dt) {
    StepRoom room = room_for_step();
    advance(dt, room);
}

Timer::StepRoom Timer::room_for_step() {
    StepRoom room;
    try {
        size_t below = 0;
        for (ChildTimerBase* child = first_child_; child != nullptr; child = next_below(child)) {
            // Its life made now, so that the walk's references to it ask for no memory.
            ObjectLife::release(ObjectLife::take(*child));
            ++below;
        }
        // Each timer below enters the walk's list once.
        room.pending_.reserve(below);
    } catch (const std::bad_alloc&) {
        throw TimersNotStepped();
    }
    return room;
}

void Timer::advance(float dt, StepRoom& room) {
    move_by(dt);
    Visits visits;
    const StepUnderWay step(&visits);
    // Reached first: a timer attached to this one during the walk takes its time, which holds the step already.
    // A walk inside another leaves the timer it starts from as it is.
    if (visits.outer() == nullptr) visit_mark_.first_visit(visits.number());
    walk_below(
        visits, *this, dt, false, [](ChildTimerBase& child, float& v) { return child.take_step(v); }, room.pending_,
        nullptr);
}

ChildTimerBase* Timer::next_below(ChildTimerBase* child) const noexcept {
    if (child->has_children()) return child->as_timer().first_child_;
    for (;;) {
        if (child->next_sibling_ != nullptr) return child->next_sibling_;
        const Timer* const parent = child->parent_;
        if (parent == this || parent == nullptr) return nullptr;
        // A timer with a parent is a child timer.
        child = const_cast<ChildTimerBase*>(parent->as_child());
    }
}

void Timer::set_time(float t) {
    time_ = t;
    // The timers that take the time are as far on as this one afterwards, for the walks around this one.
    VisitMark as_far_as;
    as_far_as.follow(visit_mark_);
    std::vector<KeptReference<ChildTimerBase>> took;
    {
        Visits visits;
        const StepUnderWay no_step(nullptr);
        std::vector<WalkEntry> pending;
        walk_below(
            visits, *this, t, false, [](ChildTimerBase& child, float& v) { return child.take_time(v); }, pending,
            visits.outer() != nullptr ? &took : nullptr);
    }
    for (const KeptReference<ChildTimerBase>& timer : took) {
        ChildTimerBase* const still = timer.get();
        if (still != nullptr) Visits::copy_mark(still, still->as_timer().visit_mark_, as_far_as);
    }
}

void Timer::reset() { Timer::set_time(0.0f); }

uint64_t Timer::child_list_steps() noexcept { return child_list_step_count; }

void Timer::add_child(ChildTimerBase* child) {
    if (child != nullptr) child->move_to(this);
}

void Timer::remove_child(ChildTimerBase* child) {
    if (child != nullptr && child->parent_ == this) unlist(child);
}

void Timer::list_last(ChildTimerBase* child) {
    ++child_list_step_count;
    child->parent_ = this;
    child->previous_sibling_ = last_child_;
    child->next_sibling_ = nullptr;
    (last_child_ != nullptr ? last_child_->next_sibling_ : first_child_) = child;
    last_child_ = child;
    ++child_count_;
}

void Timer::unlist(ChildTimerBase* child) {
    ++child_list_step_count;
    (child->previous_sibling_ != nullptr ? child->previous_sibling_->next_sibling_ : first_child_) =
        child->next_sibling_;
    (child->next_sibling_ != nullptr ? child->next_sibling_->previous_sibling_ : last_child_) =
        child->previous_sibling_;
    child->parent_ = nullptr;
    child->previous_sibling_ = nullptr;
    child->next_sibling_ = nullptr;
    --child_count_;
}

std::vector<ChildTimerBase*> Timer::children() const {
    std::vector<ChildTimerBase*> children;
    children.reserve(child_count_);
    for (ChildTimerBase* child = first_child_; child != nullptr; child = child->next_sibling_)
        children.push_back(child);
    return children;
}

void Timer::detach_children() noexcept {
    for (ChildTimerBase* child = first_child_; child != nullptr;) {
        ChildTimerBase* next = child->next_sibling_;
        ++child_list_step_count;
        child->parent_ = nullptr;
        child->previous_sibling_ = nullptr;
        child->next_sibling_ = nullptr;
        child = next;
    }
    first_child_ = nullptr;
    last_child_ = nullptr;
    child_count_ = 0;
}

// ---- child timers

void ChildTimer::register_members(script::IdIndex& table) {
    Timer::register_members(table);
    table.add_member("multiplier", &ChildTimer::multiplier);
    table.add_member("is_paused", &ChildTimer::is_paused);
    table.add_member("set_multiplier", &ChildTimer::set_multiplier);
    table.add_member("pause", &ChildTimer::pause);
    table.add_member("play", &ChildTimer::play);
    table.add_member("max_step", &ChildTimer::max_step);
    table.add_member("set_max_step", &ChildTimer::set_max_step);
}

ChildTimer::ChildTimer(Timer* parent, bool sync) : sync_(sync) { set_parent(parent); }

ChildTimer::~ChildTimer() {
    detach_from_table();
    tell_watchers_destroyed();
}

void ChildTimer::set_parent(Timer* parent) {
    ChildTimerBase::set_parent(parent);
    Timer* attached = this->parent();
    if (attached == nullptr) return;
    delta_ = attached->delta_time();
    // As far on as the parent from here: a step the parent took in a walk under way is not taken again, and what
    // did not take it takes it now.
    catch_up_with(*attached, sync_);
}

float ChildTimer::own_step(float dt) const noexcept {
    float step = dt * multiplier_;
    if (step > max_step_) step = max_step_;
    if (paused_) step = 0.0f;
    return step;
}

void ChildTimer::advance(float dt) { Timer::advance(own_step(dt)); }

void ChildTimer::set_time(float t) {
    if (sync_) Timer::set_time(t);
}

Timer* ChildTimer::take_step(float& dt) {
    dt = own_step(dt);
    move_by(dt);
    return this;
}

Timer* ChildTimer::pass_step(float& dt) {
    if (!sync_) return nullptr;
    dt = own_step(dt);
    return this;
}

Timer* ChildTimer::take_time(float& t) {
    if (!sync_) return nullptr;
    time_ = t;
    return this;
}

void ChildTimer::remake(Timer* parent) {
    detach_from_table();
    detach_children();
    multiplier_ = 1.0f;
    paused_ = false;
    sync_ = true;
    max_step_ = FLT_MAX;
    set_parent(parent);
}

}  // namespace kst

namespace kst::script {

template <>
Timer* value_cast<Timer*>(const ScriptValue& value) {
    return ArgConverter<Timer*>::convert(value);
}

template <>
ChildTimer* value_cast<ChildTimer*>(const ScriptValue& value) {
    return ArgConverter<ChildTimer*>::convert(value);
}

}  // namespace kst::script
