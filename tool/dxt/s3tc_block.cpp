#include "tool/dxt/s3tc_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

#include "tool/dxt/s3tc_alpha.h"

namespace dxtkit::detail {

namespace {

constexpr int kTexels = 16;

// ---------------------------------------------------------------------------------------------------------------
// Colour blocks

int channel_max(int channel) { return channel == 1 ? 63 : 31; }

// 5- and 6-bit values widen to 8 bits by repeating their top bits, as decoders do.
int expand(int q, int channel) { return channel == 1 ? (q << 2) | (q >> 4) : (q << 3) | (q >> 2); }

// The texels a colour block is fitted to: lanes [0, count) carry weight 1, the rest weight 0 and zero channels.
// Filled by the encoder without a first clearing: a whole block writes every lane.
struct ColourTexels {
    int count;
    alignas(32) int32_t channel[3][kTexels];
    alignas(32) int32_t weight[kTexels];
    uint8_t position[kTexels];  // the block texel of each lane
};

// Quantized endpoints: red and blue in 5 bits, green in 6.
struct Endpoints {
    int q[2][3] = {};
};

uint16_t pack565(const int* q) { return static_cast<uint16_t>(q[0] << 11 | q[1] << 5 | q[2]); }

// A candidate block: endpoints, the palette mode and each lane's index. Index 0 and 1 are the endpoints; in four-colour
// mode 2 and 3 lie a third and two thirds of the way, in three-colour mode 2 is the midpoint. The indices are set with
// the first candidate kept (error below the maximum).
struct ColourFit {
    Endpoints ends;
    bool four = true;
    int error = std::numeric_limits<int>::max();
    alignas(32) int32_t index[kTexels];
};

// The palette entries the texels may choose: both endpoint orders decode to the same set, so it is built before the
// order is settled. Equal endpoints cannot make a four-colour block: their fourth entry is never offered.
int palette_of(const Endpoints& ends, bool four, int32_t palette[4][3]) {
    for (int c = 0; c < 3; ++c) {
        const int a = expand(ends.q[0][c], c);
        const int b = expand(ends.q[1][c], c);
        palette[0][c] = a;
        palette[1][c] = b;
        palette[2][c] = four ? (2 * a + b) / 3 : (a + b) / 2;
        palette[3][c] = four ? (a + 2 * b) / 3 : 0;
    }
    if (!four || pack565(ends.q[0]) == pack565(ends.q[1])) {
        return 3;
    }
    return 4;
}

// Sets each lane's index to its nearest palette entry (the lowest on a tie) and returns the summed squared error.
int assign_indices(const ColourTexels& texels, const Endpoints& ends, bool four, int32_t* index) {
    int32_t palette[4][3];
    const int entries = palette_of(ends, four, palette);
    alignas(32) int32_t best[kTexels];
    int32_t* which = index;
    for (int i = 0; i < kTexels; ++i) {
        const int32_t dr = texels.channel[0][i] - palette[0][0];
        const int32_t dg = texels.channel[1][i] - palette[0][1];
        const int32_t db = texels.channel[2][i] - palette[0][2];
        best[i] = dr * dr + dg * dg + db * db;
        which[i] = 0;
    }
    for (int k = 1; k < entries; ++k) {
        for (int i = 0; i < kTexels; ++i) {
            const int32_t dr = texels.channel[0][i] - palette[k][0];
            const int32_t dg = texels.channel[1][i] - palette[k][1];
            const int32_t db = texels.channel[2][i] - palette[k][2];
            const int32_t d = dr * dr + dg * dg + db * db;
            const bool closer = d < best[i];
            best[i] = closer ? d : best[i];
            which[i] = closer ? k : which[i];
        }
    }
    int32_t error = 0;
    for (int i = 0; i < kTexels; ++i) {
        error += best[i] * texels.weight[i];
    }
    return error;
}

// Sets each lane's index by where it projects onto the line between the decoded endpoints, cut halfway between
// neighbouring entries (the lower on a tie). Integer compares only: cheaper than the nearest entry, and off it only
// where rounding moved an entry from the line. Returns the summed squared distance to the entries' places on the
// line, before that rounding: close to the error, and enough to judge whether a block is worth more work.
int project_indices(const ColourTexels& texels, const Endpoints& ends, bool four, int32_t* index) {
    int32_t a[3];
    int32_t span[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = expand(ends.q[0][c], c);
        span[c] = expand(ends.q[1][c], c) - a[c];
    }
    const int32_t length2 = span[0] * span[0] + span[1] * span[1] + span[2] * span[2];
    // Entries lie every third (four colours) or half (three colours) of the line; cuts fall on the sixths or quarters.
    const int32_t steps = four ? 3 : 2;
    int32_t distance = 0;
    for (int i = 0; i < kTexels; ++i) {
        const int32_t dr = texels.channel[0][i] - a[0];
        const int32_t dg = texels.channel[1][i] - a[1];
        const int32_t db = texels.channel[2][i] - a[2];
        const int32_t dot = dr * span[0] + dg * span[1] + db * span[2];
        const int32_t along = 2 * steps * dot;
        const int32_t level =
            (along > length2 ? 1 : 0) + (along > 3 * length2 ? 1 : 0) + (four && along > 5 * length2 ? 1 : 0);
        // Levels run from endpoint 0 to endpoint 1; indices 0 and 1 are the endpoints.
        index[i] = level == 0 ? 0 : level == steps ? 1 : level + 1;
        // steps squared times the distance to the point level / steps along the line.
        const int32_t scaled =
            steps * steps * (dr * dr + dg * dg + db * db) - 2 * steps * level * dot + level * level * length2;
        distance += scaled * texels.weight[i];
    }
    return distance / (steps * steps);
}

// Keeps the candidate when it is strictly better than the best so far.
bool consider(const ColourTexels& texels, const Endpoints& ends, bool four, ColourFit& best) {
    alignas(32) int32_t index[kTexels];
    const int error = assign_indices(texels, ends, four, index);
    if (error < best.error) {
        best.ends = ends;
        best.four = four;
        best.error = error;
        std::copy_n(index, kTexels, best.index);
        return true;
    }
    return false;
}

// The nearest 5- or 6-bit value to each half step of an 8-bit channel value.
struct QuantizeTables {
    uint8_t nearest[2][511];  // [green][2 * value]

