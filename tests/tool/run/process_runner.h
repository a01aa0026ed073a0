#pragma once

#include <functional>
#include <string>
#include <vector>
#include "tests/tool/tool_testing.h"

namespace sheetcook::testing {

struct ProcessResult {
    int exit_code = -1;      // the program's exit code; -1 when it did not exit normally
    int signal = 0;          // the signal that ended it, 0 when it exited
    std::string output;      // everything it wrote to standard output
    bool timed_out = false;  // it was still running at the time limit and was killed
};

struct ProcessOptions {
    std::string input;  // fed to its standard input, which is then closed
    // Called with the child's process id before the program starts in it (the program keeps that id).
    std::function<void(int)> before_start;
    // Called with the child's process id and everything it has written to standard output so far, after each read.
    std::function<void(int, const std::string&)> on_output;
    // Seconds after which a program still running is killed; 0 waits for ever.
    int time_limit_seconds = 0;
};

// Runs the program with the arguments in the folder, feeding `input` to its standard input (then closing it),
// and waits for it to end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const std::string& input = std::string());
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const ProcessOptions& options);

}  // namespace sheetcook::testing
