#include "tool/image/image_saver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "tool/image/memory_reserve.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"
#include "tool/text/partial_file.h"

namespace sheetcook {

namespace {

[[noreturn]] void fail_save(const std::string& path, const std::string& reason) {
    throw std::runtime_error("Error saving image to file " + path + ": " + reason);
}

std::string write_failure(int error) { return write_failure_reason(error); }

// Calls change with the bytes of every texel of every level. Each level is walked at its own size: for a proper
// chain that is the halving of level 0's, and never more than the bitmap holds.
template <typename Change>
void for_each_chain_texel(MipChain& images, Change change) {
    for (Bitmap& bitmap : images) {
        for_each_texel(bitmap.get(), change);
    }
}

std::atomic<std::size_t> encoder_byte_limit{0};

// The bytes an encoder writes, with every write checked: one that cannot be held marks the whole encode failed, so a
// file with bytes missing is never written.
struct EncodedBytes {
    std::vector<char> bytes;
    std::size_t position = 0;
    bool failed = false;
    bool out_of_memory = false;

    static unsigned DLL_CALLCONV write(void* buffer, unsigned size, unsigned count, fi_handle handle) {
        auto& self = *static_cast<EncodedBytes*>(handle);
        const std::size_t length = std::size_t{size} * count;
        const std::size_t limit = encoder_byte_limit.load();
        if (self.failed || self.position > std::numeric_limits<std::size_t>::max() - length) {
            self.failed = true;
            return 0;
        }
        const std::size_t end = self.position + length;
        try {
            if (limit != 0 && end > limit) throw std::bad_alloc();
            if (end > self.bytes.size()) self.bytes.resize(end);
        } catch (const std::bad_alloc&) {
            self.failed = true;
            self.out_of_memory = true;
            return 0;
        }
        if (length != 0) std::memcpy(self.bytes.data() + self.position, buffer, length);
        self.position = end;
        return count;
    }
    static unsigned DLL_CALLCONV read(void*, unsigned, unsigned, fi_handle) { return 0; }
    static int DLL_CALLCONV seek(fi_handle handle, long offset, int origin) {
        auto& self = *static_cast<EncodedBytes*>(handle);
        const long base = origin == SEEK_SET   ? 0
                          : origin == SEEK_CUR ? static_cast<long>(self.position)
                                               : static_cast<long>(self.bytes.size());
        if (offset < -base) return -1;
        self.position = static_cast<std::size_t>(base + offset);
        return 0;
    }
    static long DLL_CALLCONV tell(fi_handle handle) {
        return static_cast<long>(static_cast<EncodedBytes*>(handle)->position);
    }
};

// errno was cleared before the encoder ran, so a failed write is told from a refusal of the encoder's own.
void finish_dds(int result, PartialFile& file, const std::string& path) {
    if (result != dxtkit::kOk) {
        fail_save(path,
                  errno != 0 ? write_failure(errno) : "the DDS encoder failed (error " + std::to_string(result) + ")");
    }
    if (!file.publish()) {
        fail_save(path, write_failure(errno));
    }
    log_line(debug_log, " done.");
}

void save_dds(MipChain& images, AtlasFormat texel_format, const std::string& path, const RunOptions& run) {
    log_line(verbose_log, "Using the built-in S3TC block encoder for DXT compression");
    *debug_log << "Converting atlas to S3TC encoder image... " << std::flush;

    dxtkit::DxtOptions options;
    options.quality = run.draft ? dxtkit::kQualityFastest : dxtkit::kQualityHighest;
    options.mip_mode = dxtkit::kUseExistingMipMaps;
    options.mip_count = static_cast<int>(images.size());
    options.texture_format = dxt_texture_format(texel_format);

    errno = 0;
    PartialFile file(path);
    options.user_data = &file;

    if (images.empty()) {
        fail_save(path, "the image has no levels");
    }
    if (options.texture_format != dxtkit::k8888 && options.texture_format != dxtkit::kA8L8) {
        // Block formats are compressed straight from the bitmaps: a copy of the chain would cost as much memory again.
        std::vector<dxtkit::DxtLevelView> views;
        for (const Bitmap& bitmap : images) {
            const int32_t height = bitmap_height(bitmap.get());
            views.push_back({static_cast<uint32_t>(bitmap_width(bitmap.get())), static_cast<uint32_t>(height),
                             scan_line_texel(bitmap.get(), 0, height - 1),
                             -static_cast<std::ptrdiff_t>(FreeImage_GetPitch(bitmap.get())), FI_RGBA_RED == 2});
        }
        log_line(debug_log, "done.");
        *debug_log << "Compressing using the S3TC block encoder... " << std::flush;
        const int result =
            dxtkit::dxt_compress_views(views.data(), static_cast<uint32_t>(views.size()), options, &dxt_write_callback);
        finish_dds(result, file, path);
        return;
    }
    FIBITMAP* level0 = images[0].get();
    dxtkit::DxtImage container(static_cast<uint32_t>(bitmap_width(level0)),
                               static_cast<uint32_t>(bitmap_height(level0)), static_cast<uint32_t>(images.size()));
    const bool opaque = texel_format == AtlasFormat::AF_DXT1;
    for (std::size_t k = 0; k < images.size(); ++k) {
        dxtkit::DxtLevel& level = container.level(k);
        FIBITMAP* bitmap = images[k].get();
        if (bitmap_width(bitmap) != static_cast<int32_t>(level.width) ||
            bitmap_height(bitmap) != static_cast<int32_t>(level.height)) {
            // A chain whose levels do not halve cannot be a DDS mip chain.
            fail_save(path, "its levels do not halve from one to the next");
        }
        // Rows top-down, as the container holds them.
        const auto width = static_cast<int32_t>(level.width);
        const auto height = static_cast<int32_t>(level.height);
        for_each_band(height, 1, 4.0 * width, [&](int64_t begin, int64_t end) {
            for (auto y = static_cast<int32_t>(begin); y < end; ++y) {
                uint8_t* rgba = level.rgba.data() + 4 * static_cast<std::size_t>(y) * level.width;
                const uint8_t* bgra = texel(bitmap, 0, y);
                for (int32_t x = 0; x < width; ++x, rgba += 4, bgra += 4) {
                    rgba[0] = bgra[FI_RGBA_RED];
                    rgba[1] = bgra[FI_RGBA_GREEN];
                    rgba[2] = bgra[FI_RGBA_BLUE];
                    rgba[3] = opaque ? 255 : bgra[FI_RGBA_ALPHA];
                }
            }
        });
    }
    log_line(debug_log, "done.");
    *debug_log << "Compressing using the S3TC block encoder... " << std::flush;
    const int result = dxtkit::dxt_compress(container, options, &dxt_write_callback, nullptr);
    finish_dds(result, file, path);
}

void save_with_freeimage(MipChain& images, AtlasFormat texel_format, TextureFileFormat file_format,
                         const std::string& path) {
    if (texel_format != AtlasFormat::AF_A8R8G8B8) {
        throw std::runtime_error("Invalid combination of file format and texel format specified");
    }
    FREE_IMAGE_FORMAT format;
    switch (file_format) {
        case TextureFileFormat::BMP: format = FIF_BMP; break;
        case TextureFileFormat::PNG: format = FIF_PNG; break;
        case TextureFileFormat::TGA: format = FIF_TARGA; break;
        default: throw std::runtime_error("Unhandled image format");
    }
    if (images.empty()) {
        fail_save(path, "the image has no levels");
    }
    // FreeImage's file writers do not all check their writes (its TGA writer reports success on a full disk, its PNG
    // writer goes on past a write its memory stream refused), so the file is encoded into a buffer whose every write
    // is checked, and written only when all of it is there.
    FreeImageIO io{};
    io.read_proc = &EncodedBytes::read;
    io.write_proc = &EncodedBytes::write;
    io.seek_proc = &EncodedBytes::seek;
    io.tell_proc = &EncodedBytes::tell;
    // zlib level 4 is the fastest level with lazy matching: atlases come out about as small as at the default level 6
    // in a fraction of the time. The pixels are the same at any level.
    const int flags = format == FIF_PNG ? 4 : 0;
    if (memory_ran_out()) {
        fail_save(path, "out of memory");
    }
    EncodedBytes encoded;
    bool saved = false;
    int encode_error = 0;
    // An encode short of memory while the run holds room back is done once more with the room given back.
    for (bool again = true; again;) {
        encoded = EncodedBytes();
        route_freeimage_messages();
        take_freeimage_message();
        errno = 0;
        saved = FreeImage_SaveToHandle(format, images[0].get(), &io, &encoded, flags) != 0;
        encode_error = errno;
        again = (encoded.out_of_memory || (!saved && encode_error == ENOMEM)) && give_back_reserve_to_retry();
    }
    if (encoded.out_of_memory || (!saved && encode_error == ENOMEM)) {
        fail_save(path, "out of memory");
    }
    if (!saved || encoded.failed) {
        const std::string message = take_freeimage_message();
        fail_save(path, "FreeImage cannot encode it" + (message.empty() ? "" : " (" + message + ")"));
    }
    errno = 0;
    if (!write_whole_file(path, encoded.bytes.data(), encoded.bytes.size())) {
        fail_save(path, write_failure(errno));
    }
}

}  // namespace

int dxt_texture_format(AtlasFormat texel_format) {
    switch (texel_format) {
        case AtlasFormat::AF_A8R8G8B8: return dxtkit::k8888;
        case AtlasFormat::AF_DXT1: return dxtkit::kDXT1;
        case AtlasFormat::AF_DXT3: return dxtkit::kDXT3;
        case AtlasFormat::AF_DXT5:
        case AtlasFormat::AF_BUMP_DXT5: return dxtkit::kDXT5;
        case AtlasFormat::AF_BUMP_A8L8: return dxtkit::kA8L8;
    }
    throw std::runtime_error("Unhandled texture format in save of texture");
}

void save_image(MipChain& images, AtlasFormat texel_format, TextureFileFormat file_format, const std::string& path,
                const RunOptions& options) {
    if (texel_format == AtlasFormat::AF_BUMP_DXT5) {
        log_line(verbose_log, "Compressed format specified for image containing bumpmaps; r->a, r->0 and b->0");
        swizzle_bump_dxt5(images);
    } else if (texel_format == AtlasFormat::AF_BUMP_A8L8) {
        swizzle_bump_a8l8(images);
    }
    if (file_format == TextureFileFormat::DDS) {
        save_dds(images, texel_format, path, options);
    } else {
        save_with_freeimage(images, texel_format, file_format, path);
    }
}

void swizzle_bump_dxt5(MipChain& images) {
    if (images.empty()) {
        throw std::runtime_error("Zero-size mipchain");
    }
    for_each_chain_texel(images, [](uint8_t* bgra) {
        bgra[FI_RGBA_ALPHA] = bgra[FI_RGBA_RED];
        bgra[FI_RGBA_RED] = 0;
        bgra[FI_RGBA_BLUE] = 0;
    });
}

void swizzle_bump_a8l8(MipChain& images) {
    for_each_chain_texel(images, [](uint8_t* bgra) {
        bgra[FI_RGBA_ALPHA] = bgra[FI_RGBA_GREEN];
        bgra[FI_RGBA_BLUE] = bgra[FI_RGBA_RED];
    });
}

int dxt_write_callback(const void* buffer, std::size_t count, const dxtkit::DxtLevelInfo*, void* file) {
    const bool written = static_cast<PartialFile*>(file)->write(buffer, count);
    *debug_log << "*" << std::flush;
    return written ? 0 : -1;
}

void limit_encoder_bytes(std::size_t bytes) { encoder_byte_limit.store(bytes); }

}  // namespace sheetcook
