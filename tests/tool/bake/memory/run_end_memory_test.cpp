#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <streambuf>
#include <string>

#include "refusing_allocations.h"
#include "tool/run/backends.h"
#include "tool/run/stop_signals.h"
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

// Holds what is written in room of its own: writing allocates nothing.
class FixedOutput : public std::streambuf {
public:
    FixedOutput() { setp(room_, room_ + sizeof room_); }
    std::string text() const { return std::string(pbase(), pptr()); }

private:
    char room_[4096];
};

// Memory that runs out from the run's first allocation on (the back ends, the notices, the switches) ends the run
// with its failure, never by escaping it.
TEST(RunStartShortMemory, MemoryOutFromTheRunsStartEndsInItsFailure) {
    const char* const argv[] = {"sheetcook"};
    std::istringstream in;
    bool refused = true;
    int64_t failed = 0;
    for (int64_t nth = 1; refused; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        FixedOutput room;
        std::ostream out(&room);
        int exit_code = -1;
        testing::refuse_on_this_thread_from(nth);
        try {
            exit_code = run_with_run_backends(1, argv, out, in);
            refused = testing::refuse_on_this_thread_from(0);
        } catch (...) {
            refused = testing::refuse_on_this_thread_from(0);
            ADD_FAILURE() << "the failure escaped the run";
            continue;
        }
        if (!refused) break;
        ++failed;
        const std::string text = room.text();
        EXPECT_EQ(exit_code, 1) << text;
        const std::string failure = "Failure: Out of memory\n";
        EXPECT_TRUE(text.size() >= failure.size() &&
                    text.compare(text.size() - failure.size(), failure.size(), failure) == 0)
            << text;
    }
    // The back ends and the two longest notices.
    EXPECT_GE(failed, 3);
}

// Takes what is written one character at a time into room of its own, and gives memory back to the run's thread
// at the first: memory that was short while the back ends were made is there again for the rest of the run.
class OutputGivingMemoryBack : public std::streambuf {
public:
    std::string text() const { return std::string(room_, length_); }
    // Whether an allocation was refused before anything was written.
    bool refused_before() const { return refused_before_; }

protected:
    int_type overflow(int_type c) override {
        if (!written_) {
            written_ = true;
            refused_before_ = testing::refuse_on_this_thread_from(0);
        }
        if (traits_type::eq_int_type(c, traits_type::eof()) || length_ == sizeof room_) return traits_type::not_eof(c);
        room_[length_++] = traits_type::to_char_type(c);
        return c;
    }

private:
    char room_[4096];
    std::size_t length_ = 0;
    bool written_ = false;
    bool refused_before_ = false;
};

// Back ends that cannot be made end the run as any failure does: after the notices, and with "-q" the run waits
// for its line before it ends.
TEST(RunStartShortMemory, BackEndsThatCannotBeMadeEndTheRunAfterItsNoticesAndItsWait) {
    const char* const argv[] = {"sheetcook", "-q", "textures", "sets.xml", "out"};
    int64_t failed = 0;
    for (int64_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        OutputGivingMemoryBack room;
        std::ostream out(&room);
        std::istringstream in("line\nnext\n");
        testing::refuse_on_this_thread_from(nth);
        const int exit_code = run_with_run_backends(5, argv, out, in);
        testing::refuse_on_this_thread_from(0);
        if (!room.refused_before()) break;
        ++failed;
        const std::string text = room.text();
        EXPECT_EQ(exit_code, 1) << text;
        EXPECT_EQ(text.rfind("sheetcook, the texture atlas generator", 0), 0u) << text;
        const std::string failure = "\nFailure: Out of memory\n";
        EXPECT_TRUE(text.size() >= failure.size() &&
                    text.compare(text.size() - failure.size(), failure.size(), failure) == 0)
            << text;
        std::string rest;
        std::getline(in, rest);
        EXPECT_EQ(rest, "next");
    }
    EXPECT_GE(failed, 1);
}

// No memory for the thread that waits for the stop signals: the signals act as they did, and the run goes on.
TEST(RunStartShortMemory, NoMemoryForTheStopThreadLeavesTheSignalsAsTheyWere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::refuse_on_this_thread_from(1);
            try {
                remove_unfinished_files_on_stop_signals();
            } catch (...) {
                std::_Exit(1);
            }
            std::_Exit(testing::refuse_on_this_thread_from(0) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace sheetcook
