/*
 * Writes a chain of RGBA levels as a DDS file through a callback, the header first and then the
 * levels from largest to smallest. Both entry points check their input before the first write.
 * Block formats end in one shared path that compresses all levels together before handing them out
 * in order, while the uncompressed formats are converted and written one level at a time. The only
 * state kept between calls is the worker count.
 */
#include <algorithm>
#include <atomic>
#include <thread>

#include "tool/dxt/block_codec.h"
#include "tool/dxt/dds_header.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit {

namespace {

// 0 stands for automatic. Atomic, so one thread may set it while another is compressing.
std::atomic<unsigned> g_worker_count{0};

bool is_dxt(int format) { return format == kDXT1 || format == kDXT1a || format == kDXT3 || format == kDXT5; }

detail::BlockFormat block_format(int format) {
    switch (format) {
        case kDXT3: return detail::BlockFormat::kDxt3;
        case kDXT5: return detail::BlockFormat::kDxt5;
        // Both DXT1 variants land here: their blocks have the same layout, and only the
        // force_opaque argument of compress_levels tells them apart.
        default: return detail::BlockFormat::kDxt1;
    }
}

detail::BlockEffort block_effort(int quality) {
    switch (quality) {
        case kQualityFastest: return detail::BlockEffort::kFast;
        case kQualityHighest: return detail::BlockEffort::kHigh;
        // Takes in kQualityNormal and kQualityProduction, and any number that is not a known
        // quality, so an odd quality is never an error.
        default: return detail::BlockEffort::kNormal;
    }
}

std::size_t level_bytes(uint32_t width, uint32_t height, int format) {
    if (is_dxt(format)) {
        return detail::compressed_level_bytes(width, height, block_format(format));
    }
    // Widened before multiplying: 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits.
    const std::size_t texels = static_cast<std::size_t>(width) * height;
    return texels * (format == kA8L8 ? 2 : 4);
}

std::size_t level_bytes(const DxtLevel& level, int format) { return level_bytes(level.width, level.height, format); }

// Each side is halved from level 0, rounding down, and stops at 1: 10 x 4 gives 5 x 2, 2 x 1, 1 x
// 1. k must stay below 32 for the shift, which both callers ensure by capping the level count
// first.
bool level_size_fits(uint32_t width, uint32_t height, std::size_t k, uint32_t level_width, uint32_t level_height) {
    return level_width == std::max<uint32_t>(1, width >> k) && level_height == std::max<uint32_t>(1, height >> k);
}

// Guards every later loop: once this holds, the pixel bytes of each level match its stated size,
// so encoders can index by width and height alone. The level count is tested first because an
// empty image has no level 0 to measure.
bool levels_are_consistent(const DxtImage& image) {
    if (image.level_count() == 0 || image.level_count() > dds_max_levels) {
        return false;
    }
    const uint32_t w = image.width();
    const uint32_t h = image.height();
    if (w < 1 || h < 1 || w > dds_max_side || h > dds_max_side) {
        return false;
    }
    for (std::size_t k = 0; k < image.level_count(); ++k) {
        const DxtLevel& level = image.level(k);
        if (!level_size_fits(w, h, k, level.width, level.height) ||
            level.rgba.size() != static_cast<std::size_t>(level.width) * level.height * 4) {
            return false;
        }
    }
    return true;
}

DdsHeader make_header(uint32_t width, uint32_t height, uint32_t levels, int format) {
    DdsHeader header;
    header.flags = ddsd_caps | ddsd_height | ddsd_width | ddsd_pixel_format;
    if (levels > 1) {
        header.flags |= ddsd_mip_map_count;
    }
    header.height = height;
    header.width = width;
    // Written even for a single level; only the flag that marks the field as meaningful depends on
    // there being more than one.
    header.mip_map_count = levels;
    if (is_dxt(format)) {
        header.flags |= ddsd_linear_size;
        header.pitch_or_linear_size = static_cast<uint32_t>(level_bytes(width, height, format));
        header.pf_flags = ddpf_fourcc;
        // kDXT1 and kDXT1a share one code, so the file does not record which of the two was asked
        // for.
        header.pf_four_cc = format == kDXT3   ? four_cc('D', 'X', 'T', '3')
                            : format == kDXT5 ? four_cc('D', 'X', 'T', '5')
                                              : four_cc('D', 'X', 'T', '1');
    } else if (format == k8888) {
        header.flags |= ddsd_pitch;
        header.pitch_or_linear_size = width * 4;
        header.pf_flags = ddpf_rgb | ddpf_alpha_pixels;
        header.pf_bit_count = 32;
        // Masks apply to the pixel read as a little-endian word, so the bytes lie blue, green,
        // red, alpha, the order encode_level writes.
        header.pf_red_mask = 0x00FF0000;
        header.pf_green_mask = 0x0000FF00;
        header.pf_blue_mask = 0x000000FF;
        header.pf_alpha_mask = 0xFF000000;
    } else {
        header.flags |= ddsd_pitch;
        header.pitch_or_linear_size = width * 2;
        header.pf_flags = ddpf_luminance | ddpf_alpha_pixels;
        header.pf_bit_count = 16;
        // Luminance is declared through the red mask as the low byte, with alpha in the high byte.
        // The reader recognises the format by exactly these two masks and the 16 bits.
        header.pf_red_mask = 0x000000FF;
        header.pf_alpha_mask = 0x0000FF00;
    }
    header.caps = dds_caps_texture;
    if (levels > 1) {
        header.caps |= dds_caps_complex | dds_caps_mip_map;
    }
    return header;
}

// Uncompressed formats only: DXT levels are compressed together by compress_dxt_levels.
void encode_level(const DxtLevel& level, int format, std::vector<uint8_t>& out) {
    // The caller passes the same vector for each level; since levels never grow, the allocation
    // made for level 0 serves the rest.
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
            // Only red and alpha are kept; green and blue are dropped, so a grey source is
            // expected.
            out[2 * i + 0] = src[4 * i + 0];
            out[2 * i + 1] = src[4 * i + 3];
        }
    }
}

