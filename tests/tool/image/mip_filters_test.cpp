/*
 * Checks the mip filters from their smallest parts upwards: gamma constants, kernel weights and
 * index reflection first, then float resampling, whole mip chains, and the rescale and convolution
 * used with FreeImage. Expected values are worked by hand, taken from a slower reference such as
 * mirror_by_steps, or produced by FreeImage itself. A chain starts with level 0 alone;
 * build_mip_chain adds the levels for the three gamma filters and rebuild_mips_with_freeimage for
 * the other nine. Rows are counted in two ways: texel_at and pattern count from the top, scan
 * lines and FloatPlane rows from the bottom, so an expectation must be written in the same order
 * as the accessor it uses.
 */
#include "tool/image/mip_filters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "image_test_support.h"

namespace sheetcook {
namespace {

using testing::make_bitmap;
using testing::pattern;
using testing::Rgba;
using testing::texel_at;

TEST(GammaConstants, DecodeAndItsSinglePrecisionReciprocal) {
    EXPECT_EQ(texel_gamma, 2.2f);
    // Comparing the bits pins the one float nearest to 1 / 2.2 (about 0.4545455); a neighbouring
    // float would pass a tolerance check but could move encoded texels by a step.
    EXPECT_EQ(std::bit_cast<uint32_t>(inverse_texel_gamma), 0x3EE8BA2Eu);
}

// At 0 only the constant term of the power series is left, hence exactly 1; the larger arguments
// need more terms, so stopping the series too early shows there first.
TEST(BesselI0, KnownValues) {
    EXPECT_DOUBLE_EQ(bessel_i0(0.0), 1.0);
    EXPECT_NEAR(bessel_i0(1.0), 1.2660658777520082, 1e-12);
    EXPECT_NEAR(bessel_i0(4.0), 11.301921952136330, 1e-10);
    EXPECT_NEAR(bessel_i0(2.5), 3.2898391440501231, 1e-10);
}

TEST(FilterKernels, BoxKernel) {
    const FilterKernel box = make_box_kernel(4);
    ASSERT_EQ(box.taps(), 4u);
    for (float w : box.weights) {
        // 1/4 has an exact float representation, so equality is right here and no tolerance is
        // needed.
        EXPECT_EQ(w, 0.25f);
    }
    // Weights that sum to 0 cannot be scaled to sum to 1. normalize() has to leave them as they
    // are, since dividing by the sum would fill the kernel with infinities.
    FilterKernel zero;
    zero.weights = {1.0f, -1.0f};
    zero.normalize();
    EXPECT_EQ(zero.weights, (std::vector<float>{1.0f, -1.0f}));
}

TEST(FilterKernels, KaiserLevelOneKernels) {
    const float gamma[] = {0.0351f, -0.0523f, -0.0816f, 0.1458f,  0.4530f,
                           0.4530f, 0.1458f,  -0.0816f, -0.0523f, 0.0351f};
    const float crisp[] = {0.0322f, 0.0197f, -0.1047f, 0.0597f, 0.4931f, 0.4931f, 0.0597f, -0.1047f, 0.0197f, 0.0322f};
    // The two kernels differ only in the second argument, 0.5 against 0.6. The tables hold four
    // decimals, so the tolerance below is half a unit of the last one. Each half of a table adds
    // up to 0.5, for example 0.0351 - 0.0523 - 0.0816 + 0.1458 + 0.4530.
    const FilterKernel a = compute_resample_weights(4.0f, 0.5f, 10);
    const FilterKernel b = compute_resample_weights(4.0f, 0.6f, 10);
    ASSERT_EQ(a.taps(), 10u);
    ASSERT_EQ(b.taps(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NEAR(a.weights[i], gamma[i], 0.00005f) << i;
        EXPECT_NEAR(b.weights[i], crisp[i], 0.00005f) << i;
    }
}

TEST(FilterKernels, KaiserTapCountsDoubleAndSumToOne) {
    for (uint32_t k = 1; k <= 4; ++k) {
        // Taps double while the scale passed below halves: 10 at 0.5, 20 at 0.25, 40 at 0.125, 80
        // at 0.0625. Their product stays 5, so each kernel covers the same stretch of the filter
        // curve, only sampled more finely.
        const int32_t taps = 10 * (1 << (k - 1));
        const FilterKernel kernel = compute_resample_weights(4.0f, std::pow(0.5f, float(k)), taps);
        EXPECT_EQ(kernel.taps(), static_cast<std::size_t>(taps));
        double sum = 0.0;
        for (float w : kernel.weights) {
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0, 1e-5);
        // Symmetric around the centre.
        for (int32_t i = 0; i < taps / 2; ++i) {
            // An even tap count has no middle weight, so the pairs i and taps - 1 - i cover the
            // whole kernel.
            EXPECT_FLOAT_EQ(kernel.weights[i], kernel.weights[taps - 1 - i]);
        }
    }
}

// Slow reference for mirror_index that reflects until the index is inside. The two ends differ: -1
// becomes 1, so texel 0 is not repeated, while n becomes n - 1, so the last texel is. With n = 5,
// index -7 goes to 7 and then to 9 - 7 = 2. A pass through both reflections brings a far index
// closer by 2n - 1, which ends the loop for n of 1 or more; n = 0 would never end.
int32_t mirror_by_steps(int64_t i, int32_t n) {
    while (i < 0 || i > n - 1) {
        if (i < 0) {
            i = -i;
        }
        // Tested after the negation and not as an alternative to it, because a negated index can
        // land beyond the far end: for n = 1, -1 becomes 1 and then 2 - 1 - 1 = 0.
        if (i > n - 1) {
            i = 2 * int64_t{n} - 1 - i;
        }
    }
    return static_cast<int32_t>(i);
}

TEST(MirrorIndex, MatchesStepwiseReflection) {
    EXPECT_EQ(mirror_index(-1, 8), 1);
    EXPECT_EQ(mirror_index(8, 8), 7);
    // Small sizes against a range of -40 to 40 make the index reflect many times over, and size 1
    // leaves 0 as the only possible answer.
    for (int32_t n : {1, 2, 3, 5, 8}) {
        for (int64_t i = -40; i <= 40; ++i) {
            ASSERT_EQ(mirror_index(i, n), mirror_by_steps(i, n)) << i << " in " << n;
        }
    }
    // Far outside: a wide kernel over a one-texel axis.
    EXPECT_EQ(mirror_index(-20480, 1), 0);
    // For n = 4 the pattern repeats every 2 * 4 - 1 = 7 indices: 1000003 is 4 more than a multiple
    // of 7, and 4 reflects to 7 - 4 = 3.
    EXPECT_EQ(mirror_index(1000003, 4), mirror_by_steps(1000003, 4));
}

// Builds an image whose samples name their own position, x * 1000 + y, so a resampled value tells
// which texel was read. This stays unambiguous while the height is at most 1000, and the values
// used here are small enough for a float to hold exactly. The four planes are equal, so the tests
// may look at whichever they like.
FloatImage ramp_image(int32_t w, int32_t h) {
    FloatImage image;
    image.width = w;
    image.height = h;
    for (FloatPlane& plane : image.planes) {
        plane = FloatPlane(w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                plane.at(x, y) = static_cast<float>(x * 1000 + y);
            }
        }
    }
    return image;
}

TEST(FloatResample, SamplingCentresOfANonPowerOfTwoSize) {
    // One tap of weight 1 reads exactly the centre texel: 300 -> 37 has s = 8 and centres 4, 12, ... 292.
    FilterKernel delta;
    delta.weights = {1.0f};
    // 300 / 37 is cut down to a whole step of 8, so the last centre is 36 * 8 + 4 = 292 and the
    // texels beyond it are left out. A fractional step of 8.1 would drift away from the values
    // expected below.
    const FloatImage result = ramp_image(300, 300).resample(delta, 37, 37);
    ASSERT_EQ(result.width, 37);
    ASSERT_EQ(result.height, 37);
    EXPECT_EQ(result.planes[0].at(0, 0), 4 * 1000.0f + 4);
    EXPECT_EQ(result.planes[2].at(1, 0), 12 * 1000.0f + 4);
    EXPECT_EQ(result.planes[3].at(36, 36), 292 * 1000.0f + 292);
    // 300 -> 150: s = 2, centres 1, 3, ...
    const FloatImage half = ramp_image(300, 300).resample(delta, 150, 150);
    EXPECT_EQ(half.planes[1].at(149, 0), 299 * 1000.0f + 1);
}

TEST(FloatResample, TapsStartHalfTheKernelBeforeTheCentreAndMirror) {
    // Two taps (0, 1): the sample at column m reads the texel n/2 = 1 before the centre.
    FilterKernel pick_first;
    pick_first.weights = {1.0f, 0.0f};
    // With a single row, every vertical tap mirrors back onto row 0, so the results below show the
    // horizontal choice alone.
    const FloatImage result = ramp_image(4, 1).resample(pick_first, 2, 1);
    EXPECT_EQ(result.planes[0].at(0, 0), 0.0f);     // centre 1 -> texel 0
    EXPECT_EQ(result.planes[0].at(1, 0), 2000.0f);  // centre 3 -> texel 2
    FilterKernel pick_wide;
    pick_wide.weights = {1.0f, 0.0f, 0.0f, 0.0f};
    // Four taps start two before the centre, so column 0 begins at 1 - 2 = -1. Mirroring reads
    // texel 1 and gives 1000; clamping to the edge would read texel 0 and give 0.
    const FloatImage mirrored = ramp_image(4, 1).resample(pick_wide, 2, 1);
    EXPECT_EQ(mirrored.planes[0].at(0, 0), 1000.0f);  // centre 1, first tap -1 reads texel 1
}

TEST(FloatImage, BytesToFloatAndBack) {
    const Bitmap source = make_bitmap(3, 2, pattern);
    FloatImage image = FloatImage::from_bitmap(source.get());
    // 0.003921569 is 1/255, so bytes 0 to 255 map onto 0 to 1 with no gamma applied at this stage.
    EXPECT_FLOAT_EQ(image.planes[FI_RGBA_RED].at(1, 1), pattern(1, 0).r * 0.003921569f);  // scan line 1 is the top row
    const Bitmap back = allocate_bitmap(3, 2);
    image.to_bitmap(back.get());
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(texel_at(back.get(), x, y), pattern(x, y));
        }
    }
    // Out of range and NaN samples clamp; halves round away from zero.
    FloatImage edge;
    edge.width = 4;
    edge.height = 1;
    for (FloatPlane& plane : edge.planes) {
        plane = FloatPlane(4, 1);
    }
    // The NaN matters because it compares false with both limits: a clamp made of two plain
    // comparisons would let it through to an integer conversion that C++ leaves undefined. The
    // last value scales back to 0.5 and must become 1, where rounding halves to even would give 0.
    const float values[4] = {-0.5f, 2.0f, std::nanf(""), 0.5f / 255.0f};
    for (int c = 0; c < 4; ++c) {
        for (int x = 0; x < 4; ++x) {
            edge.planes[c].at(x, 0) = values[x];
        }
    }
    const Bitmap clamped = allocate_bitmap(4, 1);
    edge.to_bitmap(clamped.get());
    EXPECT_EQ(texel_at(clamped.get(), 0, 0).r, 0);
    EXPECT_EQ(texel_at(clamped.get(), 1, 0).r, 255);
    EXPECT_EQ(texel_at(clamped.get(), 2, 0).r, 0);
    EXPECT_EQ(texel_at(clamped.get(), 3, 0).r, 1);
}

