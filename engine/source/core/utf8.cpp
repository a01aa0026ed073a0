/*
 * Converts between code points and UTF-8 bytes through raw pointers, with no allocation and no
 * errors thrown. The lead byte alone fixes a sequence's length, both decoders check that this many
 * bytes are there, and decode_sequence then joins the bits. Returning the input pointer unchanged
 * is the only sign of failure.
 */
#include "core/utf8.h"

#include <cstddef>

namespace kst {

namespace {

// The number of bytes a lead byte announces, 0 for a byte that starts no sequence.
std::size_t sequence_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

uint32_t decode_sequence(const uint8_t* in, std::size_t length) {
    // Indexed by length, 1 to 4; callers have turned length 0 away. For E2 82 AC the lead gives 2,
    // then 0x82, then 0x20AC.
    static constexpr uint8_t lead_bits[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code_point = in[0] & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (in[i] & 0x3Fu);
    return code_point;
}

}  // namespace

uint8_t* utf8_encode(int32_t code_point, uint8_t* out) {
    if (code_point < 0x80) {
        *out++ = static_cast<uint8_t>(code_point);
        return out;
    }
    const uint32_t cp = static_cast<uint32_t>(code_point);
    if (cp < 0x800) {
        *out++ = static_cast<uint8_t>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
        *out++ = static_cast<uint8_t>(0xE0 | (cp >> 12));
        *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    } else if (cp < 0x110000) {
        *out++ = static_cast<uint8_t>(0xF0 | (cp >> 18));
        *out++ = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    } else {
        return out;
    }
    *out++ = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return out;
}

const uint8_t* utf8_decode(const uint8_t* in, const uint8_t* end, uint32_t* code_point) {
    if (in >= end) return in;
    const std::size_t length = sequence_length(in[0]);
    if (length == 0 || static_cast<std::size_t>(end - in) < length) return in;
    *code_point = decode_sequence(in, length);
    return in + length;
}

const uint8_t* utf8_decode(const uint8_t* in, uint32_t* code_point) {
    const std::size_t length = sequence_length(in[0]);
    if (length == 0) return in;
    for (std::size_t i = 1; i < length; ++i) {
        // Checked byte by byte so that nothing after the terminator is read. A terminator in first
        // place decodes as code point 0 and is stepped over, so a looping caller must stop there
        // itself.
        if (in[i] == 0) return in;
    }
    *code_point = decode_sequence(in, length);
    return in + length;
}

}  // namespace kst
