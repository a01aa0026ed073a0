/*
 * Exercises the mip-chain reader on files built in memory, so the expected bytes are known
 * exactly. A test builds a file image, hands it to OpenMip, calls open() to have the header
 * checked and the level list worked out, then calls read() with a wanted format and size. The
 * request picks the level, and read() copies or converts it into a buffer whose untouched bytes
 * stay 0xCC. Bad headers are reported by open(), while absent levels and short data are reported
 * by read().
 */
#include "image/mip_image_parser.h"

#include <gtest/gtest.h>

#include "image/pixel_format.h"
#include "image_fixtures.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::MemoryFiles;
using testing::slice;

// The parser is handed a pointer to files, so files is declared first and destroyed last.
// Construction does not call open(), which lets a test catch what open() throws.
struct OpenMip {
    MemoryFiles files;
    MIPImageParser parser;

    explicit OpenMip(const Bytes& file, bool growable = false) : files(growable) {
        files.add("t.mip", file);
        parser.set_path("t.mip");
        parser.set_file_system(&files);
    }
};

TEST(MIPImageParser, CurrentLayout) {
    // Format 11 takes 4 bytes a pixel: 64 x 32 gives 8192, 32 x 16 gives 2048 and 16 x 8 gives
    // 512. The offsets are running sums after a 24-byte header: 24, then 24 + 8192 = 8216, then
    // 8216 + 2048 = 10264.
    const Bytes file = testing::make_mip2(0, 11, 64, 32, 3, {}, testing::pattern(8192 + 2048 + 512));
    OpenMip m(file);
    m.parser.open();
    EXPECT_EQ(m.parser.image_info(), (ImageInfo{11, 64, 32}));
    EXPECT_EQ(m.parser.level_count(), 3u);
    EXPECT_EQ(m.parser.face_count(), 1u);
    EXPECT_EQ(m.parser.level_offsets(), (std::vector<uint64_t>{24, 8216, 10264}));
    EXPECT_EQ(m.parser.level_sizes(), (std::vector<uint64_t>{8192, 2048, 512}));

    Guarded level1(32 * 16 * 4);
    m.parser.read(level1.data(), nullptr, ImageInfo{11, 32, 16});
    EXPECT_EQ(level1.contents(), slice(file, 8216, 2048));

    // 1 x 1 matches no level: the last one, bounded by what a 1 x 1 request holds.
    Guarded tiny(4);
    m.parser.read(tiny.data(), nullptr, ImageInfo{11, 1, 1});
    EXPECT_EQ(tiny.contents(), slice(file, 10264, 4));
    EXPECT_TRUE(tiny.guards_intact());
    // With room for the whole level, the whole level.
    Guarded roomy(512);
    m.parser.read(roomy.data(), 512, nullptr, 0, ImageInfo{11, 1, 1});
    EXPECT_EQ(roomy.contents(), slice(file, 10264, 512));

    // Converted into format 10: alpha cleared.
    Guarded x8(16 * 8 * 4);
    m.parser.read(x8.data(), nullptr, ImageInfo{10, 16, 8});
    EXPECT_EQ(x8[3], 0);
    EXPECT_EQ(x8[0], file[10264]);
}

TEST(MIPImageParser, PaletteImages) {
    Bytes palette = testing::pattern(768);
    palette[0] = 0x10;
    palette[1] = 0x20;
    palette[2] = 0x30;
    const Bytes indices = {1, 2, 3, 4};
    for (uint32_t kind : {0u, 1u, 2u}) {
        const Bytes file = testing::make_mip2(kind, 12, 2, 2, 1, palette, indices);
        OpenMip m(file);
        m.parser.open();
        // The 768 palette bytes sit between header and pixels for each kind, so level 0 starts at
        // 24 + 768 = 792 even where no palette is delivered.
        EXPECT_EQ(m.parser.level_offsets(), (std::vector<uint64_t>{792}));
        Guarded entries(256 * 4);
        Guarded out(4);
        m.parser.read(out.data(), reinterpret_cast<uint32_t*>(entries.data()), ImageInfo{12, 2, 2});
        EXPECT_TRUE(entries.guards_intact());
        if (kind == 1) {
            // The first byte of a triple goes to bits 16 to 23 and the top byte is zero.
            EXPECT_EQ(entries.word(0, 4), 0x00102030u);
            EXPECT_EQ(entries.word(255, 4), uint32_t(palette[765]) << 16 | uint32_t(palette[766]) << 8 | palette[767]);
        } else {
            EXPECT_EQ(entries.word(0, 4), 0xCCCCCCCCu) << kind;
        }
        // Any other kind delivers nothing at all.
        EXPECT_EQ(out.contents(), kind <= 1 ? indices : Bytes(4, 0xCC)) << kind;
    }
}

