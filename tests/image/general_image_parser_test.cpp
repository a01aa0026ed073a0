/*
 * Checks how a general image parser turns a name without extension into a concrete reader. The
 * fixture registers the built-in readers and mounts a small in-memory file set, where one stem
 * exists in two formats and others are broken or of an unknown type. Each test opens a name and
 * looks at current() to see what was chosen: a reader, or the checker image when nothing fits.
 * Lookup goes by extension, or through a replaceable static finder once search folders are set.
 * The last tests cover type ids and the saved record.
 */
#include "image/general_image_parser.h"

#include <gtest/gtest.h>

#include "image/checker_texture_producer.h"
#include "image/dds_image_parser.h"
#include "image/image_parser_registry.h"
#include "image/targa_image_parser.h"
#include "image_fixtures.h"
#include "utility/data_store.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using testing::Bytes;
using testing::Guarded;
using testing::MemoryFiles;

class GeneralImageParserTest : public ::testing::Test {
protected:
    // The stem a has both a .tga and a .dds file, b only a .tga, and x only an extension without a
    // reader.
    GeneralImageParserTest() {
        register_builtin_image_parsers();
        files_ = new MemoryFiles();
        vfs_.mount("/", files_, true);
        testing::TgaFields tga;
        tga.width = 3;
        tga.height = 2;
        // 3 x 2 pixels of four bytes make 24.
        tga.pixels = testing::pattern(24);
        files_->add("a.tga", testing::make_tga(tga));
        files_->add("b.tga", testing::make_tga(tga));
        testing::DdsFields dds = testing::dds_block("DXT1", 16, 8, 2);
        // DXT1 stores each 4 x 4 block in 8 bytes: 16 x 8 is 8 blocks or 64 bytes, and the second
        // level, 8 x 4, is 2 blocks or 16 bytes.
        dds.data = testing::pattern(64 + 16);
        files_->add("a.dds", testing::make_dds(dds));
        files_->add("bad.mip", Bytes{'N', 'O', 'P', 'E', 0, 0, 0, 0});
        files_->add("x.foo", Bytes(4, 0));
    }
    // The finder is static and would carry over into later tests if it were not cleared.
    ~GeneralImageParserTest() override { GeneralImageParser::set_texture_file_finder(nullptr); }

    VirtualFileSystem vfs_;
    MemoryFiles* files_;
};

// Both a.dds and a.tga exist; .dds sorts first and wins.
TEST_F(GeneralImageParserTest, ExtensionsAreTriedInByteOrder) {
    GeneralImageParser a("a");
    a.open();
    EXPECT_NE(dynamic_cast<DDSImageParser*>(a.current()), nullptr);
    EXPECT_EQ(a.image_info(), (ImageInfo{20, 16, 8}));
    EXPECT_EQ(a.level_count(), 2u);
    EXPECT_EQ(a.face_count(), 1u);
    EXPECT_EQ(static_cast<ImageParser*>(a.current())->path(), "a.dds");
    // The test sets no file system on the parser, yet the chosen reader ends up with the virtual
    // one.
    EXPECT_EQ(static_cast<ImageParser*>(a.current())->file_system(), &vfs_);

    GeneralImageParser b("b");
    b.open();
    EXPECT_NE(dynamic_cast<TargaImageParser*>(b.current()), nullptr);
    Guarded out(3 * 2 * 4);
    b.read(out.data(), nullptr, ImageInfo{11, 3, 2});
    // Format 11 matches the file's layout, so the pixels come back byte for byte.
    EXPECT_EQ(out.contents(), testing::pattern(24));
    b.close();
    EXPECT_EQ(b.current(), nullptr);
    // After close() no reader is chosen, and asking for the image's properties throws instead of
    // returning stale values.
    EXPECT_THROW((void)b.image_info(), ErrorWithCStack);
}

