/*
 * Checks the parts that image sources have in common: error text, type ids, the checker image used
 * as a fallback, the registry of readers by extension, and the choice of file system. Pixel tests
 * read into guarded buffers and compare words or bytes with values worked out by hand. The
 * registry and the virtual file system are shared beyond a single object, so a test that needs
 * them sets them up first.
 */
#include "image/image_producer.h"

#include <gtest/gtest.h>

#include <memory>

#include "image/checker_texture_producer.h"
#include "image/dds_image_parser.h"
#include "image/image_parser_registry.h"
#include "image/mip_image_parser.h"
#include "image/pixel_format.h"
#include "image/targa_image_parser.h"
#include "image_fixtures.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::MemoryFiles;

TEST(ImageParserException, MessageIsPathColonText) {
    const ImageParserException error("t.tga", "Unsupported color depth");
    EXPECT_STREQ(error.what(), "t.tga: Unsupported color depth");
    // Throwing may copy an exception, so the message has to survive a copy.
    const ImageParserException copy = error;
    EXPECT_STREQ(copy.what(), error.what());
    const std::runtime_error& base = copy;  // the texture index catches runtime errors
    EXPECT_STREQ(base.what(), "t.tga: Unsupported color depth");
}

TEST(ImageProducer, TypeIds) {
    TargaImageParser tga;
    CheckerTextureProducer checker;
    EXPECT_TRUE(tga.is_a(0x2CB20689));
    EXPECT_TRUE(tga.is_a(0x3E134044));
    EXPECT_FALSE(tga.is_a(0x3ECA1DDA));
    EXPECT_EQ(tga.type_id(), 0x2CB20689u);
    // The DDS and MIP readers share the Targa reader's id, so type_id() cannot tell the formats
    // apart; other tests use dynamic_cast for that.
    EXPECT_EQ(DDSImageParser().type_id(), 0x2CB20689u);
    EXPECT_EQ(MIPImageParser().type_id(), 0x2CB20689u);
    EXPECT_EQ(checker.type_id(), 0x3ECA1DDAu);
    // The checker also answers to the file readers' id 0x2CB20689, although it has neither a path
    // nor a file system.
    for (uint32_t id : {0x3ECA1DDAu, 0x2CB20689u, 0x3E134044u}) EXPECT_TRUE(checker.is_a(id)) << id;
    EXPECT_FALSE(checker.is_a(0x2EB43C77));
}

TEST(CheckerTextureProducer, QuadrantsAtAnySize) {
    CheckerTextureProducer checker;
    checker.open();
    EXPECT_EQ(checker.image_info(), (ImageInfo{10, 8, 8}));
    EXPECT_EQ(checker.level_count(), 1u);
    EXPECT_EQ(checker.face_count(), 1u);
    EXPECT_FALSE(checker.producer_flag());
    EXPECT_TRUE(checker.path().empty());
    EXPECT_EQ(checker.file_system(), nullptr);

    Guarded three(3 * 3 * 4);
    checker.read(three.data(), nullptr, ImageInfo{10, 3, 3});
    const uint32_t yellow = 0x00FFFF00, blue = 0x000000FF;
    // The halves split at 3 / 2 = 1, so the first row and column are one pixel wide. A pixel is
    // yellow where x and y fall in the same half, which gives rows Y B B, B Y Y and B Y Y.
    const uint32_t expected[9] = {yellow, blue, blue, blue, yellow, yellow, blue, yellow, yellow};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(three.word(i, 4), expected[i]) << i;
    EXPECT_TRUE(three.guards_intact());

    Guarded alpha(8 * 8 * 4);
    checker.read(alpha.data(), nullptr, ImageInfo{11, 8, 8});
    // Byte 3 of each pixel is alpha, and the checker leaves it 0 in format 11.
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(alpha[4 * i + 3], 0) << i;

    // Other layouts go through the converter: 255 lands on 30 of 32 and 62 of 64 levels.
    Guarded r5(2 * 2 * 2);
    checker.read(r5.data(), nullptr, ImageInfo{3, 2, 2});
    // Yellow has red and green at full: 30 << 11 is 0xF000 and 62 << 5 is 0x07C0, together 0xF7C0.
    // The blue pixel next to it is 30 in the low five bits, 0x001E.
    EXPECT_EQ(r5.word(0, 2), 30u << 11 | 62u << 5);
    EXPECT_EQ(r5.word(1, 2), 0x001Eu);
    // A palette layout is left untouched.
    Guarded index(4);
    checker.read(index.data(), nullptr, ImageInfo{12, 2, 2});
    // 0xCC is the fill that Guarded puts in its payload, so unchanged bytes mean nothing was
    // written.
    EXPECT_EQ(index.contents(), Bytes(4, 0xCC));
}

