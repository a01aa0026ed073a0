#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tool/image/fi_bitmap.h"
#include "tool/image/image_formats.h"
#include "tool/text/run_options.h"

// Loading of texture images into 32-bit FreeImage bitmaps, by the end of their path: each format's file pair
// (png_format, bmp_format, targa_format, dds_format) holds what the texture index asks of it beside its load; the
// limits they share are here. A loaded texture is a separate record owned by whoever loaded it, so the indexed header
// size of a texture never changes with one use's resizing or rotation.
namespace sheetcook {

// A file the loader cannot read or refuses to read; what() tells why ("not a PNG file", "its size 0 x 3 is out of
// range"), in words that follow the file's name.
class ImageRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one image by the (case-sensitive) end of its path and appends its levels to `images`: every stored level
// of a DDS file up to max_levels (0 for all), one bitmap for the other formats. A DDS cube map only sets is_cube.
// Throws ImageRefused when the file cannot be read, and std::runtime_error "Unhandled image format for " + path for
// any other extension.
void load_image(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels);

// The size of an image from its header alone, with the same checks load_image makes before decoding; throws
// ImageRefused when the file cannot be read or is refused, or is a cube map.
void read_image_size(const std::string& path, int32_t& width, int32_t& height);

// The size load_image gives a single image, with its refusal (ImageRefused, also for a cube map), reading only the
// headers of the PNG and BMP files whose decode the headers and a check of the file's structure show cannot fail,
// and refusing a PNG file whose image data shows its decode cannot succeed (with the reason the decoder gives);
// other files are loaded and released.
void read_loaded_size(const std::string& path, int32_t& width, int32_t& height);

// The texels of the images read_loaded_size has handed to a decoder in this process to learn its answer, whether they
// then loaded or not: what indexing costs beyond the headers and streams it walks.
int64_t texels_decoded_for_sizes();

// Throws ImageRefused, saying how much the file holds, unless it is at least `needed` bytes long.
void require_file_bytes(const std::string& path, uint64_t needed);

// Whether an image of that size is read at all: both sides within 1..max_image_side, at most max_image_texels.
bool size_acceptable(int64_t width, int64_t height);

// The reason given for an image whose size is refused.
std::string size_refusal(int64_t width, int64_t height);

// Largest texel count of an image that is decoded at all (its sides are at most max_image_side).
constexpr int64_t max_image_texels = int64_t{1} << 28;

// Textures are loaded side by side (for_each_item) while the level 0 texels of those in work stay within this many
// (32 MB of texels; decoding and mip filtering take a few times that for a while). A larger texture is loaded on its
// own, with every thread on its mip chain, so the peak of a large bake stays what one texture takes.
constexpr int64_t texels_loaded_at_once = int64_t{1} << 23;

// Throws "Out of memory loading texture <path><detail>" (a NamedFailure: made without allocating, as memory may
// still be out), for a texture whose load, or the work around it, found no memory.
[[noreturn]] void throw_loading_out_of_memory(std::string_view path, std::string_view detail = {});

// Average red, green, blue and alpha of a 32-bit bitmap, each 0..1.
void average_color_of(FIBITMAP* bitmap, float average[4]);

class LoadedTexture {
public:
    LoadedTexture() = default;
    // path: the image file; is_cube: the header said cube map (then nothing is ever loaded).
    LoadedTexture(std::string path, bool is_cube) : path_(std::move(path)), is_cube_(is_cube) {}

    // Loads level 0 (or the whole stored chain), makes the mip chain with the filter when build_mips (or a forced
    // size) asks for it, drops top levels to reach a forced size, rotates by a quarter-turn multiple and computes the
    // average colour. Throws std::runtime_error naming the path on failure.
    // A draft run makes every chain with the box filter.
    void load_texture(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                      MipFilter mip_filter, const RunOptions& options = {});

    // Releases every level.
    void unload();

    // Average red, green, blue and alpha of level 0, each 0..1.
    void compute_average_color();

    const std::string& path() const { return path_; }
    bool is_cube() const { return is_cube_; }
    bool loaded() const { return loaded_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    const float* average_color() const { return average_color_; }
    MipChain& images() { return images_; }
    const MipChain& images() const { return images_; }

private:
    void load_or_throw(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                       MipFilter mip_filter);
    std::string path_;
    bool is_cube_ = false;
    bool loaded_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    float average_color_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    MipChain images_;
};

}  // namespace sheetcook
