#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include "tests/tool/tool_testing.h"

// Running the generator in this process, and reading what a run left behind: its output text and the files it
// wrote.
namespace sheetcook::testing {

// Everything after the seven notice lines that open every run's output, whose wording is the program's own
// business; empty when the output holds fewer lines.
std::string after_notices(const std::string& output);

// Runs the generator in this process on `arguments` (the program's name first), with nothing on its standard
// input; gives its exit code and puts what it printed in `output`.
int run_in_process(const std::vector<std::string>& arguments, std::string& output);

bool contains(const std::string& text, const std::string& part);

// Every entry below the folder, folders included, as paths relative to it.
std::set<std::string> files_below(const std::filesystem::path& folder);
// Only the regular files below the folder, as paths relative to it; none when the folder does not exist.
std::set<std::string> regular_files_below(const std::filesystem::path& folder);

}  // namespace sheetcook::testing
