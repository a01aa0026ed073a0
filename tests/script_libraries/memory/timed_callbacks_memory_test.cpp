// Timed callback lists that run out of memory part way: an entry or a copy is made whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "allocation_budget.h"
#include "script/builtin_classes.h"
#include "script/containers/timed_callbacks.h"
#include "tests/script/container_test_support.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

// Every round builds a fresh list, refuses the n-th request made inside the call and lets the list
// go. The loop over n ends with the first round in which the call gets through, so each request
// the call makes has been refused once.
TEST(TimedCallbacksOutOfMemory, EntriesAndCopiesRefusedPartWayLeaveNoMemoryTaken) {
    struct Row {
        const char* name;
        std::function<void(script::ScriptTCList&)> call;
    };
    const Row rows[] = {
        {"copy", [](script::ScriptTCList& list) { const script::ScriptTCList copy(list); }},
        {"add", [](script::ScriptTCList& list) { list.add(script::ClassNumber::make_value(9.0f), 1.0f, 1); }},
    };
    for (const Row& row : rows) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << row.name << ", allocation " << n);
            // Counted after the trace is set up, so the trace's own memory is on both sides. The
            // inner block destroys the list and its three entries before the second count; bytes
            // still held there were left by the refused call.
            const size_t before = kst::testing::live_allocated_bytes();
            {
                script::ScriptTCList list(false);
                for (int i = 0; i < 3; ++i) list.add(script::ClassNumber::make_value(float(i)), 10.0f, i + 1);
                completed = completes_with_request_refused(n, [&] { row.call(list); });
            }
            // An assertion, not an expectation: the test stops at the first refused request that
            // leaves bytes behind.
            ASSERT_EQ(kst::testing::live_allocated_bytes(), before);
        }
    }
}

// A callback takes entries out of its list while the list updates, with one allocation refused: each entry ends
// up listed once, and is deleted at the end of that update.
TEST(TimedCallbacksOutOfMemory, EntriesTakenOutDuringAnUpdateRefusedPartWayAreListedOnce) {
    struct Row {
        const char* name;
        std::function<void(script::ScriptTCList&, script::ScriptTimedCallback*)> call;
        // Entries still listed after the update, out of the three added: clearing leaves 0,
        // removing one leaves 2.
        size_t left;
    };
    const Row rows[] = {
        {"clear", [](script::ScriptTCList& list, script::ScriptTimedCallback*) { list.clear(); }, 0},
        {"remove", [](script::ScriptTCList& list, script::ScriptTimedCallback* entry) { list.remove(entry); }, 2},
    };
    for (const Row& row : rows) {
        // A fixed number of rounds, because here the call must complete in each of them: taking an
        // entry out may not fail for lack of memory.
        for (size_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(::testing::Message() << row.name << ", allocation " << n);
            script::ScriptTCList list(false);
            // Set after the callback is made, since adding the entry needs the callback. The
            // lambda holds it by reference and reads it during the update.
            script::ScriptTimedCallback* first = nullptr;
            bool called = false;
            bool completed = false;
            script::testing::Recorder recorder;
            const script::ScriptValue callback = recorder.function([&](const script::ArgList&) {
                // All three entries share this callback, so the flag lets just the first call take
                // entries out.
                if (!std::exchange(called, true)) {
                    completed = completes_with_request_refused(n, [&] { row.call(list, first); });
                }
                return script::ScriptValue();
            });
            first = list.add(callback, 1.0f, 5);
            for (int i = 0; i < 2; ++i) list.add(callback, 1.0f, 5);
            list.update(1.0f);
            EXPECT_TRUE(completed);
            EXPECT_EQ(list.callbacks().size(), row.left);
            EXPECT_TRUE(list.removed().empty());
            // Runs over what is left, which would meet an entry deleted but still listed.
            list.update(1.0f);
        }
    }
}

}  // namespace
}  // namespace kst