    QuantizeTables() {
        for (int green = 0; green < 2; ++green) {
            const int channel = green != 0 ? 1 : 0;
            for (int half_steps = 0; half_steps < 511; ++half_steps) {
                int best = 0;
                for (int q = 1; q <= channel_max(channel); ++q) {
                    if (std::abs(2 * expand(q, channel) - half_steps) <
                        std::abs(2 * expand(best, channel) - half_steps)) {
                        best = q;
                    }
                }
                nearest[green][half_steps] = static_cast<uint8_t>(best);
            }
        }
    }
};

int quantize(double value, int channel) {
    static const QuantizeTables tables;
    const int half_steps = static_cast<int>(std::clamp(value, 0.0, 255.0) * 2.0 + 0.5);
    return tables.nearest[channel == 1 ? 1 : 0][half_steps];
}

Endpoints quantize(const double ends[2][3]) {
    Endpoints out;
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) {
            out.q[e][c] = quantize(ends[e][c], c);
        }
    }
    return out;
}

// What the least-squares solve and the grid rounding need of fixed indices: per palette index, the texels' weight
// and the sums of their channels. Both then cost a few operations per index instead of per texel.
struct IndexSums {
    int32_t weight[4] = {};
    int32_t channel[3][4] = {};
};

IndexSums index_sums(const ColourTexels& texels, const int32_t* index) {
    IndexSums sums;
    for (int i = 0; i < kTexels; ++i) {
        const int32_t k = index[i];
        const int32_t w = texels.weight[i];
        sums.weight[k] += w;
        for (int c = 0; c < 3; ++c) {
            sums.channel[c][k] += w * texels.channel[c][i];
        }
    }
    return sums;
}

// Share of endpoint 0 per index: four colours 3, 0, 2, 1 thirds for indices 0..3; three colours 2, 0, 1 halves.
constexpr int32_t kShare[2][4] = {{2, 0, 1, 1}, {3, 0, 2, 1}};

// Least-squares endpoints for fixed indices. Weights are kept as integers (thirds or halves) so the sums are exact.
bool solve_endpoints(const IndexSums& sums, bool four, double ends[2][3]) {
    const int32_t scale = four ? 3 : 2;
    int32_t aa = 0;
    int32_t bb = 0;
    int32_t ab = 0;
    int32_t ax[3] = {};
    int32_t bx[3] = {};
    for (int k = 0; k < 4; ++k) {
        const int32_t a = kShare[four ? 1 : 0][k];
        const int32_t b = scale - a;
        aa += a * a * sums.weight[k];
        bb += b * b * sums.weight[k];
        ab += a * b * sums.weight[k];
        for (int c = 0; c < 3; ++c) {
            ax[c] += a * sums.channel[c][k];
            bx[c] += b * sums.channel[c][k];
        }
    }
    const int64_t det = static_cast<int64_t>(aa) * bb - static_cast<int64_t>(ab) * ab;
    if (det == 0) {
        return false;
    }
    for (int c = 0; c < 3; ++c) {
        ends[0][c] =
            static_cast<double>(scale * (static_cast<int64_t>(ax[c]) * bb - static_cast<int64_t>(bx[c]) * ab)) /
            static_cast<double>(det);
        ends[1][c] =
            static_cast<double>(scale * (static_cast<int64_t>(bx[c]) * aa - static_cast<int64_t>(ax[c]) * ab)) /
            static_cast<double>(det);
    }
    return true;
}

// Rounds least-squares endpoints to the 5:6:5 grid. With the indices held, a channel's error depends on that
// channel's two values alone, so each channel takes the best pair of the grid values either side of its own. The
// error of a pair is sum over indices of weight * entry^2 - 2 * entry * sum: the texels' own sum of squares, the
// same for every pair, is left out.
Endpoints round_to_grid(const IndexSums& sums, bool four, const double ends[2][3]) {
    Endpoints out;
    for (int c = 0; c < 3; ++c) {
        // Per endpoint the grid values either side (one twice at the ends of the range) and the error terms of the
        // entry it alone makes.
        int32_t q[2][2];
        int32_t value[2][2];
        int32_t own[2][2];
        for (int e = 0; e < 2; ++e) {
            const int near = quantize(ends[e][c], c);
            const bool above = expand(near, c) > ends[e][c];
            q[e][0] = above ? std::max(0, near - 1) : near;
            q[e][1] = above ? near : std::min(channel_max(c), near + 1);
            for (int h = 0; h < 2; ++h) {
                const int32_t v = expand(q[e][h], c);
                value[e][h] = v;
                own[e][h] = v * (v * sums.weight[e] - 2 * sums.channel[c][e]);
            }
        }
        // The four pairs' errors, the lowest kept (the first on a tie) by selects rather than branches: which pair
        // wins is as good as random.
        int32_t error[4];
        for (int pair = 0; pair < 4; ++pair) {
            const int32_t a = value[0][pair >> 1];
            const int32_t b = value[1][pair & 1];
            const int32_t third = four ? (2 * a + b) / 3 : (a + b) / 2;
            const int32_t two_thirds = four ? (a + 2 * b) / 3 : 0;
            error[pair] = own[0][pair >> 1] + own[1][pair & 1] +
                          third * (third * sums.weight[2] - 2 * sums.channel[c][2]) +
                          two_thirds * (two_thirds * sums.weight[3] - 2 * sums.channel[c][3]);
        }
        const int low01 = error[1] < error[0] ? 1 : 0;
        const int low23 = error[3] < error[2] ? 3 : 2;
        const int pair = error[low23] < error[low01] ? low23 : low01;
        out.q[0][c] = q[0][pair >> 1];
        out.q[1][c] = q[1][pair & 1];
    }
    return out;
}

