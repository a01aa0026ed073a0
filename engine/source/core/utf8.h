#pragma once

#include <cstdint>

namespace kst {

// Writes one code point as 1 to 4 bytes (surrogate values like any other; a negative value as its low byte)
// and returns the position after it. A value of 0x110000 or more writes nothing and returns out.
uint8_t* utf8_encode(int32_t code_point, uint8_t* out);

// Reads one code point of at most end - in bytes and returns the position after it. A byte that starts no
// sequence (10xxxxxx, 11111xxx), or a sequence cut short by end, stores nothing and returns in unchanged:
// a caller that loops over a text steps over such a byte itself. Continuation bytes give their low 6 bits
// unchecked, and overlong forms are accepted.
const uint8_t* utf8_decode(const uint8_t* in, const uint8_t* end, uint32_t* code_point);

// The same over zero-terminated text: a zero byte where a continuation byte should be ends the text, so the
// sequence counts as cut short.
const uint8_t* utf8_decode(const uint8_t* in, uint32_t* code_point);

}  // namespace kst
