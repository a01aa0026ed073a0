#include "tool/dxt/s3tc_alpha.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace dxtkit::detail {

namespace {

constexpr int kTexels = 16;

// The 16 texels of a block side by side, one lane each. GCC and Clang lower these vector types to what the build's
// instruction set offers (16 bytes fill one SSE register), so one source serves every build, and since all of it is
// integer maths every build gives the same bytes. Scoring a candidate takes seven byte compares for the nearest entry
// of all 16 texels, against an 8-way search per texel in plain code.
using Bytes = uint8_t __attribute__((vector_size(16)));
using SignedBytes = int8_t __attribute__((vector_size(16)));
using Words = uint16_t __attribute__((vector_size(32)));
using Dwords = uint32_t __attribute__((vector_size(64)));
using HalfDwords = uint32_t __attribute__((vector_size(32)));
using QuarterDwords = uint32_t __attribute__((vector_size(16)));
using HalfWords = uint16_t __attribute__((vector_size(16)));
using QuarterWords = uint16_t __attribute__((vector_size(8)));

[[gnu::always_inline]] inline Bytes lanes_min(Bytes a, Bytes b) { return a < b ? a : b; }

[[gnu::always_inline]] inline Bytes lanes_max(Bytes a, Bytes b) { return a > b ? a : b; }

[[gnu::always_inline]] inline int smallest(Bytes v) {
    v = lanes_min(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    v = lanes_min(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3));
    v = lanes_min(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1));
    return std::min(v[0], v[1]);
}

[[gnu::always_inline]] inline int largest(Bytes v) {
    v = lanes_max(v, __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7));
    v = lanes_max(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3));
    v = lanes_max(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1));
    return std::max(v[0], v[1]);
}

// The lane sums of four vectors at once, halving lanes in each step (every sum must fit 16 bits).
[[gnu::always_inline]] inline QuarterWords sum4(Words a, Words b, Words c, Words d) {
    const Words ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23) +
                     __builtin_shufflevector(a, b, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const Words cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23) +
                     __builtin_shufflevector(c, d, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    const Words quads = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27) +
                        __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    const HalfWords pairs = __builtin_shufflevector(quads, quads, 0, 1, 4, 5, 8, 9, 12, 13) +
                            __builtin_shufflevector(quads, quads, 2, 3, 6, 7, 10, 11, 14, 15);
    return __builtin_shufflevector(pairs, pairs, 0, 2, 4, 6) + __builtin_shufflevector(pairs, pairs, 1, 3, 5, 7);
}

[[gnu::always_inline]] inline uint32_t sum(Dwords v) {
    HalfDwords h = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                   __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    QuarterDwords q = __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
    return q[0] + q[1] + q[2] + q[3];
}

struct AlphaTexels {
    Bytes value;   // each block texel's alpha
    Bytes inside;  // 0xFF for texels inside the image, 0 for those left out of the fit
    // Filled by widen() once a search is needed.
    SignedBytes biased;  // value - 128: signed byte compares are the cheap ones
    Words wide;          // value in 16 bits
    Words wide_inside;   // inside in 16 bits
};

