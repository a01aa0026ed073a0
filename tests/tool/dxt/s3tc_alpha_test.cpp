/*
 * Measures how close encode_interpolated_alpha comes to the least squared error an endpoint pair
 * can reach on a 4 x 4 block. alpha_cases builds the blocks, best_error finds the least error by
 * trying the palettes palette_of returns, and our_error encodes a block and decodes it again. Both
 * errors sum over the texels in the inside mask, and both read their entries through
 * decode_interpolated_alpha, so rounding is the same on each side.
 */
#include "tool/dxt/s3tc_alpha.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dxtkit::detail {
namespace {

using Texels = std::array<uint8_t, 64>;

struct AlphaCase {
    std::string name;
    Texels rgba{};
    // Bit i stands for texel i; a clear bit keeps that texel out of both error sums.
    unsigned inside = 0xFFFF;
    bool exact = false;  // some endpoint pair holds every value
};

// Calls alpha once per texel in index order, so callbacks that draw random numbers give the same
// block on each run. Results are clamped to 0..255, which the noisy cases need: 199 + 62 would be
// 261.
AlphaCase alpha_case(std::string name, unsigned inside, bool exact, const std::function<int(int)>& alpha) {
    AlphaCase c{std::move(name), {}, inside, exact};
    for (int i = 0; i < 16; ++i) {
        c.rgba[4 * i] = static_cast<uint8_t>(40 * i);  // colour the alpha coder must ignore
        c.rgba[4 * i + 3] = static_cast<uint8_t>(std::clamp(alpha(i), 0, 255));
    }
    return c;
}

// The eight entries an endpoint pair decodes to: texel i of a block indexing entry i.
std::array<int, 8> palette_of(int a0, int a1) {
    // Packs the indices 0 to 7, three bits each, into 24 bits: 0xFAC688, stored low byte first as
    // 88 C6 FA. The last three block bytes stay zero, so texels 8 to 15 take entry 0 and are not
    // read.
    uint32_t bits = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        bits |= i << (3 * i);
    }
    const uint8_t block[8] = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1), static_cast<uint8_t>(bits),
                              static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16)};
    Texels decoded{};
    decode_interpolated_alpha(block, decoded.data());
    std::array<int, 8> p{};
    for (int i = 0; i < 8; ++i) {
        p[i] = decoded[4 * i + 3];
    }
    return p;
}

// The least error any endpoint pair reaches, each texel taking its nearest entry.
int best_error(const AlphaCase& c) {
    int best = std::numeric_limits<int>::max();
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; ++a1) {
            const std::array<int, 8> p = palette_of(a0, a1);
            int error = 0;
            // Stopping once the sum reaches best is sound because squared errors only add up; the
            // minimum below then leaves best as it was.
            for (int i = 0; i < 16 && error < best; ++i) {
                if ((c.inside >> i & 1u) == 0) {
                    continue;
                }
                int nearest = std::numeric_limits<int>::max();
                for (int entry : p) {
                    const int d = c.rgba[4 * i + 3] - entry;
                    nearest = std::min(nearest, d * d);
                }
                error += nearest;
            }
            best = std::min(best, error);
        }
    }
    return best;
}

int our_error(const AlphaCase& c, BlockEffort effort, InstructionSet set) {
    uint8_t block[8];
    encode_interpolated_alpha(c.rgba.data(), c.inside, effort, set, block);
    Texels decoded{};
    decode_interpolated_alpha(block, decoded.data());
    int error = 0;
    for (int i = 0; i < 16; ++i) {
        if ((c.inside >> i & 1u) != 0) {
            const int d = decoded[4 * i + 3] - c.rgba[4 * i + 3];
            error += d * d;
        }
    }
    return error;
}

