#include "tool/image/mip_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "tool/image/parallel_bands.h"

namespace sheetcook {

const float texel_gamma = 2.2f;
const float inverse_texel_gamma = 1.0f / 2.2f;

const float sharpen_5x5[25] = {
    -1, -1, -1, -1, -1,  //
    -1, 2,  2,  2,  -1,  //
    -1, 2,  8,  2,  -1,  //
    -1, 2,  2,  2,  -1,  //
    -1, -1, -1, -1, -1,
};

const float sharpen_3x3[9] = {
    -1, -1, -1,  //
    -1, 9,  -1,  //
    -1, -1, -1,
};

namespace {

constexpr float pi = 3.1415927f;
constexpr float inverse_255 = 0.003921569f;

int32_t level_extent(int32_t size, uint32_t level) { return level >= 31 ? 1 : std::max<int32_t>(1, size >> level); }

}  // namespace

double bessel_i0(double x) {
    const float half_x = static_cast<float>(x / 2.0);
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1;; ++m) {
        term = term * half_x / m;
        const double square = term * term;
        sum += square;
        if (square <= sum * 1e-16) {
            break;
        }
    }
    return sum;
}

void FilterKernel::normalize() {
    float sum = 0.0f;
    for (float w : weights) {
        sum += w;
    }
    if (sum != 0.0f) {
        const float inverse = 1.0f / sum;
        for (float& w : weights) {
            w *= inverse;
        }
    }
}

FilterKernel make_box_kernel(int32_t taps) {
    FilterKernel kernel;
    kernel.weights.assign(static_cast<std::size_t>(std::max(0, taps)), 1.0f);
    kernel.normalize();
    return kernel;
}

FilterKernel compute_resample_weights(float beta, float scale, int32_t taps) {
    FilterKernel kernel;
    kernel.weights.resize(static_cast<std::size_t>(std::max(0, taps)));
    const float half = static_cast<float>(taps) / 2.0f;
    const double i0_beta = bessel_i0(beta);
    for (int32_t i = 0; i < taps; ++i) {
        const float t = (static_cast<float>(i) - half + 0.5f) * scale;
        const float sinc = t == 0.0f ? 1.0f : std::sin(pi * t) / (pi * t);
        const float ratio = t / half;
        const float window = static_cast<float>(bessel_i0(beta * std::sqrt(1.0f - ratio * ratio)) / i0_beta);
        kernel.weights[static_cast<std::size_t>(i)] = window * sinc;
    }
    kernel.normalize();
    return kernel;
}

int32_t mirror_index(int64_t index, int32_t size) {
    // Reflection about 0 (-1 reads 1) and about size - 1/2 (size reads size - 1) repeat with period 2 * size - 1.
    const int64_t period = 2 * static_cast<int64_t>(size) - 1;
    int64_t r = index % period;
    if (r < 0) {
        r += period;
    }
    if (r > size - 1) {
        r = period - r;
    }
    return static_cast<int32_t>(r);
}

namespace {

// Eight floats handled as one value; on processors without 256-bit vectors the compiler splits each operation.
typedef float Lanes __attribute__((vector_size(32)));
// The same, at any float's address.
typedef float UnalignedLanes __attribute__((vector_size(32), aligned(4)));
constexpr int32_t lane_count = 8;
constexpr int32_t vectors_per_row = 8;
constexpr int32_t row_block = vectors_per_row * lane_count;

// The four planes of a float image cut into strips of row_block rows; within a strip the samples go column by
// column, so that one tap of the horizontal pass reads the strip's rows of one column from contiguous memory and a
// strip's columns lie side by side. Sample (x, y) is at ((y / row_block) * width + x) * row_block + y % row_block;
// rows past the height in the last strip are 0 and never read out.
struct StripPlanes {
    int32_t width = 0;
    int32_t height = 0;
    std::unique_ptr<float[]> samples[4];