TEST(ImageProducer, ReadsNeverPassTheGivenCapacity) {
    CheckerTextureProducer checker;
    Guarded small(10);
    // The full image needs 4 * 4 * 4 = 64 bytes, but only 10 are offered. The read must stop
    // inside them and still deliver the first pixel.
    checker.read(small.data(), 10, nullptr, 0, ImageInfo{10, 4, 4});
    EXPECT_TRUE(small.guards_intact());
    EXPECT_EQ(small.word(0, 4), 0x00FFFF00u);
    Guarded converted(3);
    checker.read(converted.data(), 3, nullptr, 0, ImageInfo{9, 4, 4});
    EXPECT_TRUE(converted.guards_intact());
    // Three bytes hold exactly one yellow pixel, stored blue first: 00 FF FF. The limit therefore
    // holds on the converting path too.
    EXPECT_EQ(converted.contents(), (Bytes{0x00, 0xFF, 0xFF}));
}

TEST(ImageParserRegistry, ExtensionsInByteOrderAndReplacement) {
    register_builtin_image_parsers();
    std::vector<std::string> keys;
    for (const auto& entry : image_parser_registry()) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{".dds", ".mip", ".tga"}));
    // The lookup returns a factory function; calling it makes a new reader that the caller owns.
    const std::unique_ptr<ImageParser> tga(find_image_parser(".tga")());
    EXPECT_NE(dynamic_cast<TargaImageParser*>(tga.get()), nullptr);
    EXPECT_TRUE(tga->path().empty());
    // An unknown extension gives null, so the result must be tested before it is called.
    EXPECT_EQ(find_image_parser(".png"), nullptr);

    register_image_parser(".tga", &create_dds_image_parser);
    const std::unique_ptr<ImageParser> replaced(find_image_parser(".tga")());
    EXPECT_NE(dynamic_cast<DDSImageParser*>(replaced.get()), nullptr);
    register_builtin_image_parsers();
    // The registry outlives the test, so the built-in readers are registered again after the swap.
    // The count stays 3 because registering a known extension replaces its entry.
    EXPECT_EQ(image_parser_registry().size(), 3u);
}

TEST(ImageParser, WithoutAFileSystemTheVirtualFileSystemServes) {
    auto* files = new MemoryFiles();
    testing::TgaFields fields;
    fields.width = 2;
    fields.height = 1;
    fields.pixels = testing::pattern(8);
    files->add("art\\t.tga", testing::make_tga(fields));
    VirtualFileSystem vfs;
    vfs.mount("/", files, true);

    TargaImageParser parser;
    parser.set_path("Art/T.tga");
    parser.open();
    EXPECT_EQ(parser.image_info(), (ImageInfo{11, 2, 1}));
    // The virtual file system turned Art/T.tga into art\t.tga before asking the mounted files,
    // whose system_path() adds the memory/ prefix.
    EXPECT_EQ(parser.system_path(), "memory/art\\t.tga");

    // A file system set on the parser is used to open, not to name the system path.
    MemoryFiles other;
    // Stored under the exact spelling given to the parser, since this file system looks paths up
    // without changing case or slashes.
    other.add("Art/T.tga", testing::make_tga(fields));
    parser.set_file_system(&other);
    parser.open();
    // Proves that the second open() went to `other`, even though the virtual file system has the
    // image as well.
    EXPECT_EQ(other.opens(), 1);
    EXPECT_EQ(parser.system_path(), "memory/art\\t.tga");

    // Null brings back the virtual file system, which has no such file. The failure to open is
    // reported as ErrorWithCStack, with the path inside the sentence instead of in front of it.
    parser.set_file_system(nullptr);
    parser.set_path("missing.tga");
    try {
        parser.open();
        ADD_FAILURE();
    } catch (const ErrorWithCStack& e) {
        EXPECT_STREQ(e.what(), "Image parser cannot open missing.tga.");
    }
}

}  // namespace
}  // namespace kst
