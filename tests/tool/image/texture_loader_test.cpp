#include "tool/image/texture_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "image_test_support.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tool/image/mip_filters.h"
#include "tool/image/png_chunks.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using ::testing::HasSubstr;
using testing::make_bitmap;
using testing::pattern;
using testing::Rgba;
using testing::TempDir;
using testing::texel_at;
using testing::write_argb_dds;
using testing::write_bytes;

// A full chain of the pattern, as a file would store it.
std::vector<Bitmap> stored_chain(int32_t w, int32_t h, std::size_t levels) {
    std::vector<Bitmap> chain;
    for (std::size_t k = 0; k < levels; ++k) {
        const int32_t lw = std::max(1, w >> k);
        const int32_t lh = std::max(1, h >> k);
        chain.push_back(make_bitmap(lw, lh, [k](int32_t x, int32_t y) {
            Rgba c = pattern(x, y);
            c.g = static_cast<uint8_t>(c.g + 31 * k);
            return c;
        }));
    }
    return chain;
}

// Why the loader refuses what `read` reads (the text of its ImageRefused), or nothing when it goes through.
std::optional<std::string> refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const ImageRefused& refused) {
        return refused.what();
    }
    return std::nullopt;
}

// Why load_image refuses the file, or nothing when it loads; what it loaded is dropped.
std::optional<std::string> load_refusal(const std::string& path) {
    MipChain images;
    bool is_cube = false;
    return refusal([&] { load_image(path, images, is_cube, 0); });
}

void expect_same_pixels(FIBITMAP* a, FIBITMAP* b) {
    ASSERT_EQ(bitmap_width(a), bitmap_width(b));
    ASSERT_EQ(bitmap_height(a), bitmap_height(b));
    for (int32_t y = 0; y < bitmap_height(a); ++y) {
        for (int32_t x = 0; x < bitmap_width(a); ++x) {
            ASSERT_EQ(texel_at(a, x, y), texel_at(b, x, y)) << x << "," << y;
        }
    }
}

TEST(LoadImage, FreeImageFormatsGiveOne32BitLevel) {
    TempDir dir;
    const Bitmap source = make_bitmap(5, 3, pattern);
    // An uncompressed 32-bit BMP has no alpha: FreeImage writes it into the unused fourth byte.
    const Bitmap opaque = make_bitmap(5, 3, [](int32_t x, int32_t y) {
        Rgba c = pattern(x, y);
        c.a = 255;
        return c;
    });
    for (auto [format, name] :
         {std::pair{FIF_PNG, "a.png"}, std::pair{FIF_TARGA, "a.tga"}, std::pair{FIF_BMP, "a.bmp"}}) {
        ASSERT_TRUE(FreeImage_Save(format, source.get(), dir.file(name).c_str(), 0));
        MipChain images;
        bool is_cube = true;
        ASSERT_NO_THROW(load_image(dir.file(name), images, is_cube, 7)) << name;
        EXPECT_FALSE(is_cube);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(FreeImage_GetBPP(images[0].get()), 32u);
        expect_same_pixels(images[0].get(), format == FIF_BMP ? opaque.get() : source.get());
    }
}

TEST(LoadImage, TwentyFourBitImagesGetOpaqueAlpha) {
    TempDir dir;
    const Bitmap source = make_bitmap(4, 2, pattern);
    const Bitmap rgb(FreeImage_ConvertTo24Bits(source.get()));
    for (auto [format, name] :
         {std::pair{FIF_BMP, "b.bmp"}, std::pair{FIF_TARGA, "b.tga"}, std::pair{FIF_PNG, "b.png"}}) {
        ASSERT_TRUE(FreeImage_Save(format, rgb.get(), dir.file(name).c_str(), 0));
        MipChain images;
        bool is_cube = false;
        ASSERT_NO_THROW(load_image(dir.file(name), images, is_cube, 1)) << name;
        ASSERT_EQ(images.size(), 1u);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                Rgba expected = pattern(x, y);
                expected.a = 255;
                EXPECT_EQ(texel_at(images[0].get(), x, y), expected) << name;
            }
        }
    }
}

TEST(LoadImage, DdsLevelsTopDownUpToMaxLevels) {
    TempDir dir;
    const std::vector<Bitmap> chain = stored_chain(8, 4, 4);
    write_argb_dds(dir.file("c.dds"), chain);
    for (uint32_t max_levels : {0u, 1u, 2u, 9u}) {
        MipChain images;
        bool is_cube = true;
        ASSERT_NO_THROW(load_image(dir.file("c.dds"), images, is_cube, max_levels));
        EXPECT_FALSE(is_cube);
        const std::size_t expected = max_levels == 0 ? 4 : std::min<std::size_t>(max_levels, 4);
        ASSERT_EQ(images.size(), expected);
        for (std::size_t k = 0; k < expected; ++k) {
            expect_same_pixels(images[k].get(), chain[k].get());
        }
    }
}

TEST(LoadImage, DdsCubeMapAppendsNothing) {
    TempDir dir;
    write_argb_dds(dir.file("sky.dds"), stored_chain(4, 4, 1), true);
    MipChain images;
    bool is_cube = false;
    EXPECT_NO_THROW(load_image(dir.file("sky.dds"), images, is_cube, 0));
    EXPECT_TRUE(is_cube);
    EXPECT_TRUE(images.empty());
    // It has no single size.
    int32_t w = 0, h = 0;
    EXPECT_EQ(refusal([&] { read_image_size(dir.file("sky.dds"), w, h); }), "it is a cube map");
    EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("sky.dds"), w, h); }), "it is a cube map");
}

TEST(LoadImage, UnreadableFilesAreRefused) {
    TempDir dir;
    write_bytes(dir.file("junk.png"), {1, 2, 3});
    write_bytes(dir.file("junk.bmp"), {'B', 'M', 0, 0});
    write_bytes(dir.file("junk.tga"), {0, 0, 2});
    write_bytes(dir.file("junk.dds"), {'D', 'D', 'S', ' ', 124});
    for (const char* name :
         {"missing.png", "missing.tga", "missing.bmp", "missing.dds", "junk.png", "junk.bmp", "junk.tga", "junk.dds"}) {
        MipChain images;
        bool is_cube = false;
        EXPECT_THROW(load_image(dir.file(name), images, is_cube, 0), ImageRefused) << name;
        EXPECT_TRUE(images.empty()) << name;
    }
}

TEST(LoadImage, OtherExtensionsThrow) {
    for (const std::string path : {"rock.DDS", "rock.Png", "rock.jpg", "rock"}) {
        MipChain images;
        bool is_cube = false;
        try {
            load_image(path, images, is_cube, 0);
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unhandled image format for " + path);
        }
    }
}

// Rows of 16- or 32-bit words, top row first, stored bottom row first and padded to 4 bytes.
std::vector<uint8_t> bmp_rows(const std::vector<std::vector<uint32_t>>& top_down, uint32_t depth) {
    std::vector<uint8_t> rows;
    for (auto row = top_down.rbegin(); row != top_down.rend(); ++row) {
        for (const uint32_t word : *row) {
            for (uint32_t i = 0; i < depth / 8; ++i) {
                rows.push_back(static_cast<uint8_t>(word >> (8 * i)));
            }
        }
        rows.resize((rows.size() + 3) / 4 * 4);
    }
    return rows;
}

std::vector<Rgba> loaded_texels(const std::string& path) {
    MipChain images;
    bool is_cube = false;
    const std::optional<std::string> why = refusal([&] { load_image(path, images, is_cube, 0); });
    if (why) {
        ADD_FAILURE() << path << ": " << *why;
        return {};
    }
    std::vector<Rgba> texels;
    for (int32_t y = 0; y < bitmap_height(images[0].get()); ++y) {
        for (int32_t x = 0; x < bitmap_width(images[0].get()); ++x) {
            texels.push_back(texel_at(images[0].get(), x, y));
        }
    }
    return texels;
}

TEST(LoadImage, Uncompressed32BitBmpIsOpaque) {
    TempDir dir;
    testing::BmpFields bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.depth = 32;
    // The fourth byte is unused: 0 in most files, junk in some.
    bmp.rows = bmp_rows({{0x00102030, 0x7F405060}, {0xFF708090, 0x01A0B0C0}}, 32);
    write_bytes(dir.file("x.bmp"), testing::make_bmp(bmp));
    EXPECT_EQ(loaded_texels(dir.file("x.bmp")),
              (std::vector<Rgba>{
                  {0x10, 0x20, 0x30, 255}, {0x40, 0x50, 0x60, 255}, {0x70, 0x80, 0x90, 255}, {0xA0, 0xB0, 0xC0, 255}}));
}

