#include "tool/image/texture_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <new>
#include <stdexcept>

#include "tool/dxt/dxt_kit.h"
#include "tool/image/mip_filters.h"
#include "tool/text/log_channels.h"
#include "tool/text/text_util.h"

namespace kst {

namespace {

bool size_acceptable(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImageTexels;
}

// The TGA header rules of the engine's own reader (uncompressed colour-mapped, true-colour and grey images with the
// depths and attribute bits it knows), plus a file long enough for every texel it declares. FreeImage's TGA decoder
// is only ever given files that pass, since it cannot be trusted with anything else.
bool targa_acceptable(const std::string& path, int32_t& width, int32_t& height) {
  std::ifstream in(path, std::ios::binary);
  uint8_t h[18];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) {
    return false;
  }
  const uint32_t id_length = h[0];
  const uint32_t image_type = h[2];
  const uint32_t map_length = h[5] | (h[6] << 8);
  const uint32_t map_entry_bits = h[7];
  width = h[12] | (h[13] << 8);
  height = h[14] | (h[15] << 8);
  const uint32_t depth = h[16];
  const uint32_t attribute_bits = h[17] & 0x0F;
  if (image_type != 1 && image_type != 2 && image_type != 3) {
    return false;
  }
  if (image_type == 1 && map_entry_bits != 24 && map_entry_bits != 32) {
    return false;
  }
  switch (depth) {
    case 8:
    case 32:
      if (attribute_bits != 8) {
        return false;
      }
      break;
    case 16:
    case 24:
      if (attribute_bits != 0) {
        return false;
      }
      break;
    default:
      return false;
  }
  if (!size_acceptable(width, height)) {
    return false;
  }
  const uint64_t needed = 18 + uint64_t{id_length} + uint64_t{map_length} * ((map_entry_bits + 1) / 8) +
                          static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * ((depth + 1) / 8);
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  return length >= 0 && static_cast<uint64_t>(length) >= needed;
}

// The header size of a PNG or BMP file, read without decoding any texel.
bool header_size(FREE_IMAGE_FORMAT format, const std::string& path, int32_t& width, int32_t& height) {
  const Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
  if (!header) {
    return false;
  }
  const int64_t w = FreeImage_GetWidth(header.get());
  const int64_t h = FreeImage_GetHeight(header.get());
  if (!size_acceptable(w, h)) {
    return false;
  }
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// An uncompressed BMP must hold every row its header declares: FreeImage's BMP decoder reads what is there and
// leaves the rest of the image blank without saying so, which would pass a cut-off file as a whole texture. The
// rows start at the pixel offset, or after the headers when that offset points into them.
bool bmp_rows_present(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t h[30];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) {
    return false;
  }
  const auto u16 = [&h](std::size_t at) { return static_cast<uint32_t>(h[at] | (h[at + 1] << 8)); };
  const auto u32 = [&h](std::size_t at) {
    return static_cast<uint32_t>(h[at]) | (static_cast<uint32_t>(h[at + 1]) << 8) |
           (static_cast<uint32_t>(h[at + 2]) << 16) | (static_cast<uint32_t>(h[at + 3]) << 24);
  };
  const uint64_t pixel_offset = u32(10);
  const uint32_t info_size = u32(14);
  int64_t width = 0;
  int64_t height = 0;
  uint32_t depth = 0;
  uint32_t compression = 0;
  if (info_size == 12) {  // the old OS/2 header: 16-bit sides, never compressed
    width = u16(18);
    height = u16(20);
    depth = u16(24);
  } else {
    width = static_cast<int32_t>(u32(18));
    height = static_cast<int32_t>(u32(22));
    depth = u16(28);
    if (info_size >= 20) {
      std::array<char, 4> more{};
      if (!in.read(more.data(), more.size())) {
        return false;
      }
      compression = static_cast<uint8_t>(more[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(more[1])) << 8) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(more[2])) << 16) |
                    (static_cast<uint32_t>(static_cast<uint8_t>(more[3])) << 24);
    }
  }
  // Run-length and embedded encodings have no fixed size; their decoders see the end of the data themselves.
  constexpr uint32_t kRgb = 0;
  constexpr uint32_t kBitFields = 3;
  constexpr uint32_t kAlphaBitFields = 6;
  if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
    return true;
  }
  if (width < 0) {
    width = -width;
  }
  if (height < 0) {
    height = -height;
  }
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return true;  // refused by the size check
  }
  const uint64_t row_bytes = (static_cast<uint64_t>(width) * depth + 31) / 32 * 4;
  const uint64_t start = std::max<uint64_t>(pixel_offset, 14 + uint64_t{info_size});
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  return length >= 0 && static_cast<uint64_t>(length) >= start + row_bytes * static_cast<uint64_t>(height);
}