// Makes a chain holding level 0 only, the state both chain builders are given here. The bitmap is
// moved in, so the chain owns it from then on.
MipChain chain_of(Bitmap level0) {
    MipChain chain;
    chain.push_back(std::move(level0));
    return chain;
}

TEST(BuildMipChain, BoxGammaCheckerGives186) {
    MipChain chain = chain_of(make_bitmap(2, 2, [](int32_t x, int32_t y) {
        const uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
        return Rgba{v, v, v, v};
    }));
    build_mip_chain(chain, 2, MipFilter::BOX_GAMMA);
    ASSERT_EQ(chain.size(), 2u);
    // Two of the four texels are white, so the mean in linear light is 0.5 and 0.5^(1/2.2) * 255 =
    // 186.08. Averaging the bytes directly would give about 128. Alpha is expected to follow the
    // same curve as the colours.
    EXPECT_EQ(texel_at(chain[1].get(), 0, 0), (Rgba{186, 186, 186, 186}));
}

TEST(BuildMipChain, BoxGammaAveragesTheBlockBelowEachTexel) {
    const Bitmap source = make_bitmap(8, 4, pattern);
    MipChain chain = chain_of(clone_bitmap(source.get()));
    build_mip_chain(chain, 4, MipFilter::BOX_GAMMA);
    // Level 2 of 8 x 4 is 2 x 1 and averages 4 x 4 blocks in linear light.
    ASSERT_EQ(bitmap_width(chain[2].get()), 2);
    ASSERT_EQ(bitmap_height(chain[2].get()), 1);
    // The blocks span the full height of 4, so the order of the rows does not matter and only the
    // columns 0 to 3 and 4 to 7 tell the two texels apart.
    for (int32_t m = 0; m < 2; ++m) {
        double sum = 0.0;
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 4 * m; x < 4 * m + 4; ++x) {
                sum += std::pow(pattern(x, y).g / 255.0, 2.2);
            }
        }
        const double expected = std::pow(sum / 16.0, 1.0 / 2.2) * 255.0;
        // Rounding to a byte costs up to 0.5 and the rest is slack for float arithmetic. Averaging
        // the already rounded bytes of level 1 instead could miss by more.
        EXPECT_NEAR(texel_at(chain[2].get(), m, 0).g, expected, 0.51) << m;
    }
}