// Alternates least-squares endpoints and nearest indices while the error falls. Without grid_search each endpoint
// channel is simply rounded to its nearest grid value. A round that leaves the indices as they were ends it: the next
// would solve for the same endpoints.
void refine(const ColourTexels& texels, int rounds, bool grid_search, ColourFit& fit) {
    for (int round = 0; round < rounds; ++round) {
        double ends[2][3];
        const IndexSums sums = index_sums(texels, fit.index);
        int32_t before[kTexels];
        std::copy_n(fit.index, kTexels, before);
        if (!solve_endpoints(sums, fit.four, ends) ||
            !consider(texels, grid_search ? round_to_grid(sums, fit.four, ends) : quantize(ends), fit.four, fit) ||
            std::equal(before, before + texels.count, fit.index)) {
            return;
        }
    }
}

// Moves single endpoint channels one step, towards their least-squares values, while that lowers the error: it
// recovers what rounding the endpoints to 5:6:5 lost.
void nudge(const ColourTexels& texels, int passes, ColourFit& fit) {
    for (int pass = 0; pass < passes && fit.error > 0; ++pass) {
        double target[2][3];
        if (!solve_endpoints(index_sums(texels, fit.index), fit.four, target)) {
            return;
        }
        bool moved = false;
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c) {
                Endpoints ends = fit.ends;
                ends.q[e][c] += target[e][c] > expand(ends.q[e][c], c) ? 1 : -1;
                if (ends.q[e][c] >= 0 && ends.q[e][c] <= channel_max(c) && consider(texels, ends, fit.four, fit)) {
                    moved = true;
                }
            }
        }
        if (!moved) {
            return;
        }
    }
}

// For one 8-bit value: the endpoint pair whose palette entry 2 comes nearest, per channel width and mode.
struct SingleColourEntry {
    uint8_t a = 0;
    uint8_t b = 0;
};

struct SingleColourTables {
    SingleColourEntry entry[2][2][256];  // [four-colour][green][value]

    // Every value lies within two of some pair's entry, so each pair only needs to bid for the values near its own;
    // pairs bid in order and a later one wins only when strictly better.
    SingleColourTables() {
        constexpr int kReach = 8;
        for (int four = 0; four < 2; ++four) {
            for (int green = 0; green < 2; ++green) {
                const int channel = green != 0 ? 1 : 0;
                const int top = channel_max(channel);
                int best[256];
                std::fill(std::begin(best), std::end(best), std::numeric_limits<int>::max());
                for (int a = 0; a <= top; ++a) {
                    for (int b = 0; b <= top; ++b) {
                        const int ea = expand(a, channel);
                        const int eb = expand(b, channel);
                        const int mid = four != 0 ? (2 * ea + eb) / 3 : (ea + eb) / 2;
                        for (int value = std::max(0, mid - kReach); value <= std::min(255, mid + kReach); ++value) {
                            // Prefer close endpoints on a tie: they keep the other entries near the value too.
                            const int cost = std::abs(mid - value) * 1024 + std::abs(ea - eb);
                            if (cost < best[value]) {
                                best[value] = cost;
                                entry[four][green][value] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
                            }
                        }
                    }
                }
            }
        }
    }
};

const SingleColourTables& single_colour_tables() {
    static const SingleColourTables tables;
    return tables;
}

Endpoints single_colour_endpoints(const ColourTexels& texels, bool four) {
    const SingleColourTables& tables = single_colour_tables();
    Endpoints ends;
    for (int c = 0; c < 3; ++c) {
        const SingleColourEntry& e = tables.entry[four ? 1 : 0][c == 1 ? 1 : 0][texels.channel[c][0]];
        ends.q[0][c] = e.a;
        ends.q[1][c] = e.b;
    }
    return ends;
}

// A symmetric 3 x 3 matrix by its upper triangle: held in registers, where a 3 x 3 array would make each squaring
// wait on stores it reads back.
struct Symmetric {
    double xx, xy, xz, yy, yz, zz;

    Symmetric squared() const {
        return {xx * xx + xy * xy + xz * xz, xx * xy + xy * yy + xz * yz, xx * xz + xy * yz + xz * zz,
                xy * xy + yy * yy + yz * yz, xy * xz + yy * yz + yz * zz, xz * xz + yz * yz + zz * zz};
    }

    void row(int c, double out[3]) const {
        out[0] = c == 0 ? xx : c == 1 ? xy : xz;
        out[1] = c == 0 ? xy : c == 1 ? yy : yz;
        out[2] = c == 0 ? xz : c == 1 ? yz : zz;
    }
};

