#include "tool/image/mip_filters.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kst {

const float kGamma = 2.2f;
const float kInverseGamma = 1.0f / 2.2f;

const float kSharpen5x5[25] = {
    -1, -1, -1, -1, -1,  //
    -1, 2,  2,  2,  -1,  //
    -1, 2,  8,  2,  -1,  //
    -1, 2,  2,  2,  -1,  //
    -1, -1, -1, -1, -1,
};

const float kSharpen3x3[9] = {
    -1, -1, -1,  //
    -1, 9,  -1,  //
    -1, -1, -1,
};

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kInverse255 = 0.003921569f;

int32_t level_extent(int32_t size, uint32_t level) {
  return level >= 31 ? 1 : std::max<int32_t>(1, size >> level);
}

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
    const float sinc = t == 0.0f ? 1.0f : std::sin(kPi * t) / (kPi * t);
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
        image.planes[c].at(x, y) = static_cast<float>(bytes[c]) * kInverse255;
      }
    }
  }
  return image;
}

void FloatImage::apply_gamma(float exponent) {
  for (FloatPlane& plane : planes) {
    for (float& sample : plane.samples) {
      sample = std::pow(sample, exponent);
    }
  }
}

FloatImage FloatImage::resample(const FilterKernel& kernel, int32_t w, int32_t h) const {
  FloatImage result;
  result.width = w;
  result.height = h;
  const int32_t n = static_cast<int32_t>(kernel.taps());
  const int32_t sx = width / w;
  const int32_t sy = height / h;
  const float* weights = kernel.weights.data();
  // Source index of each tap for each target column and row, computed once.
  std::vector<int32_t> columns(static_cast<std::size_t>(w) * n);
  for (int32_t m = 0; m < w; ++m) {
    const int64_t centre = static_cast<int64_t>(m) * sx + sx / 2;
    for (int32_t t = 0; t < n; ++t) {
      columns[static_cast<std::size_t>(m) * n + t] = mirror_index(centre - n / 2 + t, width);
    }
  }
  std::vector<int32_t> rows(static_cast<std::size_t>(h) * n);
  for (int32_t r = 0; r < h; ++r) {
    const int64_t centre = static_cast<int64_t>(r) * sy + sy / 2;
    for (int32_t t = 0; t < n; ++t) {
      rows[static_cast<std::size_t>(r) * n + t] = mirror_index(centre - n / 2 + t, height);
    }
  }
  for (int c = 0; c < 4; ++c) {
    const FloatPlane& source = planes[c];
    // Horizontal pass: w columns of every source row.
    FloatPlane scratch(w, height);
    for (int32_t y = 0; y < height; ++y) {
      const float* row = source.samples.data() + static_cast<std::size_t>(y) * width;
      for (int32_t m = 0; m < w; ++m) {
        const int32_t* taps = columns.data() + static_cast<std::size_t>(m) * n;
        float sum = 0.0f;
        for (int32_t t = 0; t < n; ++t) {
          sum += row[taps[t]] * weights[t];
        }
        scratch.at(m, y) = sum;
      }
    }
    // Vertical pass.
    FloatPlane& target = result.planes[c];
    target = FloatPlane(w, h);
    for (int32_t m = 0; m < w; ++m) {
      for (int32_t r = 0; r < h; ++r) {
        const int32_t* taps = rows.data() + static_cast<std::size_t>(r) * n;
        float sum = 0.0f;
        for (int32_t t = 0; t < n; ++t) {
          sum += scratch.at(m, taps[t]) * weights[t];
        }
        target.at(m, r) = sum;
      }
    }
  }
  return result;
}

void FloatImage::to_bitmap(FIBITMAP* bitmap) const {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* bytes = scan_line_texel(bitmap, 0, y);
    for (int32_t x = 0; x < width; ++x, bytes += 4) {
      for (int c = 0; c < 4; ++c) {
        const float value = planes[c].at(x, y) * 255.0f;
        // Negative lobes of the sinc kernels turn into NaN under the gamma power: they count as 0.
        if (!(value > 0.0f)) {
          bytes[c] = 0;
        } else if (value >= 255.0f) {
          bytes[c] = 255;
        } else {
          bytes[c] = static_cast<uint8_t>(std::lround(value));
        }
      }
    }
  }
}

