#pragma once

#include <string>
#include <string_view>

namespace kst {

// Standard Base64 with "=" padding and no line breaks.
std::string base64_encode(const std::string& bytes);

// Every group of 4 characters gives 3 bytes (fewer when "=" stands third or fourth). Characters outside the
// alphabet, "=" among them, count as 0; a final group of fewer than 4 characters is ignored.
std::string base64_decode(const std::string& text);

// Two lower-case hexadecimal digits per byte, high nibble first.
std::string hex_encode(std::string_view bytes);

// Replaces < > & ' " by their XML entities; nothing else changes.
std::string xml_escape(const std::string& text);

// Text fit to stand between the quotes of an XML attribute: as xml_escape, and tab, line feed and carriage return
// as character references (a parser reads them raw as spaces); the other control characters, which XML cannot
// hold at all, become "?".
std::string xml_attribute_escape(const std::string& text);

// Writes each byte as 4 characters of "\t\n\r ", two bits each, lowest bits first.
std::string whitespace_encode(const std::string& bytes);

// The reverse: 4 characters per byte, any other character counting as 0; a final group of fewer than
// 4 characters is ignored.
std::string whitespace_decode(const std::string& text);

// Each byte XOR the key byte at the same position modulo the key length; an empty key changes nothing.
std::string xor_with_key(const std::string& bytes, const std::string& key);

}  // namespace kst
