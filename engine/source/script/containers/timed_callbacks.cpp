#include "script/containers/timed_callbacks.h"

#include <memory>
#include <utility>
#include <vector>

#include "script/builtin_classes.h"
#include "script/containers/container_support.h"
#include "script/release_queue.h"

namespace kst::script {

namespace {

ScriptValue number(double value) { return ClassNumber::make_value(static_cast<float>(value)); }

void delete_entries(std::set<ScriptTimedCallback*>& entries) {
    // Taken out of the set first: deleting an entry releases its callback value, which may reach the list.
    std::set<ScriptTimedCallback*> doomed;
    doomed.swap(entries);
    for (ScriptTimedCallback* entry : doomed) delete entry;
}

}  // namespace

// ---- entry

void ScriptTimedCallback::register_members(IdIndex&) {}

ScriptTimedCallback::ScriptTimedCallback(const ScriptValue& callback, float interval, int32_t count)
    : interval_(interval), callback_(callback), count_(count) {}

ScriptTimedCallback::ScriptTimedCallback(const ScriptTimedCallback& source)
    : ScriptBound<ScriptTimedCallback>(source),
      interval_(source.interval_),
      last_time_(source.last_time_),
      callback_(source.callback_),
      count_(source.count_) {}

ScriptTimedCallback::~ScriptTimedCallback() {
    detach_from_table();
    // Through the queue: the callback may be a list holding further lists, a chain of any length.
    queue_release(callback_);
    release_queued();
}

void ScriptTimedCallback::on_unreferenced() {}

void ScriptTimedCallback::check(float now) {
    // The sum is compared unrounded; a NaN anywhere never fires.
    if (!(static_cast<double>(interval_) + static_cast<double>(last_time_) <= static_cast<double>(now))) return;
    if (count_ > 0) --count_;
    const double unit = static_cast<double>(ScriptTCList::tick_unit);
    const ArgList arguments{
        to_script_value(),
        number(static_cast<double>(now) * unit),
        number((static_cast<double>(now) - static_cast<double>(last_time_)) * unit),
    };
    const ScriptValue callback = callback_;
    callback.call(arguments);
    last_time_ = now;
}

// ---- list

void ScriptTCList::register_members(IdIndex& table) {
    table.add_member("add", &ScriptTCList::add, ArgList{ClassNumber::make_value_from_int(-1)});
    table.add_member("remove", &ScriptTCList::remove);
    table.add_member("update", &ScriptTCList::update);
    table.add_member("clear", &ScriptTCList::clear);
    table.add_member("reset", &ScriptTCList::reset);
    table.add_member("copy", &ScriptTCList::copy);
}

ScriptTCList::ScriptTCList(bool script_owned) : script_owned_(script_owned) {}

ScriptTCList::ScriptTCList(const ScriptTCList& source)
    : ScriptBound<ScriptTCList>(source), script_owned_(source.script_owned_), current_time_(source.current_time_) {
    // All or nothing: a copy that runs out of memory part way deletes the entries it made.
    try {
        for (const ScriptTimedCallback* entry : source.callbacks_) {
            auto copy = std::make_unique<ScriptTimedCallback>(*entry);
            callbacks_.insert(copy.get());
            copy.release();
        }
    } catch (...) {
        delete_entries(callbacks_);
        throw;
    }
}

ScriptTCList::~ScriptTCList() {
    detach_from_table();
    delete_entries(callbacks_);
    delete_entries(removed_);
}

void ScriptTCList::on_unreferenced() {
    if (script_owned_) delete this;
}

ScriptTimedCallback* ScriptTCList::add(ScriptValue callback, float interval, int count) {
    auto entry = std::make_unique<ScriptTimedCallback>(callback, interval, count);
    entry->last_time_ = current_time_;
    callbacks_.insert(entry.get());
    return entry.release();
}

void ScriptTCList::remove(ScriptTimedCallback* entry) { move_to_removed(entry); }

void ScriptTCList::move_to_removed(ScriptTimedCallback* entry) noexcept {
    if (auto node = callbacks_.extract(entry)) removed_.insert(std::move(node));
}

void ScriptTCList::update(float dt) {
    // Declared first so that it goes last: a list whose last script reference went during the update is
    // deleted only after the update has finished with it.
    const SelfGuard guard(*this);
    struct Depth {
        int32_t& depth;
        explicit Depth(int32_t& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } const depth(update_depth_);

    current_time_ = current_time_ + dt;
    const std::vector<ScriptTimedCallback*> snapshot(callbacks_.begin(), callbacks_.end());
    for (ScriptTimedCallback* entry : snapshot) {
        entry->check(current_time_);
        if (entry->count_ == 0) move_to_removed(entry);
    }
    // A nested update leaves the deletions to the update that runs around it, whose snapshot may hold them.
    if (update_depth_ == 1) delete_removed();
}

void ScriptTCList::delete_removed() { delete_entries(removed_); }

void ScriptTCList::clear() {
    if (update_depth_ > 0) {
        // The running update still visits these entries: they are deleted when it ends. Their nodes move over
        // whole (no allocation), so none is left in both sets.
        removed_.merge(callbacks_);
        return;
    }
    delete_entries(callbacks_);
    delete_entries(removed_);
}

void ScriptTCList::reset() {
    current_time_ = 0.0f;
    for (ScriptTimedCallback* entry : callbacks_) entry->last_time_ = 0.0f;
}

ScriptTCList* ScriptTCList::copy() const {
    auto* result = new ScriptTCList(*this);
    result->script_owned_ = true;
    return result;
}

}  // namespace kst::script