// The mean and the direction of greatest spread of the texels (power iteration on the covariance), the direction at
// whatever length it came out; false when every texel has one colour.
bool principal_axis(const ColourTexels& texels, bool more_steps, double mean[3], double axis[3]) {
    // Lanes past the count hold zeros, so whole-array integer sums are exact and vectorize.
    int32_t sum[3] = {};
    int32_t products[6] = {};
    for (int i = 0; i < kTexels; ++i) {
        const int32_t r = texels.channel[0][i];
        const int32_t g = texels.channel[1][i];
        const int32_t b = texels.channel[2][i];
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
        products[0] += r * r;
        products[1] += r * g;
        products[2] += r * b;
        products[3] += g * g;
        products[4] += g * b;
        products[5] += b * b;
    }
    const int32_t n = texels.count;
    // n * n times the covariance is an integer (at most 16 * 16 * 255 * 255), its square still exact in a double: the
    // scale leaves the direction as it is.
    for (int c = 0; c < 3; ++c) {
        mean[c] = sum[c] / static_cast<double>(n);
    }
    const auto scaled = [&](int product, int c, int d) {
        return static_cast<double>(products[product] * n - sum[c] * sum[d]);
    };
    Symmetric power{scaled(0, 0, 0), scaled(1, 0, 1), scaled(2, 0, 2),
                    scaled(3, 1, 1), scaled(4, 1, 2), scaled(5, 2, 2)};
    const double diagonal[3] = {power.xx, power.yy, power.zz};
    int widest = 0;
    for (int c = 1; c < 3; ++c) {
        if (diagonal[c] > diagonal[widest]) {
            widest = c;
        }
    }
    if (diagonal[widest] <= 0.0) {
        return false;
    }
    // Power iteration from the widest channel's unit vector, as a power of the covariance times its widest row:
    // each squaring doubles the steps with products that are independent, not a chain of dependent steps. Three steps
    // (one squaring) are enough for a range fit; the split search, which sorts the texels along the axis, needs nine
    // (three squarings) to order blocks of a few distant colours right. The magnitudes stay inside double range (below
    // 10^70, their squares below 10^140).
    double start[3];
    power.row(widest, start);
    power = power.squared();
    if (more_steps) {
        power = power.squared().squared();
    }
    double row[3][3];
    for (int c = 0; c < 3; ++c) {
        power.row(c, row[c]);
        axis[c] = row[c][0] * start[0] + row[c][1] * start[1] + row[c][2] * start[2];
    }
    return true;
}

// Endpoints at the texels that lie furthest along the axis either way.
Endpoints range_endpoints(const ColourTexels& texels, const double mean[3], const double axis[3], double* projection) {
    for (int i = 0; i < kTexels; ++i) {
        projection[i] = (texels.channel[0][i] - mean[0]) * axis[0] + (texels.channel[1][i] - mean[1]) * axis[1] +
                        (texels.channel[2][i] - mean[2]) * axis[2];
    }
    // The extremes over pairs of halves, not a chain of 16 comparisons; lanes past the count repeat lane 0.
    double low[kTexels];
    double high[kTexels];
    for (int i = 0; i < kTexels; ++i) {
        low[i] = texels.weight[i] != 0 ? projection[i] : projection[0];
        high[i] = low[i];
    }
    for (int half = kTexels / 2; half > 0; half /= 2) {
        for (int i = 0; i < half; ++i) {
            low[i] = std::min(low[i], low[i + half]);
            high[i] = std::max(high[i], high[i + half]);
        }
    }
    // The projections are scaled by the axis's squared length.
    const double length2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
    double ends[2][3];
    for (int c = 0; c < 3; ++c) {
        ends[0][c] = mean[c] + high[0] / length2 * axis[c];
        ends[1][c] = mean[c] + low[0] / length2 * axis[c];
    }
    return quantize(ends);
}

// Eight splits at a time in the compiler's generic vectors: whole AVX2 registers, or pairs of SSE registers, with the
// same operations lane by lane on every instruction set.
using Floats = float __attribute__((vector_size(32)));
using Ints = int32_t __attribute__((vector_size(32)));

Floats splat(float value) { return Floats{} + value; }

Floats load8(const float* source) {
    Floats v;
    std::memcpy(&v, source, sizeof v);
    return v;
}

Floats clamp_to_byte(Floats v) {
    const Floats zero = splat(0.0f);
    const Floats top = splat(255.0f);
    v = v < zero ? zero : v;
    return v > top ? top : v;
}

// One channel's share of a split's score: the squared error of the least-squares endpoints after rounding to the
// grid, less the texels' own sum of squares (the same for every split), times s * s. ax and bx are the sums of the
// texels weighted by their share of endpoint 0 and 1, in s-ths.
template <int s>
[[gnu::always_inline]] inline Floats split_error(Floats ax, float total_x, Floats aa, Floats bb, Floats ab,
                                                 Floats inverse, float grid, float step) {
    const Floats bx = splat(total_x) - ax;
    Floats e0 = clamp_to_byte((ax * bb - bx * ab) * inverse);
    Floats e1 = clamp_to_byte((bx * aa - ax * ab) * inverse);
    e0 = __builtin_convertvector(__builtin_convertvector(e0 * grid + 0.5f, Ints), Floats) * step;
    e1 = __builtin_convertvector(__builtin_convertvector(e1 * grid + 0.5f, Ints), Floats) * step;
    return e0 * e0 * aa + e1 * e1 * bb + 2.0f * e0 * e1 * ab - (2.0f * s) * (e0 * ax + e1 * bx);
}

