/*
 * The tests build DDS files in memory, open them through the parser and compare the layout it
 * reports and the pixels it copies or converts. Control runs from setting path and file system,
 * through open, which works out format, faces, level sizes and offsets, to read, which picks a
 * level of the selected face by the requested size. Damaged or unsupported files must raise
 * ImageParserException, while reading without an open file raises ErrorWithCStack. Many cases run
 * with both kinds of in-memory file, and guarded output buffers reveal writes outside the
 * requested size.
 */
#include "image/dds_image_parser.h"

#include <gtest/gtest.h>

#include "image/pixel_format.h"
#include "image_fixtures.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::DdsFields;
using testing::Guarded;
using testing::MemoryFiles;
using testing::slice;

// Holds a parser ready to open, but opening is left to the test so that it can expect a failure.
// The parser is given the address of files, so files is declared first and thus destroyed last,
// and the object must stay where it was built.
struct OpenDds {
    MemoryFiles files;
    DDSImageParser parser;

    explicit OpenDds(const Bytes& file, bool growable = false) : files(growable) {
        files.add("t.dds", file);
        parser.set_path("t.dds");
        parser.set_file_system(&files);
    }
    explicit OpenDds(const DdsFields& fields, bool growable = false) : OpenDds(testing::make_dds(fields), growable) {}
};

TEST(DDSImageParser, FormatsFromFourCcAndMasks) {
    struct Case {
        DdsFields fields;
        PixelFormat format;
    };
    DdsFields a8l8;
    a8l8.bit_count = 16;
    a8l8.alpha_mask = 0xFF00;
    a8l8.red_mask = 0x00FF;
    a8l8.green_mask = 0x1234;  // not looked at
    a8l8.blue_mask = 0x5678;
    DdsFields float4;
    float4.four_cc = 116;
    DdsFields argb_over_116 = testing::dds_a8r8g8b8(1, 1, 0);
    argb_over_116.four_cc = 116;  // the masks are tested first
    const Case cases[] = {
        {testing::dds_block("DXT1", 4, 4, 0), 20},
        {testing::dds_block("DXT2", 4, 4, 0), 22},
        {testing::dds_block("DXT3", 4, 4, 0), 23},
        {testing::dds_block("DXT4", 4, 4, 0), 24},
        {testing::dds_block("DXT5", 4, 4, 0), 25},
        {testing::dds_a8r8g8b8(4, 4, 0), 11},
        {a8l8, 14},
        {float4, 18},
        {argb_over_116, 11},
    };
    for (const Case& c : cases) {
        DdsFields fields = c.fields;
        // Replaces the sizes from the table, so one expected width and height serve all formats.
        fields.width = 512;
        fields.height = 256;
        for (bool growable : {false, true}) {
            OpenDds d(fields, growable);
            d.parser.open();
            EXPECT_EQ(d.parser.image_info(), (ImageInfo{c.format, 512, 256}));
            EXPECT_EQ(d.parser.face_count(), 1u);
            // A mip count of 0, as in the DXT cases, still means one level.
            EXPECT_EQ(d.parser.level_count(), 1u);
        }
    }
}