TEST(MIPImageParser, OlderLayout) {
    // No level count is given to this builder; the chain follows from the size. At 3 bytes a pixel
    // it runs 16 x 8, 8 x 4, 4 x 2, 2 x 1 and ends when the shorter side reaches 1.
    const Bytes file = testing::make_mip_old(9, 16, 8, testing::pattern(384 + 96 + 24 + 6));
    OpenMip m(file, true);
    m.parser.open();
    EXPECT_EQ(m.parser.kind(), 0u);
    EXPECT_EQ(m.parser.image_info(), (ImageInfo{9, 16, 8}));
    EXPECT_EQ(m.parser.level_count(), 4u);
    EXPECT_EQ(m.parser.level_sizes(), (std::vector<uint64_t>{384, 96, 24, 6}));
    EXPECT_EQ(m.parser.level_offsets(), (std::vector<uint64_t>{16, 400, 496, 520}));
    Guarded out(4 * 2 * 3);
    m.parser.read(out.data(), nullptr, ImageInfo{9, 4, 2});
    EXPECT_EQ(out.contents(), slice(file, 496, 24));

    // Halving 256 down to 1 gives 9 levels. No pixels follow the header, so open() must work from
    // the size alone.
    OpenMip square(testing::make_mip_old(11, 256, 256, {}));
    square.parser.open();
    EXPECT_EQ(square.parser.level_count(), 9u);
    EXPECT_EQ(square.parser.level_sizes()[0], 256u * 256 * 4);
}

TEST(MIPImageParser, RefusedFiles) {
    const std::pair<Bytes, const char*> cases[] = {
        {Bytes{'M', 'I', 'P', '3', 0, 0, 0, 0}, "t.mip appears to be corrupted, or has the wrong file format"},
        {testing::make_mip2(0, 99, 4, 4, 1, {}, {}), "t.mip: Unsupported pixel format"},
        {testing::make_mip2(0, 11, 4, 4, 0xFFFFFFFF, {}, {}), "t.mip: Invalid mip map count"},
        {testing::make_mip2(0, 11, 70000, 4, 1, {}, {}), "t.mip: Image too large"},
        {testing::make_mip_old(1234, 4, 4, {}), "t.mip: Unsupported pixel format"},
        {Bytes{'M', 'I', 'P', '2', 0, 0, 0}, "t.mip: Truncated file"},
    };
    // The whole message is compared, so a case also fails when a different check rejects the file
    // first.
    for (const auto& [file, message] : cases) {
        OpenMip m(file);
        try {
            m.parser.open();
            ADD_FAILURE() << message;
        } catch (const ErrorWithCStack& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(MIPImageParser, ChainsWithoutLevelsAndShortFiles) {
    // No levels: nothing to deliver, reported rather than read from an empty list.
    for (const Bytes& file : {testing::make_mip2(0, 11, 4, 4, 0, {}, {}), testing::make_mip_old(11, 0, 4, {})}) {
        OpenMip m(file);
        m.parser.open();
        EXPECT_EQ(m.parser.level_count(), 0u);
        Guarded out(64);
        EXPECT_THROW(m.parser.read(out.data(), nullptr, ImageInfo{11, 4, 4}), ErrorWithCStack);
    }
    // A level cut short.
    for (bool growable : {false, true}) {
        // The level needs 16 bytes and has 3. The null palette pointer leaves the pixels as the
        // part that fails here; the second file holds 700 of 768 palette bytes and is read with a
        // palette wanted.
        OpenMip m(testing::make_mip2(1, 12, 4, 4, 1, testing::pattern(768), {1, 2, 3}), growable);
        m.parser.open();
        Guarded out(16);
        EXPECT_THROW(m.parser.read(out.data(), nullptr, ImageInfo{12, 4, 4}), ImageParserException);
        OpenMip p(testing::make_mip2(1, 12, 4, 4, 1, testing::pattern(700), {}), growable);
        p.parser.open();
        uint32_t palette[256];
        EXPECT_THROW(p.parser.read(out.data(), palette, ImageInfo{12, 4, 4}), ImageParserException);
    }
}

}  // namespace
}  // namespace kst