TEST(BuildMipChain, KaiserStepEdgeByHand) {
    // 16 x 1, left half white: level 1 column 3 is centred on texel 7 and its taps read texels 2 .. 11, of which
    // the first six are white. The vertical pass over one row sums the whole kernel onto that one row.
    MipChain chain = chain_of(make_bitmap(16, 1, [](int32_t x, int32_t) {
        const uint8_t v = x < 8 ? 255 : 0;
        return Rgba{v, v, v, 255};
    }));
    build_mip_chain(chain, 2, MipFilter::KAISER_GAMMA);
    // Only the six weights that fall on white texels, 2 to 7. They add up to 0.953, and
    // 0.953^(1/2.2) * 255 = 249.48, so 249 is expected; the tolerance of 1 below allows for
    // weights given to four decimals.
    const float kernel[] = {0.0351f, -0.0523f, -0.0816f, 0.1458f, 0.4530f, 0.4530f};
    double white = 0.0;
    for (float w : kernel) {
        white += w;
    }
    const int expected = static_cast<int>(std::lround(std::pow(white, 1.0 / 2.2) * 255.0));
    EXPECT_NEAR(texel_at(chain[1].get(), 3, 0).r, expected, 1);
    EXPECT_EQ(texel_at(chain[1].get(), 3, 0).a, 255);
    // Far from the edge the normalised kernel keeps the colour.
    EXPECT_EQ(texel_at(chain[1].get(), 0, 0).r, 255);
    // Column 7 is centred on texel 15 and reads 10 to 19. Indices 16 to 19 mirror to 15 down to
    // 12, which are black too. Column 0 likewise stays within white texels, its taps -4 to -1
    // mirroring to 4 down to 1.
    EXPECT_EQ(texel_at(chain[1].get(), 7, 0).r, 0);
}

