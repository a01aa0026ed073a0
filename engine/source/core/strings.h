#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kst {

// What find_index and find_string_index answer when nothing matches.
constexpr uint32_t not_found_index = 0xFFFFFFFFu;

// Appends to pieces (not cleared first) the parts of text between occurrences of delimiter. Without keep_empty
// only non-empty parts are kept; with it a trailing delimiter gives a final empty part and the empty text one
// empty part. An empty delimiter has no occurrences: the text is one part.
void split_string(std::vector<std::string>& pieces, const std::string& text, const std::string& delimiter,
                  bool keep_empty = false);

// The parts joined; the separator goes before a part only once something has been gathered.
std::string join_strings(const std::vector<std::string>& parts, const std::string& separator);

// A copy with A to Z lowered; every other byte, those above 0x7F included, stays.
std::string to_lower(const std::string& text);

// Only the first "*" of the pattern matches any run of bytes; comparison is byte for byte.
bool wildcard_match(const std::string& text, const std::string& pattern);

// The index of the first entry equal to value, or not_found_index.
uint32_t find_index(uint32_t value, const uint32_t* values, uint32_t count);

// The index of the first table entry with exactly the bytes of text, or not_found_index.
uint32_t find_string_index(const std::string& text, const char* const* table, uint32_t count);

}  // namespace kst