    // Every sample is left to the caller but the padding of the last strip, which is 0. Only the first `planes`
    // planes are made.
    void allocate(int32_t w, int32_t h, int planes = 4) {
        width = w;
        height = h;
        const std::size_t strips = (static_cast<std::size_t>(h) + row_block - 1) / row_block;
        const int32_t rows_in_last = h - static_cast<int32_t>(strips - 1) * row_block;
        for (int p = 0; p < planes; ++p) {
            std::unique_ptr<float[]>& plane = samples[p];
            plane.reset(new float[strips * static_cast<std::size_t>(w) * row_block]);
            if (strips == 0) {
                continue;
            }
            float* last = plane.get() + (strips - 1) * static_cast<std::size_t>(w) * row_block;
            for (int32_t x = 0; x < w; ++x) {
                std::fill(last + static_cast<std::size_t>(x) * row_block + rows_in_last,
                          last + static_cast<std::size_t>(x + 1) * row_block, 0.0f);
            }
        }
    }
    static std::size_t index(int32_t width, int32_t x, int32_t y) {
        return (static_cast<std::size_t>(y / row_block) * width + x) * row_block + y % row_block;
    }
};

// Float storage that is not cleared and keeps its memory when asked for less.
class ScratchBuffer {
public:
    float* get(std::size_t count) {
        if (count > capacity_) {
            data_.reset(new float[count]);
            capacity_ = count;
        }
        return data_.get();
    }

private:
    std::unique_ptr<float[]> data_;
    std::size_t capacity_ = 0;
};

// Source index of each of the n taps of each of the `target` texels along an axis of `source` texels: the kernel
// starts n / 2 before the centre of the target texel's block and reflects at the edges.
std::vector<int32_t> tap_table(int32_t target, int32_t source, int32_t n) {
    const int32_t step = source / target;
    std::vector<int32_t> taps(static_cast<std::size_t>(target) * n);
    for (int32_t m = 0; m < target; ++m) {
        const int64_t centre = static_cast<int64_t>(m) * step + step / 2;
        for (int32_t t = 0; t < n; ++t) {
            const int64_t index = centre - n / 2 + t;
            taps[static_cast<std::size_t>(m) * n + t] =
                index >= 0 && index < source ? static_cast<int32_t>(index) : mirror_index(index, source);
        }
    }
    return taps;
}

// Wider vectors where the processor has them: a multiply and an add per tap either way, so the sums are the same.
#define KST_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

// Horizontal pass over one strip of one plane for target columns [m0, m1): scratch(m, y) = sum over t of
// source(tap, y) * weight, the taps added in order from 0.0f. The rows of the strip are summed side by side; each
// sum keeps its own order.
KST_VECTOR_CLONES void horizontal_strip(const float* base, int32_t height, const float* weights, int32_t n,
                                        const int32_t* columns, int32_t w, float* scratch, int32_t strip, int32_t m0,
                                        int32_t m1) {
    const int32_t y0 = strip * row_block;
    const int32_t rows = std::min(row_block, height - y0);
    for (int32_t m = m0; m < m1; ++m) {
        const int32_t* taps = columns + static_cast<std::size_t>(m) * n;
        Lanes sums[vectors_per_row] = {};
        for (int32_t t = 0; t < n; ++t) {
            const float* column = base + static_cast<std::size_t>(taps[t]) * row_block;
            const float wt = weights[t];
            const Lanes weight = {wt, wt, wt, wt, wt, wt, wt, wt};
            const auto* samples = reinterpret_cast<const UnalignedLanes*>(column);
            for (int32_t v = 0; v < vectors_per_row; ++v) {
                sums[v] += samples[v] * weight;
            }
        }
        alignas(32) float out[row_block];
        std::memcpy(out, sums, sizeof(out));
        for (int32_t i = 0; i < rows; ++i) {
            scratch[static_cast<std::size_t>(y0 + i) * w + m] = out[i];
        }
    }
}

// Vertical pass for one target row of one plane: row(m) = sum over t of scratch(m, tap) * weight, in tap order
// from 0.0f.
KST_VECTOR_CLONES void vertical_row(const float* scratch, int32_t w, const float* weights, int32_t n,
                                    const int32_t* taps, float* row) {
    for (int32_t m = 0; m < w; ++m) {
        row[m] = 0.0f;
    }
    for (int32_t t = 0; t < n; ++t) {
        const float* line = scratch + static_cast<std::size_t>(taps[t]) * w;
        const float weight = weights[t];
        int32_t m = 0;
        const Lanes weights8 = {weight, weight, weight, weight, weight, weight, weight, weight};
        for (; m + lane_count <= w; m += lane_count) {
            *reinterpret_cast<UnalignedLanes*>(row + m) +=
                *reinterpret_cast<const UnalignedLanes*>(line + m) * weights8;
        }
        for (; m < w; ++m) {
            row[m] += line[m] * weight;
        }
    }
}

// Separable resampling of the first `planes` planes to w x h; each finished target row of each plane goes to
// emit(plane, row index, w samples), possibly on several threads at once (never twice for one row). The scratch
// planes hold the horizontal pass; they keep their memory from one call to the next.
template <class Emit>
void resample_strips(const StripPlanes& source, int planes, const FilterKernel& kernel, int32_t w, int32_t h,
                     ScratchBuffer (&scratch_buffers)[4], Emit emit) {
    const int32_t n = static_cast<int32_t>(kernel.taps());
    const int32_t height = source.height;
    const float* weights = kernel.weights.data();
    const std::vector<int32_t> columns = tap_table(w, source.width, n);
    const std::vector<int32_t> rows = tap_table(h, height, n);
    float* scratch[4];
    for (int c = 0; c < planes; ++c) {
        scratch[c] = scratch_buffers[c].get(static_cast<std::size_t>(w) * height);
    }
    // The pass is shared out by strip and by a few groups of target columns, so that wide images of few rows use
    // every core too.
    const int32_t strips = (height + row_block - 1) / row_block;
    const int32_t group = std::max<int32_t>(16, (w + 7) / 8);
    const int32_t groups = (w + group - 1) / group;
    for_each_band(static_cast<int64_t>(strips) * groups, 1, 1.0 * planes * row_block * group * n,
                  [&](int64_t first, int64_t end) {
                      for (int64_t item = first; item < end; ++item) {
                          const auto strip = static_cast<int32_t>(item / groups);
                          const auto m0 = static_cast<int32_t>(item % groups) * group;
                          const int32_t m1 = std::min(w, m0 + group);
                          for (int c = 0; c < planes; ++c) {
                              horizontal_strip(
                                  source.samples[c].get() + static_cast<std::size_t>(strip) * source.width * row_block,
                                  height, weights, n, columns.data(), w, scratch[c], strip, m0, m1);
                          }
                      }
                  });
    for_each_band(h, 1, 1.0 * planes * w * n, [&](int64_t r0, int64_t r1) {
        std::vector<float> row(static_cast<std::size_t>(w));
        for (int64_t r = r0; r < r1; ++r) {
            const int32_t* taps = rows.data() + static_cast<std::size_t>(r) * n;
            for (int c = 0; c < planes; ++c) {
                vertical_row(scratch[c], w, weights, n, taps, row.data());
                emit(c, static_cast<int32_t>(r), row.data());
            }
        }
    });
}

// A texel byte from a sample times 255: rounded half away from zero (the fraction of a value below 255 is exact,
// so no call is needed), clamped; NaN counts as 0.
uint8_t to_byte(float value) {
    if (!(value > 0.0f)) {
        return 0;
    }
    if (value >= 255.0f) {
        return 255;
    }
    const int32_t whole = static_cast<int32_t>(value);
    const float fraction = value - static_cast<float>(whole);
    return static_cast<uint8_t>(whole + (fraction >= 0.5f ? 1 : 0));
}

// A texel byte from a linear sample: back to gamma space, times 255, then as to_byte.
uint8_t encode_linear_sample(float linear) {
    // Negative lobes of the sinc kernels turn into NaN under the gamma power: they count as 0, as 0 itself does, so
    // the power is skipped for them.
    if (!(linear > 0.0f)) {
        return 0;
    }
    return to_byte(std::pow(linear, inverse_texel_gamma) * 255.0f);
}

// The start of every scan line of a bitmap, looked up once.
std::vector<uint8_t*> scan_lines(FIBITMAP* bitmap) {
    std::vector<uint8_t*> lines(static_cast<std::size_t>(bitmap_height(bitmap)));
    for (std::size_t y = 0; y < lines.size(); ++y) {
        lines[y] = scan_line_texel(bitmap, 0, static_cast<int32_t>(y));
    }
    return lines;
}

// The kernel of level k (at least 1) of a gamma chain. Every chain of a run asks for the same few kernels, so each
// is computed once per process and kept; the weights are the same as computing them afresh.
const FilterKernel& level_kernel(MipFilter filter, uint32_t k) {
    const bool kaiser = filter == MipFilter::KAISER_GAMMA || filter == MipFilter::KAISER_GAMMA_CRISP;
    const float base = filter == MipFilter::KAISER_GAMMA_CRISP ? 0.6f : 0.5f;
    // Keyed by kind (box 0, Kaiser 1, crisp Kaiser 2) and level; std::map never moves its values.
    static std::mutex mutex;
    static std::map<std::pair<int, uint32_t>, FilterKernel> kernels;
    const std::pair<int, uint32_t> key{kaiser ? (filter == MipFilter::KAISER_GAMMA_CRISP ? 2 : 1) : 0, k};
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = kernels.find(key);
    if (found == kernels.end()) {
        FilterKernel kernel =
            kaiser ? compute_resample_weights(4.0f, std::pow(base, static_cast<float>(k)), 10 * (int32_t{1} << (k - 1)))
                   : make_box_kernel(int32_t{1} << k);
        found = kernels.emplace(key, std::move(kernel)).first;
    }
    return found->second;
}

}  // namespace

