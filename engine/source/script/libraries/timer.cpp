#include "script/libraries/timer.h"

#include <algorithm>
#include <utility>

namespace kst {

namespace {

uint64_t loop_check_visit_count = 0;
uint64_t child_list_step_count = 0;

}  // namespace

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

template <class Take>
void Timer::pass_down(float value, Take take) {
    // A timer's own step may run the host's code, which may delete timers still to be reached: the walk keeps
    // references that read as null once their timer is gone, and passes gone ones by. A timer gone during its own
    // step leaves its children roots, outside the walk. One moved to a timer still ahead takes the step there and
    // is passed by where it was first listed, so that it takes the step once.
    const uint64_t walk = VisitMark::next_walk();
    std::vector<std::pair<KeptReference<ChildTimerBase>, float>> pending;
    const auto push_children = [&pending](const Timer& timer, float v) {
        for (ChildTimerBase* child = timer.last_child_; child != nullptr; child = child->previous_sibling_) {
            pending.emplace_back(child, v);
        }
    };
    push_children(*this, value);
    while (!pending.empty()) {
        const KeptReference<ChildTimerBase> current = pending.back().first;
        float v = pending.back().second;
        pending.pop_back();
        if (current == nullptr || !current->visit_mark_.first_visit(walk)) continue;
        const Timer* below = take(*current, v);
        if (below != nullptr && current != nullptr) push_children(*below, v);
    }
}

void Timer::advance(float dt) {
    move_by(dt);
    pass_down(dt, [](ChildTimerBase& child, float& v) { return child.take_step(v); });
}

void Timer::set_time(float t) {
    time_ = t;
    pass_down(t, [](ChildTimerBase& child, float& v) { return child.take_time(v); });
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
    if (!sync_) return;
    set_time(attached->time());
    // Now as far on as the parent: a step the parent took in a walk under way is not taken again here.
    if (const ChildTimerBase* above = attached->as_child()) keep_pace_with(*above);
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