TEST(LoadImage, BitMaskBmpsAreLoadedThroughTheirMasks) {
    struct Case {
        const char* what;
        uint16_t depth;
        std::vector<uint32_t> masks;
        std::vector<std::vector<uint32_t>> words;  // 2 x 2, top row first
        std::vector<Rgba> texels;
    };
    const Case cases[] = {
        {"5-6-5",
         16,
         {0xF800, 0x07E0, 0x001F},
         {{0xF800, 0x07E0}, {0x001F, 0x8410}},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {131, 129, 131, 255}}},
        {"5-5-5",
         16,
         {0x7C00, 0x03E0, 0x001F},
         {{0x7C00, 0x03E0}, {0x001F, 0x4210}},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {131, 131, 131, 255}}},
        {"2-3-1",
         16,
         {0x0030, 0x000E, 0x0001},
         {{0x0030, 0x000E}, {0x0001, 0x0014}},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {85, 72, 0, 255}}},
        {"11-11-10",
         32,
         {0xFFE00000, 0x001FFC00, 0x000003FF},
         {{0xFFE00000, 0x001FFC00}, {0x000003FF, 0x80000200}},
         {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {127, 0, 127, 255}}},
        {"8-8-8 red low",
         32,
         {0x000000FF, 0x0000FF00, 0x00FF0000},
         {{0x11223344, 0xFF000000}, {0x000000FF, 0x00FF0000}},
         {{0x44, 0x33, 0x22, 255}, {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        testing::BmpFields bmp;
        bmp.width = 2;
        bmp.height = 2;
        bmp.depth = c.depth;
        bmp.compression = 3;
        bmp.masks = c.masks;
        bmp.rows = bmp_rows(c.words, c.depth);
        write_bytes(dir.file("m.bmp"), testing::make_bmp(bmp));
        EXPECT_EQ(loaded_texels(dir.file("m.bmp")), c.texels) << c.what;
    }
}

// The load, the size probe and the loaded-size probe all refuse the file, for the same reason.
void expect_refused_everywhere(const std::string& path, const std::string& reason) {
    EXPECT_EQ(load_refusal(path), reason);
    int32_t w = 0, h = 0;
    EXPECT_EQ(refusal([&] { read_image_size(path, w, h); }), reason);
    EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), reason);
}

TEST(LoadImage, BmpsThatWouldLoadWrongAreRefusedWithTheReason) {
    const auto bmp_of = [](uint16_t depth, uint32_t compression, std::vector<uint32_t> masks, int64_t pixel_offset) {
        testing::BmpFields bmp;
        bmp.width = 2;
        bmp.height = 1;
        bmp.depth = depth;
        bmp.compression = compression;
        bmp.masks = std::move(masks);
        bmp.rows.assign(8, 0x55);
        bmp.pixel_offset = pixel_offset;
        return bmp;
    };
    testing::BmpFields palette = bmp_of(8, 0, {}, 14 + 40 + 4);
    palette.colours_used = 2;
    palette.palette = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green
    palette.rows = {0, 1, 0, 0};
    testing::BmpFields v5 = bmp_of(24, 0, {}, -1);
    v5.info_size = 124;
    const auto with = [](testing::BmpFields bmp, auto change) {
        change(bmp);
        return bmp;
    };
    const auto top_down = [&with](testing::BmpFields bmp) {
        return with(std::move(bmp), [](auto& b) {
            b.height = -1;
            b.colours_used = 1;
            b.palette.assign(4, 0);
        });
    };
    const std::string two_bit = "2-bit BMPs are not read (only 1-, 4-, 8-, 16-, 24- and 32-bit ones are)";
    struct Case {
        testing::BmpFields fields;
        std::string why;
    };
    const Case cases[] = {
        {palette, "BMP pixel data offset 58 points inside the headers and palette, which end at 62"},
        {bmp_of(24, 0, {}, 30), "BMP pixel data offset 30 points inside the headers and palette, which end at 54"},
        {bmp_of(16, 3, {0xF800, 0x07E0, 0x001F}, 54),
         "BMP pixel data offset 54 points inside the headers and palette, which end at 66"},
        {bmp_of(16, 3, {0xF00F, 0x07E0, 0x001F}, -1),
         "BMP bit masks 0x0000F00F, 0x000007E0, 0x0000001F do not each name one run of bits within the pixel"},
        {bmp_of(16, 3, {0x1F0000, 0x07E0, 0x001F}, -1),
         "BMP bit masks 0x001F0000, 0x000007E0, 0x0000001F do not each name one run of bits within the pixel"},
        {bmp_of(24, 3, {0xFF0000, 0xFF00, 0xFF}, -1), "BMP bit masks with 24-bit pixels are not read"},
        {bmp_of(32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, -1),
         "BMP compression 6 is not read (only uncompressed, RLE8, RLE4 and bit-mask files are)"},
        {v5, "BMP info headers of 124 bytes are not read (only the 12- and 40-byte forms, not V4 or V5)"},
        // No palette at all before the pixels: FreeImage would take a whole one from the pixel bytes.
        {with(bmp_of(8, 0, {}, 14 + 12), [](auto& b) { b.info_size = 12; }),
         "BMP pixel data offset 26 points inside the headers and palette, which end at 794"},
        {with(bmp_of(8, 0, {}, -1), [](auto& b) { b.colours_used = 305402420; }),
         "BMP pixel data offset 54 points inside the headers and palette, which end at 1078"},
        // Causes FreeImage refuses without naming them.
        {with(bmp_of(24, 0, {}, -1), [](auto& b) { b.planes = 3; }), "BMP planes is 3, must be 1"},
        {with(bmp_of(24, 0, {}, -1),
              [](auto& b) {
                  b.width = -5;
                  b.rows.assign(16, 0x55);  // a row of five texels
              }),
         "its size -5 x 1 is out of range"},
        {with(bmp_of(24, 0, {}, -1), [](auto& b) { b.width = 0; }), "its size 0 x 1 is out of range"},
        {with(bmp_of(24, 0, {}, -1), [](auto& b) { b.height = 0; }), "its size 2 x 0 is out of range"},
        {top_down(bmp_of(8, 1, {}, -1)), "run-length encoded BMPs must be stored bottom-up"},
        {top_down(bmp_of(4, 2, {}, -1)), "run-length encoded BMPs must be stored bottom-up"},
        {with(bmp_of(2, 0, {}, -1), [](auto& b) { b.palette.assign(16, 0); }), two_bit},
        {with(bmp_of(2, 0, {}, -1),
              [](auto& b) {
                  b.info_size = 12;
                  b.palette.assign(12, 0);
              }),
         two_bit},
        {bmp_of(30000, 0, {}, -1), "30000-bit BMPs are not read (only 1-, 4-, 8-, 16-, 24- and 32-bit ones are)"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_bytes(dir.file("r.bmp"), testing::make_bmp(c.fields));
        expect_refused_everywhere(dir.file("r.bmp"), c.why);
    }
    // With its rows where the palette ends, the same file loads.
    palette.pixel_offset = -1;
    write_bytes(dir.file("p.bmp"), testing::make_bmp(palette));
    EXPECT_EQ(loaded_texels(dir.file("p.bmp")), (std::vector<Rgba>{{255, 0, 0, 255}, {0, 255, 0, 255}}));
}

// A palette holds the entries the file gives it: the colours-used count of a 40-byte header, or (an OS/2 header has
// none, and a count past the bit depth's cannot be meant) what fits before the pixels.
TEST(LoadImage, BmpPalettesShorterThanTheBitDepthAllowsLoad) {
    // Red, green and blue, each entry stored as blue, green, red.
    const std::vector<uint8_t> red_green_blue = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    const auto with_alpha_bytes = [](const std::vector<uint8_t>& entries) {
        std::vector<uint8_t> palette;
        for (std::size_t i = 0; i < entries.size(); i += 3) {
            palette.insert(palette.end(), {entries[i], entries[i + 1], entries[i + 2], 0});
        }
        return palette;
    };
    const auto bmp_of = [](uint32_t info_size, uint16_t depth, std::vector<uint8_t> palette, std::vector<uint8_t> rows,
                           int64_t pixel_offset = -1) {
        testing::BmpFields bmp;
        bmp.info_size = info_size;
        bmp.width = 3;
        bmp.height = 1;
        bmp.depth = depth;
        bmp.palette = std::move(palette);
        bmp.rows = std::move(rows);
        bmp.pixel_offset = pixel_offset;
        return bmp;
    };
    testing::BmpFields oversized_count = bmp_of(40, 8, with_alpha_bytes(red_green_blue), {2, 1, 0, 0});
    oversized_count.colours_used = 305402420;
    struct Case {
        const char* what;
        testing::BmpFields fields;
    };
    const Case cases[] = {
        {"OS/2 8-bit", bmp_of(12, 8, red_green_blue, {2, 1, 0, 0})},
        {"OS/2 4-bit", bmp_of(12, 4, red_green_blue, {0x21, 0x00, 0, 0})},
        {"OS/2 8-bit, a gap before the pixels", bmp_of(12, 8, red_green_blue, {2, 1, 0, 0}, 14 + 12 + 9 + 5)},
        {"colours-used count past 256", oversized_count},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir.file("p.bmp"), testing::make_bmp(c.fields));
        EXPECT_EQ(loaded_texels(dir.file("p.bmp")),
                  (std::vector<Rgba>{{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}}));
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("p.bmp"), w, h); }), std::nullopt);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 1);
    }
}