FloatImage FloatImage::from_bitmap(FIBITMAP* bitmap) {
    FloatImage image;
    image.width = bitmap_width(bitmap);
    image.height = bitmap_height(bitmap);
    for (FloatPlane& plane : image.planes) {
        plane = FloatPlane(image.width, image.height);
    }
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* bytes = scan_line_texel(bitmap, 0, y);
        for (int32_t x = 0; x < image.width; ++x, bytes += 4) {
            for (int c = 0; c < 4; ++c) {
                image.planes[c].at(x, y) = static_cast<float>(bytes[c]) * inverse_255;
            }
        }
    }
    return image;
}

FloatImage FloatImage::resample(const FilterKernel& kernel, int32_t w, int32_t h) const {
    FloatImage result;
    result.width = w;
    result.height = h;
    for (FloatPlane& plane : result.planes) {
        plane = FloatPlane(w, h);
    }
    StripPlanes strips;
    strips.allocate(width, height);
    for (int c = 0; c < 4; ++c) {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                strips.samples[c][StripPlanes::index(width, x, y)] = planes[c].at(x, y);
            }
        }
    }
    ScratchBuffer scratch[4];
    resample_strips(strips, 4, kernel, w, h, scratch, [&](int c, int32_t r, const float* row) {
        std::copy(row, row + w, result.planes[c].samples.data() + static_cast<std::size_t>(r) * w);
    });
    return result;
}

