/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, up to the first zero unit.
 */
#include "utility/wide_path.h"

#include <cstdint>

#include "core/utf8.h"

namespace kst {

std::u16string utf8_to_wide(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = in;
    const uint8_t* const limit = in + text.size();
    while (end < limit && *end != 0) ++end;
    while (in < end) {
        uint32_t code_point = 0;
        const uint8_t* next = utf8_decode(in, end, &code_point);
        // An unmoved pointer means nothing was decoded; stepping one byte keeps the loop from
        // stalling.
        if (next == in) {
            wide.push_back(u'\uFFFD');
            ++in;
            continue;
        }
        in = next;
        // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten, 0x200, give
        // 0xDE00.
        if (code_point >= 0x10000 && code_point < 0x110000) {
            const uint32_t value = code_point - 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        } else if (code_point >= 0x110000) {
            wide.push_back(u'\uFFFD');
        } else {
            wide.push_back(static_cast<char16_t>(code_point));
        }
    }
    return wide;
}

std::string wide_to_utf8(const char16_t* text) {
    std::string utf8;
    if (text == nullptr) return utf8;
    uint8_t buffer[4];
    for (const char16_t* unit = text; *unit != 0; ++unit) {
        int32_t code_point = *unit;
        // Reading unit[1] stays within the text: the current unit is not zero, so the next is at
        // worst the terminator, which fails the range test.
        if (code_point >= 0xD800 && code_point < 0xDC00 && unit[1] >= 0xDC00 && unit[1] < 0xE000) {
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (unit[1] - 0xDC00);
            ++unit;
        }
        const uint8_t* after = utf8_encode(code_point, buffer);
        utf8.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(after - buffer));
    }
    return utf8;
}

// Goes through c_str(), so units after an embedded zero are dropped.
std::string wide_to_utf8(const std::u16string& text) { return wide_to_utf8(text.c_str()); }

}  // namespace kst
