/*
 * Loads textures by file extension and turns them into the level chain a bake uses. load_image
 * picks the format's loader, and the size functions beside it answer from headers where they can
 * and otherwise decode and discard. LoadedTexture builds on load_image: it loads, completes the
 * mip chain, drops top levels to reach a forced size, rotates what is left and averages level 0,
 * in that order. ImageRefused carries refusals between these layers until LoadedTexture replaces
 * it with an error naming the path.
 */
#include "tool/image/texture_loader.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "tool/image/bmp_format.h"
#include "tool/image/dds_format.h"
#include "tool/image/mip_filters.h"
#include "tool/image/named_failure.h"
#include "tool/image/png_format.h"
#include "tool/image/targa_format.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

// Shared by the whole process and atomic, so size queries on different threads can add to it
// without a lock.
std::atomic<int64_t> texels_decoded{0};

// The size of level 0 as load_image gives it, which a cube map has none of.
void loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    MipChain images;
    bool is_cube = false;
    load_image(path, images, is_cube, 1);
    // This must come before images[0] is touched, as a cube map adds no level.
    if (is_cube) {
        throw ImageRefused("it is a cube map");
    }
    width = bitmap_width(images[0].get());
    height = bitmap_height(images[0].get());
}

}  // namespace

bool size_acceptable(int64_t width, int64_t height) {
    // The sides are bounded before they are multiplied, so huge arguments never reach the product.
    // An image of exactly 2^28 texels still passes the last test.
    return width >= 1 && height >= 1 && width <= max_image_side && height <= max_image_side &&
           width * height <= max_image_texels;
}

std::string size_refusal(int64_t width, int64_t height) {
    return "its size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range";
}

void require_file_bytes(const std::string& path, uint64_t needed) {
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(path, error);
    // The error has to be tested before the length: on failure file_size returns the largest value
    // of its type, which would pass as long enough.
    if (error) {
        throw ImageRefused("cannot read the file's length");
    }
    if (length < needed) {
        throw ImageRefused("the file holds " + std::to_string(length) + " bytes, its header describes " +
                           std::to_string(needed));
    }
}

void load_image(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
    // Only the DDS loader is handed is_cube, so it is cleared here for the other formats. They
    // also ignore max_levels, having one bitmap each.
    is_cube = false;
    if (ends_with(path, ".dds")) {
        load_dds(path, images, is_cube, max_levels);
    } else if (ends_with(path, ".bmp")) {
        images.push_back(load_bmp(path));
    } else if (ends_with(path, ".png")) {
        images.push_back(load_png(path));
    } else if (ends_with(path, ".tga")) {
        images.push_back(load_targa(path));
    } else {
        throw std::runtime_error("Unhandled image format for " + path);
    }
}

void read_image_size(const std::string& path, int32_t& width, int32_t& height) {
    if (ends_with(path, ".bmp")) {
        read_bmp_size(path, width, height);
    } else if (ends_with(path, ".png")) {
        read_png_size(path, width, height);
    } else if (ends_with(path, ".tga")) {
        read_targa_size(path, width, height);
    } else {
        // DDS files have no header-only path here and are decoded at level 0. An unknown extension
        // also comes this way and gets load_image's error.
        loaded_size(path, width, height);
    }
}

int64_t texels_decoded_for_sizes() { return texels_decoded; }

void read_loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    // The headers of a PNG or BMP file settle the size when its load can only succeed (or a run-length stream's codes
    // walked without output do).
    const bool png = ends_with(path, ".png");
    const bool bmp = ends_with(path, ".bmp");
    // A PNG file is probed only as PNG, and a file that is neither PNG nor BMP makes the whole
    // condition false. A probe that answers false must still have set width and height, because
    // the count below uses them.
    if (png ? probe_png_loaded_size(path, width, height) : bmp && probe_bmp_loaded_size(path, width, height)) {
        return;
    }
    // Anything else is decoded: only the decoder knows what it makes of damaged or unusual files. Its texels are
    // counted before a decode that may fail once it has made the whole bitmap, by the size the headers gave.
    if (png || bmp) {
        texels_decoded += int64_t{width} * height;
        loaded_size(path, width, height);
    } else {
        // No probe has run for these files, so the size to count is known only after the load.
        loaded_size(path, width, height);
        texels_decoded += int64_t{width} * height;
    }
}

[[noreturn]] void throw_loading_out_of_memory(std::string_view path, std::string_view detail) {
    throw NamedFailure({"Out of memory loading texture ", path, detail});
}

