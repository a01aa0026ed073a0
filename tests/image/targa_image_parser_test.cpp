/*
 * Checks reading and writing of Targa images against files held in memory. OpenTarga or a given
 * archive supplies the bytes, open() judges the header, and read() passes over any ID and colour
 * map, then orders, resamples and converts the pixels for the request. Content the parser cannot
 * use ends in an ImageParserException, whereas a wrong call order or an absent file gives a plain
 * ErrorWithCStack. The last test runs the opposite way: write_targa() fills a store, which the
 * parser then reads back.
 */
#include "image/targa_image_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "image/pixel_format.h"
#include "image_fixtures.h"
#include "utility/data_store.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::MemoryFiles;
using testing::TgaFields;

// Leaves open() to the test, so header errors can be caught and opens counted. Because the parser
// receives the address of files, files has to outlive it, which the member order ensures.
struct OpenTarga {
    MemoryFiles files;
    TargaImageParser parser;

    explicit OpenTarga(const Bytes& file, bool growable = false) : files(growable) {
        files.add("t.tga", file);
        parser.set_path("t.tga");
        parser.set_file_system(&files);
    }
};

// The low bits of the descriptor count attribute bits, 0x20 means the top row comes first and 0x10
// means pixels run right to left. 0x28 is therefore 8 attribute bits with rows stored top down.
TgaFields rgba(uint16_t width, uint16_t height, uint8_t descriptor) {
    TgaFields fields;
    fields.width = width;
    fields.height = height;
    fields.depth = 32;
    fields.descriptor = descriptor;
    // One factor is widened first, since the product of two 16-bit sizes is otherwise computed as
    // int and can overflow.
    fields.pixels = testing::pattern(size_t{width} * height * 4);
    return fields;
}

// Sizes the buffer from the request, not from the file, so a read that ignored the requested size
// would hit the guards. The palette goes in without a length, and a caller that passes one must
// provide 256 entries.
Bytes read_all(TargaImageParser& parser, const ImageInfo& requested, uint32_t* palette = nullptr) {
    Guarded out(static_cast<size_t>(image_bytes(requested.format, requested.width, requested.height)));
    parser.read(out.data(), palette, requested);
    EXPECT_TRUE(out.guards_intact());
    return out.contents();
}

Bytes row(const Bytes& image, size_t row_bytes, size_t index) {
    return Bytes(image.begin() + index * row_bytes, image.begin() + (index + 1) * row_bytes);
}

TEST(TargaImageParser, HeaderGivesFormatAndSize) {
    struct Case {
        uint8_t image_type, depth, descriptor, entry_size;
        PixelFormat format;
    };
    const Case cases[] = {
        {2, 32, 0x28, 0, 11}, {2, 24, 0x20, 0, 9},  {2, 16, 0x00, 0, 4},
        {3, 8, 0x08, 0, 0},   {1, 8, 0x08, 24, 12}, {1, 8, 0x28, 32, 12},
    };
    for (const Case& c : cases) {
        TgaFields fields;
        fields.image_type = c.image_type;
        fields.depth = c.depth;
        fields.descriptor = c.descriptor;
        fields.entry_size = c.entry_size;
        fields.colour_map_type = c.image_type == 1 ? 1 : 0;
        // 300 does not fit in one byte, so both bytes of the width field are tested. No pixels are
        // set, as the values checked come from the header.
        fields.width = 300;
        fields.height = 7;
        for (bool growable : {false, true}) {
            OpenTarga t(testing::make_tga(fields), growable);
            t.parser.open();
            EXPECT_EQ(t.parser.image_info(), (ImageInfo{c.format, 300, 7})) << int(c.depth);
            EXPECT_EQ(t.parser.level_count(), 1u);
            EXPECT_EQ(t.parser.face_count(), 1u);
            EXPECT_FALSE(t.parser.producer_flag());
            EXPECT_EQ(t.parser.type_id(), ImageParser::class_type_id);
        }
    }
}