// Every split of the texels, sorted along the axis, into contiguous clusters (four: at 0, 1/3, 2/3 and 1 of the way;
// three: at 0, 1/2 and 1) is scored by its least-squares endpoints on the 5:6:5 grid; the best split's indices are
// returned in fit.index. Only the splits near a centre (the cluster boundaries of a fit at hand) are scored, or all of
// them for a block of few colours. The scores come from sums over prefixes, so eight splits that differ in their last
// boundary take one vector. With few_only set, only blocks of few colours are searched; false when none was.
template <bool four>
bool cluster_fit(const ColourTexels& texels, const double* projection, const int* centre_texels, int radius,
                 bool few_only, ColourFit& fit) {
    // Lanes by rank from the high end of the axis; equal projections rank by lane, the higher first. Insertion sort:
    // stable, and no allocation for 16 lanes.
    uint8_t by_rank[kTexels];
    for (int i = 0; i < texels.count; ++i) {
        int r = i;
        for (; r > 0 && projection[by_rank[r - 1]] <= projection[i]; --r) {
            by_rank[r] = by_rank[r - 1];
        }
        by_rank[r] = static_cast<uint8_t>(i);
    }
    // Prefix sums in sorted order, from the high end of the axis: cluster 0 (endpoint 0) takes the highest texels.
    // Neighbours of one colour form a group that no boundary splits (the final indices give equal colours one entry
    // anyway), which makes the search shorter. Boundaries count groups from here on; `n` is their number. Padded so
    // the innermost loop always runs whole vectors of 8 splits; the padding repeats the totals.
    constexpr int kChunk = 8;
    constexpr int kPadded = kTexels + 1 + kChunk;
    alignas(32) float weight[kPadded];
    alignas(32) float sums[3][kPadded];
    uint8_t group_of[kTexels];  // per rank from the high end
    weight[0] = 0.0f;
    for (int c = 0; c < 3; ++c) {
        sums[c][0] = 0.0f;
    }
    int groups = 0;
    for (int r = 0; r < texels.count; ++r) {
        const int lane = by_rank[r];
        const int previous = by_rank[r > 0 ? r - 1 : 0];
        const bool same = r > 0 && texels.channel[0][lane] == texels.channel[0][previous] &&
                          texels.channel[1][lane] == texels.channel[1][previous] &&
                          texels.channel[2][lane] == texels.channel[2][previous];
        if (!same) {
            weight[groups + 1] = weight[groups];
            for (int c = 0; c < 3; ++c) {
                sums[c][groups + 1] = sums[c][groups];
            }
            ++groups;
        }
        // Whole numbers below 2^24: every order of addition gives the same floats.
        weight[groups] += static_cast<float>(texels.weight[lane]);
        for (int c = 0; c < 3; ++c) {
            sums[c][groups] += static_cast<float>(texels.weight[lane] * texels.channel[c][lane]);
        }
        group_of[r] = static_cast<uint8_t>(groups - 1);
    }
    const int n = groups;
    // Below kChunk groups one vector holds every last boundary: all splits are scored.
    const bool every = n < kChunk;
    if (few_only && !every) {
        return false;
    }
    for (int t = n + 1; t < kPadded; ++t) {
        weight[t] = weight[n];
        for (int c = 0; c < 3; ++c) {
            sums[c][t] = sums[c][n];
        }
    }
    // The centre in groups: the groups wholly before each boundary of the fit at hand.
    int centre[3];
    for (int t = 0; t < 3; ++t) {
        centre[t] = centre_texels[t] < texels.count ? group_of[centre_texels[t]] : n;
    }
    const float total = weight[n];
    float grid[3];
    float step[3];
    for (int c = 0; c < 3; ++c) {
        grid[c] = static_cast<float>(channel_max(c)) / 255.0f;
        step[c] = 255.0f / static_cast<float>(channel_max(c));
    }
    constexpr int s = four ? 3 : 2;
    float total_x[3];
    for (int c = 0; c < 3; ++c) {
        total_x[c] = static_cast<float>(s) * sums[c][n];
    }
    // Each lane keeps its own best split (the earliest on a tie) as the turn that scored it; the lanes are merged after
    // the search. A turn's boundaries i, j and first k are noted once per turn rather than kept per lane.
    const Floats none = splat(std::numeric_limits<float>::max());
    const Floats half = splat(0.5f);
    const Ints lane_offsets = {0, 1, 2, 3, 4, 5, 6, 7};
    Floats lane_best = none;
    Ints lane_turn = {};
    int turn = 0;
    constexpr int kTurns = (kTexels + 1) * (kTexels + 1);
    uint8_t turn_split[kTurns][3];
    // Near a centre: boundaries i and j within `radius` places of it, k within one vector of splits around it.
    const int i_first = every ? 0 : std::max(0, centre[0] - radius);
    const int i_last = every ? n : std::min(n, centre[0] + radius);
    for (int i = i_first; i <= i_last; ++i) {
        const int j_first = !four ? 0 : every ? i : std::max(i, centre[1] - radius);
        const int j_last = !four ? 0 : every ? n : std::min(n, centre[1] + radius);
        for (int j = j_first; j <= j_last; ++j) {
            // four: clusters [0, i), [i, j), [j, k), [k, n); three: [0, i), [i, k), [k, n) with j unused.
            const int lowest_k = four ? j : i;
            const int first_k = every ? lowest_k : std::max(lowest_k, centre[2] - kChunk / 2 + 1);
            const int last_k = std::min(n, first_k + kChunk - 1);
            float base[3];
            for (int c = 0; c < 3; ++c) {
                base[c] = four ? sums[c][i] + sums[c][j] : sums[c][i];
            }
            const Floats wk = load8(weight + first_k);
            Floats aa;
            Floats bb;
            Floats ab;
            if constexpr (four) {
                const Floats w0 = splat(weight[i]);
                const Floats w1 = splat(weight[j] - weight[i]);
                const Floats w2 = wk - weight[j];
                const Floats w3 = total - wk;
                aa = 9.0f * w0 + 4.0f * w1 + w2;
                bb = w1 + 4.0f * w2 + 9.0f * w3;
                ab = 2.0f * (w1 + w2);
            } else {
                const Floats w0 = splat(weight[i]);
                const Floats w1 = wk - weight[i];
                const Floats w2 = total - wk;
                aa = 4.0f * w0 + w1;
                bb = w1 + 4.0f * w2;
                ab = w1;
            }
            const Floats det = aa * bb - ab * ab;
            // Splits into one cluster have no solution (det is 0): scored out below, divided safely here.
            const Floats inverse = static_cast<float>(s) / (det < half ? half : det);
            const Floats error =
                split_error<s>(base[0] + load8(sums[0] + first_k), total_x[0], aa, bb, ab, inverse, grid[0], step[0]) +
                split_error<s>(base[1] + load8(sums[1] + first_k), total_x[1], aa, bb, ab, inverse, grid[1], step[1]) +
                split_error<s>(base[2] + load8(sums[2] + first_k), total_x[2], aa, bb, ab, inverse, grid[2], step[2]);
            const Ints k = lane_offsets + first_k;
            const Floats score = ((det > half) & (k <= last_k)) ? error : none;
            const Ints better = score < lane_best;
            lane_best = better ? score : lane_best;
            lane_turn = better ? turn : lane_turn;
            turn_split[turn][0] = static_cast<uint8_t>(i);
            turn_split[turn][1] = static_cast<uint8_t>(j);
            turn_split[turn][2] = static_cast<uint8_t>(first_k);
            ++turn;
        }
    }
    // The lowest score; on a tie the split scored first, as a search split by split would keep.
    int best_split[3] = {0, 0, 0};
    float best = std::numeric_limits<float>::max();
    int best_turn = 0;
    for (int lane = 0; lane < kChunk; ++lane) {
        if (lane_best[lane] < best || (lane_best[lane] == best && best < none[0] && lane_turn[lane] < best_turn)) {
            best = lane_best[lane];
            best_turn = lane_turn[lane];
            best_split[0] = turn_split[best_turn][0];
            best_split[1] = turn_split[best_turn][1];
            best_split[2] = turn_split[best_turn][2] + lane;
        }
    }
    // Cluster labels as palette indices, in sorted order from the high end.
    for (int r = 0; r < texels.count; ++r) {
        const int lane = by_rank[r];
        const int g = group_of[r];
        uint8_t label = 1;
        if (g < best_split[0]) {
            label = 0;
        } else if (four) {
            label = g < best_split[1] ? 2 : g < best_split[2] ? 3 : 1;
        } else {
            label = g < best_split[2] ? 2 : 1;
        }
        fit.index[lane] = label;
    }
    return true;
}

