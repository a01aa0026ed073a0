// Timed callback lists that run out of memory part way: an entry or a copy is made whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "allocation_budget.h"
#include "script/builtin_classes.h"
#include "script/containers/timed_callbacks.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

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
            const size_t before = kst::testing::live_allocated_bytes();
            {
                script::ScriptTCList list(false);
                for (int i = 0; i < 3; ++i) list.add(script::ClassNumber::make_value(float(i)), 10.0f, i + 1);
                completed = completes_with_request_refused(n, [&] { row.call(list); });
            }
            ASSERT_EQ(kst::testing::live_allocated_bytes(), before);
        }
    }
}

}  // namespace
}  // namespace kst