AlphaTexels alpha_texels(const uint8_t* rgba, unsigned inside) {
    Bytes quarter[4];
    std::memcpy(quarter, rgba, sizeof quarter);
    const Bytes top =
        __builtin_shufflevector(quarter[0], quarter[1], 3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
    const Bytes bottom =
        __builtin_shufflevector(quarter[2], quarter[3], 3, 7, 11, 15, 19, 23, 27, 31, 3, 7, 11, 15, 19, 23, 27, 31);
    AlphaTexels out{};
    out.value = __builtin_shufflevector(top, bottom, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    if (inside == 0xFFFF) {
        out.inside = ~Bytes{};
    } else {
        const Bytes bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        const auto low_bits = static_cast<uint8_t>(inside);
        const auto high_bits = static_cast<uint8_t>(inside >> 8);
        const Bytes halves = {low_bits,  low_bits,  low_bits,  low_bits,  low_bits,  low_bits,  low_bits,  low_bits,
                              high_bits, high_bits, high_bits, high_bits, high_bits, high_bits, high_bits, high_bits};
        out.inside = (Bytes)((halves & bit) != 0);
    }
    return out;
}

void widen(AlphaTexels& texels) {
    texels.biased = (SignedBytes)(texels.value ^ static_cast<uint8_t>(0x80));
    texels.wide = __builtin_convertvector(texels.value, Words);
    texels.wide_inside = (Words)(__builtin_convertvector(texels.inside, Words) != 0);
}

// A candidate block: its endpoint values low < high (low <= high with six entries) and its mode. Eight entries:
// a0 = high, a1 = low and six between; six entries: a0 = low, a1 = high, four between, then 0 and 255.
struct AlphaFit {
    int low = 0;
    int high = 0;
    bool eight = true;
    int error = std::numeric_limits<int>::max();
    Bytes rank = {};  // the entry each texel takes, counted in rising order of value
};

// The entry at each rank (entries counted in rising order of value, both modes), interpolated as decoders do,
// rounding down. Eight entries: low + rank * span / 7; six: 0, low + (rank - 1) * span / 5 for ranks 1..6, 255.
[[gnu::always_inline]] inline Words entry_at(Words rank, int low, int span, bool eight) {
    const auto base = static_cast<uint16_t>(low);
    const auto width = static_cast<uint16_t>(span);
    if (eight) {
        return base + rank * width / 7;
    }
    const Words between = base + (rank - 1) * width / 5;  // ranks 0 and 7 wrap around: replaced below
    return rank == 0 ? Words{} : rank == 7 ? Words{} + static_cast<uint16_t>(255) : between;
}

// The midpoints between neighbouring entries, less the low endpoint, per mode (0: six entries, 1: eight) and span.
// In the six-entry mode midpoints 1..5 lie between interpolated entries; 0 and 6, next to 0 and 255, are not
// offsets from the low endpoint and are left out.
struct MidpointTable {
    int8_t offset[2][256][8] = {};  // less 128, for the signed compares

    constexpr MidpointTable() {
        for (int span = 0; span < 256; ++span) {
            for (int k = 0; k < 7; ++k) {
                offset[1][span][k] = static_cast<int8_t>(((k * span / 7 + (k + 1) * span / 7) >> 1) - 128);
            }
            for (int k = 1; k < 6; ++k) {
                offset[0][span][k] = static_cast<int8_t>((((k - 1) * span / 5 + k * span / 5) >> 1) - 128);
            }
        }
    }
};

constexpr MidpointTable kMidpoints;

// Each texel takes the nearest entry: with the entries in rising order its rank is how many midpoints between
// neighbours lie below it, so seven compares replace the per-entry distance search. Returns the summed squared error.
[[gnu::always_inline]] inline int score(const AlphaTexels& texels, int low, int high, bool eight, Bytes& rank) {
    const int8_t* offset = kMidpoints.offset[eight ? 1 : 0][high - low];
    // Texels measured from the low endpoint (0 below it), less 128: the table's midpoints compare with them as they
    // are.
    const auto base = static_cast<uint8_t>(low);
    const Bytes above = (Bytes)(texels.value > base);
    const auto from_low = (SignedBytes)(((texels.value - base) & above) ^ static_cast<uint8_t>(0x80));
    rank = Bytes{};
    if (eight) {
        for (int k = 0; k < 7; ++k) {
            rank -= (Bytes)(from_low > offset[k]);
        }
    } else {
        // The midpoints next to 0 and 255 are not offsets from the low endpoint.
        rank -= (Bytes)(texels.biased > static_cast<int8_t>((low >> 1) - 128));
        for (int k = 1; k < 6; ++k) {
            rank -= (Bytes)(from_low > offset[k]);
        }
        rank -= (Bytes)(texels.biased > static_cast<int8_t>(((high + 255) >> 1) - 128));
    }
    const Words decoded = entry_at(__builtin_convertvector(rank, Words), low, high - low, eight);
    // Differences wrap around below zero, but their squares (below 2^16) come out right.
    const Words difference = texels.wide - decoded;
    return static_cast<int>(sum(__builtin_convertvector(difference * difference & texels.wide_inside, Dwords)));
}

// Keeps the candidate when it is valid for its mode and strictly better than the fit so far.
[[gnu::always_inline]] inline bool consider(const AlphaTexels& texels, int low, int high, bool eight, AlphaFit& fit) {
    if (low < 0 || high > 255 || (eight ? low >= high : low > high)) {
        return false;
    }
    Bytes rank;
    const int error = score(texels, low, high, eight, rank);
    if (error >= fit.error) {
        return false;
    }
    fit = {low, high, eight, error, rank};
    return true;
}

// Least-squares endpoints for the entries the texels take now, rounded to integers. Texel i with step k of `steps`
// is modelled as ((steps - k) * low + k * high) / steps; in the six-entry mode texels at 0 or 255 are left out.
[[gnu::always_inline]] inline bool solve_endpoints(const AlphaTexels& texels, const AlphaFit& fit, int& low,
                                                   int& high) {
    const int steps = fit.eight ? 7 : 5;
    Bytes included = texels.inside;
    Bytes step = fit.rank;
    if (!fit.eight) {
        included &= (Bytes)(fit.rank >= 1) & (Bytes)(fit.rank <= 6);
        step -= static_cast<uint8_t>(1);
    }
    const Words k = __builtin_convertvector(step & included, Words);
    const Words v = __builtin_convertvector(texels.value & included, Words);
    const Words one = __builtin_convertvector(included & static_cast<uint8_t>(1), Words);
    // Every sum fits 16 bits (sum of k * v <= 16 * 7 * 255); the sum of k (<= 112) and the count share one.
    const QuarterWords sums = sum4(k + (one << 7), v, k * k, k * v);
    const int64_t sk = sums[0] & 0x7F;
    const int64_t count = sums[0] >> 7;
    const int64_t sv = sums[1];
    const int64_t skk = sums[2];
    const int64_t skv = sums[3];
    const int64_t aa = steps * steps * count - 2 * steps * sk + skk;
    const int64_t bb = skk;
    const int64_t ab = steps * sk - skk;
    const int64_t ax = steps * sv - skv;
    const int64_t bx = skv;
    const int64_t det = aa * bb - ab * ab;
    if (det <= 0) {
        return false;
    }
    // Divided in doubles (faster than 64-bit integer division; IEEE division gives every build the same quotient),
    // clamped, then rounded half up.
    const double solved_low = static_cast<double>(steps * (ax * bb - bx * ab)) / static_cast<double>(det);
    const double solved_high = static_cast<double>(steps * (bx * aa - ax * ab)) / static_cast<double>(det);
    low = static_cast<int>(std::clamp(solved_low, 0.0, 255.0) + 0.5);
    high = static_cast<int>(std::clamp(solved_high, 0.0, 255.0) + 0.5);
    return true;
}

struct AlphaReach {
    int solves;   // least-squares rounds
    int nudges;   // passes of single endpoint steps
    bool inward;  // whether the steps also narrow the range (widening recovers what rounding down loses)
};

AlphaReach reach_for(BlockEffort effort) {
    switch (effort) {
        case BlockEffort::kFast: return {1, 1, false};
        case BlockEffort::kNormal: return {2, 1, true};
        case BlockEffort::kHigh: break;
    }
    return {3, 1, true};
}

// From a started fit: least-squares rounds while they help, then single steps of either endpoint while they help.
[[gnu::always_inline]] inline void refine(const AlphaTexels& texels, const AlphaReach& reach, AlphaFit& fit) {
    for (int round = 0; round < reach.solves && fit.error > 0; ++round) {
        int low = 0;
        int high = 0;
        if (!solve_endpoints(texels, fit, low, high) || (low == fit.low && high == fit.high) ||
            !consider(texels, low, high, fit.eight, fit)) {
            break;
        }
    }
    for (int pass = 0; pass < reach.nudges && fit.error > 0; ++pass) {
        const int low = fit.low;
        const int high = fit.high;
        bool moved = consider(texels, low - 1, high, fit.eight, fit);
        moved = consider(texels, low, high + 1, fit.eight, fit) || moved;
        if (reach.inward) {
            moved = consider(texels, low + 1, high, fit.eight, fit) || moved;
            moved = consider(texels, low, high - 1, fit.eight, fit) || moved;
        }
        if (!moved) {
            break;
        }
    }
}

// Packs the 16 three-bit indices (one per byte lane) into 48 bits, pairs of lanes at a time.
[[gnu::always_inline]] inline uint64_t pack_indices(Bytes index) {
    using Pairs = uint16_t __attribute__((vector_size(16)));
    using Quads = uint32_t __attribute__((vector_size(16)));
    using Octets = uint64_t __attribute__((vector_size(16)));
    const Pairs pairs = (Pairs)index;
    const Quads quads = (Quads)((pairs & static_cast<uint16_t>(7)) | (pairs >> 8) << 3);
    const Octets octets = (Octets)((quads & 0x3Fu) | (quads >> 16) << 6);
    const Octets halves = (octets & 0xFFFu) | (octets >> 32) << 12;
    return halves[0] | halves[1] << 24;
}

[[gnu::always_inline]] inline void write_block(const AlphaTexels& texels, const AlphaFit& fit, uint8_t* block) {
    // The index of each rising entry. Eight entries: 1 (a1), 7, 6, ..., 2, 0 (a0); six: 6 (0), 0 (a0), 2, ..., 5,
    // 1 (a1), 7 (255).
    const Bytes rank = fit.rank;
    Bytes index;
    if (fit.eight) {
        index = -rank & static_cast<uint8_t>(7);
        index ^= (Bytes)(index < 2) & static_cast<uint8_t>(1);
    } else {
        index = rank == 0   ? static_cast<uint8_t>(6)
                : rank == 1 ? static_cast<uint8_t>(0)
                : rank == 6 ? static_cast<uint8_t>(1)
                            : rank;
    }
    // Endpoints in bytes 0 and 1, then the indices; written byte by byte, which the compilers merge into one store.
    const uint64_t word = static_cast<uint64_t>(fit.eight ? fit.high : fit.low) |
                          static_cast<uint64_t>(fit.eight ? fit.low : fit.high) << 8 |
                          pack_indices(index & texels.inside) << 16;
    for (int b = 0; b < 8; ++b) {
        block[b] = static_cast<uint8_t>(word >> (8 * b));
    }
}

[[gnu::always_inline]] inline void encode_interpolated(const uint8_t* rgba, unsigned inside, BlockEffort effort,
                                                       uint8_t* block) {
    AlphaTexels texels = alpha_texels(rgba, inside);
    const int low = smallest(texels.value | ~texels.inside);
    const int high = largest(texels.value & texels.inside);
    if (low >= high) {
        // One value (or none): both endpoints at it, every index 0.
        block[0] = block[1] = static_cast<uint8_t>(high);
        std::memset(block + 2, 0, 6);
        return;
    }
    AlphaFit best;
    if (smallest((Bytes)((texels.value == static_cast<uint8_t>(low)) | (texels.value == static_cast<uint8_t>(high))) |
                 ~texels.inside) != 0) {
        // Two values: the endpoints themselves.
        best = {low, high, true, 0, (Bytes)(texels.value == static_cast<uint8_t>(high)) & static_cast<uint8_t>(7)};
    } else {
        widen(texels);
        const AlphaReach reach = reach_for(effort);
        consider(texels, low, high, true, best);
        // The six-entry mode keeps 0 and 255 exact and spends its interpolated entries on the values between; without
        // either value in the block it only spreads fewer entries over the same range.
        AlphaFit six;
        if (best.error > 0 && (low == 0 || high == 255)) {
            const Bytes between = texels.inside & (Bytes)(texels.value != 0) & (Bytes)(texels.value != 255);
            consider(texels, smallest(texels.value | ~between), largest(texels.value & between), false, six);
        }
        // Only the mode that starts better is refined.
        AlphaFit& chosen = six.error < best.error ? six : best;
        refine(texels, reach, chosen);
        best = chosen;
    }
    write_block(texels, best, block);
}

// One build per instruction set, as for the colour half (flatten inlines every helper into it).
[[gnu::flatten]] void interpolated_baseline(const uint8_t* rgba, unsigned inside, BlockEffort effort, uint8_t* block) {
    encode_interpolated(rgba, inside, effort, block);
}

#if defined(__x86_64__)
[[gnu::flatten, gnu::target("sse4.1")]] void interpolated_sse41(const uint8_t* rgba, unsigned inside,
                                                                BlockEffort effort, uint8_t* block) {
    encode_interpolated(rgba, inside, effort, block);
}

[[gnu::flatten, gnu::target("avx2")]] void interpolated_avx2(const uint8_t* rgba, unsigned inside, BlockEffort effort,
                                                             uint8_t* block) {
    encode_interpolated(rgba, inside, effort, block);
}
#endif

// Alpha endpoints: a0 > a1 gives eight entries (six interpolated), a0 <= a1 six (four interpolated) plus 0 and 255.
void alpha_palette(int a0, int a1, int32_t palette[8]) {
    palette[0] = a0;
    palette[1] = a1;
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) {
            palette[1 + i] = ((7 - i) * a0 + i * a1) / 7;
        }
    } else {
        for (int i = 1; i < 5; ++i) {
            palette[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        }
        palette[6] = 0;
        palette[7] = 255;
    }
}

}  // namespace

