#include "script/release_queue.h"

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace kst::script {

namespace {

// A ring of values waiting for their release. It grows by doubling and never gives its room back, so a chain
// of values released one link at a time (one waiting, its release queuing the next) asks for no memory at all:
// a chain let go while memory is out is released in the loop, like any other.
class ReleaseQueue {
public:
    static constexpr size_t initial_room = 4096;

    ReleaseQueue() : ring_(initial_room) {}

    bool empty() const noexcept { return count_ == 0; }

    // Takes the value over; false, leaving it as it was, when the ring is full and cannot grow.
    bool push(ScriptValue& value) noexcept {
        if (count_ == ring_.size() && !grow()) return false;
        ring_[(head_ + count_) % ring_.size()] = std::move(value);
        ++count_;
        return true;
    }

    ScriptValue pop() noexcept {
        ScriptValue value = std::move(ring_[head_]);
        head_ = (head_ + 1) % ring_.size();
        --count_;
        return value;
    }

    bool releasing = false;

private:
    bool grow() noexcept {
        try {
            std::vector<ScriptValue> larger(ring_.size() * 2);
            for (size_t k = 0; k < count_; ++k) larger[k] = std::move(ring_[(head_ + k) % ring_.size()]);
            ring_.swap(larger);
            head_ = 0;
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    std::vector<ScriptValue> ring_;
    size_t head_ = 0;
    size_t count_ = 0;
};

// Never destroyed: objects destroyed at exit may still give up values.
ReleaseQueue& release_queue() {
    static ReleaseQueue* const queue = new ReleaseQueue();
    return *queue;
}

// Made at start-up, while memory is to be had: releases run while errors unwind, those of memory running out
// included, and must not be the first to ask for it.
[[maybe_unused]] const ReleaseQueue& queue_made_at_start_up = release_queue();

void drain(ReleaseQueue& queue) noexcept {
    queue.releasing = true;
    while (!queue.empty()) {
        // Released at the end of the turn; whatever that gives up joins the queue.
        const ScriptValue value = queue.pop();
    }
    queue.releasing = false;
}

}  // namespace

void queue_release(ScriptValue& value) {
    if (value.is_void()) return;
    ReleaseQueue& queue = release_queue();
    if (queue.push(value)) return;
    // Full, and memory is out. Outermost, the queue is emptied here first (which frees memory) and has room
    // again; inside a release the value is released at once, one native frame deeper.
    if (!queue.releasing) {
        drain(queue);
        if (queue.push(value)) return;
    }
    const ScriptValue now = std::move(value);
}

void release_queued() {
    ReleaseQueue& queue = release_queue();
    if (queue.releasing) return;
    drain(queue);
}

}  // namespace kst::script
