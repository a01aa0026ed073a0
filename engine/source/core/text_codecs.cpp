/*
 * Converts byte strings to and from text forms and escapes text for XML. Base64 and the whitespace
 * form share one scheme: a digit string serves as the encoding table, and its inverse, built at
 * compile time, serves for decoding. The decoders report no errors, so a caller that must reject
 * malformed input has to check it beforehand.
 */
#include "core/text_codecs.h"

#include <array>
#include <cstdint>
#include <string>

namespace kst {

namespace {

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char whitespace_digits[] = "\t\n\r ";

// Character to digit value, 0 for every byte that is no digit; indexed by unsigned byte.
template <std::size_t N>
constexpr std::array<uint8_t, 256> digit_table(const char (&digits)[N]) {
    std::array<uint8_t, 256> table{};
    // N counts the literal's terminating zero, which is no digit, hence i + 1 < N.
    for (std::size_t i = 0; i + 1 < N; ++i) table[static_cast<uint8_t>(digits[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> base64_values = digit_table(base64_alphabet);
constexpr std::array<uint8_t, 256> whitespace_values = digit_table(whitespace_digits);

// Goes through unsigned so that bytes above 0x7F neither give a negative table index nor spread
// sign bits into a shifted group.
uint8_t byte_at(const std::string& text, std::size_t i) { return static_cast<uint8_t>(text[i]); }

// Works on one source character at a time, so the "&" of an entity it has just written is never
// escaped again.
void append_xml_escaped(std::string& out, char ch) {
    switch (ch) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(ch); break;
    }
}

}  // namespace

std::string hex_encode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const uint8_t byte = static_cast<uint8_t>(c);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string base64_encode(const std::string& bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
        // Up to three bytes fill a 24-bit group from the top, with zeros for missing ones. The
        // single byte 0x4D gives 0x4D0000, whose first two digits are 19 and 16, so the text is
        // "TQ==".
        const uint32_t group = (uint32_t{byte_at(bytes, i)} << 16) |
                               (count > 1 ? uint32_t{byte_at(bytes, i + 1)} << 8 : 0u) |
                               (count > 2 ? uint32_t{byte_at(bytes, i + 2)} : 0u);
        text.push_back(base64_alphabet[(group >> 18) & 0x3F]);
        text.push_back(base64_alphabet[(group >> 12) & 0x3F]);
        text.push_back(count > 1 ? base64_alphabet[(group >> 6) & 0x3F] : '=');
        text.push_back(count > 2 ? base64_alphabet[group & 0x3F] : '=');
    }
    return text;
}

std::string base64_decode(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        const uint32_t c0 = base64_values[byte_at(text, i)];
        const uint32_t c1 = base64_values[byte_at(text, i + 1)];
        const uint32_t c2 = base64_values[byte_at(text, i + 2)];
        const uint32_t c3 = base64_values[byte_at(text, i + 3)];
        // The padding has to be read from the text, since in the table "=" gives 0 just as "A"
        // does. A "=" in third place settles the count whatever the fourth character is.
        const int count = text[i + 2] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
        bytes.push_back(static_cast<char>(((c0 << 2) + (c1 >> 4)) & 0xFF));
        // The mask drops the high bits of c1, which already went into the byte before.
        if (count > 1) bytes.push_back(static_cast<char>(((c1 << 4) + (c2 >> 2)) & 0xFF));
        if (count > 2) bytes.push_back(static_cast<char>(((c2 << 6) + c3) & 0xFF));
    }
    return bytes;
}

std::string xml_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char ch : text) append_xml_escaped(escaped, ch);
    return escaped;
}

std::string xml_attribute_escape(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char ch : text) {
        if (ch == '\t' || ch == '\n' || ch == '\r') {
            // Gives "&#9;", "&#10;" or "&#13;".
            escaped += "&#" + std::to_string(static_cast<int>(ch)) + ";";
        } else if (static_cast<unsigned char>(ch) < 0x20) {
            // The test above compares as unsigned, so the bytes of multi-byte UTF-8 characters are
            // not taken for control characters.
            escaped.push_back('?');
        } else {
            append_xml_escaped(escaped, ch);
        }
    }
    return escaped;
}

std::string whitespace_encode(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = byte_at(bytes, i);
        // 0x41 holds the pairs 1, 0, 0, 1 from the lowest up and becomes line feed, tab, tab, line
        // feed.
        for (int shift = 0; shift < 8; shift += 2) text.push_back(whitespace_digits[(byte >> shift) & 3]);
    }
    return text;
}

std::string whitespace_decode(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() / 4);
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        uint32_t byte = 0;
        // Character k supplies bits 2k and 2k + 1, matching the order in which whitespace_encode
        // writes them.
        for (std::size_t k = 0; k < 4; ++k) byte |= uint32_t{whitespace_values[byte_at(text, i + k)]} << (2 * k);
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

std::string xor_with_key(const std::string& bytes, const std::string& key) {
    if (key.empty()) return bytes;  // no key byte to combine with
    std::string result(bytes);
    // The key repeats along the text, and applying the same key a second time restores the input.
    for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<char>(result[i] ^ key[i % key.size()]);
    return result;
}

}  // namespace kst