TEST_F(GeneralImageParserTest, MissingFilesGiveTheCheckerImage) {
    // Four ways to find nothing: no such file, a name that already carries its extension, a file
    // with an unregistered extension, and a name that merely begins like an existing one.
    for (const char* name : {"missing", "a.tga", "x", "ab"}) {
        GeneralImageParser parser(name);
        parser.open();
        EXPECT_NE(dynamic_cast<CheckerTextureProducer*>(parser.current()), nullptr) << name;
        EXPECT_EQ(parser.image_info(), (ImageInfo{10, 8, 8}));
        EXPECT_EQ(parser.level_count(), 1u);
    }
    // A finder that names a file of an extension no reader handles.
    GeneralImageParser::set_texture_file_finder(
        [](const std::vector<std::string>&, const std::string&) { return std::string("x.foo"); });
    const std::vector<std::string> folders{"maps\\"};
    GeneralImageParser odd("x");
    // Setting folders is what sends open() to the finder; without them the name is tried with each
    // extension.
    odd.set_search_folders(&folders);
    odd.open();
    EXPECT_NE(dynamic_cast<CheckerTextureProducer*>(odd.current()), nullptr);
}

TEST_F(GeneralImageParserTest, SearchFoldersGoThroughTheFinder) {
    // Static so that the lambda, which captures nothing, can still write to it.
    static std::vector<std::string> asked;
    GeneralImageParser::set_texture_file_finder([](const std::vector<std::string>& folders, const std::string& name) {
        asked = folders;
        asked.push_back(name);
        return std::string("b.tga");
    });
    const std::vector<std::string> folders{"maps\\", "units\\"};
    GeneralImageParser parser("a");
    parser.set_search_folders(&folders);
    parser.open();
    // Plain lookup of a would have chosen a.dds, so a Targa reader proves that the finder's answer
    // was used.
    EXPECT_NE(dynamic_cast<TargaImageParser*>(parser.current()), nullptr);
    // The finder gets the folders in their given order and the name without an extension.
    EXPECT_EQ(asked, (std::vector<std::string>{"maps\\", "units\\", "a"}));
}

// The checker image replaces only files that cannot be found or have no reader. Here bad.mip is
// found and its content refused, so the error reaches the caller and current() still names the
// reader.
TEST_F(GeneralImageParserTest, ReaderErrorsPassAndTheReaderStaysChosen) {
    GeneralImageParser parser("bad");
    EXPECT_THROW(parser.open(), ErrorWithCStack);
    EXPECT_NE(parser.current(), nullptr);
}

TEST_F(GeneralImageParserTest, TypeIds) {
    GeneralImageParser parser;
    // The parser answers to its own id, 0x03532976, and to four more, among them 0x2CB20689, which
    // the concrete readers report as theirs.
    for (uint32_t id : {0x03532976u, 0x2EB43C77u, 0x63BE3013u, 0x2CB20689u, 0x3E134044u}) {
        EXPECT_TRUE(parser.is_a(id)) << id;
    }
    // This is the checker producer's id.
    EXPECT_FALSE(parser.is_a(0x3ECA1DDA));
    EXPECT_EQ(parser.type_id(), 0x03532976u);
    // The factory returns a raw pointer that the caller has to delete.
    const std::unique_ptr<PersistentObject> made(create_general_image_parser());
    auto* made_image = dynamic_cast<GeneralImageParser*>(made.get());
    ASSERT_NE(made_image, nullptr);
    EXPECT_TRUE(made_image->path().empty());
    EXPECT_TRUE(made_image->stored_name().empty());
}

// The record is just two zero-terminated strings, 25 bytes here, without a type id or length;
// those come from the object database.
TEST_F(GeneralImageParserTest, RecordHoldsNameAndStoredName) {
    GeneralImageParser parser("textures\\wall");
    parser.set_name("wall_image");
    auto* store = new MemoryDataStore();
    Archive archive("record", store, 0, 0, true);
    parser.save(archive);
    const std::string expected = std::string("wall_image") + '\0' + "textures\\wall" + '\0';
    ASSERT_EQ(store->size(), expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(store->data()), store->size()), expected);

    archive.set_position(0, 0);
    GeneralImageParser loaded;
    loaded.load(archive);
    EXPECT_EQ(loaded.name(), script::idstring("wall_image"));
    EXPECT_EQ(loaded.stored_name(), "textures\\wall");
    // Loading restores the path from the stored name, so the parser can be opened without a
    // set_path() call.
    EXPECT_EQ(loaded.path(), "textures\\wall");
}

}  // namespace
}  // namespace kst