TEST(TargaImageParser, RefusedHeadersNameThePathAndTheProblem) {
    struct Case {
        uint8_t image_type, depth, descriptor, entry_size;
        const char* message;
    };
    // Each accepted depth has one accepted attribute count: 8 for 32-bit and 8-bit pixels, 0 for
    // 24-bit and 16-bit ones. A known depth with the wrong count is reported with both numbers,
    // while an unknown depth such as 15 is reported alone. The descriptor 0x20 counts as 0
    // attribute bits because it holds just the row order flag.
    const Case cases[] = {
        {10, 32, 0x28, 0, "t.tga: Unsupported TARGA type 10 (run-length encoded)"},
        {9, 8, 0x08, 24, "t.tga: Unsupported TARGA type 9 (run-length encoded)"},
        {0, 32, 0x28, 0, "t.tga: Unsupported TARGA type 0"},
        {1, 8, 0x08, 16, "t.tga: Palettized TARGA files with palette resolution other than 24 or 32 bits unsupported"},
        {2, 32, 0x20, 0, "t.tga: Unsupported color depth (32 bits with 0 attribute bits)"},
        {2, 16, 0x01, 0, "t.tga: Unsupported color depth (16 bits with 1 attribute bits)"},
        {3, 8, 0x00, 0, "t.tga: Unsupported color depth (8 bits with 0 attribute bits)"},
        {2, 15, 0x00, 0, "t.tga: Unsupported color depth (15 bits)"},
        {2, 24, 0x08, 0, "t.tga: Unsupported color depth (24 bits with 8 attribute bits)"},
    };
    for (const Case& c : cases) {
        TgaFields fields;
        fields.image_type = c.image_type;
        fields.depth = c.depth;
        fields.descriptor = c.descriptor;
        fields.entry_size = c.entry_size;
        fields.width = fields.height = 1;
        OpenTarga t(testing::make_tga(fields));
        try {
            t.parser.open();
            ADD_FAILURE() << c.message;
        } catch (const ImageParserException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TargaImageParser, ReadsAGivenArchiveInsteadOfOpeningThePath) {
    const TgaFields fields = rgba(3, 2, 0x28);
    MemoryFiles files;
    files.add("held.tga", testing::make_tga(fields));
    TargaImageParser parser;
    // Nothing answers this path: the archive alone is read, and the path still names the file in messages.
    parser.set_path("named.tga");
    // This parser gets no file system, so open() has no other source than the archive.
    parser.set_archive(files.open("held.tga", "r"));
    parser.open();
    EXPECT_EQ(parser.image_info().width, 3u);
    EXPECT_EQ(read_all(parser, parser.image_info()), fields.pixels);
    // A second open reads the header again from the start of the same archive.
    parser.close();
    // close() does not discard an archive that was handed in; no second set_archive() is needed.
    // Compare the test at the end of the reader's group, where reopening goes back to the file
    // system.
    parser.open();
    EXPECT_EQ(parser.image_info().height, 2u);
    // The size computed from the parsed header must equal the whole file, so it can serve to
    // locate the end of the image.
    EXPECT_EQ(testing::make_tga(fields).size(), kst::targa_file_bytes(parser.header()));
}

TEST(TargaImageParser, MissingAndTruncatedFiles) {
    MemoryFiles files;
    TargaImageParser parser;
    parser.set_file_system(&files);
    parser.set_path("gone.tga");
    try {
        parser.open();
        ADD_FAILURE();
    } catch (const ImageParserException&) {
        // Failing to find a file says nothing about its content, so it must not arrive as the
        // exception type used for bad content.
        ADD_FAILURE() << "not a format error";
    } catch (const ErrorWithCStack& e) {
        EXPECT_STREQ(e.what(), "Image parser cannot open gone.tga.");
    }

    // Every cut of a small image, through a sized and through a growable (probe) archive, is a runtime error:
    // in the header at open, in the pixels at read.
    const Bytes whole = testing::make_tga(rgba(3, 2, 0x28));
    for (bool growable : {false, true}) {
        // The cuts run from an empty file to one byte short. The full length is left out because
        // that read would succeed.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            OpenTarga t(Bytes(whole.begin(), whole.begin() + cut), growable);
            try {
                t.parser.open();
                (void)read_all(t.parser, {11, 3, 2});
                ADD_FAILURE() << cut;
            } catch (const ImageParserException& e) {
                EXPECT_STREQ(e.what(), "t.tga: Truncated file") << cut;
            }
        }
    }
}

TEST(TargaImageParser, RowOrderAndMirroring) {
    // Top row first as stored.
    TgaFields fields = rgba(3, 4, 0x28);
    {
        OpenTarga t(testing::make_tga(fields));
        t.parser.open();
        EXPECT_EQ(read_all(t.parser, {11, 3, 4}), fields.pixels);
    }
    // Bottom-up: rows reversed.
    fields.descriptor = 0x08;
    {
        OpenTarga t(testing::make_tga(fields));
        t.parser.open();
        const Bytes out = read_all(t.parser, {11, 3, 4});
        // A row is 3 pixels * 4 bytes = 12 bytes, and output row 0 must be stored row 3.
        for (size_t r = 0; r < 4; ++r) EXPECT_EQ(row(out, 12, r), row(fields.pixels, 12, 3 - r)) << r;
    }
    // Right to left, 24 bits: pixels mirrored, each keeping its byte order.
    TgaFields bgr;
    bgr.depth = 24;
    // 0x30 joins the top-down and right-to-left flags and leaves the attribute count at 0, as
    // 24-bit pixels require. With a single row, mirroring is the one visible effect.
    bgr.descriptor = 0x30;
    bgr.width = 3;
    bgr.height = 1;
    bgr.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    OpenTarga t(testing::make_tga(bgr));
    t.parser.open();
    EXPECT_EQ(read_all(t.parser, {9, 3, 1}), (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
}

TEST(TargaImageParser, ResamplesByNearestNeighbourAndConverts) {
    TgaFields fields = rgba(4, 2, 0x28);
    OpenTarga t(testing::make_tga(fields));
    t.parser.open();
    const Bytes half = read_all(t.parser, {11, 2, 1});
    // Going from 4 columns to 2, column x takes source column 2x. Output pixel 1 is therefore
    // source pixel 2, which starts at byte 8; there is no averaging with its neighbour.
    EXPECT_EQ(Bytes(half.begin(), half.begin() + 4), Bytes(fields.pixels.begin(), fields.pixels.begin() + 4));
    EXPECT_EQ(Bytes(half.begin() + 4, half.end()), Bytes(fields.pixels.begin() + 8, fields.pixels.begin() + 12));

    // Format 11 into 10: alpha byte cleared, at the resampled size.
    const Bytes x8 = read_all(t.parser, {10, 2, 1});
    EXPECT_EQ(x8[3], 0);
    EXPECT_EQ(x8[4], fields.pixels[8]);

    // Growing picks each source pixel twice.
    const Bytes twice = read_all(t.parser, {11, 8, 2});
    // Output columns 0 and 1 both map to source column 0, so the second pixel repeats the first.
    EXPECT_EQ(Bytes(twice.begin() + 4, twice.begin() + 8), Bytes(fields.pixels.begin(), fields.pixels.begin() + 4));

    // A request without pixels delivers nothing and does not divide by zero.
    Guarded none(4);
    t.parser.read(none.data(), nullptr, ImageInfo{11, 0, 0});
    EXPECT_EQ(none.contents(), Bytes(4, 0xCC));
}

TEST(TargaImageParser, GreyAnd16BitIntoFormat10) {
    TgaFields grey;
    grey.image_type = 3;
    grey.depth = 8;
    grey.descriptor = 0x28;
    grey.width = 2;
    grey.height = 1;
    grey.pixels = {0x00, 0x80};
    OpenTarga g(testing::make_tga(grey));
    g.parser.open();
    EXPECT_EQ(read_all(g.parser, {10, 2, 1}), (Bytes{0, 0, 0, 0, 0x80, 0x80, 0x80, 0}));

    TgaFields x1;
    x1.depth = 16;
    x1.descriptor = 0x20;
    x1.width = 1;
    x1.height = 1;
    // The bytes form the word 0x7C1F: red in bits 10 to 14, blue in bits 0 to 4. Each 31 scales to
    // 254 with truncation, hence 0xFE in the result.
    x1.pixels = {0x1F, 0x7C};  // red 31, blue 31
    OpenTarga t(testing::make_tga(x1));
    t.parser.open();
    EXPECT_EQ(read_all(t.parser, {10, 1, 1}), (Bytes{0xFE, 0x00, 0xFE, 0x00}));
}

TEST(TargaImageParser, PaletteFillsTheEntriesTheFileDefines) {
    TgaFields fields;
    fields.colour_map_type = 1;
    fields.image_type = 1;
    fields.first_entry = 10;
    fields.map_length = 5;
    fields.entry_size = 24;
    fields.map = testing::pattern(15);
    // The two ID bytes lie between the header and the colour map. If they were not skipped, each
    // palette entry and pixel would be read two bytes early.
    fields.id = {'i', 'd'};
    fields.depth = 8;
    fields.descriptor = 0x28;
    fields.width = 2;
    fields.height = 2;
    fields.pixels = {10, 11, 12, 14};
    OpenTarga t(testing::make_tga(fields));
    t.parser.open();
    uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), 0x12345678u);
    // Indices come out as stored, without subtracting first_entry: index 10 refers to palette[10],
    // the first entry the file defines.
    EXPECT_EQ(read_all(t.parser, {12, 2, 2}, palette), fields.pixels);
    for (uint32_t i = 0; i < 256; ++i) {
        // The file supplies entries 10 to 14. The rest must keep the caller's values, so the
        // parser may not clear the palette beforehand.
        if (i < 10 || i >= 15) {
            EXPECT_EQ(palette[i], 0x12345678u) << i;
            continue;
        }
        const uint8_t* e = &fields.map[(i - 10) * 3];
        // An entry is stored low byte first and has no alpha of its own, so the top byte is forced
        // to 0xFF.
        EXPECT_EQ(palette[i], 0xFF000000u | uint32_t{e[2]} << 16 | uint32_t{e[1]} << 8 | e[0]) << i;
    }
    // The palettised image asked for in another layout: the converter writes nothing.
    EXPECT_EQ(read_all(t.parser, {10, 2, 2}), Bytes(16, 0xCC));

    // 32-bit entries are copied as they are.
    fields.entry_size = 32;
    fields.map = testing::pattern(20, 7);
    OpenTarga t32(testing::make_tga(fields));
    t32.parser.open();
    EXPECT_EQ(read_all(t32.parser, {12, 2, 2}, palette), fields.pixels);
    // With four bytes an entry, the file's own top byte is kept instead of the forced 0xFF.
    EXPECT_EQ(palette[10],
              uint32_t(fields.map[0]) | fields.map[1] << 8 | fields.map[2] << 16 | uint32_t(fields.map[3]) << 24);
}

TEST(TargaImageParser, PaletteIndicesNeverPassTheCallersEntries) {
    TgaFields fields;
    fields.colour_map_type = 1;
    fields.image_type = 1;
    fields.first_entry = 250;
    // From entry 250 just 6 of the 1000 entries fit into the 256 of the caller. The remaining ones
    // must still be passed over, 3000 bytes in all, before the pixel can be found.
    fields.map_length = 1000;
    fields.entry_size = 24;
    fields.map = testing::pattern(3000);
    fields.depth = 8;
    fields.descriptor = 0x28;
    fields.width = 1;
    fields.height = 1;
    fields.pixels = {7};
    OpenTarga t(testing::make_tga(fields));
    t.parser.open();
    Guarded palette(256 * 4);
    Guarded pixels(1);
    t.parser.read(pixels.data(), reinterpret_cast<uint32_t*>(palette.data()), ImageInfo{12, 1, 1});
    EXPECT_TRUE(palette.guards_intact());
    EXPECT_EQ(pixels[0], 7);  // the whole colour map was skipped
    // Entry 249 keeps its fill and entry 250 has been written, which fixes the exact start of the
    // range.
    EXPECT_EQ(palette.word(249, 4), 0xCCCCCCCCu);
    EXPECT_EQ(palette.word(250, 4) >> 24, 0xFFu);

    // A smaller palette given with its size.
    Guarded small(4 * 4);
    fields.first_entry = 0;
    OpenTarga s(testing::make_tga(fields));
    s.parser.open();
    // In this overload the first size counts pixel bytes and the second counts palette entries,
    // not bytes. With first_entry 0 the map covers all 4 slots and has to stop there.
    s.parser.read(pixels.data(), 1, reinterpret_cast<uint32_t*>(small.data()), 4, ImageInfo{12, 1, 1});
    EXPECT_TRUE(small.guards_intact());
}

TEST(TargaImageParser, ColourMapOfOtherEntrySizesIsSkippedWhole) {
    // A true-colour image that carries a map of 16-bit entries: the rows start after the map's 2-byte entries
    // and the caller's palette is left alone.
    TgaFields fields = rgba(2, 2, 0x28);
    fields.colour_map_type = 1;
    fields.first_entry = 0;
    fields.map_length = 3;
    // For a palettised image this entry size is refused at open(); here the map is not needed for
    // the pixels, so the file is accepted.
    fields.entry_size = 16;
    fields.map = testing::pattern(6, 9);
    OpenTarga t(testing::make_tga(fields));
    t.parser.open();
    Guarded palette(256 * 4);
    Guarded out(2 * 2 * 4);
    t.parser.read(out.data(), reinterpret_cast<uint32_t*>(palette.data()), ImageInfo{11, 2, 2});
    // Three entries of 2 bytes make 6 bytes to skip. Assuming 3 bytes an entry would start the
    // rows 3 bytes late and break this comparison.
    EXPECT_EQ(out.contents(), fields.pixels);
    EXPECT_EQ(palette.contents(), Bytes(256 * 4, 0xCC));
    EXPECT_TRUE(palette.guards_intact());
}

TEST(TargaImageParser, OversizedHeadersFailBeforeAllocating) {
    TgaFields fields;
    fields.width = 65535;
    fields.height = 65535;
    fields.pixels = testing::pattern(100);
    for (bool growable : {false, true}) {
        OpenTarga t(testing::make_tga(fields), growable);
        t.parser.open();
        // The size fields are valid in themselves, so open() accepts them and the failure is left
        // to read().
        EXPECT_EQ(t.parser.image_info(), (ImageInfo{11, 65535, 65535}));
        // The request is a mere 2 x 2 pixels in a 16-byte buffer, so the exception must come from
        // what the file claims to hold and not from the size asked for.
        Guarded out(16);
        // 16 GiB of pixels: more than any buffer a reader makes.
        EXPECT_THROW(t.parser.read(out.data(), 16, nullptr, 0, ImageInfo{11, 2, 2}), ImageParserException);
    }
    fields.width = 4000;
    fields.height = 4000;  // 61 MiB claimed, 100 bytes present
    for (bool growable : {false, true}) {
        OpenTarga t(testing::make_tga(fields), growable);
        t.parser.open();
        Guarded out(16);
        EXPECT_THROW(t.parser.read(out.data(), 16, nullptr, 0, ImageInfo{11, 2, 2}), ImageParserException);
    }
}

TEST(TargaImageParser, ReadNeedsAnOpenParserAndCloseReleasesTheFile) {
    OpenTarga t(testing::make_tga(rgba(1, 1, 0x28)));
    Guarded out(4);
    // A read before open() and a read after close() are treated alike: both throw and neither
    // opens the file on its own.
    EXPECT_THROW(t.parser.read(out.data(), nullptr, ImageInfo{11, 1, 1}), ErrorWithCStack);
    t.parser.open();
    t.parser.close();
    EXPECT_THROW(t.parser.read(out.data(), nullptr, ImageInfo{11, 1, 1}), ErrorWithCStack);
    t.parser.open();  // open again after close
    t.parser.read(out.data(), nullptr, ImageInfo{11, 1, 1});
    // The two open() calls account for both opens, so read() works on the file already open and
    // close() really lets go of it.
    EXPECT_EQ(t.files.opens(), 2);
}

TEST(WriteTarga, HeaderAndPixels) {
    // The raw pointer is kept to inspect what the archive has written, and is used while the
    // archive still exists.
    auto* store = new MemoryDataStore();
    Archive archive("out.tga", store, 0, 0, true);
    const Bytes pixels = testing::pattern(300 * 2 * 4);
    ASSERT_TRUE(write_targa(archive, ImageInfo{11, 300, 2}, pixels.data()));
    ASSERT_EQ(store->size(), 18u + 2400u);
    const uint8_t* bytes = store->data();
    EXPECT_EQ(bytes[2], 2);
    // 300 is 0x012C, stored low byte first as 0x2C, 0x01. The height follows in the same way at
    // byte 14.
    EXPECT_EQ(bytes[12], 0x2C);
    EXPECT_EQ(bytes[13], 0x01);
    EXPECT_EQ(bytes[14], 2);
    EXPECT_EQ(bytes[16], 32);
    // This descriptor declares 8 attribute bits and top-down rows, which lets the pixels be
    // written in the order given and lets the parser accept the file.
    EXPECT_EQ(bytes[17], 0x28);
    EXPECT_EQ(Bytes(bytes + 18, bytes + 18 + 2400), pixels);

    // It reads back as written, format 10 as well as 11.
    MemoryFiles files;
    // The bytes are copied out before the next write appends to the same store.
    files.add("out.tga", Bytes(bytes, bytes + store->size()));
    TargaImageParser parser;
    parser.set_file_system(&files);
    parser.set_path("out.tga");
    parser.open();
    EXPECT_EQ(read_all(parser, {11, 300, 2}), pixels);

    EXPECT_TRUE(write_targa(archive, ImageInfo{10, 1, 1}, pixels.data()));
    EXPECT_FALSE(write_targa(archive, ImageInfo{9, 1, 1}, pixels.data()));
    // 70000 exceeds the 65535 that a 16-bit size field can hold. The refusal must come before any
    // pixel is touched, since the buffer holds far less than 70000 pixels.
    EXPECT_FALSE(write_targa(archive, ImageInfo{11, 70000, 1}, pixels.data()));
    // The accepted 1 x 1 image adds 18 header bytes and 4 pixel bytes, 22 together. The two
    // refused calls add nothing, so a refusal leaves no partial header in the archive.
    EXPECT_EQ(store->size(), 18u + 2400u + 22u);
}

}  // namespace
}  // namespace kst
