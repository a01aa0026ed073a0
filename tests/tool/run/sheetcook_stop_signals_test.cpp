// Runs sheetcook, with its saves held once started, and stops it by a signal while a save is pending: the files it
// was still writing under temporary names are removed, and it ends as the signal ends a program.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/run/stop_signals.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

// No file under a temporary name, and no folder the run made left empty.
void expect_nothing_unfinished_below(const fs::path& folder) {
    for (const std::string& file : files_below(folder)) {
        EXPECT_EQ(file.find(".partial"), std::string::npos) << file;
        if (fs::is_directory(folder / file)) {
            EXPECT_FALSE(fs::is_empty(folder / file)) << file;
        }
    }
}

TEST(SheetcookStopSignals, ARunStoppedBySignalLeavesNoUnfinishedFile) {
    // Held for ever once a save made its file, or going on writing it once the signal came: the stop removes the
    // file all the same, and the save, which finds it gone, never turns the stop into a failure of its own.
    for (const char* const hold : {"create 1", "resume 1"})
        for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGXCPU}) {
            SCOPED_TRACE(strsignal(signal_number) + std::string(", ") + hold);
            ScratchDir dir;
            write_tga(dir.file("tex/a.tga"), 64, 64, 1);
            write_tga(dir.file("tex/b.tga"), 32, 32, 2);
            std::ofstream(dir.file("sets.xml"))
                << "<sets><atlas name=\"x\" width=\"128\" height=\"128\" file_format=\"PNG\"><t name=\"a\"/><t "
                   "name=\"b\"/></atlas><texture_set name=\"s\" file_format=\"PNG\"><t name=\"a\"/><t "
                   "name=\"b\"/></texture_set></sets>";
            std::string held;  // the first file the run started writing, which it writes no further
            ProcessOptions options;
            options.time_limit_seconds = 60;
            options.on_output = [&](int pid, const std::string& output) {
                const std::size_t at = output.find("held ");
                const std::size_t end = at == std::string::npos ? at : output.find('\n', at);
                if (!held.empty() || end == std::string::npos) {
                    return;
                }
                held = output.substr(at + 5, end - at - 5);
                EXPECT_TRUE(fs::is_regular_file(dir.path() / held)) << held;
                ::kill(pid, signal_number);
            };
            // No core file for SIGQUIT or SIGXCPU (a CPU-time limit sends it).
            const ProcessResult result =
                run_process("/bin/sh",
                            {"-c", "ulimit -c 0; SHEETCOOK_HOLD='" + std::string(hold) + "' exec \"$0\" \"$@\"",
                             SHEETCOOK_HELD_SAVE_EXECUTABLE, "tex", "sets.xml", "out"},
                            dir.path().string(), options);
            EXPECT_FALSE(result.timed_out);
            EXPECT_EQ(result.signal, signal_number) << result.output;
            EXPECT_FALSE(contains(result.output, "Failure")) << result.output;
            EXPECT_NE(held.find(".partial"), std::string::npos) << held;
            expect_nothing_unfinished_below(dir.path());
        }
}

// A stop signal that arrives before the run's end ends the run by the signal, however late the thread that stops the
// run takes it up: here it does so only once the run has returned.
TEST(SheetcookStopSignals, AStopThatArrivesBeforeTheEndEndsTheRunByTheSignal) {
    ScratchDir dir;
    write_tga(dir.file("tex/a.tga"), 8, 8, 1);
    std::ofstream(dir.file("sets.xml")) << R"(<texture_set name="s" file_format="PNG"><t name="a"/></texture_set>)";
    bool sent = false;
    ProcessOptions options;
    options.time_limit_seconds = 60;
    options.on_output = [&sent](int pid, const std::string& output) {
        if (!sent && contains(output, "started")) {
            sent = true;
            ::kill(pid, SIGTERM);
        }
    };
    const ProcessResult result = run_process(
        "/bin/sh",
        {"-c", "SHEETCOOK_HOLD=end exec \"$0\" \"$@\"", SHEETCOOK_HELD_SAVE_EXECUTABLE, "tex", "sets.xml", "out"},
        dir.path().string(), options);
    EXPECT_TRUE(sent);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGTERM) << result.output;
    EXPECT_TRUE(contains(result.output, "signalled")) << result.output;
    expect_nothing_unfinished_below(dir.path());
}

// The run's end question goes to the thread that waits for the stop signals alone, and such a signal is taken before
// one sent to the whole process: a stop signal sent to the process before the question is taken in its place all the
// same. Both are made pending before the wait, in a child of one thread, so that the order is fixed.
TEST(SheetcookStopSignals, AStopSignalPendingBeforeTheEndQuestionIsTakenInItsPlace) {
    struct Case {
        const char* name;
        bool stop_sent;
        bool question_asked;
        int expected;  // the signal to act on; 0: the end question
    };
    for (const Case& c : {Case{"stop, then question", true, true, SIGTERM}, Case{"question alone", false, true, 0},
                          Case{"stop alone", true, false, SIGTERM}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            sigset_t watched;
            sigemptyset(&watched);
            sigaddset(&watched, SIGTERM);
            sigaddset(&watched, SIGHUP);
            sigaddset(&watched, end_question_signal());
            pthread_sigmask(SIG_BLOCK, &watched, nullptr);
            if (c.stop_sent) ::kill(::getpid(), SIGTERM);
            if (c.question_asked) ::pthread_kill(::pthread_self(), end_question_signal());
            const int taken = next_signal_to_act_on(watched);
            // Whatever was not taken is still pending: the stop must not be left for after the answer.
            sigset_t pending;
            sigpending(&pending);
            const bool stop_left = sigismember(&pending, SIGTERM) == 1;
            ::_exit(stop_left ? 101 : taken == end_question_signal() ? 0 : taken);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.expected);
    }
}

}  // namespace
}  // namespace sheetcook
