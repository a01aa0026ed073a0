/*
 * Hashes a byte string to 32 bits by folding it into three running words, twelve bytes at a time,
 * and stirring them after each block. The leftover bytes and the total length go in last, and the
 * third word is the result. That word starts as the caller's seed, so one result can seed the next
 * call.
 */
#include "core/lookup2_hash.h"

namespace kst {

namespace {

// All arithmetic is on exactly 32 bits: wider words change every result.
inline void mix(uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b;
    a -= c;
    a ^= (c >> 13);
    b -= c;
    b -= a;
    b ^= (a << 8);
    c -= a;
    c -= b;
    c ^= (b >> 13);
    a -= b;
    a -= c;
    a ^= (c >> 12);
    b -= c;
    b -= a;
    b ^= (a << 16);
    c -= a;
    c -= b;
    c ^= (b >> 5);
    a -= b;
    a -= c;
    a ^= (c >> 3);
    b -= c;
    b -= a;
    b ^= (a << 10);
    c -= a;
    c -= b;
    c ^= (b >> 15);
}

// Built low byte first from single bytes, so neither the machine's byte order nor the key's
// alignment changes the result.
inline uint32_t word_at(const uint8_t* k) {
    return uint32_t{k[0]} | (uint32_t{k[1]} << 8) | (uint32_t{k[2]} << 16) | (uint32_t{k[3]} << 24);
}

}  // namespace

uint32_t lookup2_hash(const uint8_t* key, uint32_t length, uint32_t initial) {
    const uint8_t* k = key;
    uint32_t a = 0x9e3779b9u;  // the golden ratio
    uint32_t b = 0x9e3779b9u;
    uint32_t c = initial;
    uint32_t remaining = length;
    while (remaining >= 12) {
        a += word_at(k);
        b += word_at(k + 4);
        c += word_at(k + 8);
        mix(a, b, c);
        k += 12;
        remaining -= 12;
    }
    c += length;
    // The low byte of c holds the length, so the last block's bytes 8 to 10 go one byte higher.
    switch (remaining) {
        // Each case falls into those below it: of 14 bytes 2 remain, so only k[1] and k[0] are
        // added, both to a.
        case 11: c += uint32_t{k[10]} << 24; [[fallthrough]];
        case 10: c += uint32_t{k[9]} << 16; [[fallthrough]];
        case 9: c += uint32_t{k[8]} << 8; [[fallthrough]];
        case 8: b += uint32_t{k[7]} << 24; [[fallthrough]];
        case 7: b += uint32_t{k[6]} << 16; [[fallthrough]];
        case 6: b += uint32_t{k[5]} << 8; [[fallthrough]];
        case 5: b += k[4]; [[fallthrough]];
        case 4: a += uint32_t{k[3]} << 24; [[fallthrough]];
        case 3: a += uint32_t{k[2]} << 16; [[fallthrough]];
        case 2: a += uint32_t{k[1]} << 8; [[fallthrough]];
        case 1: a += k[0]; break;
        default: break;
    }
    mix(a, b, c);
    return c;
}

}  // namespace kst