// The cluster boundaries of a fit in the order cluster_fit counts them (from the end of the axis endpoint 0 lies
// towards): how many texels take each index, in the order the indices lie along the axis.
void split_of(const ColourFit& fit, int count, const double* axis, int centre[3]) {
    int taking[4] = {};
    for (int i = 0; i < count; ++i) {
        ++taking[fit.index[i]];
    }
    double along = 0.0;
    for (int c = 0; c < 3; ++c) {
        along += (expand(fit.ends.q[0][c], c) - expand(fit.ends.q[1][c], c)) * axis[c];
    }
    const bool high_first = along >= 0.0;
    const int order4[2][4] = {{1, 3, 2, 0}, {0, 2, 3, 1}};
    const int order3[2][3] = {{1, 2, 0}, {0, 2, 1}};
    if (fit.four) {
        const int* order = order4[high_first ? 1 : 0];
        centre[0] = taking[order[0]];
        centre[1] = centre[0] + taking[order[1]];
        centre[2] = centre[1] + taking[order[2]];
    } else {
        const int* order = order3[high_first ? 1 : 0];
        centre[0] = taking[order[0]];
        centre[1] = 0;
        centre[2] = centre[0] + taking[order[1]];
    }
}

struct EffortSettings {
    int axis_steps;     // of power iteration for the principal axis: 3 or 9
    int first_rounds;   // refinement of the range fit
    int refine_rounds;  // refinement of the split search's fit
    int nudge_passes;   // single endpoint steps after the split search
    int split_radius;   // splits searched near the fit at hand's; 0 for none
    bool grid_search;   // least-squares endpoints rounded against their indices, not to the nearest grid values
    bool opaque_three;  // DXT1 blocks without transparent texels also try three colours
    // The range fit with at most one least-squares round, indices by projection: with a single candidate per block
    // nothing compares errors.
    bool range_only;
    // DXT1 blocks with transparent texels get the split search too. Without it they keep the refined fit: their
    // fewer texels leave less for the search to find.
    bool transparent_split;
    // Squared error per texel a fit must exceed to be worth refining, the split search and the three-colour mode on
    // opaque blocks: below it a search rarely finds better, and an image's error lies in the blocks above it.
    int refine_above;
    int search_above;
    int three_above;
    // Squared error per texel from which only blocks of few colours get the split search (0 for no limit): the others
    // are noise, where another split moves the error little and the search costs the most.
    int search_below;
};

EffortSettings settings_for(BlockEffort effort) {
    switch (effort) {
        case BlockEffort::kFast: return {3, 1, 1, 0, 0, false, false, true, false, 48, 0, 0, 0};
        case BlockEffort::kNormal: return {9, 1, 2, 0, 2, true, true, false, false, 4, 14, 64, 3000};
        default: return {9, 4, 4, 1, 2, true, true, false, true, 4, 14, 64, 0};
    }
}

