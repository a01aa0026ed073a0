/*
 * Builds small BMP files from header fields and raw rows, and checks that they load as exact
 * texels or are refused with an exact sentence. The tests fill a `BmpFields`, turn it into bytes
 * with `make_bmp`, write those into a `TempDir` and read the path back through the loader. Most
 * tests walk a table of cases that reuse one file name, so a case replaces the file of the case
 * before it. Where `read_loaded_size` is called as well, its answer has to match the load: the
 * same size, or the same refusal.
 */
#include "tool/image/bmp_format.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "image_test_support.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {
namespace {

using testing::expect_refused_everywhere;
using testing::expect_same_pixels;
using testing::load_refusal;
using testing::loaded_texels;
using testing::refusal;
using testing::Rgba;
using testing::TempDir;
using testing::write_bytes;

// Rows of 16- or 32-bit words, top row first, stored bottom row first and padded to 4 bytes.
std::vector<uint8_t> bmp_rows(const std::vector<std::vector<uint32_t>>& top_down, uint32_t depth) {
    std::vector<uint8_t> rows;
    for (auto row = top_down.rbegin(); row != top_down.rend(); ++row) {
        for (const uint32_t word : *row) {
            for (uint32_t i = 0; i < depth / 8; ++i) {
                // Low byte first, as BMP stores its words: 0x00102030 becomes 30 20 10 00, which a
                // 32-bit file reads as blue, green, red and the unused byte.
                rows.push_back(static_cast<uint8_t>(word >> (8 * i)));
            }
        }
        // Rounding the total is the same as rounding this row, because the rows before it already
        // end on a multiple of 4. Three 16-bit words take 6 bytes and are padded to 8; two take 4
        // and get no padding.
        rows.resize((rows.size() + 3) / 4 * 4);
    }
    return rows;
}

// The four words differ in their top byte (0x00, 0x7F, 0xFF, 0x01), yet the expected alpha is 255
// throughout, so a loader that took that byte for alpha would fail here.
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

// A masked value is scaled to 0..255 by its own maximum and rounded down. In 5-6-5 the word 0x8410
// holds red 16, green 32 and blue 16: 16 * 255 / 31 gives 131 and 32 * 255 / 63 gives 129.
TEST(LoadImage, BitMaskBmpsAreLoadedThroughTheirMasks) {
    struct Case {
        const char* what;
        uint16_t depth;
        // Red, green and blue, in that order. Bits that no mask covers are ignored: with red in
        // the low byte, 0x11223344 loads as 0x44, 0x33, 0x22 and its 0x11 has no effect.
        std::vector<uint32_t> masks;
        std::vector<std::vector<uint32_t>> words;  // 2 x 2, top row first
        std::vector<Rgba> texels;
    };
    // The first three words of most cases fill one channel each, so they must come out as pure
    // red, green and blue. The fourth tests the scaling: in 2-3-1 the word 0x0014 has red 1 of 3
    // and green 2 of 7, giving 85 and 72. In 11-11-10 the word 0x80000200 has red 1024 of 2047 and
    // blue 512 of 1023, both giving 127, so channels wider than a byte are scaled down too.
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
        // Compression 3 is the bit-mask form: three 4-byte masks stand between the 40-byte header
        // and the rows.
        bmp.compression = 3;
        bmp.masks = c.masks;
        bmp.rows = bmp_rows(c.words, c.depth);
        write_bytes(dir.file("m.bmp"), testing::make_bmp(bmp));
        EXPECT_EQ(loaded_texels(dir.file("m.bmp")), c.texels) << c.what;
    }
}

