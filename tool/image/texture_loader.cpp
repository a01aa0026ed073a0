#include "tool/image/texture_loader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "tool/dxt/dxt_kit.h"
#include "tool/image/bmp_run_length.h"
#include "tool/image/mip_filters.h"
#include "tool/image/png_chunks.h"
#include "tool/image/targa_format.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

std::string hex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// FreeImage's reason for the load of the file that just failed; it gives none for a file of another kind.
std::string freeimage_refusal(FREE_IMAGE_FORMAT format, const std::string& path) {
    const std::string message = take_freeimage_message();
    if (!message.empty()) {
        return message;
    }
    if (FreeImage_GetFileType(path.c_str(), 0) != format) {
        return std::string("not a ") + FreeImage_GetFormatFromFIF(format) + " file";
    }
    return "FreeImage cannot read it";
}

// A texture's stored values are what its artist made: PNG texels are taken as stored, whatever gAMA says (FreeImage
// would otherwise correct them for a display gamma). cHRM, sRGB and iCCP are never applied.
int load_flags(FREE_IMAGE_FORMAT format) { return format == FIF_PNG ? PNG_IGNOREGAMMA : 0; }

// The header size of a PNG or BMP file, read without decoding any texel; gives the pixel type too. A PNG with a chunk
// reaching past the end of the file is refused before libpng allocates it.
FREE_IMAGE_TYPE header_size(FREE_IMAGE_FORMAT format, const std::string& path, int32_t& width, int32_t& height) {
    if (format == FIF_PNG) {
        const std::string problem = png_chunk_past_end(path);
        if (!problem.empty()) {
            throw ImageRefused(problem);
        }
    }
    take_freeimage_message();
    const Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS | load_flags(format)));
    if (!header) {
        throw ImageRefused(freeimage_refusal(format, path));
    }
    const int64_t w = FreeImage_GetWidth(header.get());
    const int64_t h = FreeImage_GetHeight(header.get());
    if (!size_acceptable(w, h)) {
        throw ImageRefused(size_refusal(w, h));
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return FreeImage_GetImageType(header.get());
}

constexpr uint32_t bmp_rgb = 0;
constexpr uint32_t bmp_rle8 = 1;
constexpr uint32_t bmp_rle4 = 2;
constexpr uint32_t bmp_bit_fields = 3;

// What the loader needs of a BMP file's headers.
struct BmpLayout {
    uint32_t depth = 0;
    uint32_t compression = bmp_rgb;
    std::array<uint32_t, 3> masks{};  // red, green and blue of a bit-field file
    uint64_t pixel_offset = 0;

    bool run_length() const { return compression == bmp_rle8 || compression == bmp_rle4; }
};

// A bit mask names a channel when it is one run of set bits inside the pixel.
bool mask_usable(uint32_t mask, uint32_t depth) {
    if (mask == 0 || (depth < 32 && mask >> depth != 0)) {
        return false;
    }
    const uint32_t run = mask >> std::countr_zero(mask);
    return (run & (run + 1)) == 0;
}

