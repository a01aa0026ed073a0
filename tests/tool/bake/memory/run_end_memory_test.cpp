#include <gtest/gtest.h>

#include <cstdlib>

#include "refusing_allocations.h"
#include "tool/text/unfinished_files.h"

namespace sheetcook {
namespace {

// The end of a run asks whether a stop is in progress; memory that ran out in the run may still be out then, and a
// run that failed before it made any file has asked nothing of the unfinished files yet: the question allocates
// nothing. Asked in a fresh process, where nothing else has been asked before.
TEST(RunEndShortMemory, AskingForAStopAtTheEndAllocatesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::refuse_on_this_thread_from(1);
            try {
                wait_for_stop_in_progress();
            } catch (...) {
                std::_Exit(1);
            }
            std::_Exit(testing::refuse_on_this_thread_from(0) ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sheetcook