// The expected texts are compared as a whole, including the offsets and sizes they quote, so
// changing a message or the order of the checks in the loader shows up here.
TEST(LoadImage, BmpsThatWouldLoadWrongAreRefusedWithTheReason) {
    // A 2 x 1 file that the cases bend in one respect or another. A `pixel_offset` of -1 puts the
    // rows straight after whatever headers, masks and palette bytes the fields give; any other
    // value is written as it stands, even if it is wrong.
    const auto bmp_of = [](uint16_t depth, uint32_t compression, std::vector<uint32_t> masks, int64_t pixel_offset) {
        testing::BmpFields bmp;
        bmp.width = 2;
        bmp.height = 1;
        bmp.depth = depth;
        bmp.compression = compression;
        bmp.masks = std::move(masks);
        // Eight bytes are enough for the row at depths up to 32: two 24-bit texels take 6 bytes,
        // padded to 8, and two 32-bit texels take all 8.
        bmp.rows.assign(8, 0x55);
        bmp.pixel_offset = pixel_offset;
        return bmp;
    };
    // The offset leaves room for one palette entry of 4 bytes, but two are declared. The palette
    // ends at 14 + 40 + 2 * 4 = 62, so pixels said to start at 58 would overlap the second entry.
    testing::BmpFields palette = bmp_of(8, 0, {}, 14 + 40 + 4);
    palette.colours_used = 2;
    palette.palette = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green
    palette.rows = {0, 1, 0, 0};
    testing::BmpFields v5 = bmp_of(24, 0, {}, -1);
    v5.info_size = 124;
    // Takes the fields by value and returns the changed copy, so a case can alter one field inside
    // the table without touching what other cases use.
    const auto with = [](testing::BmpFields bmp, auto change) {
        change(bmp);
        return bmp;
    };
    // A negative height marks rows stored top first. The single black palette entry matches
    // `colours_used`, so the palette check has nothing to object to and the row order is what gets
    // refused.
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
    // The quoted ends follow from the layout. Headers alone end at 14 + 40 = 54, and three masks
    // bring that to 66. A 12-byte header with a full 8-bit palette of 3-byte entries ends at 14 +
    // 12 + 768 = 794. A 40-byte header with 256 entries of 4 bytes ends at 1078, which is also the
    // answer for a count far past 256 when no palette bytes are there. Among the masks, 0xF00F has
    // two separate runs of bits and 0x1F0000 lies above the 16 bits of the pixel.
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
                  // Five 24-bit texels take 15 bytes, padded to 16, so the data would suffice for
                  // a width of 5 and the sign is what gets refused.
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
                  // With a 12-byte header the palette entries have 3 bytes, so the four colours of
                  // a 2-bit file take 12 bytes here and 16 in the case above.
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
    // The rows now start at 62, behind both entries. Indices 0 and 1 give red and green, which
    // shows that the offset alone was the reason for the refusal.
    write_bytes(dir.file("p.bmp"), testing::make_bmp(palette));
    EXPECT_EQ(loaded_texels(dir.file("p.bmp")), (std::vector<Rgba>{{255, 0, 0, 255}, {0, 255, 0, 255}}));
}

// A palette holds the entries the file gives it: the colours-used count of a 40-byte header, or (an OS/2 header has
// none, and a count past the bit depth's cannot be meant) what fits before the pixels.
TEST(LoadImage, BmpPalettesShorterThanTheBitDepthAllowsLoad) {
    // Red, green and blue, each entry stored as blue, green, red.
    const std::vector<uint8_t> red_green_blue = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    // A 40-byte header has palette entries of 4 bytes where the 12-byte one has 3, so a zero is
    // put after each blue, green, red triple: 9 bytes become 12. The input length must be a
    // multiple of 3, since three entries are read per step.
    const auto with_alpha_bytes = [](const std::vector<uint8_t>& entries) {
        std::vector<uint8_t> palette;
        for (std::size_t i = 0; i < entries.size(); i += 3) {
            palette.insert(palette.end(), {entries[i], entries[i + 1], entries[i + 2], 0});
        }
        return palette;
    };
    // A 3 x 1 file, so that one row can use each of the three palette colours once.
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
    // The count cannot be meant, so the palette is what fits before the pixels: they start at 14 +
    // 40 + 12 = 66, and (66 - 54) / 4 leaves three entries. In the refusal test the same count has
    // no palette bytes behind it and the file is refused.
    testing::BmpFields oversized_count = bmp_of(40, 8, with_alpha_bytes(red_green_blue), {2, 1, 0, 0});
    oversized_count.colours_used = 305402420;
    struct Case {
        const char* what;
        testing::BmpFields fields;
    };
    // All cases store the indices 2, 1, 0 and so give blue, green, red. At 4 bits the high half of
    // a byte comes first: 0x21, 0x00 reads as 2, 1, 0 and an unused 0. With the gap, 14 bytes lie
    // between header and pixels, room for four whole entries, and the three real ones must still
    // be found at the front.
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
        // The size probe has to accept these files too; if it applied a stricter palette rule, the
        // index would refuse a file that loads.
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("p.bmp"), w, h); }), std::nullopt);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 1);
    }
}

// The colour of palette entry i in the run-length test files.
Rgba colour_of_index(uint32_t i) {
    // The sixteen colours all differ and none is black: index 0 is (5, 255, 0). A texel that was
    // skipped and took index 0 can thus be told from one left as zero bytes. At index 15 red is
    // 155 and green 105, so nothing wraps.
    return {static_cast<uint8_t>(10 * i + 5), static_cast<uint8_t>(255 - 10 * i), static_cast<uint8_t>(i), 255};
}