// The bit counts FreeImage decodes, in either header form.
bool bmp_depth_read(uint32_t depth) {
    return depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

// The bytes of the palette of a BMP file of at most 8 bits per pixel: as many entries as the colours-used count of a
// 40-byte header when it is one the bit depth allows (0 for all of them); otherwise (an OS/2 header has no count,
// and a larger one cannot be meant) as many as fit between the headers and the pixels. With none there, the whole
// palette of the bit depth, which FreeImage then takes from the bytes that follow the headers.
uint64_t bmp_palette_bytes(uint32_t depth, uint32_t info_size, uint32_t colours_used, uint64_t palette_start,
                           uint64_t pixel_offset) {
    const uint64_t entries = uint64_t{1} << depth;
    const uint64_t entry_bytes = info_size == 12 ? 3 : 4;
    if (info_size == 40 && colours_used <= entries) {
        return (colours_used == 0 ? entries : colours_used) * entry_bytes;
    }
    const uint64_t fits = pixel_offset > palette_start ? (pixel_offset - palette_start) / entry_bytes : 0;
    return (fits == 0 ? entries : std::min(fits, entries)) * entry_bytes;
}

// Reads a BMP file's headers and refuses what FreeImage would decode wrongly or only in part: header forms and
// compressions it does not read, bit masks that name no channel, pixels said to start inside the headers or
// palette (FreeImage would read them from there, shifted), and uncompressed rows the file does not hold (FreeImage
// would leave the missing ones blank without saying so). What FreeImage refuses with no cause named (bit counts,
// planes, sizes, run-length files stored top-down or of another bit depth than their encoding's, which FreeImage even
// reads as uncompressed when their pixels have 24 bits) is refused here naming it, and so is a file of another kind.
BmpLayout inspect_bmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ImageRefused("cannot open the file");
    }
    // The file header, a 40-byte info header and the three masks that may follow it.
    std::array<uint8_t, 66> h{};
    in.read(reinterpret_cast<char*>(h.data()), h.size());
    const auto got = static_cast<uint64_t>(in.gcount());
    const auto u16 = [&h](std::size_t at) { return static_cast<uint32_t>(h[at] | (h[at + 1] << 8)); };
    const auto u32 = [&h](std::size_t at) {
        return static_cast<uint32_t>(h[at]) | (static_cast<uint32_t>(h[at + 1]) << 8) |
               (static_cast<uint32_t>(h[at + 2]) << 16) | (static_cast<uint32_t>(h[at + 3]) << 24);
    };
    if (got < 18) {
        throw ImageRefused("file too short for BMP headers");
    }
    // FreeImage reads the headers after either signature; a file of another kind would otherwise be refused for
    // whatever its bytes at the headers' place say.
    if (!(h[0] == 'B' && (h[1] == 'M' || h[1] == 'A'))) {
        throw ImageRefused("not a BMP file");
    }
    const uint32_t info_size = u32(14);
    if (info_size != 12 && info_size != 40) {
        throw ImageRefused("BMP info headers of " + std::to_string(info_size) +
                           " bytes are not read (only the 12- and 40-byte forms, not V4 or V5)");
    }
    uint64_t data_start = 14 + uint64_t{info_size};
    if (got < data_start) {
        throw ImageRefused("file too short for BMP headers");
    }
    const uint64_t pixel_offset = u32(10);
    BmpLayout layout;
    layout.pixel_offset = pixel_offset;
    int64_t width = 0;
    int64_t height = 0;
    uint32_t planes = 1;
    uint32_t colours_used = 0;
    if (info_size == 12) {  // the old OS/2 header: 16-bit sides, never compressed; FreeImage ignores its planes
        width = u16(18);
        height = u16(20);
        layout.depth = u16(24);
    } else {
        width = static_cast<int32_t>(u32(18));
        height = static_cast<int32_t>(u32(22));
        planes = u16(26);
        layout.depth = u16(28);
        layout.compression = u32(30);
        colours_used = u32(46);
    }
    if (layout.compression > bmp_bit_fields) {
        throw ImageRefused("BMP compression " + std::to_string(layout.compression) +
                           " is not read (only uncompressed, RLE8, RLE4 and bit-mask files are)");
    }
    if (layout.compression == bmp_bit_fields) {
        if (layout.depth != 16 && layout.depth != 32) {
            throw ImageRefused("BMP bit masks with " + std::to_string(layout.depth) + "-bit pixels are not read");
        }
        data_start += 12;
        if (got < data_start) {
            throw ImageRefused("file too short for BMP bit masks");
        }
        layout.masks = {u32(54), u32(58), u32(62)};
        for (const uint32_t mask : layout.masks) {
            if (!mask_usable(mask, layout.depth)) {
                throw ImageRefused("BMP bit masks " + hex32(layout.masks[0]) + ", " + hex32(layout.masks[1]) + ", " +
                                   hex32(layout.masks[2]) + " do not each name one run of bits within the pixel");
            }
        }
    }
    if (layout.depth <= 8) {
        data_start += bmp_palette_bytes(layout.depth, info_size, colours_used, data_start, pixel_offset);
    }
    if (pixel_offset < data_start) {
        throw ImageRefused("BMP pixel data offset " + std::to_string(pixel_offset) +
                           " points inside the headers and palette, which end at " + std::to_string(data_start));
    }
    if (!bmp_depth_read(layout.depth)) {
        throw ImageRefused(std::to_string(layout.depth) +
                           "-bit BMPs are not read (only 1-, 4-, 8-, 16-, 24- and 32-bit ones are)");
    }
    if (planes != 1) {
        throw ImageRefused("BMP planes is " + std::to_string(planes) + ", must be 1");
    }
    if (layout.run_length() && layout.depth != (layout.compression == bmp_rle8 ? 8u : 4u)) {
        throw ImageRefused(std::string("BMP ") + (layout.compression == bmp_rle8 ? "RLE8" : "RLE4") +
                           " compression with " + std::to_string(layout.depth) + "-bit pixels is not read");
    }
    if (layout.run_length() && height < 0) {
        throw ImageRefused("run-length encoded BMPs must be stored bottom-up");
    }
    // A negative height only means the rows are stored top row first.
    height = std::abs(height);
    if (width < 1 || height < 1) {
        throw ImageRefused(size_refusal(width, height));
    }
    // Run-length encodings have no fixed size; their decoder sees the end of the data itself.
    if (layout.run_length()) {
        return layout;
    }
    if (width > max_image_side || height > max_image_side) {
        return layout;  // refused by the size check
    }
    const uint64_t row_bytes = (static_cast<uint64_t>(width) * layout.depth + 31) / 32 * 4;
    require_file_bytes(path, pixel_offset + row_bytes * static_cast<uint64_t>(height));
    return layout;
}