// The colour of palette entry i in the run-length test files.
Rgba colour_of_index(uint32_t i) {
    return {static_cast<uint8_t>(10 * i + 5), static_cast<uint8_t>(255 - 10 * i), static_cast<uint8_t>(i), 255};
}

// A run-length BMP (RLE8 for depth 8, RLE4 for depth 4) with a palette of 16 entries whose pixel data is `stream`;
// the stream starts at byte 118 of the file.
std::vector<uint8_t> run_length_bmp(uint16_t depth, int32_t width, int32_t height, std::vector<uint8_t> stream) {
    testing::BmpFields bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    bmp.compression = depth == 8 ? 1 : 2;
    bmp.colours_used = 16;
    for (uint32_t i = 0; i < 16; ++i) {
        const Rgba c = colour_of_index(i);
        bmp.palette.insert(bmp.palette.end(), {c.b, c.g, c.r, 0});
    }
    bmp.rows = std::move(stream);
    return testing::make_bmp(bmp);
}

// Run-length streams load with the texels they describe, at either depth. FreeImage refused a valid RLE8 stream whose
// last row ends with an end of line before the end of bitmap, and carried the rest of an RLE4 run that reaches past
// its row to the start of the next row; otherwise the texels are FreeImage's.
TEST(LoadImage, RunLengthBmpsLoadTheTexelsTheyDescribe) {
    struct Case {
        const char* what;
        uint16_t depth;
        int32_t width, height;
        std::vector<uint8_t> stream;
        std::vector<uint32_t> indices;  // top row first
        bool as_freeimage;              // FreeImage's own decoder gives the same texels
    };
    const Case cases[] = {
        {"RLE8, an end of line before the end of bitmap",
         8,
         3,
         2,
         {3, 1, 0, 0, 3, 2, 0, 0, 0, 1},
         {2, 2, 2, 1, 1, 1},
         false},
        {"RLE8, a short last row, end of line, end of bitmap",
         8,
         3,
         2,
         {3, 1, 0, 0, 2, 2, 0, 0, 0, 1},
         {2, 2, 0, 1, 1, 1},
         false},
        {"RLE8, a delta, then end of line and end of bitmap",
         8,
         4,
         2,
         {0, 2, 1, 1, 2, 7, 0, 0, 0, 1},
         {0, 7, 7, 0, 0, 0, 0, 0},
         false},
        {"RLE8, no end of line before the end of bitmap", 8, 3, 2, {3, 1, 0, 0, 3, 2, 0, 1}, {2, 2, 2, 1, 1, 1}, true},
        {"RLE8, stored runs with and without padding",
         8,
         4,
         2,
         {0, 3, 4, 5, 6, 0, 1, 9, 0, 0, 0, 4, 3, 2, 1, 15, 0, 1},
         {3, 2, 1, 15, 4, 5, 6, 9},
         true},
        {"RLE8, a repeated run past the end of its row",
         8,
         4,
         2,
         {6, 1, 0, 0, 4, 2, 0, 1},
         {2, 2, 2, 2, 1, 1, 1, 1},
         true},
        {"RLE8, a delta to the end of a row", 8, 3, 2, {0, 2, 3, 0, 0, 0, 3, 2, 0, 1}, {2, 2, 2, 0, 0, 0}, true},
        {"RLE8, an early end of bitmap", 8, 4, 2, {1, 1, 0, 1}, {0, 0, 0, 0, 1, 0, 0, 0}, true},
        {"RLE4, an end of line before the end of bitmap",
         4,
         3,
         2,
         {3, 0x12, 0, 0, 3, 0x34, 0, 0, 0, 1},
         {3, 4, 3, 1, 2, 1},
         true},
        {"RLE4, stored runs with and without padding",
         4,
         5,
         2,
         {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 4, 0xAB, 0xCD, 1, 0xEE, 0, 1},
         {10, 11, 12, 13, 14, 1, 2, 3, 4, 5},
         true},
        {"RLE4, a delta and a run starting at an odd column",
         4,
         4,
         2,
         {0, 2, 1, 1, 3, 0x9F, 0, 1},
         {0, 9, 15, 9, 0, 0, 0, 0},
         true},
        {"RLE4, a repeated run past the end of its row", 4, 3, 2, {5, 0x12, 0, 1}, {0, 0, 0, 1, 2, 1}, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir.file("r.bmp"), run_length_bmp(c.depth, c.width, c.height, c.stream));
        std::vector<Rgba> expected;
        for (const uint32_t i : c.indices) {
            expected.push_back(colour_of_index(i));
        }
        EXPECT_EQ(loaded_texels(dir.file("r.bmp")), expected);
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("r.bmp"), w, h); }), std::nullopt);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        if (c.as_freeimage) {
            const Bitmap theirs(FreeImage_Load(FIF_BMP, dir.file("r.bmp").c_str(), 0));
            ASSERT_TRUE(theirs);
            const Bitmap texels(FreeImage_ConvertTo32Bits(theirs.get()));
            MipChain ours;
            bool is_cube = false;
            load_image(dir.file("r.bmp"), ours, is_cube, 1);
            expect_same_pixels(ours[0].get(), texels.get());
        }
    }
}

// A damaged run-length stream is refused, saying what is wrong with it; the stream starts at byte 118.
TEST(LoadImage, DamagedRunLengthBmpsAreRefusedWithTheFault) {
    const std::string cut_short = "its run-length data ends before the end-of-bitmap code";
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<uint8_t> stream;  // RLE8 codes; the RLE4 file has the same codes, with half as many bytes stored
        std::vector<uint8_t> rle4_stream;
        std::string why;
    };
    const Case cases[] = {
        {"cut inside a run", 4, 2, {4, 1, 0}, {4, 0x11, 0}, cut_short},
        {"cut inside a stored run", 4, 2, {0, 4, 1, 2}, {0, 4, 0x12}, cut_short},
        {"cut inside a delta", 4, 2, {0, 2, 1}, {0, 2, 1}, cut_short},
        {"no end of bitmap", 4, 2, {4, 1, 0, 0, 4, 2}, {4, 0x11, 0, 0, 4, 0x22}, cut_short},
        {"an end of line, then no end of bitmap",
         4,
         2,
         {4, 1, 0, 0, 4, 2, 0, 0},
         {4, 0x11, 0, 0, 4, 0x22, 0, 0},
         cut_short},
        {"a delta past the end of the row",
         4,
         2,
         {2, 1, 0, 2, 3, 0, 0, 1},
         {2, 0x11, 0, 2, 3, 0, 0, 1},
         "the run-length delta at byte 120 leads outside the image"},
        {"a delta onto the row after the last",
         4,
         2,
         {0, 0, 0, 2, 0, 1, 0, 1},
         {0, 0, 0, 2, 0, 1, 0, 1},
         "the run-length delta at byte 120 leads outside the image"},
        {"a stored run past the end of its row",
         4,
         2,
         {1, 1, 0, 4, 1, 2, 3, 4, 0, 1},
         {1, 0x11, 0, 4, 0x12, 0x34, 0, 1},
         "the run-length absolute run at byte 120 reaches past the end of its row"},
        {"a run after the last row",
         4,
         2,
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1},
         {4, 0x11, 0, 0, 4, 0x22, 0, 0, 4, 0x33, 0, 1},
         "its run-length data goes on past the last row, at byte 126"},
        {"two ends of line after the last row",
         4,
         2,
         {4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1},
         {4, 0x11, 0, 0, 4, 0x22, 0, 0, 0, 0, 0, 1},
         "its run-length data goes on past the last row, at byte 126"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [depth, stream] : {std::pair{uint16_t{8}, c.stream}, std::pair{uint16_t{4}, c.rle4_stream}}) {
            write_bytes(dir.file("d.bmp"), run_length_bmp(depth, c.width, c.height, stream));
            EXPECT_EQ(load_refusal(dir.file("d.bmp")), c.why) << depth << "-bit";
            int32_t w = 0, h = 0;
            EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("d.bmp"), w, h); }), c.why) << depth << "-bit";
        }
    }
}