// A run-length BMP (RLE8 for depth 8, RLE4 for depth 4) with a palette of 16 entries whose pixel data is `stream`;
// the stream starts at byte 118 of the file.
std::vector<uint8_t> run_length_bmp(uint16_t depth, int32_t width, int32_t height, std::vector<uint8_t> stream) {
    testing::BmpFields bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.depth = depth;
    // Compression 1 is RLE8 and 2 is RLE4.
    bmp.compression = depth == 8 ? 1 : 2;
    // Sixteen entries at both depths keep the stream at 14 + 40 + 16 * 4 = 118, so the byte
    // positions quoted in refusals are the same for RLE8 and RLE4.
    bmp.colours_used = 16;
    for (uint32_t i = 0; i < 16; ++i) {
        const Rgba c = colour_of_index(i);
        bmp.palette.insert(bmp.palette.end(), {c.b, c.g, c.r, 0});
    }
    // The codes go in as they are, with no row padding, because a run-length stream is one
    // sequence of codes and not a set of fixed rows.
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
        // Pairs of bytes: a count and a value repeat that value; 0, 0 ends the line; 0, 1 ends the
        // bitmap; 0, 2 is followed by a step right and a step up; 0 and a count of 3 or more is
        // followed by that many stored indices, padded to an even number of bytes. In RLE4 a byte
        // holds two indices, high half first, and a repeated run alternates between them.
        std::vector<uint8_t> stream;
        std::vector<uint32_t> indices;  // top row first
        bool as_freeimage;              // FreeImage's own decoder gives the same texels
    };
    // Streams start at the bottom row, while `indices` starts at the top. The delta case 0, 2, 1,
    // 1, 2, 7 moves from column 0 of the bottom row to column 1 of the top row and writes two 7s,
    // giving 0, 7, 7, 0 above a row of zeros: skipped texels take index 0. In the last case the
    // run 5, 0x12 meets a width of 3, so 1, 2, 1 is kept and the other two indices are dropped.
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
            // FreeImage is called directly here, past the loader, to get a second decoding of the
            // same file.
            const Bitmap theirs(FreeImage_Load(FIF_BMP, dir.file("r.bmp").c_str(), 0));
            ASSERT_TRUE(theirs);
            // The file has palette indices; they become 32-bit texels so that they can be compared
            // with what `load_image` returns.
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
    // Quoted positions are 118 plus the place of the code in the stream. The delta 0, 2, 3, 0
    // comes after one pair, at 120, and leads from column 2 to column 5 of a row of 4. The stored
    // run of 4 starts at column 1 and would also end at 5. A single end of line after the last row
    // is allowed, so with two of them the fault lies at the second: 118 + 8 = 126.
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
        // The same faults are tried at both depths and must give the same sentence, including the
        // byte position; the two streams of a case are laid out so that the faulty code starts at
        // the same byte.
        for (const auto& [depth, stream] : {std::pair{uint16_t{8}, c.stream}, std::pair{uint16_t{4}, c.rle4_stream}}) {
            write_bytes(dir.file("d.bmp"), run_length_bmp(depth, c.width, c.height, stream));
            EXPECT_EQ(load_refusal(dir.file("d.bmp")), c.why) << depth << "-bit";
            int32_t w = 0, h = 0;
            // The probe must name the same fault as the load, so that a damaged file is reported
            // alike wherever it is met first.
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
            // Four bytes for each of the 2^depth entries: 8 bytes at 1 bit, 64 at 4 bits and 1024
            // at 8 bits. A full palette keeps its length from being the reason for the refusal.
            bmp.palette.assign(std::size_t{4} << depth, 0);
        }
        // A run of four and the end of the bitmap, a complete stream for a 4 x 1 image, so the
        // fault is the pairing of encoding and depth.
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

// A 2-bit grey PNG loads as the grey levels its samples stand for. Under a .bmp name it is refused as a file of
// another kind, not for what its bytes would say as BMP headers; a BMP with the other signature FreeImage reads
// still loads.
TEST(LoadImage, TwoBitGreyPngLoadsAndIsNoBmp) {
    testing::PngFields grey;
    grey.width = 4;
    grey.height = 1;
    grey.depth = 2;
    grey.colour_type = 0;
    // 0x1B is 00 01 10 11 in bits. Two-bit samples are scaled by 255 / 3 = 85, which gives the
    // greys 0, 85, 170 and 255.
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
    // The second signature byte changes from M to A, so the file begins with BA; nothing else in
    // it differs.
    signed_ba[1] = 'A';
    write_bytes(dir.file("ba.bmp"), signed_ba);
    EXPECT_EQ(loaded_texels(dir.file("ba.bmp")), (std::vector<Rgba>{{255, 0, 0, 255}}));
}

// The index learns what the load of a run-length BMP will say by walking its codes, holding no texel: the texels
// decoded for sizes do not grow, whatever size the header declares, and the answer is the load's.
TEST(ReadLoadedSize, RunLengthBmpsAreWalkedWithoutDecoding) {
    TempDir dir;
    // The images are 512 x 512 while the streams have a few bytes, so decoding them would show
    // clearly in the counter. In the last case two deltas lead to column 510 and row 510, both
    // inside, and the step of 4 then reaches column 514.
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
        // The counter runs on across files, so it is read just before the probe and compared with
        // its value after it.
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        const std::optional<std::string> probed = refusal([&] { read_loaded_size(dir.file("r.bmp"), w, h); });
        EXPECT_EQ(texels_decoded_for_sizes(), decoded);
        EXPECT_EQ(!probed, c.loads) << probed.value_or("");
        // Both sides are empty for a file that loads, and hold the same sentence for one that does
        // not.
        EXPECT_EQ(probed, load_refusal(dir.file("r.bmp")));
        if (c.loads) {
            // Checks both sides at once: 512 * 1000 + 512 is 512512.
            EXPECT_EQ(w * 1000 + h, 512512);
        }
    }
}

}  // namespace
}  // namespace sheetcook