void LoadedTexture::load_texture(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                                 MipFilter mip_filter, const RunOptions& options) {
    try {
        // The draft filter replaces KEEP too, so a draft run that builds mips remakes even a
        // complete stored chain.
        load_or_throw(build_mips, forced_width, forced_height, rotation, options.draft ? MipFilter::BOX : mip_filter);
    } catch (const std::bad_alloc& error) {
        // A large texture's levels and filter planes may not fit; say which texture it was.
        unload();
        throw_loading_out_of_memory(path_, out_of_memory_detail(error));
    }
}

void LoadedTexture::load_or_throw(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                                  MipFilter mip_filter) {
    // A cube map returns without an error and with loaded_ still false, so callers have to look at
    // is_cube or loaded before using the levels.
    if (is_cube_) {
        return;
    }
    // A forced size is reached by picking a level of the chain, so the chain has to exist.
    if (forced_width > 0 || forced_height > 0) {
        build_mips = true;
    }
    // This clears loaded_, which is set again only at the very end; an exception in between leaves
    // the texture marked as not loaded.
    unload();
    bool file_is_cube = false;
    try {
        load_image(path_, images_, file_is_cube, build_mips ? 0 : 1);
    } catch (const ImageRefused&) {
        // Only refusals are reworded. The error for an unhandled extension already names the path
        // and passes through unchanged.
        throw std::runtime_error("Failure loading texture " + path_);
    }
    if (file_is_cube) {
        // Remembered so that later calls return at once without opening the file.
        is_cube_ = true;
        return;
    }
    width_ = bitmap_width(images_[0].get());
    height_ = bitmap_height(images_[0].get());
    const uint32_t full = mip_level_count(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
    if (build_mips) {
        // Stored levels are kept only when the chain is complete; a partial chain is treated like
        // none and rebuilt from level 0.
        const bool keep_stored = mip_filter == MipFilter::KEEP && images_.size() == full;
        if (!keep_stored) {
            if (mip_filter == MipFilter::KEEP) {
                log_line(warnings_log, "KEEP specified as mip filter for " + path_ +
                                           ", but no mips were present. BOX_GAMMA used instead.");
                // The switch has to happen before the choice of builder below, or KEEP would be
                // handed to the FreeImage branch.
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
        // Whole-number quotients are only a first filter. From 1000 x 500 to 300 x 150 both are 3,
        // yet halving gives 500, 250, 125 and never 300, so the loop below runs down to 1 x 1 and
        // throws.
        const int32_t quotient_u = width_ / forced_width;
        const int32_t quotient_v = height_ / forced_height;
        if (quotient_u != quotient_v) {
            throw std::runtime_error("Texture resizing must maintain aspect ratio of original image; " + path_);
        }
        // A forced side longer than the image's gives 0, as in 256 / 512.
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
            // The shorter side stays at 1 while the longer one goes on halving. From 1024 x 512 to
            // 256 x 128 takes two rounds, so two levels are dropped.
            width_ = std::max(1, width_ / 2);
            height_ = std::max(1, height_ / 2);
            ++dropped;
        }
        // At least one level must remain, and the erase must not run past the end of the chain.
        if (dropped >= images_.size()) {
            throw std::runtime_error("Unable to resize texture " + path_ + " to specified width/height");
        }
        images_.erase(images_.begin(), images_.begin() + static_cast<std::ptrdiff_t>(dropped));
    }

    if (rotation != 0) {
        for (Bitmap& bitmap : images_) {
            bitmap = rotate_bitmap_clockwise(bitmap.get(), rotation);
        }
        // A half turn keeps the sides; only odd quarter turns exchange them.
        if (rotation == 90 || rotation == 270) {
            std::swap(width_, height_);
        }
    }
    compute_average_color();
    loaded_ = true;
}

void LoadedTexture::unload() {
    // The size, the average colour and the cube flag keep their last values; only the levels and
    // the loaded mark go.
    images_.clear();
    loaded_ = false;
}

void LoadedTexture::compute_average_color() {
    // Without levels the previous average stays as it was.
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
    // Scales by count and byte range at once: two texels with red 255 and 0 sum to 255, and 255 /
    // (2 * 255) is 0.5. An empty bitmap gives zeros instead of a division by zero.
    const float inverse = n == 0 ? 0.0f : static_cast<float>(1.0 / (static_cast<double>(n) * 255.0));
    for (int c = 0; c < 4; ++c) {
        average[c] = static_cast<float>(sums[c]) * inverse;
    }
}

}  // namespace sheetcook