// Run-length encodings are read only with the bit depth they are made for.
TEST(LoadImage, RunLengthBmpsOfAnotherBitDepthAreRefused) {
    const auto bmp_of = [](uint16_t depth, uint32_t compression) {
        testing::BmpFields bmp;
        bmp.width = 4;
        bmp.height = 1;
        bmp.depth = depth;
        bmp.compression = compression;
        if (depth <= 8) {
            bmp.palette.assign(std::size_t{4} << depth, 0);
        }
        bmp.rows = {4, 1, 0, 1};
        return testing::make_bmp(bmp);
    };
    TempDir dir;
    for (const auto& [depth, compression, why] :
         {std::tuple{uint16_t{4}, 1u, "BMP RLE8 compression with 4-bit pixels is not read"},
          std::tuple{uint16_t{24}, 1u, "BMP RLE8 compression with 24-bit pixels is not read"},
          std::tuple{uint16_t{8}, 2u, "BMP RLE4 compression with 8-bit pixels is not read"},
          std::tuple{uint16_t{1}, 2u, "BMP RLE4 compression with 1-bit pixels is not read"}}) {
        write_bytes(dir.file("m.bmp"), bmp_of(depth, compression));
        expect_refused_everywhere(dir.file("m.bmp"), why);
    }
}

TEST(LoadImage, FreeImageRefusalsSayWhy) {
    TempDir dir;
    write_bytes(dir.file("text.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const Bitmap source = make_bitmap(64, 64, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("cut.png").c_str(), 0));
    std::filesystem::resize_file(dir.file("cut.png"), 120);
    for (auto [name, reason] :
         {std::pair{"text.png", "not a PNG file"}, std::pair{"cut.png", "Read error: invalid or corrupted PNG file"}}) {
        EXPECT_EQ(load_refusal(dir.file(name)), reason) << name;
    }
}

// An 8-bit RGBA PNG of the given size with one image data chunk holding `data` as given.
std::vector<uint8_t> png_with_data(uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
    testing::PngFields fields;
    fields.width = w;
    fields.height = h;
    std::vector<uint8_t> png = testing::make_png(fields);
    png.resize(33);  // the signature and the header chunk
    testing::append_png_chunk(png, {"IDAT", data});
    testing::append_png_chunk(png, {"IEND", {}});
    return png;
}

// A PNG that declares a size but holds no image data.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) { return png_with_data(w, h, {}); }

// A 2-bit grey PNG loads as the grey levels its samples stand for. Under a .bmp name it is refused as a file of
// another kind, not for what its bytes would say as BMP headers; a BMP with the other signature FreeImage reads
// still loads.
TEST(LoadImage, TwoBitGreyPngLoadsAndIsNoBmp) {
    testing::PngFields grey;
    grey.width = 4;
    grey.height = 1;
    grey.depth = 2;
    grey.colour_type = 0;
    grey.rows = {0, 0x1B};  // no filter; the samples 0, 1, 2 and 3
    const std::vector<uint8_t> png = testing::make_png(grey);
    TempDir dir;
    write_bytes(dir.file("grey.png"), png);
    EXPECT_EQ(loaded_texels(dir.file("grey.png")),
              (std::vector<Rgba>{{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}}));
    write_bytes(dir.file("grey.bmp"), png);
    expect_refused_everywhere(dir.file("grey.bmp"), "not a BMP file");
    testing::BmpFields bmp;
    bmp.width = 1;
    bmp.height = 1;
    bmp.rows = {0, 0, 255, 0};  // red
    std::vector<uint8_t> signed_ba = testing::make_bmp(bmp);
    signed_ba[1] = 'A';
    write_bytes(dir.file("ba.bmp"), signed_ba);
    EXPECT_EQ(loaded_texels(dir.file("ba.bmp")), (std::vector<Rgba>{{255, 0, 0, 255}}));
}

// One row of grey samples of the given bit depth, packed from the high bits down, after its filter byte (none).
std::vector<uint8_t> grey_row(uint32_t depth, const std::vector<uint32_t>& samples) {
    std::vector<uint8_t> row(1 + (samples.size() * depth + 7) / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t bit = i * depth;
        row[1 + bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - depth - bit % 8));
    }
    return row;
}

// A 1-row grey PNG of every sample of a depth (every 85th at 8 bits) is written to `path`, and the texels its load
// must give are returned: each sample widened to 8 bits, transparent where it is `transparent`.
std::vector<Rgba> write_grey_ramp(const std::string& path, uint8_t depth, std::vector<testing::PngChunk> chunks,
                                  std::vector<testing::PngChunk> after_data, int64_t transparent) {
    const uint32_t top = (1u << depth) - 1;
    std::vector<uint32_t> samples;
    for (uint32_t s = 0; s <= top; s += depth == 8 ? 85 : 1) {
        samples.push_back(s);
    }
    testing::PngFields png;
    png.width = static_cast<uint32_t>(samples.size());
    png.height = 1;
    png.depth = depth;
    png.colour_type = 0;
    png.chunks = std::move(chunks);
    png.after_data = std::move(after_data);
    png.rows = grey_row(depth, samples);
    write_bytes(path, testing::make_png(png));
    std::vector<Rgba> expected;
    for (const uint32_t s : samples) {
        const auto grey = static_cast<uint8_t>(s * 255 / top);
        expected.push_back({grey, grey, grey, s == transparent ? uint8_t{0} : uint8_t{255}});
    }
    return expected;
}

// A grey PNG with a transparent level (tRNS) is transparent exactly where a texel's stored sample is that level, at
// every bit depth: FreeImage widens samples narrower than 8 bits and left its mark at the unwidened level.
TEST(LoadImage, GreyPngsAreTransparentWhereTheSampleIsTheTransparentLevel) {
    const auto trns = [](uint32_t level) {
        return testing::PngChunk{"tRNS", {static_cast<uint8_t>(level >> 8), static_cast<uint8_t>(level)}};
    };
    struct Case {
        const char* what;
        uint8_t depth;
        std::vector<testing::PngChunk> chunks;      // before the image data
        std::vector<testing::PngChunk> after_data;  // after it
        int32_t transparent;                        // the sample that is transparent, -1 for none
    };
    const Case cases[] = {
        {"1-bit, level 1", 1, {trns(1)}, {}, 1},
        {"1-bit, level 0", 1, {trns(0)}, {}, 0},
        {"2-bit, level 1", 2, {trns(1)}, {}, 1},
        {"2-bit, level 3", 2, {trns(3)}, {}, 3},
        {"4-bit, level 5", 4, {trns(5)}, {}, 5},
        {"4-bit, level 15", 4, {trns(15)}, {}, 15},
        {"8-bit, level 85", 8, {trns(85)}, {}, 85},
        // The chunk a decoder takes: the first whole one before the image data.
        {"2-bit, two chunks", 2, {trns(2), trns(1)}, {}, 2},
        {"2-bit, after the image data", 2, {}, {trns(1)}, -1},
        {"2-bit, three bytes long", 2, {{"tRNS", {0, 1, 0}}}, {}, -1},
        {"2-bit, a chunk with a bad CRC first", 2, {{"tRNS", {0, 1}, true}, trns(2)}, {}, 2},
        {"2-bit, no key", 2, {}, {}, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Rgba> expected =
            write_grey_ramp(dir.file("g.png"), c.depth, c.chunks, c.after_data, c.transparent);
        EXPECT_EQ(loaded_texels(dir.file("g.png")), expected);
    }
}

// An interlaced image gives the same texels: a 4 x 1 2-bit image holds sample 0 in the first pass, sample 2 in the
// fourth and samples 1 and 3 in the sixth.
TEST(LoadImage, InterlacedGreyPngsAreTransparentWhereTheSampleIsTheTransparentLevel) {
    testing::PngFields png;
    png.width = 4;
    png.height = 1;
    png.depth = 2;
    png.colour_type = 0;
    png.interlace = 1;
    png.chunks = {{"tRNS", {0, 2}}};
    for (const auto& pass : {grey_row(2, {0}), grey_row(2, {2}), grey_row(2, {1, 3})}) {
        png.rows.insert(png.rows.end(), pass.begin(), pass.end());
    }
    TempDir dir;
    write_bytes(dir.file("i.png"), testing::make_png(png));
    EXPECT_EQ(loaded_texels(dir.file("i.png")),
              (std::vector<Rgba>{{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 0}, {255, 255, 255, 255}}));
}

// A grey PNG's transparent level is taken as its low `depth` bits, as the decoder library takes it: a level with bits
// above the depth still names the sample those bits leave.
TEST(LoadImage, GreyPngTransparentLevelsWithHighBitsKeepTheirLowBits) {
    const struct {
        uint8_t depth;
        uint32_t level;
        uint32_t transparent;  // the sample that is transparent
    } cases[] = {
        {1, 0x00FF, 1},  {1, 0x0002, 0}, {1, 0xFFFE, 0},   {2, 0x0055, 1}, {2, 0x0107, 3},
        {2, 0x8000, 0},  {4, 0x0101, 1}, {4, 0x00F5, 5},   {4, 0x7FF0, 0}, {8, 0x01FF, 255},
        {8, 0x0155, 85}, {8, 0xFF00, 0}, {8, 0x80AA, 170},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit, level " + std::to_string(c.level));
        const std::vector<Rgba> expected = write_grey_ramp(
            dir.file("g.png"), c.depth, {{"tRNS", {static_cast<uint8_t>(c.level >> 8), static_cast<uint8_t>(c.level)}}},
            {}, c.transparent);
        EXPECT_EQ(loaded_texels(dir.file("g.png")), expected);
    }
}

// 16-bit PNGs of every kind load with the high byte of each sample as the 8-bit value: grey and RGB opaque, or
// transparent where all 16 bits of the texel's samples are the tRNS key's; grey and RGB with alpha take their alpha
// samples' high bytes (a tRNS chunk is not theirs to have, and is passed over).
TEST(LoadImage, SixteenBitPngsLoadTheHighByteOfEachSample) {
    const auto be16 = [](std::vector<uint8_t>& bytes, uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    };
    // Three texels; each channel's sample has a high byte of its own and a low byte that differs from it.
    const uint16_t grey[3] = {0x1234, 0xABCD, 0x12FF};
    const uint16_t alpha[3] = {0xFF00, 0x80FF, 0x0011};
    const uint16_t rgb[3][3] = {{0x1001, 0x2002, 0x3003}, {0x4004, 0x5005, 0x6006}, {0x1001, 0x2002, 0x30FF}};
    const auto grey_key = [&](uint16_t level) {
        std::vector<uint8_t> key;
        be16(key, level);
        return testing::PngChunk{"tRNS", key};
    };
    std::vector<uint8_t> rgb_key_data;
    for (const uint16_t sample : rgb[0]) {
        be16(rgb_key_data, sample);
    }
    const testing::PngChunk rgb_key{"tRNS", rgb_key_data};
    struct Case {
        const char* what;
        uint8_t colour_type;
        std::vector<testing::PngChunk> chunks;
        int transparent;  // the texel the key makes transparent, -1 for none
    };
    const Case cases[] = {
        {"grey", 0, {}, -1},
        {"grey with a key", 0, {grey_key(0x1234)}, 0},
        {"grey with a key that matches no texel in all 16 bits", 0, {grey_key(0x12AA)}, -1},
        {"grey and alpha", 4, {}, -1},
        {"grey and alpha with a tRNS chunk", 4, {grey_key(0x1234)}, -1},
        {"RGB", 2, {}, -1},
        {"RGB with a key", 2, {rgb_key}, 0},
        {"RGBA", 6, {}, -1},
        {"RGBA with a tRNS chunk", 6, {rgb_key}, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool colour = (c.colour_type & 2) != 0;
        const bool with_alpha = (c.colour_type & 4) != 0;
        testing::PngFields png;
        png.width = 3;
        png.height = 1;
        png.depth = 16;
        png.colour_type = c.colour_type;
        png.chunks = c.chunks;
        png.rows = {0};
        std::vector<Rgba> expected;
        for (int i = 0; i < 3; ++i) {
            const uint16_t red = colour ? rgb[i][0] : grey[i];
            const uint16_t green = colour ? rgb[i][1] : grey[i];
            const uint16_t blue = colour ? rgb[i][2] : grey[i];
            if (colour) {
                be16(png.rows, red);
                be16(png.rows, green);
                be16(png.rows, blue);
            } else {
                be16(png.rows, grey[i]);
            }
            if (with_alpha) {
                be16(png.rows, alpha[i]);
            }
            const uint8_t a = with_alpha ? static_cast<uint8_t>(alpha[i] >> 8) : i == c.transparent ? 0 : 255;
            expected.push_back(
                {static_cast<uint8_t>(red >> 8), static_cast<uint8_t>(green >> 8), static_cast<uint8_t>(blue >> 8), a});
        }
        write_bytes(dir.file("w.png"), testing::make_png(png));
        EXPECT_EQ(loaded_texels(dir.file("w.png")), expected);
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("w.png"), w, h); }), std::nullopt);
        EXPECT_EQ(w, 3);
    }
}

