/*
 * Matches names against wildcards by scanning both strings once and backing up only to the latest
 * star; match_patterns tries the pieces of a list from left to right.
 */
#include "utility/glob.h"

#include <cstddef>

namespace kst {

namespace {

char fold(char ch, bool fold_case) { return fold_case && ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }

}  // namespace

bool glob_match(const std::string& name, const std::string& pattern, bool fold_case) {
    if (pattern == "*.*") return true;
    // Greedy with one remembered star: linear in practice, never exponential.
    size_t n = 0;
    size_t p = 0;
    size_t star = std::string::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || fold(pattern[p], fold_case) == fold(name[n], fold_case))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            // The latest star takes one more byte and the rest is tried again. For "a*c" and
            // "abcbc", the first c matches too early, so the star grows until it covers "bcb".
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

int32_t match_patterns(const std::string& name, const std::string& patterns) {
    int32_t number = 1;
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(';', start);
        const std::string piece = patterns.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (glob_match(name, piece)) return number;
        if (end == std::string::npos) return 0;
        // A trailing ";" leaves one last empty piece, so "a;" gives 2 for the empty name.
        start = end + 1;
        ++number;
    }
}

}  // namespace kst
