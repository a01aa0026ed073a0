#pragma once

#include <string>
#include <vector>
#include "tests/tool/tool_testing.h"

namespace sheetcook::testing {

struct ProcessResult {
    int exit_code = -1;  // the program's exit code; -1 when it did not exit normally
    std::string output;  // everything it wrote to standard output
};

// Runs the program with the arguments in the folder, feeding `input` to its standard input (then closing it),
// and waits for it to end.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& folder, const std::string& input = std::string());

}  // namespace sheetcook::testing