// The header, palette and image data chunks in the orders a writer or a copy can leave them. Whatever the check of a
// file's structure accepts loads; what does not load is refused by the probe too, for the same reason.
TEST(ReadLoadedSize, PngChunkOrdersAnswerAsTheLoadDoes) {
    // A 4 x 2 image of 8-bit palette indices or of RGB texels; its chunks between the header and the end chunk are
    // named: "IDAT" holds the whole compressed image, "IDAT1" and "IDAT2" its two halves, "IDAT0" nothing.
    const auto png_of = [](uint8_t colour_type, const std::vector<std::string>& order) {
        const std::size_t row_bytes = colour_type == 3 ? 4 : 12;
        std::vector<uint8_t> rows;
        for (std::size_t y = 0; y < 2; ++y) {
            rows.push_back(0);
            for (std::size_t i = 0; i < row_bytes; ++i) {
                rows.push_back(static_cast<uint8_t>(y * 16 + i));
            }
        }
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        std::vector<uint8_t> data(size);
        EXPECT_EQ(compress(data.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
        data.resize(size);
        const std::vector<uint8_t> first(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size / 2));
        const std::vector<uint8_t> second(data.begin() + static_cast<std::ptrdiff_t>(size / 2), data.end());
        testing::PngFields fields;
        fields.width = 4;
        fields.height = 2;
        fields.colour_type = colour_type;
        std::vector<uint8_t> png = testing::make_png(fields);
        png.resize(33);  // the signature and the header chunk
        std::vector<uint8_t> palette;
        for (int i = 0; i < 3 * 32; ++i) {
            palette.push_back(static_cast<uint8_t>(i * 7));
        }
        for (const std::string& name : order) {
            if (name == "IDAT" || name == "IDAT0" || name == "IDAT1" || name == "IDAT2") {
                testing::append_png_chunk(png, {"IDAT", name == "IDAT"    ? data
                                                        : name == "IDAT1" ? first
                                                        : name == "IDAT2" ? second
                                                                          : std::vector<uint8_t>{}});
            } else if (name == "PLTE") {
                testing::append_png_chunk(png, {name, palette});
            } else if (name == "IHDR") {
                testing::append_png_chunk(png, {name, std::vector<uint8_t>(png.begin() + 16, png.begin() + 29)});
            } else {
                testing::append_png_chunk(png, {name, {'a', 0, 'b'}});
            }
        }
        testing::append_png_chunk(png, {"IEND", {}});
        return png;
    };
    constexpr uint8_t palette = 3;
    constexpr uint8_t rgb = 2;
    const struct {
        const char* what;
        uint8_t colour_type;
        std::vector<std::string> order;
        std::optional<std::string> refused;  // the load's reason, nothing when it loads
        bool surely_decodes;                 // the structure check answers for the file
    } cases[] = {
        {"one data chunk", palette, {"PLTE", "IDAT"}, std::nullopt, true},
        {"one data chunk", rgb, {"IDAT"}, std::nullopt, true},
        {"data in two chunks", palette, {"PLTE", "IDAT1", "IDAT2"}, std::nullopt, true},
        {"data in two chunks with an empty one between", rgb, {"IDAT1", "IDAT0", "IDAT2"}, std::nullopt, true},
        {"text before and after the data", palette, {"tEXt", "PLTE", "IDAT", "tEXt"}, std::nullopt, true},
        {"data split by a text chunk", palette, {"PLTE", "IDAT1", "tEXt", "IDAT2"}, "Not enough image data", false},
        {"data split by a text chunk", rgb, {"IDAT1", "tEXt", "IDAT2"}, "Not enough image data", false},
        {"data split by a palette", rgb, {"IDAT1", "PLTE", "IDAT2"}, "Not enough image data", false},
        {"a second palette after the data", palette, {"PLTE", "IDAT", "PLTE"}, "PLTE: duplicate", false},
        {"a second palette after the data", rgb, {"PLTE", "IDAT", "PLTE"}, "PLTE: duplicate", false},
        {"a second palette before the data", palette, {"PLTE", "PLTE", "IDAT"}, "PLTE: duplicate", false},
        {"the only palette after the data", palette, {"IDAT", "PLTE"}, "IDAT: Missing PLTE before IDAT", false},
        {"a suggested palette after the data", rgb, {"IDAT", "PLTE"}, std::nullopt, false},
        {"a second header after the data", rgb, {"IDAT", "IHDR"}, "IHDR: out of place", false},
        {"an unknown critical chunk after the data", rgb, {"IDAT", "ABCD"}, "ABCD: unhandled critical chunk", false},
        {"an empty data chunk after a text chunk", rgb, {"IDAT", "tEXt", "IDAT0"}, std::nullopt, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.colour_type == palette ? ", palette" : ", RGB"));
        const std::string path = dir.file("o.png");
        write_bytes(path, png_of(c.colour_type, c.order));
        MipChain images;
        bool is_cube = false;
        const std::optional<std::string> load_why = refusal([&] { load_image(path, images, is_cube, 1); });
        EXPECT_EQ(load_why, c.refused);
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), load_why);
        if (!load_why) {
            EXPECT_EQ(w, 4);
            EXPECT_EQ(h, 2);
        }
        EXPECT_EQ(png_surely_decodes(path), c.surely_decodes);
    }
}