// The texels of a bit-field BMP from the 16- or 32-bit words FreeImage loaded them as: each channel is taken
// through its mask and scaled to 8 bits the way FreeImage scales the 5- and 6-bit channels it knows. Opaque, since
// the header has no alpha mask.
Bitmap apply_bit_masks(FIBITMAP* words, const BmpLayout& layout) {
    if (FreeImage_GetImageType(words) != FIT_BITMAP || FreeImage_GetBPP(words) != layout.depth) {
        throw ImageRefused("FreeImage did not load its " + std::to_string(layout.depth) + "-bit pixels as such");
    }
    const int32_t width = bitmap_width(words);
    const int32_t height = bitmap_height(words);
    Bitmap texels = allocate_bitmap(width, height);
    const uint32_t bytes = layout.depth / 8;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = FreeImage_GetScanLine(words, y);
        uint8_t* out = scan_line_texel(texels.get(), 0, y);
        for (int32_t x = 0; x < width; ++x, in += bytes, out += 4) {
            uint32_t word = 0;
            for (uint32_t i = 0; i < bytes; ++i) {
                word |= static_cast<uint32_t>(in[i]) << (8 * i);
            }
            const auto channel = [word](uint32_t mask) {
                const int shift = std::countr_zero(mask);
                return static_cast<uint8_t>(uint64_t{(word & mask) >> shift} * 255 / (mask >> shift));
            };
            out[FI_RGBA_RED] = channel(layout.masks[0]);
            out[FI_RGBA_GREEN] = channel(layout.masks[1]);
            out[FI_RGBA_BLUE] = channel(layout.masks[2]);
            out[FI_RGBA_ALPHA] = 255;
        }
    }
    return texels;
}

// FreeImage widens the samples of a grey PNG with fewer than 8 bits per sample to 8 bits but marks the transparent
// level unwidened, so its mark misses the texels meant, and it marks none for a level with bits above the depth. They
// are keyed here instead: transparent where the sample is the key's level, taken as its low `depth` bits as the PNG
// decoders take it and widened the same way (level * 255 / (2^depth - 1)), opaque elsewhere.
void apply_grey_key(FIBITMAP* texels, const PngGreyKey& key) {
    const uint32_t top = (1u << key.depth) - 1;
    const uint32_t widened = (key.level & top) * 255 / top;
    for_each_texel(texels, [widened](uint8_t* bgra) { bgra[FI_RGBA_ALPHA] = bgra[FI_RGBA_RED] == widened ? 0 : 255; });
}

// FreeImage loads a 16-bit grey PNG without a transparent level as 16-bit samples, which it has no 32-bit form for.
// The high byte of each sample is its 8-bit grey, as FreeImage takes it of every other 16-bit kind; opaque.
Bitmap grey_from_16_bit_samples(FIBITMAP* samples) {
    const int32_t width = bitmap_width(samples);
    const int32_t height = bitmap_height(samples);
    Bitmap texels = allocate_bitmap(width, height);
    for (int32_t y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(FreeImage_GetScanLine(samples, y));
        uint8_t* out = scan_line_texel(texels.get(), 0, y);
        for (int32_t x = 0; x < width; ++x, out += 4) {
            const auto grey = static_cast<uint8_t>(in[x] >> 8);
            out[FI_RGBA_RED] = grey;
            out[FI_RGBA_GREEN] = grey;
            out[FI_RGBA_BLUE] = grey;
            out[FI_RGBA_ALPHA] = 255;
        }
    }
    return texels;
}