// All levels at once, so the workers share the small levels' blocks with the large ones'. The jobs' block buffers
// are set here.
std::vector<std::vector<uint8_t>> compress_dxt_levels(std::vector<detail::LevelBlocks>& jobs, int format, int quality) {
    std::vector<std::vector<uint8_t>> out(jobs.size());
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        // Each buffer gets its final size before its address is taken, since a later resize could
        // move it and leave the job pointing at freed memory.
        out[k].resize(level_bytes(jobs[k].width, jobs[k].height, format));
        jobs[k].blocks = out[k].data();
    }
    detail::compress_levels(jobs.data(), jobs.size(), block_format(format), block_effort(quality), format == kDXT1,
                            worker_count());
    return out;
}

// Writes the header, then each level's blocks.
int write_dxt_levels(std::vector<detail::LevelBlocks>& jobs, const DxtOptions& options, DxtWriteFn write) {
    const int format = options.texture_format;
    const auto levels = static_cast<uint32_t>(jobs.size());
    // Needs at least one job, as level 0 supplies the header's size; both callers guarantee it.
    const auto header = make_header(jobs[0].width, jobs[0].height, levels, format).to_bytes();
    DxtLevelInfo info;
    info.level_count = levels;
    info.is_header = true;
    // The header goes out before any block is encoded, so a callback that refuses it costs no
    // compression work. The level number and size in info are still 0 for this call.
    if (write(header.data(), header.size(), &info, options.user_data) != 0) {
        return kErrWriteCallback;
    }
    std::vector<std::vector<uint8_t>> compressed = compress_dxt_levels(jobs, format, options.quality);
    for (uint32_t k = 0; k < levels; ++k) {
        info.level = k;
        info.width = jobs[k].width;
        info.height = jobs[k].height;
        info.is_header = false;
        if (write(compressed[k].data(), compressed[k].size(), &info, options.user_data) != 0) {
            return kErrWriteCallback;
        }
        // Swapping with an empty vector gives the memory back at once, whereas clear() would keep
        // the capacity until the whole chain is written.
        std::vector<uint8_t>().swap(compressed[k]);
    }
    return kOk;
}

}  // namespace