// A chunk that claims more bytes than the file holds is refused before the decoder allocates what it claims (2 GB
// for a file of a hundred bytes); after the end chunk nothing is read, and image data cut short is the decoder's.
TEST(LoadImage, PngChunksReachingPastTheEndOfTheFileAreRefusedUnread) {
    testing::PngFields fields;
    fields.width = 2;
    fields.height = 1;
    fields.rows = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> whole = testing::make_png(fields);
    const auto with_head = [](std::vector<uint8_t> bytes, std::size_t at, const char* type) {
        std::vector<uint8_t> head;
        testing::append_be32(head, 0x7F000000);
        head.insert(head.end(), type, type + 4);
        head.insert(head.end(), {'a', 0, 'b'});
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), head.begin(), head.end());
        return bytes;
    };
    const std::size_t end_chunk = whole.size() - 12;
    TempDir dir;
    const std::string path = dir.file("p.png");
    for (const auto& [bytes, at] : {std::pair{with_head(whole, 33, "tEXt"), std::size_t{33}},
                                    std::pair{with_head(whole, end_chunk, "zzZz"), end_chunk}}) {
        write_bytes(path, bytes);
        SCOPED_TRACE(at);
        expect_refused_everywhere(path, "its " + std::string(at == 33 ? "tEXt" : "zzZz") + " chunk at byte " +
                                            std::to_string(at) + " is 2130706432 bytes long; the file holds " +
                                            std::to_string(bytes.size()) + " bytes");
    }
    write_bytes(path, with_head(whole, whole.size(), "tEXt"));
    EXPECT_EQ(load_refusal(path), std::nullopt);
    write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + 45));
    EXPECT_EQ(load_refusal(path), "Read error: invalid or corrupted PNG file");
}

TEST(LoadImage, PngTexelsAreLoadedAsStoredWhateverTheColourChunksSay) {
    TempDir dir;
    const Bitmap source = make_bitmap(3, 2, pattern);
    const Bitmap rgb(FreeImage_ConvertTo24Bits(source.get()));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgb.get(), dir.file("plain.png").c_str(), 0));
    const std::vector<uint8_t> plain = testing::read_bytes(dir.file("plain.png"));
    std::vector<uint8_t> chrm;
    for (uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
        testing::append_be32(chrm, value);
    }
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks;
    };
    const Case cases[] = {
        {"gamma 1.0", {{"gAMA", {0, 1, 0x86, 0xA0}}}},
        {"gamma 1/2.2 with sRGB and chromaticities", {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"sRGB", {0}}, {"cHRM", chrm}}},
        {"sRGB alone", {{"sRGB", {0}}}},
    };
    for (const Case& c : cases) {
        // The chunks go right after the 8-byte signature and the 25-byte IHDR chunk.
        std::vector<uint8_t> png(plain.begin(), plain.begin() + 33);
        for (const auto& [type, data] : c.chunks) {
            testing::append_png_chunk(png, {type, data});
        }
        png.insert(png.end(), plain.begin() + 33, plain.end());
        write_bytes(dir.file("c.png"), png);
        std::vector<Rgba> expected;
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                expected.push_back(texel_at(source.get(), x, y));
                expected.back().a = 255;
            }
        }
        EXPECT_EQ(loaded_texels(dir.file("c.png")), expected) << c.what;
    }
}

TEST(LoadImage, HugeDeclaredSizesAreRefusedFromTheHeader) {
    TempDir dir;
    // Within limits the header alone gives the size.
    write_bytes(dir.file("ok.png"), png_header_only(300, 200));
    int32_t w = 0, h = 0;
    ASSERT_NO_THROW(read_image_size(dir.file("ok.png"), w, h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    for (auto [pw, ph] : {std::pair{70000u, 1u}, std::pair{1u, 65537u}, std::pair{20000u, 20000u}}) {
        write_bytes(dir.file("big.png"), png_header_only(pw, ph));
        EXPECT_THROW(read_image_size(dir.file("big.png"), w, h), ImageRefused) << pw << "x" << ph;
        EXPECT_TRUE(load_refusal(dir.file("big.png"))) << pw << "x" << ph;
    }
}

// The size read from the headers (and the image data's structure) answers exactly as loading the file would, for
// sound files and for files damaged in the ways a copy or a writer can damage them.
TEST(ReadLoadedSize, AnswersAsTheFullLoadDoes) {
    TempDir dir;
    const Bitmap source = make_bitmap(64, 48, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("good.png").c_str(), 0));
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, source.get(), dir.file("good.bmp").c_str(), 0));
    const std::vector<uint8_t> png = testing::read_bytes(dir.file("good.png"));
    const std::vector<uint8_t> bmp = testing::read_bytes(dir.file("good.bmp"));
    const std::size_t idat = 33;  // after the signature and the header chunk
    const auto cut = [](std::vector<uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto flipped = [](std::vector<uint8_t> bytes, std::size_t at) {
        bytes[at] ^= 0x40;
        return bytes;
    };
    const auto with_chunk = [&](const char* type, const std::vector<uint8_t>& data, bool bad_crc) {
        std::vector<uint8_t> out(png.begin(), png.begin() + idat);
        testing::append_png_chunk(out, {type, data, bad_crc});
        out.insert(out.end(), png.begin() + idat, png.end());
        return out;
    };
    // Image data whose CRC is right but whose stream is not: stored blocks of too few rows, or of a bad filter type.
    const auto stored_rows = [](uint32_t w, uint32_t h, uint8_t filter, uint32_t rows) {
        std::vector<uint8_t> raw;
        for (uint32_t y = 0; y < rows; ++y) {
            raw.push_back(filter);
            raw.insert(raw.end(), std::size_t{w} * 4, 0x80);
        }
        testing::PngFields fields;
        fields.width = w;
        fields.height = h;
        fields.rows = raw;
        return testing::make_png(fields);
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"good.png", png},
        {"cut_header.png", cut(png, 30)},
        {"cut_data.png", cut(png, png.size() / 2)},
        {"no_end.png", cut(png, png.size() - 12)},
        {"flipped_data.png", flipped(png, png.size() / 2)},
        {"bad_ancillary_crc.png", with_chunk("tEXt", {'a', 0, 'b'}, true)},
        {"unknown_critical.png", with_chunk("ABCD", {1, 2}, false)},
        {"empty_data.png", png_header_only(8, 8)},
        {"whole_stream.png", stored_rows(8, 8, 0, 8)},
        {"short_stream.png", stored_rows(8, 8, 0, 5)},
        {"long_stream.png", stored_rows(8, 8, 0, 9)},
        {"bad_filter.png", stored_rows(8, 8, 7, 8)},
        {"good.bmp", bmp},
        {"cut.bmp", cut(bmp, bmp.size() - 10)},
    };
    for (const auto& c : cases) {
        write_bytes(dir.file(c.name), c.bytes);
        MipChain images;
        bool is_cube = false;
        const std::optional<std::string> load_why = refusal([&] { load_image(dir.file(c.name), images, is_cube, 1); });
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file(c.name), w, h); }), load_why) << c.name;
        if (!load_why) {
            EXPECT_EQ(w, bitmap_width(images[0].get())) << c.name;
            EXPECT_EQ(h, bitmap_height(images[0].get())) << c.name;
        }
    }
    // Sound files are answered from their structure alone; every damaged one goes to the decoder.
    for (const char* name : {"good.png", "whole_stream.png"}) {
        EXPECT_TRUE(png_surely_decodes(dir.file(name))) << name;
    }
    for (const char* name : {"cut_data.png", "no_end.png", "flipped_data.png", "empty_data.png", "short_stream.png",
                             "long_stream.png", "bad_filter.png"}) {
        EXPECT_FALSE(png_surely_decodes(dir.file(name))) << name;
    }
}