void encode_interpolated_alpha(const uint8_t* rgba, unsigned inside, BlockEffort effort, InstructionSet set,
                               uint8_t* block) {
    switch (set) {
#if defined(__x86_64__)
        case InstructionSet::kAvx2: interpolated_avx2(rgba, inside, effort, block); return;
        case InstructionSet::kSse41: interpolated_sse41(rgba, inside, effort, block); return;
#endif
        default: interpolated_baseline(rgba, inside, effort, block); return;
    }
}

void encode_explicit_alpha(const uint8_t* rgba, uint8_t* block) {
    for (int i = 0; i < kTexels; i += 2) {
        // The nearest of the 16 levels 0, 17, ..., 255.
        const int low = std::min(15, (rgba[4 * i + 3] + 8) / 17);
        const int high = std::min(15, (rgba[4 * (i + 1) + 3] + 8) / 17);
        block[i / 2] = static_cast<uint8_t>(low | high << 4);
    }
}

void decode_interpolated_alpha(const uint8_t* block, uint8_t* rgba) {
    int32_t palette[8];
    alpha_palette(block[0], block[1], palette);
    uint64_t bits = 0;
    for (int b = 0; b < 6; ++b) {
        bits |= static_cast<uint64_t>(block[2 + b]) << (8 * b);
    }
    for (int i = 0; i < kTexels; ++i) {
        rgba[4 * i + 3] = static_cast<uint8_t>(palette[bits >> (3 * i) & 7]);
    }
}

void decode_explicit_alpha(const uint8_t* block, uint8_t* rgba) {
    for (int i = 0; i < kTexels; ++i) {
        rgba[4 * i + 3] = static_cast<uint8_t>((block[i / 2] >> (4 * (i % 2)) & 15) * 17);
    }
}

}  // namespace dxtkit::detail