// A run-length BMP: FreeImage reads its headers and palette, the stream is decoded here. FreeImage's decoders refuse
// a valid RLE8 stream whose last row ends with an end of line before the end of bitmap, and let damaged RLE4 streams
// through with texels missing or moved to the next row. Null when FreeImage cannot read the headers.
Bitmap load_run_length_bmp(const std::string& path, const BmpLayout& layout) {
    const Bitmap header(FreeImage_Load(FIF_BMP, path.c_str(), FIF_LOAD_NOPIXELS));
    if (!header) {
        return nullptr;
    }
    Bitmap indices = allocate_index_bitmap(bitmap_width(header.get()), bitmap_height(header.get()));
    std::copy_n(FreeImage_GetPalette(header.get()), FreeImage_GetColorsUsed(header.get()),
                FreeImage_GetPalette(indices.get()));
    decode_bmp_run_length(path, layout.pixel_offset, layout.depth, static_cast<uint32_t>(bitmap_width(indices.get())),
                          static_cast<uint32_t>(bitmap_height(indices.get())), indices.get());
    return indices;
}

void load_dds(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff length = in.tellg();
    in.seekg(0);
    if (!in || length < 0) {
        throw ImageRefused("it could not be read");
    }
    dxtkit::DxtImage container;
    const int result = dxtkit::dxt_read_dds(container, dxtkit::kPF_RGBA, max_levels, &dxt_read_callback, &in,
                                            static_cast<uint64_t>(length));
    if (result != dxtkit::kOk) {
        throw ImageRefused("the DDS reader refused it (error " + std::to_string(result) + ")");
    }
    if (container.is_cube()) {
        is_cube = true;
        return;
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
}

void load_with_freeimage(FREE_IMAGE_FORMAT format, const std::string& path, MipChain& images) {
    route_freeimage_messages();
    const BmpLayout bmp = format == FIF_BMP ? inspect_bmp(path) : BmpLayout();
    int32_t width = 0;
    int32_t height = 0;
    header_size(format, path, width, height);
    take_freeimage_message();
    Bitmap loaded = bmp.run_length() ? load_run_length_bmp(path, bmp)
                                     : Bitmap(FreeImage_Load(format, path.c_str(), load_flags(format)));
    if (!loaded) {
        throw ImageRefused(freeimage_refusal(format, path));
    }
    if (format == FIF_BMP && bmp.compression == bmp_bit_fields) {
        loaded = apply_bit_masks(loaded.get(), bmp);
    } else if (format == FIF_BMP && bmp.compression == bmp_rgb && bmp.depth == 32) {
        // The fourth byte of an uncompressed 32-bit pixel is unused, not alpha.
        for_each_texel(loaded.get(), [](uint8_t* bgra) { bgra[FI_RGBA_ALPHA] = 255; });
    }
    if (FreeImage_GetImageType(loaded.get()) == FIT_UINT16) {
        loaded = grey_from_16_bit_samples(loaded.get());
    } else if (FreeImage_GetImageType(loaded.get()) != FIT_BITMAP || FreeImage_GetBPP(loaded.get()) != 32) {
        // Converting one already in the pipeline's form would only copy it.
        loaded.reset(FreeImage_ConvertTo32Bits(loaded.get()));
        if (!loaded) {
            // FreeImage has no 32-bit form for some pixel types (floats), and none when memory runs out.
            throw std::runtime_error("Cannot convert " + std::to_string(width) + " x " + std::to_string(height) +
                                     " image to 32 bits: " + path);
        }
    }
    if (format == FIF_PNG) {
        if (const std::optional<PngGreyKey> key = png_grey_key(path)) {
            apply_grey_key(loaded.get(), *key);
        }
    }
    // A texture is its texels: what the file says about itself (text chunks, Exif, a colour profile) would be carried
    // into the outputs, where libpng refuses to write some text keywords it reads.
    drop_metadata(loaded.get());
    images.push_back(std::move(loaded));
}

std::atomic<int64_t> texels_decoded{0};

// The pixel types of the PNG files FreeImage loads that the loader turns into 32-bit texels: 8-bit samples and
// palettes, and 16-bit grey or colour samples.
bool samples_convert(FREE_IMAGE_TYPE type) {
    return type == FIT_BITMAP || type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16;
}

// The size of level 0 as load_image gives it, which a cube map has none of.
void loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    MipChain images;
    bool is_cube = false;
    load_image(path, images, is_cube, 1);
    if (is_cube) {
        throw ImageRefused("it is a cube map");
    }
    width = bitmap_width(images[0].get());
    height = bitmap_height(images[0].get());
}

}  // namespace