TEST(MipChains, LevelSizesForEveryFilter) {
    const MipFilter filters[] = {MipFilter::NEAREST_NEIGHBOUR,
                                 MipFilter::BOX,
                                 MipFilter::BOX_GAMMA,
                                 MipFilter::BILINEAR,
                                 MipFilter::BSPLINE,
                                 MipFilter::BICUBIC,
                                 MipFilter::CATMULLROM,
                                 MipFilter::CATMULLROM_SHARPEN,
                                 MipFilter::CATMULLROM_PRESHARPEN,
                                 MipFilter::CATMULLROM_PRESHARPEN_HARD,
                                 MipFilter::KAISER_GAMMA,
                                 MipFilter::KAISER_GAMMA_CRISP};
    // The longer side sets the number of levels: 256 halves eight times to reach 1, giving nine.
    // The height is already 1 at level 6 and has to stay there instead of reaching 0 while the
    // width goes on shrinking.
    const int32_t widths[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
    const int32_t heights[] = {64, 32, 16, 8, 4, 2, 1, 1, 1};
    for (MipFilter filter : filters) {
        MipChain chain = chain_of(make_bitmap(256, 64, pattern));
        if (filter == MipFilter::BOX_GAMMA || filter == MipFilter::KAISER_GAMMA ||
            filter == MipFilter::KAISER_GAMMA_CRISP) {
            build_mip_chain(chain, 9, filter);
        } else {
            rebuild_mips_with_freeimage(chain, 9, filter);
        }
        // Stops the test before the loop below would index levels that do not exist.
        ASSERT_EQ(chain.size(), 9u);
        for (std::size_t k = 0; k < 9; ++k) {
            EXPECT_EQ(bitmap_width(chain[k].get()), widths[k]) << static_cast<int>(filter) << " level " << k;
            EXPECT_EQ(bitmap_height(chain[k].get()), heights[k]) << static_cast<int>(filter) << " level " << k;
            EXPECT_EQ(FreeImage_GetBPP(chain[k].get()), 32u);
        }
    }
}

TEST(MipChains, UniformImagesStayUniform) {
    const Rgba colour{200, 100, 30, 128};
    // Runs through the filters by number, 1 to 12, so the loop bound has to follow if the enum
    // grows.
    for (int f = 1; f <= 12; ++f) {
        const auto filter = static_cast<MipFilter>(f);
        MipChain chain = chain_of(make_bitmap(16, 8, [&](int32_t, int32_t) { return colour; }));
        if (filter == MipFilter::BOX_GAMMA || filter == MipFilter::KAISER_GAMMA ||
            filter == MipFilter::KAISER_GAMMA_CRISP) {
            build_mip_chain(chain, 5, filter);
        } else {
            rebuild_mips_with_freeimage(chain, 5, filter);
        }
        for (std::size_t k = 1; k < 5; ++k) {
            const Rgba got = texel_at(chain[k].get(), 0, 0);
            // A kernel whose weights sum to 1 keeps a flat colour; the step of 1 allowed is for
            // the trip through gamma and for rounding.
            EXPECT_NEAR(got.r, colour.r, 1) << f << " level " << k;
            EXPECT_NEAR(got.g, colour.g, 1) << f << " level " << k;
            EXPECT_NEAR(got.b, colour.b, 1) << f << " level " << k;
            EXPECT_NEAR(got.a, colour.a, 1) << f << " level " << k;
        }
    }
}

TEST(RescaleWithFreeImage, NearestNeighbourPicksScanLineCorners) {
    const Bitmap source = make_bitmap(4, 6, pattern);
    // The first argument is the mip level, not a divisor: level 1 halves 4 x 6 to 2 x 3, and level
    // 2 would quarter it.
    const Bitmap level1 = rescale_with_freeimage(1, source.get(), MipFilter::NEAREST_NEIGHBOUR);
    ASSERT_EQ(bitmap_width(level1.get()), 2);
    ASSERT_EQ(bitmap_height(level1.get()), 3);
    for (int32_t line = 0; line < 3; ++line) {
        for (int32_t x = 0; x < 2; ++x) {
            EXPECT_EQ(
                std::memcmp(scan_line_texel(level1.get(), x, line), scan_line_texel(source.get(), 2 * x, 2 * line), 4),
                0);
        }
    }
    // 5 x 3 -> 2 x 1: steps 2 and 3.
    const Bitmap odd = make_bitmap(5, 3, pattern);
    const Bitmap small = rescale_with_freeimage(1, odd.get(), MipFilter::NEAREST_NEIGHBOUR);
    // 5 / 2 is cut to a step of 2, so column 1 comes from source column 2 and column 4 is never
    // read.
    EXPECT_EQ(std::memcmp(scan_line_texel(small.get(), 1, 0), scan_line_texel(odd.get(), 2, 0), 4), 0);
}

// Rebuilds each sharpening filter from its two steps and expects identical texels. The order shows
// in the result because every step ends in bytes: sharpening first clamps and truncates at full
// size, sharpening last works on neighbours that are already four source texels apart.
TEST(RescaleWithFreeImage, SharpeningOrder) {
    const Bitmap source = make_bitmap(16, 16, pattern);
    const Bitmap sharpen = rescale_with_freeimage(2, source.get(), MipFilter::CATMULLROM_SHARPEN);
    const Bitmap rescaled = rescale_bitmap(source.get(), 4, 4, FILTER_CATMULLROM);
    const Bitmap expected_after = convolve_bitmap(rescaled.get(), sharpen_5x5, 0.125f, 5, 5);
    const Bitmap pre = rescale_with_freeimage(2, source.get(), MipFilter::CATMULLROM_PRESHARPEN);
    const Bitmap sharpened = convolve_bitmap(source.get(), sharpen_5x5, 0.125f, 5, 5);
    const Bitmap expected_before = rescale_bitmap(sharpened.get(), 4, 4, FILTER_CATMULLROM);
    // The hard variant also sharpens before the rescale, but with the 3x3 kernel at scale 1 in
    // place of the 5x5 one at 0.125.
    const Bitmap hard = rescale_with_freeimage(2, source.get(), MipFilter::CATMULLROM_PRESHARPEN_HARD);
    const Bitmap hard_sharpened = convolve_bitmap(source.get(), sharpen_3x3, 1.0f, 3, 3);
    const Bitmap expected_hard = rescale_bitmap(hard_sharpened.get(), 4, 4, FILTER_CATMULLROM);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_EQ(texel_at(sharpen.get(), x, y), texel_at(expected_after.get(), x, y));
            EXPECT_EQ(texel_at(pre.get(), x, y), texel_at(expected_before.get(), x, y));
            EXPECT_EQ(texel_at(hard.get(), x, y), texel_at(expected_hard.get(), x, y));
        }
    }
}