void set_worker_count(unsigned count) { g_worker_count.store(count); }

unsigned worker_count() {
    // Loaded once, so the value tested and the value returned are the same even if another thread
    // changes it in between.
    const unsigned count = g_worker_count.load();
    if (count != 0) {
        return count;
    }
    // hardware_concurrency may return 0 when the number is unknown; the caller still needs one
    // thread.
    return std::max(1u, std::thread::hardware_concurrency());
}

int dxt_compress(const DxtImage& image, const DxtOptions& options, DxtWriteFn write, const void* reserved) {
    if (write == nullptr || reserved != nullptr || !levels_are_consistent(image)) {
        return kErrBadArgument;
    }
    uint32_t levels = 0;
    switch (options.mip_mode) {
        case kUseExistingMipMaps:
            // The sign is tested first, since a negative count cast to size_t would become huge.
            if (options.mip_count < 0 || static_cast<std::size_t>(options.mip_count) > image.level_count()) {
                return kErrBadArgument;
            }
            // A smaller count drops the tail of the chain: 3 out of 10 levels writes levels 0 to
            // 2, and the header says 3.
            levels = options.mip_count == 0 ? static_cast<uint32_t>(image.level_count())
                                            : static_cast<uint32_t>(options.mip_count);
            break;
        case kNoMipMaps: levels = 1; break;
        // kGenerateMipMaps, the default in DxtOptions, ends here too, so callers must choose a
        // mode themselves.
        default: return kErrUnsupportedMipMode;
    }
    const int format = options.texture_format;
    if (!is_dxt(format) && format != k8888 && format != kA8L8) {
        return kErrUnsupportedFormat;
    }

    if (is_dxt(format)) {
        std::vector<detail::LevelBlocks> jobs(levels);
        for (uint32_t k = 0; k < levels; ++k) {
            const DxtLevel& level = image.level(k);
            // The members left out keep their defaults: packed rows, red first. The block pointer
            // stays null until compress_dxt_levels sets it.
            jobs[k] = {level.rgba.data(), level.width, level.height, nullptr};
        }
        return write_dxt_levels(jobs, options, write);
    }
    const auto header = make_header(image.width(), image.height(), levels, format).to_bytes();
    DxtLevelInfo info;
    info.level_count = levels;
    info.is_header = true;
    if (write(header.data(), header.size(), &info, options.user_data) != 0) {
        return kErrWriteCallback;
    }
    std::vector<uint8_t> bytes;
    for (uint32_t k = 0; k < levels; ++k) {
        const DxtLevel& level = image.level(k);
        encode_level(level, format, bytes);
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

// Borrows the caller's pixels, which must stay readable until the call returns. The whole chain is
// checked before the first write, so a bad level leaves no partial file behind.
int dxt_compress_views(const DxtLevelView* levels, uint32_t level_count, const DxtOptions& options, DxtWriteFn write) {
    if (write == nullptr || levels == nullptr || level_count == 0 || level_count > dds_max_levels) {
        return kErrBadArgument;
    }
    if (!is_dxt(options.texture_format)) {
        return kErrUnsupportedFormat;
    }
    const uint32_t w = levels[0].width;
    const uint32_t h = levels[0].height;
    if (w < 1 || h < 1 || w > dds_max_side || h > dds_max_side) {
        return kErrBadArgument;
    }
    std::vector<detail::LevelBlocks> jobs(level_count);
    for (uint32_t k = 0; k < level_count; ++k) {
        const DxtLevelView& level = levels[k];
        if (!level_size_fits(w, h, k, level.width, level.height) || level.top_row == nullptr) {
            return kErrBadArgument;
        }
        jobs[k] = {level.top_row, level.width, level.height, nullptr, level.row_stride, level.bgra};
    }
    return write_dxt_levels(jobs, options, write);
}

}  // namespace dxtkit