int dxt_read_callback(void* buffer, std::size_t count, void* stream) {
    auto* in = static_cast<std::istream*>(stream);
    in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    return in->good() ? 0 : -1;
}

bool size_acceptable(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= max_image_side && height <= max_image_side &&
           width * height <= max_image_texels;
}

std::string size_refusal(int64_t width, int64_t height) {
    return "its size " + std::to_string(width) + " x " + std::to_string(height) + " is out of range";
}

void require_file_bytes(const std::string& path, uint64_t needed) {
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(path, error);
    if (error) {
        throw ImageRefused("cannot read the file's length");
    }
    if (length < needed) {
        throw ImageRefused("the file holds " + std::to_string(length) + " bytes, its header describes " +
                           std::to_string(needed));
    }
}

void load_image(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
    is_cube = false;
    if (ends_with(path, ".dds")) {
        load_dds(path, images, is_cube, max_levels);
    } else if (ends_with(path, ".bmp")) {
        load_with_freeimage(FIF_BMP, path, images);
    } else if (ends_with(path, ".png")) {
        load_with_freeimage(FIF_PNG, path, images);
    } else if (ends_with(path, ".tga")) {
        images.push_back(load_targa(path));
    } else {
        throw std::runtime_error("Unhandled image format for " + path);
    }
}

void read_image_size(const std::string& path, int32_t& width, int32_t& height) {
    if (ends_with(path, ".bmp")) {
        route_freeimage_messages();
        inspect_bmp(path);
        header_size(FIF_BMP, path, width, height);
    } else if (ends_with(path, ".png")) {
        route_freeimage_messages();
        header_size(FIF_PNG, path, width, height);
    } else if (ends_with(path, ".tga")) {
        read_targa_size(path, width, height);
    } else {
        loaded_size(path, width, height);
    }
}

int64_t texels_decoded_for_sizes() { return texels_decoded; }

void read_loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    const bool png = ends_with(path, ".png");
    if (png || ends_with(path, ".bmp")) {
        route_freeimage_messages();
        const BmpLayout bmp = png ? BmpLayout() : inspect_bmp(path);
        const FREE_IMAGE_TYPE type = header_size(png ? FIF_PNG : FIF_BMP, path, width, height);
        // The headers settle the load when it can only succeed: pixels the loader converts, and a PNG file whose
        // chunks are whole and sound, or an uncompressed BMP file the inspection found of a bit count FreeImage reads
        // and long enough.
        if (png ? samples_convert(type) && png_surely_decodes(path)
                : type == FIT_BITMAP && bmp.compression == bmp_rgb) {
            return;
        }
        // A run-length stream is the loader's own to decode: walking its codes tells what the decode will say.
        if (bmp.run_length()) {
            decode_bmp_run_length(path, bmp.pixel_offset, bmp.depth, static_cast<uint32_t>(width),
                                  static_cast<uint32_t>(height), nullptr);
            return;
        }
    }
    // Anything else is decoded: only the decoder knows what it makes of damaged or unusual files.
    loaded_size(path, width, height);
    texels_decoded += int64_t{width} * height;
}

void LoadedTexture::load_texture(bool build_mips, int32_t forced_width, int32_t forced_height, int32_t rotation,
                                 MipFilter mip_filter, const RunOptions& options) {
    try {
        load_or_throw(build_mips, forced_width, forced_height, rotation, options.draft ? MipFilter::BOX : mip_filter);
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
    try {
        load_image(path_, images_, file_is_cube, build_mips ? 0 : 1);
    } catch (const ImageRefused&) {
        throw std::runtime_error("Failure loading texture " + path_);
    }
    if (file_is_cube) {
        is_cube_ = true;
        return;
    }
    width_ = bitmap_width(images_[0].get());
    height_ = bitmap_height(images_[0].get());
    const uint32_t full = mip_level_count(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_));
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

}  // namespace sheetcook