void build_mip_chain(MipChain& images, uint32_t level_count, MipFilter filter) {
  FloatImage source = FloatImage::from_bitmap(images.at(0).get());
  source.apply_gamma(kGamma);
  const bool kaiser = filter == MipFilter::KAISER_GAMMA || filter == MipFilter::KAISER_GAMMA_CRISP;
  const float base = filter == MipFilter::KAISER_GAMMA_CRISP ? 0.6f : 0.5f;
  images.resize(std::max<std::size_t>(1, level_count));
  for (uint32_t k = 1; k < level_count; ++k) {
    const int32_t w = level_extent(source.width, k);
    const int32_t h = level_extent(source.height, k);
    const FilterKernel kernel = kaiser ? compute_resample_weights(4.0f, std::pow(base, static_cast<float>(k)),
                                                                  10 * (int32_t{1} << (k - 1)))
                                       : make_box_kernel(int32_t{1} << k);
    FloatImage level = source.resample(kernel, w, h);
    level.apply_gamma(kInverseGamma);
    images[k].reset();
    images[k] = allocate_bitmap(w, h);
    level.to_bitmap(images[k].get());
  }
}

void rebuild_mips_with_freeimage(MipChain& images, uint32_t level_count, MipFilter filter) {
  images.resize(std::max<std::size_t>(1, level_count));
  // The pre-sharpened level 0 is the same for every level: sharpen it once and rescale that.
  Bitmap sharpened;
  if (level_count > 1 && filter == MipFilter::CATMULLROM_PRESHARPEN) {
    sharpened = convolve_bitmap(images[0].get(), kSharpen5x5, 0.125f, 5, 5);
  } else if (level_count > 1 && filter == MipFilter::CATMULLROM_PRESHARPEN_HARD) {
    sharpened = convolve_bitmap(images[0].get(), kSharpen3x3, 1.0f, 3, 3);
  }
  for (uint32_t k = 1; k < level_count; ++k) {
    images[k].reset();
    if (sharpened) {
      images[k] = rescale_bitmap(sharpened.get(), level_extent(bitmap_width(images[0].get()), k),
                                 level_extent(bitmap_height(images[0].get()), k), FILTER_CATMULLROM);
    } else {
      images[k] = rescale_with_freeimage(k, images[0].get(), filter);
    }
  }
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
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* from = scan_line_texel(source, x * sx, y * sy);
          std::copy(from, from + 4, scan_line_texel(target.get(), x, y));
        }
      }
      return target;
    }
    case MipFilter::BOX:
      return rescale_bitmap(source, w, h, FILTER_BOX);
    case MipFilter::BILINEAR:
      return rescale_bitmap(source, w, h, FILTER_BILINEAR);
    case MipFilter::BSPLINE:
      return rescale_bitmap(source, w, h, FILTER_BSPLINE);
    case MipFilter::BICUBIC:
      return rescale_bitmap(source, w, h, FILTER_BICUBIC);
    case MipFilter::CATMULLROM:
      return rescale_bitmap(source, w, h, FILTER_CATMULLROM);
    case MipFilter::CATMULLROM_SHARPEN: {
      const Bitmap rescaled = rescale_bitmap(source, w, h, FILTER_CATMULLROM);
      return convolve_bitmap(rescaled.get(), kSharpen5x5, 0.125f, 5, 5);
    }
    case MipFilter::CATMULLROM_PRESHARPEN: {
      const Bitmap sharpened = convolve_bitmap(source, kSharpen5x5, 0.125f, 5, 5);
      return rescale_bitmap(sharpened.get(), w, h, FILTER_CATMULLROM);
    }
    case MipFilter::CATMULLROM_PRESHARPEN_HARD: {
      const Bitmap sharpened = convolve_bitmap(source, kSharpen3x3, 1.0f, 3, 3);
      return rescale_bitmap(sharpened.get(), w, h, FILTER_CATMULLROM);
    }
    default:
      throw std::runtime_error("Unrecognized free image filter");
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
  std::vector<const uint8_t*> tap_lines(static_cast<std::size_t>(kernel_height));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t j = 0; j < kernel_height; ++j) {
      tap_lines[static_cast<std::size_t>(j)] = lines[static_cast<std::size_t>(std::clamp(y + j - kernel_height / 2, 0, h - 1))];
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
  return target;
}

}  // namespace kst