void FloatImage::to_bitmap(FIBITMAP* bitmap) const {
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* bytes = scan_line_texel(bitmap, 0, y);
        for (int32_t x = 0; x < width; ++x, bytes += 4) {
            for (int c = 0; c < 4; ++c) {
                // Negative lobes of the sinc kernels turn into NaN under the gamma power: they count as 0.
                bytes[c] = to_byte(planes[c].at(x, y) * 255.0f);
            }
        }
    }
}

void build_mip_chain(MipChain& images, uint32_t level_count, MipFilter filter) {
    FIBITMAP* top = images.at(0).get();
    if (level_count <= 1) {
        images.resize(1);
        return;
    }
    // Only 256 byte values exist, so their linear values are worked out once.
    float linear[256];
    for (int b = 0; b < 256; ++b) {
        linear[b] = std::pow(static_cast<float>(b) * inverse_255, texel_gamma);
    }
    const std::vector<uint8_t*> lines = scan_lines(top);
    images.resize(std::max<std::size_t>(1, level_count));
    std::vector<std::vector<uint8_t*>> level_lines(images.size());
    for (uint32_t k = 1; k < level_count; ++k) {
        images[k].reset();
        images[k] = allocate_bitmap(level_extent(bitmap_width(top), k), level_extent(bitmap_height(top), k));
        level_lines[k] = scan_lines(images[k].get());
    }
    // The channels do not mix: a large level 0 is made into float planes and resampled one channel at a time, so the
    // floats take a quarter of the memory of all four; smaller ones take all four channels in one pass, with fewer
    // hand-overs between the threads.
    constexpr int64_t texels_for_one_channel = int64_t{1} << 22;
    const int planes = int64_t{bitmap_width(top)} * bitmap_height(top) >= texels_for_one_channel ? 1 : 4;
    StripPlanes source;
    source.allocate(bitmap_width(top), bitmap_height(top), planes);
    ScratchBuffer scratch[4];
    for (int first_channel = 0; first_channel < 4; first_channel += planes) {
        // Filled a strip and a few columns at a time, so that the cache lines written stay in cache until full; the
        // pieces are shared out over the cores.
        constexpr int32_t tile_columns = 64;
        const int32_t strips = (source.height + row_block - 1) / row_block;
        const int32_t tiles = (source.width + tile_columns - 1) / tile_columns;
        for_each_band(static_cast<int64_t>(strips) * tiles, 1, 1.0 * planes * row_block * tile_columns,
                      [&](int64_t first, int64_t end) {
                          for (int64_t item = first; item < end; ++item) {
                              const int32_t y0 = static_cast<int32_t>(item / tiles) * row_block;
                              const int32_t y1 = std::min(source.height, y0 + row_block);
                              const int32_t x0 = static_cast<int32_t>(item % tiles) * tile_columns;
                              const int32_t x1 = std::min(source.width, x0 + tile_columns);
                              for (int32_t y = y0; y < y1; ++y) {
                                  const uint8_t* bytes = lines[static_cast<std::size_t>(y)] +
                                                         4 * static_cast<std::size_t>(x0) + first_channel;
                                  std::size_t at = StripPlanes::index(source.width, x0, y);
                                  for (int32_t x = x0; x < x1; ++x, bytes += 4, at += row_block) {
                                      for (int p = 0; p < planes; ++p) {
                                          source.samples[p][at] = linear[bytes[p]];
                                      }
                                  }
                              }
                          }
                      });
        for (uint32_t k = 1; k < level_count; ++k) {
            const int32_t w = level_extent(source.width, k);
            const int32_t h = level_extent(source.height, k);
            const std::vector<uint8_t*>& target = level_lines[k];
            resample_strips(source, planes, level_kernel(filter, k), w, h, scratch,
                            [&](int p, int32_t r, const float* row) {
                                uint8_t* bytes = target[static_cast<std::size_t>(r)] + first_channel + p;
                                for (int32_t m = 0; m < w; ++m, bytes += 4) {
                                    *bytes = encode_linear_sample(row[m]);
                                }
                            });
        }
    }
}

