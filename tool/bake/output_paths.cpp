#include "tool/bake/output_paths.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace sheetcook {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

void create_directories(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::string native = path;
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    std::error_code error;
    std::filesystem::create_directories(native, error);
    // create_directories also reports an error for a path that ends in a separator or a link to a folder; what
    // counts is whether the folder is there afterwards.
    if (!std::filesystem::is_directory(native, error)) {
        throw std::runtime_error("Failure creating folder " + path);
    }
}

void check_set_name(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        if (name.compare(start, end - start, "..") == 0) {
            throw std::runtime_error("Set name " + name + " would write outside the output root");
        }
        start = end + 1;
    }
}

void check_rename_to(const std::string& rename_to, const std::string& texture_name) {
    const bool has_separator = rename_to.find_first_of("/\\") != std::string::npos;
    if (has_separator || rename_to == "." || rename_to == "..") {
        throw std::runtime_error("Illegal rename_to " + rename_to + " for texture " + texture_name);
    }
}

}  // namespace sheetcook