std::vector<AlphaCase> alpha_cases() {
    constexpr unsigned kWhole = 0xFFFF;
    std::vector<AlphaCase> cases;
    // Blocks some endpoint pair holds exactly.
    cases.push_back(alpha_case("one value", kWhole, true, [](int) { return 77; }));
    cases.push_back(alpha_case("zero", kWhole, true, [](int) { return 0; }));
    cases.push_back(alpha_case("two values", kWhole, true, [](int i) { return i % 3 == 0 ? 30 : 200; }));
    cases.push_back(alpha_case("cut out", kWhole, true, [](int i) { return i < 6 ? 0 : 255; }));
    cases.push_back(alpha_case("extremes and one value", kWhole, true, [](int i) {
        return std::array{0, 255, 90}[i % 3];
    }));
    cases.push_back(alpha_case("two values inside, a third outside", 0x00FF, true, [](int i) {
        // The mask 0x00FF covers the first two rows, which hold 9 and 250; the value 60 in the
        // other two rows must not count.
        return std::array{9, 250, 60, 60}[i / 4];
    }));
    cases.push_back(
        alpha_case("steps of the eight-entry palette", kWhole, true, [](int i) { return 200 - 10 * (i % 8); }));
    cases.push_back(alpha_case("antialiased edge", kWhole, true, [](int i) {
        return std::array{0, 0, 64, 255}[i % 4];
    }));
    // Blocks no pair holds exactly.
    cases.push_back(alpha_case("soft edge", kWhole, false, [](int i) { return 255 - 37 * (i % 4) - 11 * (i / 4); }));
    cases.push_back(
        alpha_case("narrow ramp", kWhole, false, [](int i) { return 128 + 4 * (i % 4) + (i / 4 == 3 ? 1 : 0); }));
    // Sixteen distinct values from 3 to 243 cannot all fit in eight entries, so the least error is
    // above zero.
    cases.push_back(alpha_case("wide ramp", kWhole, false, [](int i) { return 3 + 16 * i; }));
    cases.push_back(alpha_case("extremes beside a ramp", kWhole, false, [](int i) {
        return i < 3 ? 0 : i > 12 ? 255 : 100 + 5 * i;
    }));
    cases.push_back(alpha_case("two clusters", kWhole, false, [](int i) { return i % 2 == 0 ? 20 + i : 180 - i; }));
    // The mask 0x0333 keeps the left two texels of the first three rows: 10, 23, 62, 75, 114 and
    // 127.
    cases.push_back(alpha_case("partial block", 0x0333, false, [](int i) { return 10 + 13 * i; }));
    std::mt19937 rng(11);
    for (int n = 0; n < 6; ++n) {
        const int base = static_cast<int>(rng() % 200);
        const int spread = 4 + static_cast<int>(rng() % 60);
        cases.push_back(alpha_case("noisy cluster " + std::to_string(n), kWhole, false,
                                   [&](int) { return base + static_cast<int>(rng() % spread); }));
        cases.push_back(alpha_case("noisy cluster beside 0 and 255 " + std::to_string(n), kWhole, false, [&](int i) {
            return i % 5 == 0 ? 0 : i % 5 == 1 ? 255 : base + static_cast<int>(rng() % spread);
        }));
    }
    return cases;
}

// Against an exhaustive search over all 65536 endpoint pairs: exact where a pair holds every value, otherwise within
// a bound no endpoint or index fault would stay inside (the fastest effort searches least).
TEST(S3tcAlpha, InterpolatedAlphaComesNearTheBestEndpointPair) {
    for (const AlphaCase& c : alpha_cases()) {
        const int best = best_error(c);
        // Checks the hand-set flag against the search first, since a wrong flag would apply the
        // wrong limit below.
        ASSERT_EQ(best == 0, c.exact) << c.name;
        for (BlockEffort effort : {BlockEffort::kFast, BlockEffort::kNormal, BlockEffort::kHigh}) {
            for (InstructionSet set : {InstructionSet::kBaseline, InstructionSet::kSse41, InstructionSet::kAvx2}) {
                // The constant 16 leaves room where best is tiny. With best at 100 the fast effort
                // may reach 216 and the others 166; an exact case must reach 0.
                const int bound = effort == BlockEffort::kFast ? 2 * best + 16 : best + best / 2 + 16;
                EXPECT_LE(our_error(c, effort, set), c.exact ? 0 : bound)
                    << c.name << " effort " << int(effort) << " set " << int(set) << " best " << best;
            }
        }
    }
}

}  // namespace
}  // namespace dxtkit::detail
