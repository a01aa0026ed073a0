/*
 * Computes MD5 digests of data that may arrive in pieces. Input gathers in a 64-byte buffer, and
 * each full block is mixed into four state words, while a bit counter tracks both the total length
 * and the fill of the buffer. Asking for a digest appends the padding and the length through the
 * same path as ordinary input, which changes the state and the counter. An object therefore gives
 * its digest once, after the last update.
 */
#include "core/md5.h"

#include <cstring>
#include <string_view>

#include "core/text_codecs.h"

namespace kst {

namespace {

// Every word is exactly 32 bits wide; rotations and sums on wider words give wrong digests.
inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// Picks bits of y where x is set and bits of z elsewhere; the next function does the same with z
// choosing between x and y.
inline uint32_t f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t g(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*Round)(uint32_t, uint32_t, uint32_t)>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    // The sum wraps at 32 bits by design. The shifts passed in run from 4 to 23, so the rotation
    // never shifts by a full word.
    a += Round(b, c, d) + x + t;
    a = rotate_left(a, s) + b;
}

// Writes each word low byte first on any machine: 0x67452301 becomes the bytes 01 23 45 67.
void encode_words(uint8_t* out, const uint32_t* words, std::size_t count) {
    for (std::size_t w = 0; w < count; ++w) {
        out[4 * w] = static_cast<uint8_t>(words[w]);
        out[4 * w + 1] = static_cast<uint8_t>(words[w] >> 8);
        out[4 * w + 2] = static_cast<uint8_t>(words[w] >> 16);
        out[4 * w + 3] = static_cast<uint8_t>(words[w] >> 24);
    }
}

// One set bit followed by zeros. 64 bytes are enough, as the longest padding is exactly that.
const uint8_t padding[64] = {0x80};

}  // namespace

MD5::MD5() : bit_count_{0, 0}, state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, buffer_{}, digest_{} {}

MD5::MD5(const std::string& text) : MD5() { update(text); }

void MD5::update(const uint8_t* bytes, uint32_t length) { add(bytes, length); }

void MD5::update(const std::string& text) { add(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }

void MD5::add(const uint8_t* bytes, std::size_t length) {
    // The number of bytes already waiting in the buffer, taken before the counter moves on.
    std::size_t index = (bit_count_[0] >> 3) & 0x3F;
    const uint64_t bits = (uint64_t{bit_count_[1]} << 32 | bit_count_[0]) + uint64_t{length} * 8;
    bit_count_[0] = static_cast<uint32_t>(bits);
    bit_count_[1] = static_cast<uint32_t>(bits >> 32);

    const std::size_t room = 64 - index;
    std::size_t done = 0;
    // With 60 bytes waiting and 80 arriving, 4 fill the buffer, 64 are hashed straight from the
    // input and the last 12 start a new buffer.
    if (length >= room) {
        std::memcpy(buffer_ + index, bytes, room);
        transform(buffer_);
        for (done = room; done + 63 < length; done += 64) transform(bytes + done);
        index = 0;
    }
    // Skipped when nothing is left, so an empty input never has its pointer read.
    if (length > done) std::memcpy(buffer_ + index, bytes + done, length - done);
}

void MD5::finalize() {
    uint8_t bits[8];
    // The length must be saved before the padding goes in, because add counts the padding too.
    encode_words(bits, bit_count_, 2);
    const std::size_t index = (bit_count_[0] >> 3) & 0x3F;
    // Pads to 56 bytes within a block, leaving 8 for the length: 3 waiting bytes take 53. With 60
    // waiting there is no room, so 60 more run on into the next block. At least one byte is always
    // added.
    const std::size_t pad_length = index < 56 ? 56 - index : 120 - index;
    add(padding, pad_length);
    // These 8 bytes complete a block, so the state is final before it is encoded.
    add(bits, 8);
    encode_words(digest_, state_, 4);
}

std::string MD5::raw_digest() {
    finalize();
    return std::string(reinterpret_cast<const char*>(digest_), sizeof digest_);
}

std::string MD5::hex_digest() {
    finalize();
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest_), sizeof digest_));
}

