/*
 * Stateless helpers that trim, convert and compare text, split and join paths, and size mip
 * chains; apart from trim_blanks, which edits its argument, they return new values and leave their
 * inputs alone.
 */
#include "tool/text/text_util.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <sstream>

namespace sheetcook {

void trim_blanks(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Text of spaces only, or none, has no first character to keep, and substr would throw on
    // npos.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    const std::size_t last = text.find_last_not_of(' ');
    text = text.substr(first, last - first + 1);
}

std::string int_to_text(int32_t value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

bool ends_with(const std::string& text, const std::string& suffix) {
    // The size test must come first: the unsigned subtraction would wrap for a longer suffix.
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    // compare stops at the end of a shorter text, which then simply differs from the prefix.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string make_lower(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        // Through unsigned char, since tolower is undefined for negative values other than EOF.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string make_upper(const std::string& text) {
    std::string result = text;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

// "a\b/" and "/c/" give "a/b/c"; an empty `a` gives "/c", and an empty `b` leaves "a/".
std::string path_join(const std::string& a, const std::string& b) {
    std::string left = a;
    std::string right = b;
    std::replace(left.begin(), left.end(), '\\', '/');
    std::replace(right.begin(), right.end(), '\\', '/');
    while (!left.empty() && left.back() == '/') {
        left.pop_back();
    }
    while (!right.empty() && right.back() == '/') {
        right.pop_back();
    }
    const std::size_t start = right.find_first_not_of('/');
    right = start == std::string::npos ? std::string() : right.substr(start);
    return left + "/" + right;
}

namespace {

std::size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

}  // namespace

std::string path_file_name(const std::string& path) {
    const std::size_t pos = last_separator(path);
    // A path ending in a separator gives an empty name.
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string path_directory(const std::string& path) {
    const std::size_t pos = last_separator(path);
    return pos == std::string::npos ? path : path.substr(0, pos);
}

uint32_t mip_level_count(uint32_t width, uint32_t height) {
    // 256 by 64 gives 9 levels, 256 down to 1.
    return static_cast<uint32_t>(std::bit_width(std::max(width, height)));
}

uint32_t next_mip_size(uint32_t size) {
    const uint32_t half = size >> 1;
    // 5 goes to 2, then 1, and stays there, so a loop must end by level count, not by size 0.
    return half == 0 ? 1 : half;
}

}  // namespace sheetcook
