#include "tool/image/bmp_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tool/image/freeimage_format.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {

namespace {

std::string hex32(uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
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

// Escape codes: a zero count followed by one of these (or by the length of a run of stored indices).
constexpr uint8_t end_of_line = 0;
constexpr uint8_t end_of_bitmap = 1;
constexpr uint8_t delta = 2;

// The bytes of the stream, each known by its offset in the file for the messages.
class RunLengthBytes {
public:
    RunLengthBytes(const std::string& path, uint64_t offset) : in_(path, std::ios::binary), at_(offset) {
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_) {
            throw ImageRefused("cannot open the file");
        }
    }

    uint8_t next() {
        const int byte = in_.rdbuf()->sbumpc();
        if (byte == std::char_traits<char>::eof()) {
            throw ImageRefused("its run-length data ends before the end-of-bitmap code");
        }
        ++at_;
        return static_cast<uint8_t>(byte);
    }

    // The offset of the next byte.
    uint64_t at() const { return at_; }

private:
    std::ifstream in_;
    uint64_t at_;
};

// Decodes the run-length encoded palette indices of a BMP file (RLE8 with 8-bit pixels, RLE4 with 4-bit ones, depth
// 8 or 4) of width x height texels, which start at byte pixel_offset of the file, into `indices`: an 8-bit bitmap of
// that size whose indices are all 0, scan lines bottom-up as the file stores its rows. With null `indices` the codes
// are walked alone, with the same checks and refusals, writing nothing: the probe learns whether the stream decodes
// in time of its bytes and memory of a few. Texels the stream skips (by a delta, a row
// ended early or the end of the bitmap) keep index 0, and a repeated run reaching past the end of its row is cut
// there. Throws ImageRefused naming the fault of a damaged stream: data that ends before the end-of-bitmap code, a
// delta leading outside the image, an absolute run (indices stored one by one) reaching past the end of its row, or
// codes after the end of line of the last row.
void decode_bmp_run_length(const std::string& path, uint64_t pixel_offset, uint32_t depth, uint32_t width,
                           uint32_t height, FIBITMAP* indices) {
    RunLengthBytes bytes(path, pixel_offset);
    // Index i of a run: RLE8 gives one index per byte, RLE4 two per byte, high nibble first.
    const auto index_of = [depth](uint8_t byte, uint32_t i) {
        return static_cast<uint8_t>(depth == 8 ? byte : (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
    };
    uint32_t x = 0;
    uint32_t y = 0;  // y == height once the end of line of the last row is read: only the end of bitmap may follow
    for (;;) {
        const uint64_t code_at = bytes.at();
        const uint8_t count = bytes.next();
        const uint8_t value = bytes.next();
        if (count == 0 && value == end_of_bitmap) {
            return;
        }
        if (y == height) {
            throw ImageRefused("its run-length data goes on past the last row, at byte " + std::to_string(code_at));
        }
        uint8_t* row = indices != nullptr ? FreeImage_GetScanLine(indices, static_cast<int>(y)) : nullptr;
        if (count > 0) {
            // One byte repeated. A count reaching past the end of the row is taken as slack and cut there, as
            // FreeImage's RLE8 decoder takes it.
            const uint32_t end = std::min(width, x + count);
            for (uint32_t i = 0; row != nullptr && x < end; ++i, ++x) {
                row[x] = index_of(value, i);
            }
            x = end;
        } else if (value == end_of_line) {
            x = 0;
            ++y;
        } else if (value == delta) {
            const uint32_t right = bytes.next();
            const uint32_t up = bytes.next();
            if (x + right > width || y + up >= height) {
                throw ImageRefused("the run-length delta at byte " + std::to_string(code_at) +
                                   " leads outside the image");
            }
            x += right;
            y += up;
        } else {
            // `value` indices stored one by one, their bytes padded to a whole number of 16-bit words. Stored
            // indices past the end of the row mean the stream has lost its place (FreeImage's RLE8 decoder refuses
            // them too).
            if (x + value > width) {
                throw ImageRefused("the run-length absolute run at byte " + std::to_string(code_at) +
                                   " reaches past the end of its row");
            }
            uint8_t byte = 0;
            for (uint32_t i = 0; i < value; ++i, ++x) {
                if (depth == 8 || i % 2 == 0) {
                    byte = bytes.next();
                }
                if (row != nullptr) {
                    row[x] = index_of(byte, i);
                }
            }
            const uint32_t stored = depth == 8 ? value : (value + 1u) / 2;
            if (stored % 2 == 1) {
                bytes.next();
            }
        }
    }
}

// A run-length BMP: FreeImage reads its headers and palette, the stream is decoded here. FreeImage's decoders refuse
// a valid RLE8 stream whose last row ends with an end of line before the end of bitmap, and let damaged RLE4 streams
// through with texels missing or moved to the next row.
Bitmap load_run_length_bmp(const std::string& path, const BmpLayout& layout) {
    const Bitmap header = freeimage_load(FIF_BMP, path, FIF_LOAD_NOPIXELS);
    Bitmap indices = allocate_index_bitmap(bitmap_width(header.get()), bitmap_height(header.get()));
    std::copy_n(FreeImage_GetPalette(header.get()), FreeImage_GetColorsUsed(header.get()),
                FreeImage_GetPalette(indices.get()));
    decode_bmp_run_length(path, layout.pixel_offset, layout.depth, static_cast<uint32_t>(bitmap_width(indices.get())),
                          static_cast<uint32_t>(bitmap_height(indices.get())), indices.get());
    return indices;
}

}  // namespace

void read_bmp_size(const std::string& path, int32_t& width, int32_t& height) {
    inspect_bmp(path);
    freeimage_header_size(FIF_BMP, path, 0, width, height);
}

bool probe_bmp_loaded_size(const std::string& path, int32_t& width, int32_t& height) {
    const BmpLayout layout = inspect_bmp(path);
    const FREE_IMAGE_TYPE type = freeimage_header_size(FIF_BMP, path, 0, width, height);
    // The headers settle the load when it can only succeed: an uncompressed file the inspection found of a bit count
    // FreeImage reads and long enough.
    if (type == FIT_BITMAP && layout.compression == bmp_rgb) {
        return true;
    }
    // A run-length stream is the loader's own to decode: walking its codes tells what the decode will say.
    if (layout.run_length()) {
        decode_bmp_run_length(path, layout.pixel_offset, layout.depth, static_cast<uint32_t>(width),
                              static_cast<uint32_t>(height), nullptr);
        return true;
    }
    return false;
}

Bitmap load_bmp(const std::string& path) {
    const BmpLayout layout = inspect_bmp(path);
    int32_t width = 0;
    int32_t height = 0;
    // Refused as the index refuses it, before the decoder allocates the image.
    freeimage_header_size(FIF_BMP, path, 0, width, height);
    Bitmap loaded = layout.run_length() ? load_run_length_bmp(path, layout) : freeimage_load(FIF_BMP, path, 0);
    if (layout.compression == bmp_bit_fields) {
        loaded = apply_bit_masks(loaded.get(), layout);
    } else if (layout.compression == bmp_rgb && layout.depth == 32) {
        // The fourth byte of an uncompressed 32-bit pixel is unused, not alpha.
        for_each_texel(loaded.get(), [](uint8_t* bgra) { bgra[FI_RGBA_ALPHA] = 255; });
    }
    return freeimage_texels(std::move(loaded), path);
}

}  // namespace sheetcook
