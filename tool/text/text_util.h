#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Small text and path helpers used throughout the generator. Paths built here always use "/".
namespace sheetcook {

// Removes leading and trailing spaces (code 32 only; tabs and other white space stay).
void trim_blanks(std::string& text);

// Decimal text of a signed integer.
std::string int_to_text(int32_t value);

// "true" or "false".
const char* bool_text(bool value);

// True when `suffix` is not longer than `text` and `text` ends with it (case-sensitive).
bool ends_with(const std::string& text, const std::string& suffix);
// True when `text` begins with `prefix` (case-sensitive).
bool starts_with(const std::string& text, const std::string& prefix);

// Copies with A-Z lowered, or a-z raised; every other byte is kept.
std::string make_lower(const std::string& text);
std::string make_upper(const std::string& text);

// Joins two path parts with exactly one "/" at the seam; every "\" becomes "/".
std::string path_join(const std::string& a, const std::string& b);

// The part after the last "/" or "\" (the whole text when there is none).
std::string path_file_name(const std::string& path);

// The part before the last "/" or "\" (the whole text when there is none).
std::string path_directory(const std::string& path);

// Number of mip levels of a full chain: the bit length of the larger side (0 for 0).
uint32_t mip_level_count(uint32_t width, uint32_t height);

// Size of the next smaller mip level: half, but never below 1.
uint32_t next_mip_size(uint32_t size);

// The value whose name `name` is, exactly: its position in the table. An unknown name throws std::runtime_error
// "No enum element named <name> found when doing <kind> lookup".
template <typename Enum, size_t N>
Enum enum_from_name(const std::array<std::string_view, N>& names, const std::string& name, const char* kind) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) {
            return static_cast<Enum>(i);
        }
    }
    throw std::runtime_error("No enum element named " + name + " found when doing " + kind + " lookup");
}

}  // namespace sheetcook