bool load_dds(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff length = in.tellg();
  in.seekg(0);
  if (!in || length < 0) {
    return false;
  }
  dxtkit::DxtImage container;
  if (dxtkit::dxt_read_dds(container, dxtkit::kPF_RGBA, max_levels, &dxt_read_callback, &in,
                           static_cast<uint64_t>(length)) != dxtkit::kOk) {
    return false;
  }
  if (container.is_cube()) {
    is_cube = true;
    return true;
  }
  for (std::size_t k = 0; k < container.level_count(); ++k) {
    const dxtkit::DxtLevel& level = container.level(k);
    const auto w = static_cast<int32_t>(level.width);
    const auto h = static_cast<int32_t>(level.height);
    Bitmap bitmap = allocate_bitmap(w, h);
    const uint8_t* rgba = level.rgba.data();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* bgra = texel(bitmap.get(), 0, y);
      for (int32_t x = 0; x < w; ++x, rgba += 4, bgra += 4) {
        bgra[FI_RGBA_BLUE] = rgba[2];
        bgra[FI_RGBA_GREEN] = rgba[1];
        bgra[FI_RGBA_RED] = rgba[0];
        bgra[FI_RGBA_ALPHA] = rgba[3];
      }
    }
    images.push_back(std::move(bitmap));
  }
  return true;
}

bool load_with_freeimage(FREE_IMAGE_FORMAT format, const std::string& path, MipChain& images) {
  int32_t width = 0;
  int32_t height = 0;
  const bool checked =
      format == FIF_TARGA ? targa_acceptable(path, width, height) : header_size(format, path, width, height);
  if (!checked || (format == FIF_BMP && !bmp_rows_present(path))) {
    return false;
  }
  Bitmap loaded(FreeImage_Load(format, path.c_str(), 0));
  if (!loaded) {
    return false;
  }
  if (FreeImage_GetImageType(loaded.get()) == FIT_BITMAP && FreeImage_GetBPP(loaded.get()) == 32) {
    // Already in the pipeline's form; converting would only copy it.
    images.push_back(std::move(loaded));
    return true;
  }
  Bitmap converted(FreeImage_ConvertTo32Bits(loaded.get()));
  if (!converted) {
    // FreeImage has no 32-bit form for some pixel types (16-bit grey, floats).
    throw std::runtime_error("Cannot convert " + std::to_string(width) + " x " + std::to_string(height) +
                             " image to 32 bits: " + path);
  }
  images.push_back(std::move(converted));
  return true;
}

}  // namespace

int dxt_read_callback(void* buffer, std::size_t count, void* stream) {
  auto* in = static_cast<std::istream*>(stream);
  in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return in->good() ? 0 : -1;
}

bool load_image(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
  is_cube = false;
  if (ends_with(path, ".dds")) {
    return load_dds(path, images, is_cube, max_levels);
  }
  if (ends_with(path, ".bmp")) {
    return load_with_freeimage(FIF_BMP, path, images);
  }
  if (ends_with(path, ".png")) {
    return load_with_freeimage(FIF_PNG, path, images);
  }
  if (ends_with(path, ".tga")) {
    return load_with_freeimage(FIF_TARGA, path, images);
  }
  throw std::runtime_error("Unhandled image format for " + path);
}

bool read_image_size(const std::string& path, int32_t& width, int32_t& height) {
  if (ends_with(path, ".bmp")) {
    return header_size(FIF_BMP, path, width, height);
  }
  if (ends_with(path, ".png")) {
    return header_size(FIF_PNG, path, width, height);
  }
  if (ends_with(path, ".tga")) {
    return targa_acceptable(path, width, height);
  }
  MipChain images;
  bool is_cube = false;
  if (!load_image(path, images, is_cube, 1) || images.empty()) {
    return false;
  }
  width = bitmap_width(images[0].get());
  height = bitmap_height(images[0].get());
  return true;
}

void LoadedTexture::load_texture(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                                 MipFilter mip_filter) {
  try {
    load_or_throw(build_mips, forced_width, forced_height, rotation, mip_filter);
  } catch (const std::bad_alloc&) {
    // A large texture's levels and filter planes may not fit; say which texture it was.
    unload();
    throw std::runtime_error("Out of memory loading texture " + path_);
  }
}

