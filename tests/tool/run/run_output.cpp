/*
 * Reduces a run to plain strings and sets that tests can compare: the generator prints into a
 * string stream, and folder walks yield sorted relative names with forward slashes on every
 * platform.
 */
#include "run_output.h"

#include <sstream>

#include "tool/run/backends.h"
#include "tool/run/command_line.h"

namespace sheetcook::testing {

namespace fs = std::filesystem;

std::string after_notices(const std::string& output) {
    size_t at = 0;
    for (int line = 0; line < 7; ++line) {
        at = output.find('\n', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    // When the seventh newline ends the output, `at` equals its size, which substr accepts and
    // answers with an empty string.
    return output.substr(at);
}

int run_in_process(const std::vector<std::string>& arguments, std::string& output) {
    std::vector<const char*> argv;
    // These pointers borrow from `arguments`, so its strings must stay unchanged until
    // run_generator returns.
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const RunBackends backends = make_run_backends();
    std::ostringstream printed;
    std::istringstream input;
    const int exit_code = run_generator(static_cast<int>(argv.size()), argv.data(), backends.sets, printed, input);
    output = printed.str();
    return exit_code;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        files.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return files;
}

std::set<std::string> regular_files_below(const fs::path& folder) {
    std::set<std::string> files;
    // The iterator's constructor throws on a missing folder, as it does in files_below, which has
    // no such check.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return files;
}

}  // namespace sheetcook::testing
