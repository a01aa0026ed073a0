/*
 * Handles paths as plain text, with no file system access. Searches for separators accept both
 * slashes, while normalising rewrites them to backslashes; the splitting and joining functions
 * leave case and existing separators as they are.
 */
#include "core/paths.h"

namespace kst {

namespace {

bool is_separator(char ch) { return ch == '/' || ch == '\\'; }

}  // namespace

std::string normalize_path(const std::string& path, bool trailing_separator, bool keep_leading_separator) {
    std::string result;
    result.reserve(path.size() + 1);
    // Starting as if a separator had just been seen drops the leading ones: "//Data/Maps/" becomes
    // "data\maps" by default and "\data\maps" with keep_leading_separator.
    bool after_separator = !keep_leading_separator;
    for (char ch : path) {
        if (ch == '/')
            ch = '\\';
        else if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
        if (ch == '\\' && after_separator) continue;
        result.push_back(ch);
        after_separator = ch == '\\';
    }
    // An empty result stays empty even when a trailing separator is asked for, so it does not turn
    // into a root path.
    if (!result.empty()) {
        const bool ends_in_separator = result.back() == '\\';
        if (ends_in_separator && !trailing_separator)
            result.pop_back();
        else if (!ends_in_separator && trailing_separator)
            result.push_back('\\');
    }
    return result;
}

std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

std::string path_directory(const std::string& path) {
    const std::size_t separator = last_separator(path);
    if (separator == std::string::npos) return path;
    return path.substr(0, separator + 1);
}

std::string path_filename(const std::string& path) {
    const std::size_t separator = last_separator(path);
    if (separator == std::string::npos) return path;
    return path.substr(separator + 1);
}

std::string path_join(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (is_separator(directory.back())) return directory + name;
    return directory + "\\" + name;
}

std::string path_without_extension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return path;
    return path.substr(0, dot);
}

// A path with no dot and one ending in a dot both give an empty text.
std::string path_extension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    return path.substr(dot + 1);
}

}  // namespace kst
