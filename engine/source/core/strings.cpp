/*
 * Cuts, joins, lowers, matches and searches text. The functions keep no state between calls and
 * compare bytes exactly, without regard to locale.
 */
#include "core/strings.h"

namespace kst {

void split_string(std::vector<std::string>& pieces, const std::string& text, const std::string& delimiter,
                  bool keep_empty) {
    if (delimiter.empty()) {
        // find("") would match at every position without advancing.
        if (keep_empty || !text.empty()) pieces.push_back(text);
        return;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, pos);
        // The part runs from pos to the next delimiter or the end. Without keep_empty, found ==
        // pos drops an empty part between delimiters, and pos == size drops the one after the
        // last. "a,,b," split at "," gives "a" and "b"; with keep_empty it gives "a", "", "b" and
        // "".
        const bool keep = keep_empty ? pos <= text.size() : (found != pos && pos < text.size());
        if (keep) pieces.push_back(text.substr(pos, found == std::string::npos ? std::string::npos : found - pos));
        if (found == std::string::npos) break;
        pos = found + delimiter.size();
    }
}

std::string join_strings(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (const std::string& part : parts) {
        // Tests the gathered text, not the position, so leading empty parts leave no separator:
        // "", "a", "", "b" with "," give "a,,b".
        if (!result.empty()) result += separator;
        result += part;
    }
    return result;
}

std::string to_lower(const std::string& text) {
    std::string result(text);
    for (char& ch : result) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return result;
}

bool wildcard_match(const std::string& text, const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    const std::size_t prefix_length = star;
    const std::size_t suffix_length = pattern.size() - star - 1;
    // Prefix and suffix may not share bytes: "aba" fails "ab*ba" here, though both ends would
    // match. It also keeps the subtraction below from wrapping.
    if (text.size() < prefix_length + suffix_length) return false;
    return text.compare(0, prefix_length, pattern, 0, prefix_length) == 0 &&
           text.compare(text.size() - suffix_length, suffix_length, pattern, star + 1, suffix_length) == 0;
}

uint32_t find_index(uint32_t value, const uint32_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] == value) return i;
    }
    return not_found_index;
}

uint32_t find_string_index(const std::string& text, const char* const* table, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        // Null entries are skipped but still count towards the index.
        if (table[i] != nullptr && text.compare(table[i]) == 0) return i;
    }
    return not_found_index;
}

}  // namespace kst