TEST(ReadImageSize, EveryFormat) {
    TempDir dir;
    const Bitmap source = make_bitmap(6, 3, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, source.get(), dir.file("s.bmp").c_str(), 0));
    ASSERT_TRUE(FreeImage_Save(FIF_TARGA, source.get(), dir.file("s.tga").c_str(), 0));
    write_argb_dds(dir.file("s.dds"), stored_chain(6, 3, 3));
    for (const char* name : {"s.bmp", "s.tga", "s.dds"}) {
        int32_t w = 0, h = 0;
        ASSERT_NO_THROW(read_image_size(dir.file(name), w, h)) << name;
        EXPECT_EQ(w, 6) << name;
        EXPECT_EQ(h, 3) << name;
    }
}

class LoadTexture : public ::testing::Test {
protected:
    std::string png(const std::string& name, int32_t w, int32_t h) {
        const Bitmap source = make_bitmap(w, h, pattern);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file(name).c_str(), 0));
        return dir.file(name);
    }

    ScopedLogCapture log;
    TempDir dir;
};

TEST_F(LoadTexture, KeepUsesACompleteStoredChain) {
    const std::vector<Bitmap> chain = stored_chain(8, 4, 4);
    write_argb_dds(dir.file("full.dds"), chain);
    LoadedTexture texture(dir.file("full.dds"), false);
    texture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    EXPECT_TRUE(texture.loaded());
    ASSERT_EQ(texture.images().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        expect_same_pixels(texture.images()[k].get(), chain[k].get());
    }
    EXPECT_EQ(log.warnings(), "");
}

TEST_F(LoadTexture, KeepWithoutAFullChainWarnsAndUsesBoxGamma) {
    const std::vector<Bitmap> chain = stored_chain(8, 4, 3);
    write_argb_dds(dir.file("short.dds"), chain);
    LoadedTexture texture(dir.file("short.dds"), false);
    texture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    EXPECT_EQ(log.warnings(), "KEEP specified as mip filter for " + dir.file("short.dds") +
                                  ", but no mips were present. BOX_GAMMA used instead.\n");
    ASSERT_EQ(texture.images().size(), 4u);
    MipChain expected;
    expected.push_back(clone_bitmap(chain[0].get()));
    build_mip_chain(expected, 4, MipFilter::BOX_GAMMA);
    for (std::size_t k = 0; k < 4; ++k) {
        expect_same_pixels(texture.images()[k].get(), expected[k].get());
    }

    LoadedTexture picture(png("p.png", 2, 2), false);
    picture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    EXPECT_THAT(log.warnings(), HasSubstr("KEEP specified as mip filter for " + dir.file("p.png")));
    EXPECT_EQ(picture.images().size(), 2u);
}

TEST_F(LoadTexture, DraftModeTurnsEveryFilterIntoBox) {
    RunOptions draft;
    draft.draft = true;
    const std::string path = png("d.png", 8, 8);
    for (MipFilter filter : {MipFilter::KEEP, MipFilter::KAISER_GAMMA}) {
        LoadedTexture texture(path, false);
        texture.load_texture(true, 0, 0, 0, filter, draft);
        ASSERT_EQ(texture.images().size(), 4u);
        const Bitmap box = rescale_bitmap(texture.images()[0].get(), 2, 2, FILTER_BOX);
        expect_same_pixels(texture.images()[2].get(), box.get());
    }
    EXPECT_EQ(log.warnings(), "");
}

TEST_F(LoadTexture, WithoutMipsOnlyLevelZeroIsRead) {
    write_argb_dds(dir.file("m.dds"), stored_chain(8, 8, 4));
    LoadedTexture texture(dir.file("m.dds"), false);
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_EQ(texture.images().size(), 1u);
    EXPECT_EQ(texture.width(), 8);
    EXPECT_EQ(texture.height(), 8);
}

TEST_F(LoadTexture, ForcedSizes) {
    struct Case {
        int32_t w, h, fw, fh;
        const char* error;  // prefix of the message, or null
        int32_t out_w, out_h;
        std::size_t levels;
    };
    const Case cases[] = {
        {64, 64, 16, 16, nullptr, 16, 16, 5},
        {32, 32, 10, 10, "Unable to resize texture ", 0, 0, 0},
        {32, 32, 8, 4, "Texture resizing must maintain aspect ratio of original image; ", 0, 0, 0},
        {32, 32, 64, 64, "Only texture downsizing is allowed; ", 0, 0, 0},
        {32, 32, 16, 12, nullptr, 16, 16, 5},
        {32, 32, 32, -1, "Texture resizing must be specified for both width and height; ", 0, 0, 0},
        {32, 32, -1, 8, "Texture resizing must be specified for both width and height; ", 0, 0, 0},
        {32, 32, 32, 0, nullptr, 32, 32, 6},
        {32, 32, -1, -1, nullptr, 32, 32, 1},
        {32, 16, 4, 2, nullptr, 4, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.fw << "x" << c.fh);
        const std::string path = png("f.png", c.w, c.h);
        LoadedTexture texture(path, false);
        if (c.error != nullptr) {
            try {
                texture.load_texture(false, c.fw, c.fh, 0, MipFilter::BOX);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
                EXPECT_THAT(message, HasSubstr(path));
            }
            continue;
        }
        texture.load_texture(false, c.fw, c.fh, 0, MipFilter::BOX);
        EXPECT_EQ(texture.width(), c.out_w);
        EXPECT_EQ(texture.height(), c.out_h);
        ASSERT_EQ(texture.images().size(), c.levels);
        EXPECT_EQ(bitmap_width(texture.images()[0].get()), c.out_w);
        EXPECT_EQ(bitmap_height(texture.images()[0].get()), c.out_h);
    }
}

TEST_F(LoadTexture, UnableToResizeMessageNamesTheTarget) {
    const std::string path = png("u.png", 32, 32);
    LoadedTexture texture(path, false);
    try {
        texture.load_texture(false, 10, 10, 0, MipFilter::BOX);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to resize texture " + path + " to specified width/height");
    }
}

TEST_F(LoadTexture, DroppedLevelsAreTheFilterOutput) {
    const std::string path = png("g.png", 16, 16);
    LoadedTexture full(path, false);
    full.load_texture(true, 0, 0, 0, MipFilter::KAISER_GAMMA);
    LoadedTexture reduced(path, false);
    reduced.load_texture(false, 4, 4, 0, MipFilter::KAISER_GAMMA);
    ASSERT_EQ(reduced.images().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        expect_same_pixels(reduced.images()[k].get(), full.images()[k + 2].get());
    }
}

TEST_F(LoadTexture, QuarterTurnsClockwise) {
    const std::string path = png("r.png", 8, 4);
    for (int32_t rotation : {90, 180, 270}) {
        LoadedTexture texture(path, false);
        texture.load_texture(true, 0, 0, rotation, MipFilter::NEAREST_NEIGHBOUR);
        const bool swapped = rotation != 180;
        EXPECT_EQ(texture.width(), swapped ? 4 : 8);
        EXPECT_EQ(texture.height(), swapped ? 8 : 4);
        ASSERT_EQ(texture.images().size(), 4u);
        LoadedTexture upright(path, false);
        upright.load_texture(true, 0, 0, 0, MipFilter::NEAREST_NEIGHBOUR);
        for (std::size_t k = 0; k < 4; ++k) {
            FIBITMAP* turned = texture.images()[k].get();
            FIBITMAP* original = upright.images()[k].get();
            const int32_t w = bitmap_width(original);
            const int32_t h = bitmap_height(original);
            ASSERT_EQ(bitmap_width(turned), swapped ? h : w);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // Clockwise: the left edge becomes the top edge.
                    int32_t tx = x, ty = y;
                    if (rotation == 90) {
                        tx = h - 1 - y;
                        ty = x;
                    } else if (rotation == 180) {
                        tx = w - 1 - x;
                        ty = h - 1 - y;
                    } else {
                        tx = y;
                        ty = w - 1 - x;
                    }
                    ASSERT_EQ(texel_at(turned, tx, ty), texel_at(original, x, y)) << rotation << " level " << k;
                }
            }
        }
    }
}