TEST(DDSImageParser, UnrecognisedFormatIsNamedAndKeepsThePreviousLayout) {
    MemoryFiles files;
    // This file opens successfully first; its format 20, size 8 x 8 and two levels must survive
    // each failed open below.
    files.add("a.dds", testing::make_dds(testing::dds_block("DXT1", 8, 8, 2)));
    DdsFields masks = testing::dds_a8r8g8b8(4, 4, 0);
    masks.red_mask = 0x000000FF;  // another order
    masks.blue_mask = 0x00FF0000;
    DdsFields dx10 = testing::dds_block("DX10", 4, 4, 0);
    dx10.data = {98, 0, 0, 0, 3, 0, 0, 0};  // DXGI format 98 (BC7), a 2D texture
    DdsFields unprintable;
    // Its bytes are not printable characters, so the message gives the number 16777343 in decimal
    // in place of quoted text.
    unprintable.four_cc = 0x0100007F;
    const std::pair<DdsFields, std::string> cases[] = {
        {masks, "32-bit pixels with masks red 0x000000FF, green 0x0000FF00, blue 0x00FF0000, alpha 0xFF000000"},
        {dx10, "DX10 header, DXGI format 98"},
        {testing::dds_block("ATI2", 4, 4, 0), "FourCC \"ATI2\""},
        {unprintable, "FourCC 16777343"},
    };
    DDSImageParser parser;
    parser.set_file_system(&files);
    parser.set_path("a.dds");
    parser.open();
    for (const auto& [fields, format] : cases) {
        files.add("b.dds", testing::make_dds(fields));
        parser.set_path("b.dds");
        try {
            parser.open();
            // Reached only when open returns normally, which is the failure here.
            ADD_FAILURE() << format;
        } catch (const ImageParserException& e) {
            EXPECT_EQ(std::string(e.what()), "b.dds: Has an unrecognized DDS file type (" + format + ").");
        }
        EXPECT_EQ(parser.image_info(), (ImageInfo{20, 8, 8}));
        EXPECT_EQ(parser.level_count(), 2u);
    }
    // A DX10 file cut inside its second header says so.
    files.add("b.dds", testing::make_dds(testing::dds_block("DX10", 4, 4, 0)));
    // The path is still b.dds from the last case, so it isn't set again.
    try {
        parser.open();
        ADD_FAILURE();
    } catch (const ImageParserException& e) {
        EXPECT_EQ(std::string(e.what()), "b.dds: Truncated file");
    }
}

TEST(DDSImageParser, LevelLayouts) {
    struct Case {
        DdsFields fields;
        std::vector<uint64_t> sizes;
    };
    DdsFields linear = testing::dds_block("DXT1", 8, 8, 2);
    // With this flag the stated size replaces the computed one for the first level only: 8 x 8
    // would be four blocks of 8 bytes, 32, but 40 is expected. The second level is computed as
    // usual, 8.
    linear.flags |= testing::dds_has_linear_size;
    linear.linear_size = 40;
    // Block formats round each side up to whole 4 x 4 blocks, so 256 x 256 takes 64 * 64 * 8 =
    // 32768 bytes and the last three levels stay at one block of 8. In the 4 x 1 case the height
    // stays at 1 while the width halves, giving 16, 8 and 4 bytes.
    const Case cases[] = {
        {testing::dds_block("DXT1", 256, 256, 9), {32768, 8192, 2048, 512, 128, 32, 8, 8, 8}},
        {testing::dds_block("DXT5", 4, 4, 3), {16, 16, 16}},
        {testing::dds_a8r8g8b8(4, 1, 3), {16, 8, 4}},
        {testing::dds_block("DXT5", 128, 32, 0), {4096}},
        {linear, {40, 8}},
        // Levels that are not whole blocks are stored in whole blocks: 12, 6 (2 x 2 blocks), 3, 1.
        {testing::dds_block("DXT1", 12, 12, 4), {72, 32, 8, 8}},
    };
    for (const Case& c : cases) {
        OpenDds d(c.fields);
        d.parser.open();
        EXPECT_EQ(d.parser.level_sizes(), c.sizes);
        // Level data begins after the 4-byte magic and the 124-byte header. Each level then
        // follows the one before without a gap.
        uint64_t offset = 128;
        std::vector<uint64_t> offsets;
        for (uint64_t size : c.sizes) {
            offsets.push_back(offset);
            offset += size;
        }
        EXPECT_EQ(d.parser.level_offsets(), offsets);
    }
    OpenDds d(testing::dds_block("DXT1", 256, 256, 9));
    d.parser.open();
    // Literal offsets check the running sum independently of the loop above: 128 + 32768 = 32896,
    // then + 8192 = 41088.
    EXPECT_EQ(d.parser.level_offsets(),
              (std::vector<uint64_t>{128, 32896, 41088, 43136, 43648, 43776, 43808, 43816, 43824}));
}

