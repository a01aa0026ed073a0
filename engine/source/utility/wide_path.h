#pragma once

#include <string>

namespace kst {

// UTF-16 text of a UTF-8 path, for interfaces that speak UTF-16. Code points above U+FFFF become surrogate
// pairs rather than keeping only their low 16 bits, which would name another file; a byte that starts no
// sequence, or a sequence cut short, becomes U+FFFD and nothing past the text is read. The text ends at its
// first zero byte.
std::u16string utf8_to_wide(const std::string& text);

// UTF-8 text of UTF-16 units up to the first zero unit. A valid surrogate pair becomes one code point, so that
// names round-trip through utf8_to_wide; a lone surrogate is encoded by itself.
std::string wide_to_utf8(const char16_t* text);
std::string wide_to_utf8(const std::u16string& text);

}  // namespace kst