// The best fit in one palette mode.
void fit_mode(const ColourTexels& texels, bool four, const EffortSettings& settings, const double* mean,
              const double* axis, double* projection, ColourFit& best) {
    ColourFit fit;
    if (settings.range_only && axis != nullptr) {
        fit.ends = range_endpoints(texels, mean, axis, projection);
        fit.four = four;
        const int error = project_indices(texels, fit.ends, four, fit.index);
        // One least-squares round, only where it pays: above the error where the range fit is already close, and
        // below that of noise, where it moves the error little for its cost.
        constexpr int kNoiseError = 1000;
        double ends[2][3];
        if (error > settings.refine_above * texels.count && error < kNoiseError * texels.count &&
            solve_endpoints(index_sums(texels, fit.index), four, ends)) {
            fit.ends = quantize(ends);
            project_indices(texels, fit.ends, four, fit.index);
        }
        best = fit;
        return;
    }
    if (axis == nullptr) {
        consider(texels, single_colour_endpoints(texels, four), four, fit);
    } else {
        consider(texels, range_endpoints(texels, mean, axis, projection), four, fit);
        // A block far enough above the split search's threshold that refining could not take it below starts the
        // search from the range fit: the search's own refinement then does the work a first one would have done.
        // Noise blocks, which may skip the search, refine first.
        const bool search_now = settings.split_radius > 0 && fit.error > 4 * settings.search_above * texels.count &&
                                (settings.search_below == 0 || fit.error < settings.search_below * texels.count);
        if (!search_now && fit.error > settings.refine_above * texels.count) {
            refine(texels, settings.first_rounds, settings.grid_search, fit);
        }
        if (settings.split_radius > 0 && fit.error > settings.search_above * texels.count) {
            const bool noise = settings.search_below != 0 && fit.error >= settings.search_below * texels.count;
            int centre[3];
            split_of(fit, texels.count, axis, centre);
            ColourFit split = fit;
            if (four ? cluster_fit<true>(texels, projection, centre, settings.split_radius, noise, split)
                     : cluster_fit<false>(texels, projection, centre, settings.split_radius, noise, split)) {
                double ends[2][3];
                const IndexSums sums = index_sums(texels, split.index);
                if ((solve_endpoints(sums, four, ends) &&
                     consider(texels, round_to_grid(sums, four, ends), four, fit)) ||
                    search_now) {
                    refine(texels, settings.refine_rounds, settings.grid_search, fit);
                }
                nudge(texels, settings.nudge_passes, fit);
            }
        }
    }
    if (fit.error < best.error) {
        best = fit;
    }
}

void write_colour_block(const ColourTexels& texels, const ColourFit& fit, uint16_t transparent, uint8_t* block) {
    uint16_t c0 = pack565(fit.ends.q[0]);
    uint16_t c1 = pack565(fit.ends.q[1]);
    // Four-colour blocks need c0 > c1, three-colour blocks c0 <= c1: swap the endpoints when needed, and with them the
    // indices of the endpoints (0 and 1) and in four colours those of the entries between them (2 and 3).
    const bool swap = fit.four ? c0 < c1 : c0 > c1;
    if (swap) {
        std::swap(c0, c1);
    }
    const uint32_t flip = swap ? 1 : 0;
    const uint32_t flip_between = fit.four ? flip : 0;
    // Two bits per texel, texel 0 lowest: rows of four texels fill the bytes in turn.
    uint32_t indices = 0;
    for (int i = 0; i < texels.count; ++i) {
        const auto k = static_cast<uint32_t>(fit.index[i]);
        indices |= (k ^ (k < 2 ? flip : flip_between)) << (2 * texels.position[i]);
    }
    for (unsigned rest = transparent; rest != 0; rest &= rest - 1) {
        indices |= 3u << (2 * __builtin_ctz(rest));
    }
    block[0] = static_cast<uint8_t>(c0 & 0xFF);
    block[1] = static_cast<uint8_t>(c0 >> 8);
    block[2] = static_cast<uint8_t>(c1 & 0xFF);
    block[3] = static_cast<uint8_t>(c1 >> 8);
    for (int row = 0; row < 4; ++row) {
        block[4 + row] = static_cast<uint8_t>(indices >> (8 * row));
    }
}

// `transparent` texels take index 3 of a three-colour block; `four_only` keeps to four-colour blocks (DXT3, DXT5).
void encode_colour(const ColourTexels& texels, uint16_t transparent, bool four_only, BlockEffort effort,
                   uint8_t* block) {
    ColourFit best;
    if (texels.count == 0) {
        best.four = four_only;
        best.error = 0;
    } else {
        const EffortSettings settings = settings_for(effort);
        double mean[3];
        double axis[3];
        double projection[kTexels];
        const bool spread = principal_axis(texels, settings.axis_steps > 3, mean, axis);
        const double* direction = spread ? axis : nullptr;
        if (transparent == 0) {
            fit_mode(texels, true, settings, mean, direction, projection, best);
        }
        if (!four_only &&
            (transparent != 0 || (settings.opaque_three && best.error > settings.three_above * texels.count))) {
            // Opaque blocks seldom end in three colours: that mode gets the refined fit without the split search.
            EffortSettings three = settings;
            three.split_radius = transparent != 0 && settings.transparent_split ? settings.split_radius : 0;
            fit_mode(texels, false, three, mean, direction, projection, best);
        }
    }
    write_colour_block(texels, best, transparent, block);
}

}  // namespace

std::size_t block_bytes(BlockFormat format) { return format == BlockFormat::kDxt1 ? 8 : 16; }

