#pragma once

#include "script/script_value.h"

namespace kst::script {

// Releasing a value may destroy what it names, which then gives up values of its own: nested natively, a chain
// of 200,000 containers, map items, timed callbacks, tagged objects or instances holding each other would take
// 200,000 native frames. So the values that these give up wait in one process-wide queue, and the outermost
// release empties it in a loop, in the order the values came.

// Takes the value over for a later release_queued, leaving it void. When the queue cannot grow, the value is
// released at once.
void queue_release(ScriptValue& value);
// Releases everything queued, unless a release further out is doing so already (it then releases them).
void release_queued();

// Queues every value of the range, each left void, then releases the queue.
template <class Values>
void release_in_turn(Values& values) {
    for (ScriptValue& value : values) queue_release(value);
    release_queued();
}

}  // namespace kst::script