// The rescale is made with checked allocations but gives FreeImage's own texels: every filter, shrinking and growing,
// one axis or both (rows first where the width shrinks, columns first where it grows), sizes of 1, and noise that
// drives the sharper filters past 0 and 255.
TEST(RescaleBitmap, GivesTheTexelsOfFreeImagesRescale) {
    struct Case {
        int32_t source_width, source_height, width, height;
    };
    // Covers both axes changing, one axis kept (30 x 20 to 30 x 7 or 9 x 20), one growing while
    // the other shrinks (6 x 7 and 22 x 17 grow on both, 38 x 1 shrinks in width and grows in
    // height), and source or target sides of 1.
    const Case cases[] = {{64, 64, 32, 32}, {64, 64, 1, 1},  {37, 23, 11, 5},  {22, 17, 67, 79}, {6, 7, 26, 42},
                          {64, 40, 59, 7},  {21, 25, 5, 3},  {58, 25, 67, 46}, {1, 21, 30, 45},  {38, 1, 15, 10},
                          {30, 20, 30, 7},  {30, 20, 9, 20}, {5, 9, 5, 31},    {5, 9, 40, 9},    {256, 4, 3, 4}};
    // Kept outside the loop so that each case continues the sequence and gets different texels,
    // while every run of the test sees the same ones.
    uint32_t noise = 12345;
    for (const Case& c : cases) {
        const Bitmap source = make_bitmap(c.source_width, c.source_height, [&](int32_t, int32_t) {
            noise = noise * 1103515245u + 12345u;
            // Alpha is only ever 0 or 255, taken from one bit of the state. Such hard steps are
            // what push the filters with negative weights furthest out of range.
            return Rgba{static_cast<uint8_t>(noise >> 24), static_cast<uint8_t>(noise >> 16),
                        static_cast<uint8_t>(noise >> 8), static_cast<uint8_t>((noise >> 20) & 0x80 ? 255 : 0)};
        });
        for (const FREE_IMAGE_FILTER filter :
             {FILTER_BOX, FILTER_BILINEAR, FILTER_BSPLINE, FILTER_BICUBIC, FILTER_CATMULLROM}) {
            const Bitmap ours = rescale_bitmap(source.get(), c.width, c.height, filter);
            const Bitmap theirs(FreeImage_Rescale(source.get(), c.width, c.height, filter));
            // FreeImage_Rescale returns null when it fails, so both results are checked before
            // their scan lines are read.
            ASSERT_TRUE(ours && theirs);
            ASSERT_EQ(bitmap_width(ours.get()), c.width);
            ASSERT_EQ(bitmap_height(ours.get()), c.height);
            for (int32_t line = 0; line < c.height; ++line) {
                ASSERT_EQ(std::memcmp(scan_line_texel(ours.get(), 0, line), scan_line_texel(theirs.get(), 0, line),
                                      4 * static_cast<std::size_t>(c.width)),
                          0)
                    << c.source_width << " x " << c.source_height << " -> " << c.width << " x " << c.height
                    << ", filter " << filter << ", scan line " << line;
            }
        }
    }
}