namespace {

[[gnu::always_inline]] inline void encode_any(const uint8_t* rgba, unsigned inside, BlockFormat format,
                                              BlockEffort effort, InstructionSet set, uint8_t* block) {
    unsigned punched = 0;
    if (format == BlockFormat::kDxt1) {
        for (int i = 0; i < kTexels; ++i) {
            punched |= (rgba[4 * i + 3] < 128 ? 1u : 0u) << i;
        }
    }
    const auto transparent = static_cast<uint16_t>(inside & punched);
    const unsigned kept = inside & ~punched & 0xFFFFu;
    ColourTexels colour;
    if (kept == 0xFFFFu) {
        // The common whole opaque block: a plain transposition into lanes.
        for (int i = 0; i < kTexels; ++i) {
            for (int c = 0; c < 3; ++c) {
                colour.channel[c][i] = rgba[4 * i + c];
            }
            colour.weight[i] = 1;
            colour.position[i] = static_cast<uint8_t>(i);
        }
        colour.count = kTexels;
    } else {
        colour = ColourTexels{};
        for (unsigned rest = kept; rest != 0; rest &= rest - 1) {
            const int i = __builtin_ctz(rest);
            for (int c = 0; c < 3; ++c) {
                colour.channel[c][colour.count] = rgba[4 * i + c];
            }
            colour.weight[colour.count] = 1;
            colour.position[colour.count++] = static_cast<uint8_t>(i);
        }
    }
    switch (format) {
        case BlockFormat::kDxt1: encode_colour(colour, transparent, false, effort, block); break;
        case BlockFormat::kDxt3:
            encode_explicit_alpha(rgba, block);
            encode_colour(colour, 0, true, effort, block + 8);
            break;
        case BlockFormat::kDxt5:
            encode_interpolated_alpha(rgba, inside, effort, set, block);
            encode_colour(colour, 0, true, effort, block + 8);
            break;
    }
}

// One build of the whole encoder per instruction set (flatten inlines every helper into it). Errors are summed in
// integers and the float steps run lane by lane in the same order in each build (the project forbids contraction
// into fused multiply-adds), so every build gives the same bytes.
[[gnu::flatten]] void encode_baseline(const uint8_t* rgba, unsigned inside, BlockFormat format, BlockEffort effort,
                                      uint8_t* block) {
    encode_any(rgba, inside, format, effort, InstructionSet::kBaseline, block);
}

#if defined(__x86_64__)
[[gnu::flatten, gnu::target("sse4.1")]] void encode_sse41(const uint8_t* rgba, unsigned inside, BlockFormat format,
                                                          BlockEffort effort, uint8_t* block) {
    encode_any(rgba, inside, format, effort, InstructionSet::kSse41, block);
}

[[gnu::flatten, gnu::target("avx2")]] void encode_avx2(const uint8_t* rgba, unsigned inside, BlockFormat format,
                                                       BlockEffort effort, uint8_t* block) {
    encode_any(rgba, inside, format, effort, InstructionSet::kAvx2, block);
}
#endif

using EncodeFn = void (*)(const uint8_t*, unsigned, BlockFormat, BlockEffort, uint8_t*);

EncodeFn encoder_for(InstructionSet set) {
    switch (set) {
#if defined(__x86_64__)
        case InstructionSet::kAvx2: return &encode_avx2;
        case InstructionSet::kSse41: return &encode_sse41;
#endif
        default: return &encode_baseline;
    }
}

InstructionSet detect_instruction_set() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return InstructionSet::kAvx2;
    }
    if (__builtin_cpu_supports("sse4.1")) {
        return InstructionSet::kSse41;
    }
#endif
    return InstructionSet::kBaseline;
}

}  // namespace

InstructionSet best_instruction_set() {
    static const InstructionSet set = detect_instruction_set();
    return set;
}

bool instruction_set_available(InstructionSet set) {
    return static_cast<int>(set) <= static_cast<int>(best_instruction_set());
}

void encode_block(const uint8_t* rgba, unsigned inside, BlockFormat format, BlockEffort effort, uint8_t* block) {
    static const EncodeFn encode = encoder_for(best_instruction_set());
    encode(rgba, inside, format, effort, block);
}

void encode_block_using(InstructionSet set, const uint8_t* rgba, unsigned inside, BlockFormat format,
                        BlockEffort effort, uint8_t* block) {
    encoder_for(instruction_set_available(set) ? set : InstructionSet::kBaseline)(rgba, inside, format, effort, block);
}

void decode_block(const uint8_t* block, BlockFormat format, uint8_t* rgba) {
    const uint8_t* colour = format == BlockFormat::kDxt1 ? block : block + 8;
    const int c0 = colour[0] | colour[1] << 8;
    const int c1 = colour[2] | colour[3] << 8;
    Endpoints ends;
    for (int e = 0; e < 2; ++e) {
        const int packed = e == 0 ? c0 : c1;
        ends.q[e][0] = packed >> 11 & 31;
        ends.q[e][1] = packed >> 5 & 63;
        ends.q[e][2] = packed & 31;
    }
    // Only DXT1 blocks have a three-colour mode; DXT3 and DXT5 colour blocks always have four colours.
    const bool four = format != BlockFormat::kDxt1 || c0 > c1;
    int32_t palette[4][3];
    palette_of(ends, four, palette);
    for (int i = 0; i < kTexels; ++i) {
        const int index = colour[4 + i / 4] >> (2 * (i % 4)) & 3;
        for (int c = 0; c < 3; ++c) {
            rgba[4 * i + c] = static_cast<uint8_t>(palette[index][c]);
        }
        rgba[4 * i + 3] = four || index != 3 ? 255 : 0;
    }
    if (format == BlockFormat::kDxt3) {
        decode_explicit_alpha(block, rgba);
    } else if (format == BlockFormat::kDxt5) {
        decode_interpolated_alpha(block, rgba);
    }
}

}  // namespace dxtkit::detail
