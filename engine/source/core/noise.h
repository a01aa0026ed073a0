#pragma once

#include <cstdint>

namespace kst {

// Gradient noise after Ken Perlin's reference: a permutation of 0..255 and random gradients, drawn from the
// C run-time generator (kst::crt_rand) seeded with 0, so every run gives the same noise. Each table holds
// 256 entries and a copy of its first 258, so lattice lookups never wrap.
struct NoiseTables {
    int32_t p[514];
    float g1[514];
    float g2[514][2];  // unit 2-D gradients
    float g3[514][3];  // unit 3-D gradients
};

// Builds the tables; reseeds the shared C run-time generator with 0 and draws from it.
void noise_init();

// The tables, built first when nothing has built them yet.
const NoiseTables& noise_tables();

// Noise at a point; the tables are built on first use. Coordinates are expected above -4096.
float noise1(float x);
float noise2(const float v[2]);
float noise3(const float v[3]);
// 0 for 0 dimensions, noise1 for 1, noise2 for 2, noise3 for any other count.
float noise_eval(const float* v, uint32_t dimensions);

// Sum of |noise3(v * f)| / f for f = frequency, frequency / 2, ... while f >= 1.
float turbulence(const float v[3], float frequency);

// a ^ (ln b / ln 0.5): bends a in [0, 1] so that 0.5 maps to b.
float noise_bias(float a, float b);
// An S-shaped or inverted-S curve over [0, 1]; 0 below 0.001 and 1 above 0.999.
float noise_gain(float a, float b);

// The permutation entry p[index].
int32_t noise_permutation(uint8_t index);

// a in bits 24-31, b in 16-23, c in 8-15, d in 0-7.
uint32_t pack_rgba(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

}  // namespace kst