void MD5::transform(const uint8_t* block) {
    uint32_t x[16];
    for (int w = 0; w < 16; ++w) {
        x[w] = uint32_t{block[4 * w]} | (uint32_t{block[4 * w + 1]} << 8) | (uint32_t{block[4 * w + 2]} << 16) |
               (uint32_t{block[4 * w + 3]} << 24);
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

    // The registers trade roles from step to step instead of moving their values. This round takes
    // the message words in order.
    step<f>(a, b, c, d, x[0], 7, 0xd76aa478);
    step<f>(d, a, b, c, x[1], 12, 0xe8c7b756);
    step<f>(c, d, a, b, x[2], 17, 0x242070db);
    step<f>(b, c, d, a, x[3], 22, 0xc1bdceee);
    step<f>(a, b, c, d, x[4], 7, 0xf57c0faf);
    step<f>(d, a, b, c, x[5], 12, 0x4787c62a);
    step<f>(c, d, a, b, x[6], 17, 0xa8304613);
    step<f>(b, c, d, a, x[7], 22, 0xfd469501);
    step<f>(a, b, c, d, x[8], 7, 0x698098d8);
    step<f>(d, a, b, c, x[9], 12, 0x8b44f7af);
    step<f>(c, d, a, b, x[10], 17, 0xffff5bb1);
    step<f>(b, c, d, a, x[11], 22, 0x895cd7be);
    step<f>(a, b, c, d, x[12], 7, 0x6b901122);
    step<f>(d, a, b, c, x[13], 12, 0xfd987193);
    step<f>(c, d, a, b, x[14], 17, 0xa679438e);
    step<f>(b, c, d, a, x[15], 22, 0x49b40821);

    // Word order starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0.
    step<g>(a, b, c, d, x[1], 5, 0xf61e2562);
    step<g>(d, a, b, c, x[6], 9, 0xc040b340);
    step<g>(c, d, a, b, x[11], 14, 0x265e5a51);
    step<g>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    step<g>(a, b, c, d, x[5], 5, 0xd62f105d);
    step<g>(d, a, b, c, x[10], 9, 0x02441453);
    step<g>(c, d, a, b, x[15], 14, 0xd8a1e681);
    step<g>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    step<g>(a, b, c, d, x[9], 5, 0x21e1cde6);
    step<g>(d, a, b, c, x[14], 9, 0xc33707d6);
    step<g>(c, d, a, b, x[3], 14, 0xf4d50d87);
    step<g>(b, c, d, a, x[8], 20, 0x455a14ed);
    step<g>(a, b, c, d, x[13], 5, 0xa9e3e905);
    step<g>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    step<g>(c, d, a, b, x[7], 14, 0x676f02d9);
    step<g>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Word order starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    step<h>(a, b, c, d, x[5], 4, 0xfffa3942);
    step<h>(d, a, b, c, x[8], 11, 0x8771f681);
    step<h>(c, d, a, b, x[11], 16, 0x6d9d6122);
    step<h>(b, c, d, a, x[14], 23, 0xfde5380c);
    step<h>(a, b, c, d, x[1], 4, 0xa4beea44);
    step<h>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    step<h>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    step<h>(b, c, d, a, x[10], 23, 0xbebfbc70);
    step<h>(a, b, c, d, x[13], 4, 0x289b7ec6);
    step<h>(d, a, b, c, x[0], 11, 0xeaa127fa);
    step<h>(c, d, a, b, x[3], 16, 0xd4ef3085);
    step<h>(b, c, d, a, x[6], 23, 0x04881d05);
    step<h>(a, b, c, d, x[9], 4, 0xd9d4d039);
    step<h>(d, a, b, c, x[12], 11, 0xe6db99e5);
    step<h>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    step<h>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Word order starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    step<i>(a, b, c, d, x[0], 6, 0xf4292244);
    step<i>(d, a, b, c, x[7], 10, 0x432aff97);
    step<i>(c, d, a, b, x[14], 15, 0xab9423a7);
    step<i>(b, c, d, a, x[5], 21, 0xfc93a039);
    step<i>(a, b, c, d, x[12], 6, 0x655b59c3);
    step<i>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    step<i>(c, d, a, b, x[10], 15, 0xffeff47d);
    step<i>(b, c, d, a, x[1], 21, 0x85845dd1);
    step<i>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    step<i>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    step<i>(c, d, a, b, x[6], 15, 0xa3014314);
    step<i>(b, c, d, a, x[13], 21, 0x4e0811a1);
    step<i>(a, b, c, d, x[4], 6, 0xf7537e82);
    step<i>(d, a, b, c, x[11], 10, 0xbd3af235);
    step<i>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    step<i>(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding to the earlier state, rather than replacing it, chains each block to all those before
    // it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

}  // namespace kst
