/*
 * Computes gradient noise in one to three dimensions, along with curve and packing helpers that
 * need no tables. An evaluation first makes sure the shared tables exist, then splits each
 * coordinate into two neighbouring lattice indices and the distances to them, picks gradients by
 * hashing the indices through the permutation, and blends the corner products with a smooth
 * weight. The tables are one mutable global set filled from the shared C generator, so building
 * them also restarts that generator's sequence for other callers.
 */
#include "core/noise.h"

#include <cmath>

#include "platform/crt_random.h"

namespace kst {

namespace {

constexpr int32_t table_size = 256;
constexpr int32_t table_mask = 255;
// A multiple of 256, so it leaves the cell index unchanged while making t positive for coordinates
// above -4096; truncation then rounds down as a floor would.
constexpr float lattice_offset = 4096.0f;

NoiseTables tables;
// Constant-initialised: evaluations during static initialisation still find the tables missing.
bool tables_needed = true;

void ensure_tables() {
    if (tables_needed) noise_init();
}

// A draw of 0 gives -1, 256 gives 0 and 511 gives 255/256.
float gradient_component() {
    return static_cast<float>((crt_rand() % (table_size + table_size)) - table_size) / table_size;
}

// The gradients are divided by their length without a zero test: the generator seeded with 0 draws no zero
// gradient.
void normalize2(float v[2]) {
    const float s = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    v[0] = v[0] / s;
    v[1] = v[1] / s;
}

void normalize3(float v[3]) {
    const float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] = v[0] / s;
    v[1] = v[1] / s;
    v[2] = v[2] / s;
}

// The lattice cell and offsets of one coordinate.
struct Lattice {
    int32_t b0;
    int32_t b1;
    float r0;
    float r1;
};

// A coordinate of -0.25 becomes 4095.75: 4095 modulo 256 is 255, so b0 is 255, b1 wraps to 0, r0
// is 0.75 and r1 is -0.25.
Lattice setup(float coordinate) {
    const float t = coordinate + lattice_offset;
    const float whole = std::trunc(t);
    // The cell index is the whole part modulo 256, taken without converting a possibly huge float to int.
    const int32_t cell = std::isfinite(whole) ? static_cast<int32_t>(std::fmod(whole, 256.0f)) : 0;
    Lattice lattice;
    lattice.b0 = cell & table_mask;
    lattice.b1 = (lattice.b0 + 1) & table_mask;
    lattice.r0 = t - whole;
    lattice.r1 = lattice.r0 - 1.0f;
    return lattice;
}

// The slope is 0 at both 0 and 1, so the noise joins smoothly across cell borders; 0.25 gives
// 0.15625.
float s_curve(float t) { return t * t * (3.0f - 2.0f * t); }

float lerp(float t, float a, float b) { return a + t * (b - a); }

}  // namespace

void noise_init() {
    tables_needed = false;
    crt_srand(0);
    int32_t i = 0;
    // The order of the draws fixes the noise: per entry one for g1, two for g2 and three for g3,
    // then the shuffle. An added or moved draw changes the values after it.
    for (i = 0; i < table_size; ++i) {
        tables.p[i] = i;
        tables.g1[i] = gradient_component();
        for (int32_t j = 0; j < 2; ++j) tables.g2[i][j] = gradient_component();
        normalize2(tables.g2[i]);
        for (int32_t j = 0; j < 3; ++j) tables.g3[i][j] = gradient_component();
        normalize3(tables.g3[i]);
    }
    // i is 256 here, so the swaps run from entry 255 down to 1; swapping keeps p a permutation of
    // 0..255.
    while (--i > 0) {
        const int32_t k = tables.p[i];
        const int32_t j = crt_rand() % table_size;
        tables.p[i] = tables.p[j];
        tables.p[j] = k;
    }
    // Must ascend: at i = 256 and 257 the source is itself a copy, written when i was 0 and 1.
    for (i = 0; i < table_size + 2; ++i) {
        tables.p[table_size + i] = tables.p[i];
        tables.g1[table_size + i] = tables.g1[i];
        for (int32_t j = 0; j < 2; ++j) tables.g2[table_size + i][j] = tables.g2[i][j];
        for (int32_t j = 0; j < 3; ++j) tables.g3[table_size + i][j] = tables.g3[i][j];
    }
}

const NoiseTables& noise_tables() {
    ensure_tables();
    return tables;
}

float noise1(float x) {
    ensure_tables();
    const Lattice lx = setup(x);
    const float sx = s_curve(lx.r0);
    const float u = lx.r0 * tables.g1[tables.p[lx.b0]];
    const float v = lx.r1 * tables.g1[tables.p[lx.b1]];
    return lerp(sx, u, v);
}