void rebuild_mips_with_freeimage(MipChain& images, uint32_t level_count, MipFilter filter) {
    images.resize(std::max<std::size_t>(1, level_count));
    // The pre-sharpened level 0 is the same for every level: sharpen it once and rescale that.
    Bitmap sharpened;
    if (level_count > 1 && filter == MipFilter::CATMULLROM_PRESHARPEN) {
        sharpened = convolve_bitmap(images[0].get(), sharpen_5x5, 0.125f, 5, 5);
    } else if (level_count > 1 && filter == MipFilter::CATMULLROM_PRESHARPEN_HARD) {
        sharpened = convolve_bitmap(images[0].get(), sharpen_3x3, 1.0f, 3, 3);
    }
    // Every level is made from level 0 alone, so the levels are made side by side.
    const int64_t levels = static_cast<int64_t>(level_count) - 1;
    const double texels = static_cast<double>(bitmap_width(images[0].get())) * bitmap_height(images[0].get());
    for_each_band(levels, 1, texels, [&](int64_t first, int64_t end) {
        for (int64_t index = first; index < end; ++index) {
            const uint32_t k = static_cast<uint32_t>(index + 1);
            images[k].reset();
            if (sharpened) {
                images[k] = rescale_bitmap(sharpened.get(), level_extent(bitmap_width(images[0].get()), k),
                                           level_extent(bitmap_height(images[0].get()), k), FILTER_CATMULLROM);
            } else {
                images[k] = rescale_with_freeimage(k, images[0].get(), filter);
            }
        }
    });
}