TEST(DDSImageParser, CubeMapFacesRunOnFromFaceToFace) {
    DdsFields fields = testing::dds_a8r8g8b8(64, 64, 7);
    fields.caps2 = testing::dds_caps2_cube_map | testing::dds_caps2_all_faces;
    // One face with its seven levels, from 64 x 64 x 4 bytes down to a single pixel: 21844 bytes.
    const uint64_t face_bytes = 16384 + 4096 + 1024 + 256 + 64 + 16 + 4;
    fields.data = testing::pattern(static_cast<size_t>(face_bytes * 6));
    const Bytes file = testing::make_dds(fields);
    OpenDds d(file, true);
    d.parser.open();
    EXPECT_EQ(d.parser.face_count(), 6u);
    EXPECT_EQ(d.parser.level_count(), 7u);
    ASSERT_EQ(d.parser.level_offsets().size(), 42u);
    // Offsets are listed face by face, so entry 7 is the first level of the second face, at 128 +
    // 21844 = 21972.
    EXPECT_EQ(d.parser.level_offsets()[7], 21972u);

    d.parser.select_face(3);
    Guarded out(64 * 64 * 4);
    d.parser.read(out.data(), nullptr, ImageInfo{11, 64, 64});
    // Face 3 starts at entry 3 * 7 = 21.
    EXPECT_EQ(out.contents(), slice(file, d.parser.level_offsets()[21], 16384));
    EXPECT_TRUE(out.guards_intact());

    // A face the file does not have.
    d.parser.select_face(6);
    // Selecting the face is accepted without complaint; the error comes from the read.
    EXPECT_THROW(d.parser.read(out.data(), nullptr, ImageInfo{11, 64, 64}), ImageParserException);
    // Opening again starts at face 0.
    d.parser.open();
    EXPECT_EQ(d.parser.selected_face(), 0u);
}

TEST(DDSImageParser, ReadPicksTheLevelByTheLargerSide) {
    DdsFields fields = testing::dds_block("DXT1", 256, 256, 9);
    fields.data = testing::pattern(43832);
    const Bytes file = testing::make_dds(fields);
    OpenDds d(file);
    d.parser.open();
    const auto& offsets = d.parser.level_offsets();

    // This block format stores half a byte per pixel, so 64 x 64 needs 2048 bytes. The sides run
    // 256, 128, 64, which makes it level 2.
    Guarded level2(64 * 64 / 2);
    d.parser.read(level2.data(), nullptr, ImageInfo{20, 64, 64});
    EXPECT_EQ(level2.contents(), slice(file, offsets[2], 2048));

    // A request that matches no level gets the last one, bounded by what the request's own size holds.
    Guarded last(8);
    // No level has a side of 3, so the 1 x 1 level at index 8 is used. A 3 x 3 request still fills
    // one whole block, the 8 bytes of the buffer.
    d.parser.read(last.data(), nullptr, ImageInfo{20, 3, 3});
    EXPECT_EQ(last.contents(), slice(file, offsets[8], 8));
    EXPECT_TRUE(last.guards_intact());
    EXPECT_TRUE(level2.guards_intact());
}