float noise2(const float vec[2]) {
    ensure_tables();
    const Lattice lx = setup(vec[0]);
    const Lattice ly = setup(vec[1]);
    const int32_t i = tables.p[lx.b0];
    const int32_t j = tables.p[lx.b1];
    // The index sums reach at most 255 + 255 = 510, inside the 514 entries, so no mask is needed.
    const int32_t b00 = tables.p[i + ly.b0];
    const int32_t b10 = tables.p[j + ly.b0];
    const int32_t b01 = tables.p[i + ly.b1];
    const int32_t b11 = tables.p[j + ly.b1];
    const float sx = s_curve(lx.r0);
    const float sy = s_curve(ly.r0);
    const auto at = [](const float* q, float rx, float ry) { return rx * q[0] + ry * q[1]; };
    const float a = lerp(sx, at(tables.g2[b00], lx.r0, ly.r0), at(tables.g2[b10], lx.r1, ly.r0));
    const float b = lerp(sx, at(tables.g2[b01], lx.r0, ly.r1), at(tables.g2[b11], lx.r1, ly.r1));
    return lerp(sy, a, b);
}

float noise3(const float vec[3]) {
    ensure_tables();
    const Lattice lx = setup(vec[0]);
    const Lattice ly = setup(vec[1]);
    const Lattice lz = setup(vec[2]);
    const int32_t i = tables.p[lx.b0];
    const int32_t j = tables.p[lx.b1];
    const int32_t b00 = tables.p[i + ly.b0];
    const int32_t b10 = tables.p[j + ly.b0];
    const int32_t b01 = tables.p[i + ly.b1];
    const int32_t b11 = tables.p[j + ly.b1];
    const float t = s_curve(lx.r0);
    const float sy = s_curve(ly.r0);
    const float sz = s_curve(lz.r0);
    const auto at = [](const float* q, float rx, float ry, float rz) { return rx * q[0] + ry * q[1] + rz * q[2]; };

    // z is added to the hashed x and y without another permutation lookup; a and b are reused for
    // the far z layer once c holds the near one.
    float a = lerp(t, at(tables.g3[b00 + lz.b0], lx.r0, ly.r0, lz.r0), at(tables.g3[b10 + lz.b0], lx.r1, ly.r0, lz.r0));
    float b = lerp(t, at(tables.g3[b01 + lz.b0], lx.r0, ly.r1, lz.r0), at(tables.g3[b11 + lz.b0], lx.r1, ly.r1, lz.r0));
    const float c = lerp(sy, a, b);
    a = lerp(t, at(tables.g3[b00 + lz.b1], lx.r0, ly.r0, lz.r1), at(tables.g3[b10 + lz.b1], lx.r1, ly.r0, lz.r1));
    b = lerp(t, at(tables.g3[b01 + lz.b1], lx.r0, ly.r1, lz.r1), at(tables.g3[b11 + lz.b1], lx.r1, ly.r1, lz.r1));
    const float d = lerp(sy, a, b);
    return lerp(sz, c, d);
}

float noise_eval(const float* v, uint32_t dimensions) {
    switch (dimensions) {
        case 0: return 0.0f;
        case 1: return noise1(v[0]);
        case 2: return noise2(v);
        default: return noise3(v);
    }
}

// A frequency of 4 sums octaves 4, 2 and 1 with weights 1/4, 1/2 and 1; a frequency below 1 runs
// no octave and gives 0.
float turbulence(const float v[3], float frequency) {
    float t = 0.0f;
    // Halving any finite float reaches 1 within 128 steps; the bound stops an infinite frequency, which
    // halving never reduces.
    for (int32_t octave = 0; frequency >= 1.0f && octave < 128; ++octave) {
        const float point[3] = {v[0] * frequency, v[1] * frequency, v[2] * frequency};
        t += std::fabs(noise3(point)) / frequency;
        frequency /= 2.0f;
    }
    return t;
}

float noise_bias(float a, float b) {
    return static_cast<float>(std::pow(static_cast<double>(a), std::log(static_cast<double>(b)) / std::log(0.5)));
}

float noise_gain(float a, float b) {
    const double e = std::log(1.0 - static_cast<double>(b)) / std::log(0.5);
    if (a < 0.001f) return 0.0f;
    if (a > 0.999f) return 1.0f;
    if (a < 0.5f) return static_cast<float>(std::pow(2.0 * a, e) / 2.0);
    return static_cast<float>(1.0 - std::pow(2.0 * (1.0 - a), e) / 2.0);
}

int32_t noise_permutation(uint8_t index) { return noise_tables().p[index]; }

uint32_t pack_rgba(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // Widening before the shift keeps an a of 128 or more out of the sign bit of int.
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
           static_cast<uint32_t>(d);
}

}  // namespace kst
