#include "script/libraries/timer.h"

#include <algorithm>

namespace kst {

// ---- the driven part

ChildTimerBase::~ChildTimerBase() {
    if (parent_ != nullptr) parent_->remove_child(this);
    parent_ = nullptr;
}

bool ChildTimerBase::is_at_or_above(const Timer* candidate) const {
    for (const Timer* timer = candidate; timer != nullptr;) {
        const ChildTimerBase* driven = timer->as_child();
        if (driven == nullptr) return false;
        if (driven == this) return true;
        timer = driven->parent_;
    }
    return false;
}

void ChildTimerBase::set_parent(Timer* parent) {
    if (is_at_or_above(parent)) parent = nullptr;
    if (parent_ != nullptr) parent_->remove_child(this);
    if (parent != nullptr) parent->add_child(this);
    parent_ = parent;
}

// ---- timers

void Timer::register_members(script::IdIndex& table) {
    table.add_member("time", &Timer::time);
    table.add_member("delta_time", &Timer::delta_time);
    table.add_member("reset", &Timer::reset);
}

Timer::~Timer() {
    detach_from_table();
    const std::vector<ChildTimerBase*> children = children_;
    for (ChildTimerBase* child : children) child->set_parent(nullptr);
}

void Timer::advance(float dt) {
    time_ += dt;
    delta_ = dt;
    for (ChildTimerBase* child : children_) child->advance(dt);
}

void Timer::set_time(float t) {
    time_ = t;
    for (ChildTimerBase* child : children_) child->set_time(t);
}

void Timer::reset() {
    time_ = 0.0f;
    for (ChildTimerBase* child : children_) child->set_time(0.0f);
}

void Timer::add_child(ChildTimerBase* child) { children_.push_back(child); }

void Timer::remove_child(ChildTimerBase* child) {
    const auto found = std::find(children_.begin(), children_.end(), child);
    if (found != children_.end()) children_.erase(found);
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

ChildTimer::~ChildTimer() { detach_from_table(); }

void ChildTimer::set_parent(Timer* parent) {
    ChildTimerBase::set_parent(parent);
    Timer* attached = this->parent();
    if (attached == nullptr) return;
    delta_ = attached->delta_time();
    if (sync_) set_time(attached->time());
}

void ChildTimer::advance(float dt) {
    float step = dt * multiplier_;
    if (step > max_step_) step = max_step_;
    if (paused_) step = 0.0f;
    Timer::advance(step);
}

void ChildTimer::set_time(float t) {
    if (sync_) Timer::set_time(t);
}

void ChildTimer::remake(Timer* parent) {
    detach_from_table();
    const std::vector<ChildTimerBase*> children = this->children();
    for (ChildTimerBase* child : children) child->set_parent(nullptr);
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
