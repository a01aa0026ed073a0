#pragma once

#include <cstdint>
#include <vector>

#include "tool/image/fi_bitmap.h"
#include "tool/image/image_formats.h"

// The mip filters: the gamma-correct float resampler (BOX_GAMMA, KAISER_GAMMA, KAISER_GAMMA_CRISP), FreeImage's
// rescaler, a point sampler and the sharpening convolutions. Every level is made from level 0.
namespace sheetcook {

// Gamma decode exponent and its single-precision reciprocal.
extern const float texel_gamma;
extern const float inverse_texel_gamma;

// Modified Bessel function of the first kind, order 0 (power series).
double bessel_i0(double x);

struct FilterKernel {
    std::vector<float> weights;

    std::size_t taps() const { return weights.size(); }
    // Scales the weights to sum to 1; a kernel that sums to 0 is left as it is.
    void normalize();
};

// n taps of 1 / n.
FilterKernel make_box_kernel(int32_t taps);

// Kaiser-windowed sinc of n taps at the given scale, normalised.
FilterKernel compute_resample_weights(float beta, float scale, int32_t taps);

// Reflecting index of a kernel tap: -1 reads 1, n reads n - 1.
int32_t mirror_index(int64_t index, int32_t size);

// One channel of a float image, in the bitmap's scan-line order.
struct FloatPlane {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> samples;

    FloatPlane() = default;
    FloatPlane(int32_t w, int32_t h) : width(w), height(h), samples(static_cast<std::size_t>(w) * h, 0.0f) {}
    float& at(int32_t x, int32_t y) { return samples[static_cast<std::size_t>(y) * width + x]; }
    float at(int32_t x, int32_t y) const { return samples[static_cast<std::size_t>(y) * width + x]; }
};

// Four planes in the bitmap's byte order: blue, green, red, alpha.
struct FloatImage {
    int32_t width = 0;
    int32_t height = 0;
    FloatPlane planes[4];

    // Each byte times the float nearest 1 / 255.
    static FloatImage from_bitmap(FIBITMAP* bitmap);
    // Separable resampling to w x h with the kernel centred on each target texel's block of the source.
    FloatImage resample(const FilterKernel& kernel, int32_t w, int32_t h) const;
    // Writes the samples into a 32-bit bitmap of the same size: times 255, rounded half away from zero, clamped.
    void to_bitmap(FIBITMAP* bitmap) const;
};

// Levels 1 to level_count - 1 of the chain (which holds level 0) from the float resampler; any filter other than
// KAISER_GAMMA and KAISER_GAMMA_CRISP is BOX_GAMMA. Large images are shared out over image_worker_count()
// threads (tool/image/parallel_bands.h); every texel is computed the same way whatever the count, so the bytes
// do not depend on it. The same holds for rebuild_mips_with_freeimage and convolve_bitmap.
void build_mip_chain(MipChain& images, uint32_t level_count, MipFilter filter);

// Levels 1 to level_count - 1 from rescale_with_freeimage.
void rebuild_mips_with_freeimage(MipChain& images, uint32_t level_count, MipFilter filter);

// Level `level` of the source by a FreeImage-family filter. Throws std::runtime_error
// "Unrecognized free image filter" for KEEP, the gamma filters and values outside the table.
Bitmap rescale_with_freeimage(uint32_t level, FIBITMAP* source, MipFilter filter);

// Convolution of every channel with a kw x kh kernel (row-major) times scale, edges clamped; results truncated
// toward zero and clamped to 0..255.
Bitmap convolve_bitmap(FIBITMAP* source, const float* kernel, float scale, int32_t kernel_width, int32_t kernel_height);

// The sharpening kernels.
extern const float sharpen_5x5[25];
extern const float sharpen_3x3[9];

}  // namespace sheetcook