Bitmap rescale_with_freeimage(uint32_t level, FIBITMAP* source, MipFilter filter) {
    const int32_t source_w = bitmap_width(source);
    const int32_t source_h = bitmap_height(source);
    const int32_t w = level_extent(source_w, level);
    const int32_t h = level_extent(source_h, level);
    switch (filter) {
        case MipFilter::NEAREST_NEIGHBOUR: {
            Bitmap target = allocate_bitmap(w, h);
            const int32_t sx = source_w / w;
            const int32_t sy = source_h / h;
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* from = scan_line_texel(source, 0, y * sy);
                uint8_t* to = scan_line_texel(target.get(), 0, y);
                for (int32_t x = 0; x < w; ++x, to += 4) {
                    std::copy(from + 4 * static_cast<std::size_t>(x) * sx,
                              from + 4 * static_cast<std::size_t>(x) * sx + 4, to);
                }
            }
            return target;
        }
        case MipFilter::BOX: return rescale_bitmap(source, w, h, FILTER_BOX);
        case MipFilter::BILINEAR: return rescale_bitmap(source, w, h, FILTER_BILINEAR);
        case MipFilter::BSPLINE: return rescale_bitmap(source, w, h, FILTER_BSPLINE);
        case MipFilter::BICUBIC: return rescale_bitmap(source, w, h, FILTER_BICUBIC);
        case MipFilter::CATMULLROM: return rescale_bitmap(source, w, h, FILTER_CATMULLROM);
        case MipFilter::CATMULLROM_SHARPEN: {
            const Bitmap rescaled = rescale_bitmap(source, w, h, FILTER_CATMULLROM);
            return convolve_bitmap(rescaled.get(), sharpen_5x5, 0.125f, 5, 5);
        }
        case MipFilter::CATMULLROM_PRESHARPEN: {
            const Bitmap sharpened = convolve_bitmap(source, sharpen_5x5, 0.125f, 5, 5);
            return rescale_bitmap(sharpened.get(), w, h, FILTER_CATMULLROM);
        }
        case MipFilter::CATMULLROM_PRESHARPEN_HARD: {
            const Bitmap sharpened = convolve_bitmap(source, sharpen_3x3, 1.0f, 3, 3);
            return rescale_bitmap(sharpened.get(), w, h, FILTER_CATMULLROM);
        }
        default: throw std::runtime_error("Unrecognized free image filter");
    }
}

Bitmap convolve_bitmap(FIBITMAP* source, const float* kernel, float scale, int32_t kernel_width,
                       int32_t kernel_height) {
    const int32_t w = bitmap_width(source);
    const int32_t h = bitmap_height(source);
    Bitmap target = allocate_bitmap(w, h);
    // Edge-clamped source columns of every tap, and scan-line pointers, looked up once.
    std::vector<int32_t> columns(static_cast<std::size_t>(w) * kernel_width);
    for (int32_t x = 0; x < w; ++x) {
        for (int32_t i = 0; i < kernel_width; ++i) {
            columns[static_cast<std::size_t>(x) * kernel_width + i] = std::clamp(x + i - kernel_width / 2, 0, w - 1);
        }
    }
    std::vector<const uint8_t*> lines(static_cast<std::size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
        lines[static_cast<std::size_t>(y)] = scan_line_texel(source, 0, y);
    }
    // Rows are independent: each band of rows is convolved on its own thread.
    for_each_band(h, 1, 4.0 * w * kernel_width * kernel_height, [&](int64_t y0, int64_t y1) {
        std::vector<const uint8_t*> tap_lines(static_cast<std::size_t>(kernel_height));
        for (int32_t y = static_cast<int32_t>(y0); y < y1; ++y) {
            for (int32_t j = 0; j < kernel_height; ++j) {
                tap_lines[static_cast<std::size_t>(j)] =
                    lines[static_cast<std::size_t>(std::clamp(y + j - kernel_height / 2, 0, h - 1))];
            }
            uint8_t* out = scan_line_texel(target.get(), 0, y);
            for (int32_t x = 0; x < w; ++x, out += 4) {
                const int32_t* tap_columns = columns.data() + static_cast<std::size_t>(x) * kernel_width;
                float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (int32_t j = 0; j < kernel_height; ++j) {
                    const uint8_t* line = tap_lines[static_cast<std::size_t>(j)];
                    const float* weights = kernel + static_cast<std::ptrdiff_t>(j) * kernel_width;
                    for (int32_t i = 0; i < kernel_width; ++i) {
                        const uint8_t* bytes = line + 4 * static_cast<std::size_t>(tap_columns[i]);
                        const float weight = weights[i];
                        for (int c = 0; c < 4; ++c) {
                            sums[c] += static_cast<float>(bytes[c]) * weight;
                        }
                    }
                }
                for (int c = 0; c < 4; ++c) {
                    const float value = sums[c] * scale;
                    out[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::trunc(value)), 0, 255));
                }
            }
        }
    });
    return target;
}

}  // namespace sheetcook
