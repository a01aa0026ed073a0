#include <algorithm>
#include <atomic>
#include <thread>

#include "tool/dxt/block_codec.h"
#include "tool/dxt/dds_header.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit {

namespace {

std::atomic<unsigned> g_worker_count{0};

bool is_dxt(int format) {
  return format == kDXT1 || format == kDXT1a || format == kDXT3 || format == kDXT5;
}

detail::BlockFormat block_format(int format) {
  switch (format) {
    case kDXT3:
      return detail::BlockFormat::kDxt3;
    case kDXT5:
      return detail::BlockFormat::kDxt5;
    default:
      return detail::BlockFormat::kDxt1;
  }
}

detail::BlockEffort block_effort(int quality) {
  switch (quality) {
    case kQualityFastest:
      return detail::BlockEffort::kFast;
    case kQualityHighest:
      return detail::BlockEffort::kHigh;
    default:
      return detail::BlockEffort::kNormal;
  }
}

std::size_t level_bytes(const DxtLevel& level, int format) {
  if (is_dxt(format)) {
    return detail::compressed_level_bytes(level.width, level.height, block_format(format));
  }
  const std::size_t texels = static_cast<std::size_t>(level.width) * level.height;
  return texels * (format == kA8L8 ? 2 : 4);
}

bool levels_are_consistent(const DxtImage& image) {
  if (image.level_count() == 0 || image.level_count() > kDdsMaxLevels) {
    return false;
  }
  const uint32_t w = image.width();
  const uint32_t h = image.height();
  if (w < 1 || h < 1 || w > kDdsMaxSide || h > kDdsMaxSide) {
    return false;
  }
  for (std::size_t k = 0; k < image.level_count(); ++k) {
    const DxtLevel& level = image.level(k);
    if (level.width != std::max<uint32_t>(1, w >> k) || level.height != std::max<uint32_t>(1, h >> k) ||
        level.rgba.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
      return false;
    }
  }
  return true;
}

DdsHeader make_header(const DxtImage& image, uint32_t levels, int format) {
  DdsHeader header;
  header.flags = kDdsdCaps | kDdsdHeight | kDdsdWidth | kDdsdPixelFormat;
  if (levels > 1) {
    header.flags |= kDdsdMipMapCount;
  }
  header.height = image.height();
  header.width = image.width();
  header.mip_map_count = levels;
  if (is_dxt(format)) {
    header.flags |= kDdsdLinearSize;
    header.pitch_or_linear_size = static_cast<uint32_t>(level_bytes(image.level(0), format));
    header.pf_flags = kDdpfFourCC;
    header.pf_four_cc = format == kDXT3 ? four_cc('D', 'X', 'T', '3')
                        : format == kDXT5 ? four_cc('D', 'X', 'T', '5')
                                          : four_cc('D', 'X', 'T', '1');
  } else if (format == k8888) {
    header.flags |= kDdsdPitch;
    header.pitch_or_linear_size = image.width() * 4;
    header.pf_flags = kDdpfRgb | kDdpfAlphaPixels;
    header.pf_bit_count = 32;
    header.pf_red_mask = 0x00FF0000;
    header.pf_green_mask = 0x0000FF00;
    header.pf_blue_mask = 0x000000FF;
    header.pf_alpha_mask = 0xFF000000;
  } else {
    header.flags |= kDdsdPitch;
    header.pitch_or_linear_size = image.width() * 2;
    header.pf_flags = kDdpfLuminance | kDdpfAlphaPixels;
    header.pf_bit_count = 16;
    header.pf_red_mask = 0x000000FF;
    header.pf_alpha_mask = 0x0000FF00;
  }
  header.caps = kDdsCapsTexture;
  if (levels > 1) {
    header.caps |= kDdsCapsComplex | kDdsCapsMipMap;
  }
  return header;
}

// Uncompressed formats only: DXT levels are compressed together by compress_dxt_levels.
void encode_level(const DxtLevel& level, int format, std::vector<uint8_t>& out) {
  out.resize(level_bytes(level, format));
  const uint8_t* src = level.rgba.data();
  const std::size_t texels = static_cast<std::size_t>(level.width) * level.height;
  if (format == k8888) {
    for (std::size_t i = 0; i < texels; ++i) {
      out[4 * i + 0] = src[4 * i + 2];
      out[4 * i + 1] = src[4 * i + 1];
      out[4 * i + 2] = src[4 * i + 0];
      out[4 * i + 3] = src[4 * i + 3];
    }
  } else {
    for (std::size_t i = 0; i < texels; ++i) {
      out[2 * i + 0] = src[4 * i + 0];
      out[2 * i + 1] = src[4 * i + 3];
    }
  }
}

// All levels at once, so the workers share the small levels' blocks with the large ones'.
std::vector<std::vector<uint8_t>> compress_dxt_levels(const DxtImage& image, uint32_t levels, int format,
                                                     int quality) {
  std::vector<std::vector<uint8_t>> out(levels);
  std::vector<detail::LevelBlocks> jobs(levels);
  for (uint32_t k = 0; k < levels; ++k) {
    const DxtLevel& level = image.level(k);
    out[k].resize(level_bytes(level, format));
    jobs[k] = {level.rgba.data(), level.width, level.height, out[k].data()};
  }
  detail::compress_levels(jobs.data(), jobs.size(), block_format(format), block_effort(quality), format == kDXT1,
                          worker_count());
  return out;
}

}  // namespace

void set_worker_count(unsigned count) {
  g_worker_count.store(count);
}

unsigned worker_count() {
  const unsigned count = g_worker_count.load();
  if (count != 0) {
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

int dxt_compress(const DxtImage& image, const DxtOptions& options, DxtWriteFn write, const void* reserved) {
  if (write == nullptr || reserved != nullptr || !levels_are_consistent(image)) {
    return kErrBadArgument;
  }
  uint32_t levels = 0;
  switch (options.mip_mode) {
    case kUseExistingMipMaps:
      if (options.mip_count < 0 || static_cast<std::size_t>(options.mip_count) > image.level_count()) {
        return kErrBadArgument;
      }
      levels = options.mip_count == 0 ? static_cast<uint32_t>(image.level_count())
                                      : static_cast<uint32_t>(options.mip_count);
      break;
    case kNoMipMaps:
      levels = 1;
      break;
    default:
      return kErrUnsupportedMipMode;
  }
  const int format = options.texture_format;
  if (!is_dxt(format) && format != k8888 && format != kA8L8) {
    return kErrUnsupportedFormat;
  }

  const auto header = make_header(image, levels, format).to_bytes();
  DxtLevelInfo info;
  info.level_count = levels;
  info.is_header = true;
  if (write(header.data(), header.size(), &info, options.user_data) != 0) {
    return kErrWriteCallback;
  }
  std::vector<std::vector<uint8_t>> compressed;
  if (is_dxt(format)) {
    compressed = compress_dxt_levels(image, levels, format, options.quality);
  }
  std::vector<uint8_t> bytes;
  for (uint32_t k = 0; k < levels; ++k) {
    const DxtLevel& level = image.level(k);
    if (is_dxt(format)) {
      bytes = std::move(compressed[k]);
    } else {
      encode_level(level, format, bytes);
    }
    info.level = k;
    info.width = level.width;
    info.height = level.height;
    info.is_header = false;
    if (write(bytes.data(), bytes.size(), &info, options.user_data) != 0) {
      return kErrWriteCallback;
    }
  }
  return kOk;
}

}  // namespace dxtkit