void LoadedTexture::load_or_throw(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                                  MipFilter mip_filter) {
  if (is_cube_) {
    return;
  }
  if (forced_width > 0 || forced_height > 0) {
    build_mips = true;
  }
  unload();
  bool file_is_cube = false;
  if (!load_image(path_, images_, file_is_cube, build_mips ? 0 : 1) || (!file_is_cube && images_.empty())) {
    throw std::runtime_error("Failure loading texture " + path_);
  }
  if (file_is_cube) {
    is_cube_ = true;
    return;
  }
  width_ = bitmap_width(images_[0].get());
  height_ = bitmap_height(images_[0].get());
  const uint32_t full = mip_level_count(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));

  if (draft_mode) {
    mip_filter = MipFilter::BOX;
  }
  if (build_mips) {
    const bool keep_stored = mip_filter == MipFilter::KEEP && images_.size() == full;
    if (!keep_stored) {
      if (mip_filter == MipFilter::KEEP) {
        *warnings_log << "KEEP specified as mip filter for " << path_
                      << ", but no mips were present. BOX_GAMMA used instead." << std::endl;
        mip_filter = MipFilter::BOX_GAMMA;
      }
      images_.resize(1);
      if (mip_filter == MipFilter::BOX_GAMMA || mip_filter == MipFilter::KAISER_GAMMA ||
          mip_filter == MipFilter::KAISER_GAMMA_CRISP) {
        build_mip_chain(images_, full, mip_filter);
      } else {
        rebuild_mips_with_freeimage(images_, full, mip_filter);
      }
    }
  }

  if ((forced_width > 0 && forced_height < 0) || (forced_height > 0 && forced_width < 0)) {
    throw std::runtime_error("Texture resizing must be specified for both width and height; " + path_);
  }
  if (forced_width > 0 && forced_height > 0) {
    const int32_t quotient_u = width_ / forced_width;
    const int32_t quotient_v = height_ / forced_height;
    if (quotient_u != quotient_v) {
      throw std::runtime_error("Texture resizing must maintain aspect ratio of original image; " + path_);
    }
    if (quotient_u == 0 || quotient_v == 0) {
      throw std::runtime_error("Only texture downsizing is allowed; " + path_);
    }
    std::size_t dropped = 0;
    while (width_ != forced_width) {
      if (height_ == forced_height) {
        break;
      }
      if (width_ == 1 && height_ == 1) {
        throw std::runtime_error("Unable to resize texture " + path_ + " to specified width/height");
      }
      width_ = std::max(1, width_ / 2);
      height_ = std::max(1, height_ / 2);
      ++dropped;
    }
    if (dropped >= images_.size()) {
      throw std::runtime_error("Unable to resize texture " + path_ + " to specified width/height");
    }
    images_.erase(images_.begin(), images_.begin() + static_cast<std::ptrdiff_t>(dropped));
  }

  if (rotation != 0) {
    for (Bitmap& bitmap : images_) {
      bitmap = rotate_bitmap_clockwise(bitmap.get(), rotation);
    }
    if (rotation == 90 || rotation == 270) {
      std::swap(width_, height_);
    }
  }
  compute_average_color();
  loaded_ = true;
}

void LoadedTexture::unload() {
  images_.clear();
  loaded_ = false;
}

void LoadedTexture::compute_average_color() {
  if (!images_.empty()) {
    average_color_of(images_[0].get(), average_color_);
  }
}

void average_color_of(FIBITMAP* bitmap, float average[4]) {
  // Whole-number sums stay exact in 64 bits; float running sums stall once they pass 2^24 steps.
  uint64_t sums[4] = {0, 0, 0, 0};
  for_each_texel(bitmap, [&sums](const uint8_t* bgra) {
    sums[0] += bgra[FI_RGBA_RED];
    sums[1] += bgra[FI_RGBA_GREEN];
    sums[2] += bgra[FI_RGBA_BLUE];
    sums[3] += bgra[FI_RGBA_ALPHA];
  });
  const uint64_t n = static_cast<uint64_t>(bitmap_width(bitmap)) * static_cast<uint64_t>(bitmap_height(bitmap));
  const float inverse = n == 0 ? 0.0f : static_cast<float>(1.0 / (static_cast<double>(n) * 255.0));
  for (int c = 0; c < 4; ++c) {
    average[c] = static_cast<float>(sums[c]) * inverse;
  }
}

}  // namespace kst