TEST_F(LoadTexture, CubeMapsAreNeverLoaded) {
    LoadedTexture known("does-not-exist.dds", true);
    known.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_FALSE(known.loaded());
    EXPECT_TRUE(known.images().empty());

    write_argb_dds(dir.file("cube.dds"), stored_chain(4, 4, 1), true);
    LoadedTexture found(dir.file("cube.dds"), false);
    found.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_TRUE(found.is_cube());
    EXPECT_FALSE(found.loaded());
    EXPECT_TRUE(found.images().empty());
}

TEST_F(LoadTexture, FailuresNameThePath) {
    LoadedTexture missing(dir.file("nothing.png"), false);
    try {
        missing.load_texture(false, 0, 0, 0, MipFilter::BOX);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failure loading texture " + dir.file("nothing.png"));
    }
    LoadedTexture capitals("ROCK.DDS", false);
    EXPECT_THROW(capitals.load_texture(false, 0, 0, 0, MipFilter::BOX), std::runtime_error);
}

TEST_F(LoadTexture, UnloadAndLoadAgain) {
    LoadedTexture texture(png("l.png", 4, 4), false);
    texture.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_EQ(texture.images().size(), 3u);
    texture.unload();
    EXPECT_FALSE(texture.loaded());
    EXPECT_TRUE(texture.images().empty());
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_TRUE(texture.loaded());
    EXPECT_EQ(texture.images().size(), 1u);
}

TEST_F(LoadTexture, SingleTexelHasOneLevelAndReloadingReplacesTheChain) {
    LoadedTexture dot(png("dot.png", 1, 1), false);
    dot.load_texture(true, 0, 0, 0, MipFilter::KAISER_GAMMA);
    EXPECT_EQ(dot.images().size(), 1u);
    EXPECT_EQ(texel_at(dot.images()[0].get(), 0, 0), pattern(0, 0));

    // Loading again (another placement of the same texture) starts from the file, not from the turned chain.
    LoadedTexture texture(png("twice.png", 4, 2), false);
    texture.load_texture(true, 0, 0, 90, MipFilter::BOX);
    texture.load_texture(true, 0, 0, 90, MipFilter::BOX);
    EXPECT_EQ(texture.images().size(), 3u);
    EXPECT_EQ(texture.width(), 2);
    EXPECT_EQ(texture.height(), 4);
}

TEST_F(LoadTexture, AverageColourOfLevelZero) {
    const Bitmap source = make_bitmap(2, 2, [](int32_t x, int32_t y) {
        return Rgba{static_cast<uint8_t>(x == 0 ? 255 : 0), 51, static_cast<uint8_t>(y * 102), 255};
    });
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("avg.png").c_str(), 0));
    LoadedTexture texture(dir.file("avg.png"), false);
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_FLOAT_EQ(texture.average_color()[0], 0.5f);
    EXPECT_FLOAT_EQ(texture.average_color()[1], 0.2f);
    EXPECT_FLOAT_EQ(texture.average_color()[2], 0.2f);
    EXPECT_FLOAT_EQ(texture.average_color()[3], 1.0f);
}

TEST(AverageColour, LargeWhiteTextureAveragesFullWhite) {
    // 2^26 texels: a float running sum of 255 per texel would stall at 2^32 and give about a quarter.
    const Bitmap white = allocate_bitmap(8192, 8192);
    std::memset(FreeImage_GetBits(white.get()), 0xFF, static_cast<std::size_t>(8192) * 8192 * 4);
    float average[4];
    average_color_of(white.get(), average);
    for (float channel : average) {
        EXPECT_EQ(static_cast<int>(channel * 255.0f), 255);
    }
}

// The index learns what the load of a run-length BMP will say by walking its codes, holding no texel: the texels
// decoded for sizes do not grow, whatever size the header declares, and the answer is the load's.
TEST(ReadLoadedSize, RunLengthBmpsAreWalkedWithoutDecoding) {
    TempDir dir;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"RLE8, end of bitmap at once", run_length_bmp(8, 512, 512, {0, 1}), true},
        {"RLE4, a run, end of line, end of bitmap", run_length_bmp(4, 512, 512, {200, 0x12, 0, 0, 0, 1}), true},
        {"RLE8, a delta, end of bitmap", run_length_bmp(8, 512, 512, {0, 2, 100, 100, 0, 1}), true},
        {"RLE8, no end of bitmap", run_length_bmp(8, 512, 512, {4, 1, 0, 0}), false},
        {"RLE8, a delta outside", run_length_bmp(8, 512, 512, {0, 2, 255, 255, 0, 2, 255, 255, 0, 2, 4, 0, 0, 1}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir.file("r.bmp"), c.bytes);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        const std::optional<std::string> probed = refusal([&] { read_loaded_size(dir.file("r.bmp"), w, h); });
        EXPECT_EQ(texels_decoded_for_sizes(), decoded);
        EXPECT_EQ(!probed, c.loads) << probed.value_or("");
        EXPECT_EQ(probed, load_refusal(dir.file("r.bmp")));
        if (c.loads) {
            EXPECT_EQ(w * 1000 + h, 512512);
        }
    }
}

// The rows of a w x h image of `channels` 8-bit or 16-bit samples, all 0, each with filter 0 first: of the seven
// passes one after the other when interlaced.
std::vector<uint8_t> blank_png_rows(uint32_t w, uint32_t h, uint32_t sample_bytes, bool interlaced) {
    std::vector<std::pair<uint32_t, uint32_t>> parts{{w, h}};
    if (interlaced) {
        parts.clear();
        const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            parts.emplace_back(w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0,
                               h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0);
        }
    }
    std::vector<uint8_t> rows;
    for (const auto& [pw, ph] : parts) {
        for (uint32_t y = 0; pw > 0 && y < ph; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), std::size_t{pw} * sample_bytes, 0);
        }
    }
    return rows;
}

// The index learns what the load of an interlaced, 16-bit or ancillary-damaged PNG will say by following its chunks
// and stream, holding no texel: the texels decoded for sizes do not grow, and the answer is the load's.
TEST(ReadLoadedSize, PngsAreFollowedWithoutDecoding) {
    TempDir dir;
    const auto png = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t colour_type, bool interlaced,
                        std::vector<testing::PngChunk> chunks) {
        testing::PngFields fields;
        fields.width = w;
        fields.height = h;
        fields.depth = depth;
        fields.colour_type = colour_type;
        fields.interlace = interlaced ? 1 : 0;
        fields.chunks = std::move(chunks);
        const uint32_t channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
        fields.rows = blank_png_rows(w, h, channels * depth / 8, interlaced);
        return testing::make_png(fields);
    };
    const testing::PngChunk damaged_text{"tEXt", {'a', 0, 'b'}, true};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"interlaced RGBA", png(61, 37, 8, 6, true, {}), true},
        {"interlaced grey, 1 x 1", png(1, 1, 8, 0, true, {}), true},
        {"16-bit RGB", png(40, 30, 16, 2, false, {}), true},
        {"16-bit grey", png(40, 30, 16, 0, false, {}), true},
        {"16-bit interlaced RGBA", png(13, 9, 16, 6, true, {}), true},
        {"a text chunk with a damaged CRC", png(40, 30, 8, 6, false, {damaged_text}), true},
        {"a palette chunk with a damaged CRC", png(40, 30, 8, 6, false, {{"PLTE", {1, 2, 3}, true}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir.file("p.png"), c.bytes);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        const std::optional<std::string> probed = refusal([&] { read_loaded_size(dir.file("p.png"), w, h); });
        EXPECT_EQ(!probed, c.loads) << probed.value_or("");
        EXPECT_EQ(!probed, !load_refusal(dir.file("p.png")));
        if (c.loads) {
            EXPECT_EQ(texels_decoded_for_sizes(), decoded);
        }
    }
}

}  // namespace
}  // namespace sheetcook