TEST(DDSImageParser, ConvertingReadsDecodeBlocks) {
    DdsFields fields = testing::dds_block("DXT1", 4, 4, 1);
    // The block holds two end colours, white and black, then one index byte per row. 0xE4 is 11 10
    // 01 00 in binary, read from the low end, so each row uses colours 0, 1, 2, 3.
    fields.data = {0xFF, 0xFF, 0x00, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    OpenDds d(fields);
    d.parser.open();
    Guarded out(4 * 4 * 4);
    d.parser.read(out.data(), nullptr, ImageInfo{10, 4, 4});
    EXPECT_EQ(out.word(0, 4), 0x00FEFEFEu);
    // Colour 2 lies two thirds of the way towards white, 170 or 0xAA. Pixel 15 uses colour 3, one
    // third, which is 85 or 0x55.
    EXPECT_EQ(out.word(2, 4), 0x00AAAAAAu);
    EXPECT_EQ(out.word(15, 4), 0x00555555u);

    // The 32-bit layout into 24 bits.
    DdsFields argb = testing::dds_a8r8g8b8(2, 1, 1);
    argb.data = {1, 2, 3, 4, 5, 6, 7, 8};
    OpenDds a(argb);
    a.parser.open();
    Guarded rgb(6);
    a.parser.read(rgb.data(), nullptr, ImageInfo{9, 2, 1});
    // The fourth byte of each source pixel, 4 and 8, is dropped and the other three keep their
    // order.
    EXPECT_EQ(rgb.contents(), (Bytes{1, 2, 3, 5, 6, 7}));
}

TEST(DDSImageParser, HostileHeaders) {
    // A mip count no file has: refused as a format error (a runtime error), not a huge reservation.
    DdsFields many = testing::dds_block("DXT1", 4, 4, 0xFFFFFFFF);
    OpenDds m(many, true);
    try {
        m.parser.open();
        ADD_FAILURE();
    } catch (const ImageParserException& e) {
        EXPECT_STREQ(e.what(), "t.dds: Invalid mip map count");
    }
    // 33 is refused and 32 accepted, which fixes the limit from both sides, even though a 4 x 4
    // picture has just three distinct level sizes.
    DdsFields thirty_three = testing::dds_block("DXT1", 4, 4, 33);
    EXPECT_THROW(OpenDds(thirty_three).parser.open(), ImageParserException);
    OpenDds ok(testing::dds_block("DXT1", 4, 4, 32));
    ok.parser.open();
    EXPECT_EQ(ok.parser.level_count(), 32u);

    // One value just above 65536 and the largest 32-bit value. Width is tried with a plain format
    // and height with a block format, so neither side nor size formula goes untested.
    for (uint32_t side : {65537u, 0xFFFFFFFFu}) {
        DdsFields wide = testing::dds_a8r8g8b8(side, 1, 1);
        OpenDds w(wide);
        EXPECT_THROW(w.parser.open(), ImageParserException);
        DdsFields tall = testing::dds_block("DXT5", 4, side, 1);
        OpenDds t(tall);
        EXPECT_THROW(t.parser.open(), ImageParserException);
    }

    // A linear size far beyond the file: a read copies no more than the request holds, or finds the file short.
    DdsFields linear = testing::dds_block("DXT1", 4, 4, 1);
    linear.flags |= testing::dds_has_linear_size;
    // Claims 104857600 bytes where the file holds 8. Opening must accept this, and the read must
    // take its length from the 4 x 4 request, one block of 8 bytes.
    linear.linear_size = 100u << 20;
    linear.data = testing::pattern(8);
    const Bytes file = testing::make_dds(linear);
    for (bool growable : {false, true}) {
        OpenDds d(file, growable);
        d.parser.open();
        Guarded out(8);
        d.parser.read(out.data(), nullptr, ImageInfo{20, 4, 4});
        EXPECT_EQ(out.contents(), linear.data);
        EXPECT_TRUE(out.guards_intact());
    }
}

TEST(DDSImageParser, TruncatedFilesAndClosedParsers) {
    DdsFields fields = testing::dds_a8r8g8b8(2, 2, 1);
    fields.data = testing::pattern(16);
    const Bytes whole = testing::make_dds(fields);
    for (bool growable : {false, true}) {
        // The cuts fall before and inside the magic, inside the header, at its last byte, just
        // after the pixels begin and one byte before the end of the 144-byte file.
        for (size_t cut : {size_t{0}, size_t{3}, size_t{60}, size_t{127}, size_t{130}, whole.size() - 1}) {
            OpenDds d(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut)), growable);
            try {
                // Short headers fail in open and short pixel data in read, so both calls share one
                // try block and must give the same message.
                d.parser.open();
                Guarded out(16);
                d.parser.read(out.data(), nullptr, ImageInfo{11, 2, 2});
                ADD_FAILURE() << cut;
            } catch (const ImageParserException& e) {
                EXPECT_STREQ(e.what(), "t.dds: Truncated file") << cut;
            }
        }
    }
    OpenDds d(whole);
    Guarded out(16);
    EXPECT_EQ(d.parser.level_count(), 0u);
    // Reading before open is a mistake of the caller and not of the file, hence the other
    // exception type.
    EXPECT_THROW(d.parser.read(out.data(), nullptr, ImageInfo{11, 2, 2}), ErrorWithCStack);
    d.parser.open();
    d.parser.close();
    EXPECT_EQ(d.parser.level_count(), 1u);  // the layout outlives close
    // A kept layout is no sign that the file is open: the level count is still 1, yet the read
    // throws.
    EXPECT_THROW(d.parser.read(out.data(), nullptr, ImageInfo{11, 2, 2}), ErrorWithCStack);
}

}  // namespace
}  // namespace kst
