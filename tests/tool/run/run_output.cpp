#include "run_output.h"

namespace sheetcook::testing {

namespace fs = std::filesystem;

std::string after_notices(const std::string& output) {
    size_t at = 0;
    for (int line = 0; line < 7; ++line) {
        at = output.find('\n', at);
        if (at == std::string::npos) return std::string();
        ++at;
    }
    return output.substr(at);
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
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).generic_string());
    }
    return files;
}

}  // namespace sheetcook::testing