// Compares each level with a direct rescale of level 0. Building a level from the one above would
// round, and for the sharpening filters sharpen, once more per level. Nearest neighbour would pick
// the same corners either way on a 16 x 8 image, so the other filters carry that distinction.
TEST(RebuildMipsWithFreeImage, EveryLevelIsMadeFromLevelZero) {
    for (MipFilter filter : {MipFilter::BOX, MipFilter::CATMULLROM_SHARPEN, MipFilter::CATMULLROM_PRESHARPEN,
                             MipFilter::CATMULLROM_PRESHARPEN_HARD, MipFilter::NEAREST_NEIGHBOUR}) {
        MipChain chain = chain_of(make_bitmap(16, 8, pattern));
        rebuild_mips_with_freeimage(chain, 5, filter);
        for (uint32_t k = 1; k < 5; ++k) {
            const Bitmap expected = rescale_with_freeimage(k, chain[0].get(), filter);
            for (int32_t y = 0; y < bitmap_height(expected.get()); ++y) {
                for (int32_t x = 0; x < bitmap_width(expected.get()); ++x) {
                    ASSERT_EQ(texel_at(chain[k].get(), x, y), texel_at(expected.get(), x, y))
                        << static_cast<int>(filter) << " level " << k;
                }
            }
        }
    }
}

