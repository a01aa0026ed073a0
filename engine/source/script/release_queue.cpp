#include "script/release_queue.h"

#include <deque>
#include <new>
#include <utility>

namespace kst::script {

namespace {

struct ReleaseQueue {
    std::deque<ScriptValue> pending;
    bool releasing = false;
};

// Never destroyed: objects destroyed at exit may still give up values.
ReleaseQueue& release_queue() {
    static ReleaseQueue* const queue = new ReleaseQueue();
    return *queue;
}

// Made at start-up, while memory is to be had: releases run while errors unwind, those of memory running out
// included, and must not be the first to ask for it.
[[maybe_unused]] const ReleaseQueue& queue_made_at_start_up = release_queue();

}  // namespace

void queue_release(ScriptValue& value) {
    if (value.is_void()) return;
    try {
        release_queue().pending.push_back(std::move(value));
    } catch (const std::bad_alloc&) {
        const ScriptValue now = std::move(value);
    }
}

void release_queued() {
    ReleaseQueue& queue = release_queue();
    if (queue.releasing) return;
    queue.releasing = true;
    while (!queue.pending.empty()) {
        // Released at the end of the turn; whatever that gives up joins the queue.
        const ScriptValue value = std::move(queue.pending.front());
        queue.pending.pop_front();
    }
    queue.releasing = false;
}

}  // namespace kst::script