TEST(RescaleWithFreeImage, FiltersOfTheOtherFamilyAreRefused) {
    const Bitmap source = make_bitmap(4, 4, pattern);
    // 3, 11 and 12 are the gamma filters, which belong to build_mip_chain; 0, 13 and -1 lie
    // outside the filter numbers altogether. Each must throw, since a value that passed would
    // yield a level made with some other filter.
    for (int f : {0, 3, 11, 12, 13, -1}) {
        try {
            rescale_with_freeimage(1, source.get(), static_cast<MipFilter>(f));
            // Reached only when nothing was thrown. It records the number and lets the loop try
            // the remaining values.
            ADD_FAILURE() << f;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unrecognized free image filter");
        }
    }
}

TEST(ConvolveBitmap, SharpeningKernels) {
    const Bitmap uniform = make_bitmap(5, 4, [](int32_t, int32_t) { return Rgba{90, 10, 250, 3}; });
    // Each kernel times its scale sums to 1, for the 3x3 one 9 - 8, so a flat image must come back
    // unchanged, border texels included. The channel values differ, so a mixed-up channel would
    // show as well.
    for (auto [kernel, scale, size] : {std::tuple{sharpen_3x3, 1.0f, 3}, std::tuple{sharpen_5x5, 0.125f, 5}}) {
        const Bitmap out = convolve_bitmap(uniform.get(), kernel, scale, size, size);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                EXPECT_EQ(texel_at(out.get(), x, y), (Rgba{90, 10, 250, 3}));
            }
        }
    }
    const Bitmap dot = make_bitmap(5, 5, [](int32_t x, int32_t y) {
        const uint8_t v = x == 2 && y == 2 ? 255 : 0;
        return Rgba{v, v, v, v};
    });
    // The centre sums to 9 * 255 and is cut to 255, its eight neighbours to -255 and are raised to
    // 0, so the dot comes out exactly as it went in. Letting either value wrap in a byte would
    // break this.
    const Bitmap out = convolve_bitmap(dot.get(), sharpen_3x3, 1.0f, 3, 3);
    for (int32_t y = 0; y < 5; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const uint8_t expected = x == 2 && y == 2 ? 255 : 0;
            EXPECT_EQ(texel_at(out.get(), x, y).g, expected) << x << "," << y;
        }
    }
    // A mid-grey texel among black: 5x5 centre 8 * 100 * 0.125 = 100, inner ring 2 * 100 * 0.125 = 25, outer ring
    // clamps at 0; truncation toward zero shows with 99: 8 * 99 / 8 = 99, 2 * 99 / 8 = 24.75 -> 24.
    const Bitmap grey = make_bitmap(7, 7, [](int32_t x, int32_t y) {
        const uint8_t v = x == 3 && y == 3 ? 99 : 0;
        return Rgba{v, v, v, v};
    });
    const Bitmap soft = convolve_bitmap(grey.get(), sharpen_5x5, 0.125f, 5, 5);
    EXPECT_EQ(texel_at(soft.get(), 3, 3).r, 99);
    // Texel (2, 3) lies next to the grey one, in the inner ring; (1, 1) is two steps away on both
    // axes, where the weight is negative.
    EXPECT_EQ(texel_at(soft.get(), 2, 3).r, 24);
    EXPECT_EQ(texel_at(soft.get(), 1, 1).r, 0);
}

// The middle one of three rows is examined, so the rows above and below exist and only the column
// to the left of x = 0 has to be clamped.
TEST(ConvolveBitmap, EdgesClampToTheNearestTexel) {
    // A left column of 100 with zeros elsewhere, 3x3 kernel: at x = 0 the three left taps read the column itself.
    const Bitmap column = make_bitmap(4, 3, [](int32_t x, int32_t) {
        const uint8_t v = x == 0 ? 100 : 0;
        return Rgba{v, v, v, v};
    });
    const Bitmap out = convolve_bitmap(column.get(), sharpen_3x3, 1.0f, 3, 3);
    // Middle row, x = 0: 9*100 - 100*2 (above, below) - 100*3 (left column clamped) = 400 -> 255.
    EXPECT_EQ(texel_at(out.get(), 0, 1).r, 255);
    // x = 1: -100 * 3 -> 0.
    EXPECT_EQ(texel_at(out.get(), 1, 1).r, 0);
}

}  // namespace
}  // namespace sheetcook
