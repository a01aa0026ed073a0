/*
 * Checks how an image reference survives saving and how it finds its file through search folders.
 * The first test writes one reference through an object database, compares the exact bytes, loads
 * them into a second database and then resolves the new object through its different base classes.
 * The second puts a real TGA file in a temporary folder, mounts it, builds the texture file index
 * and opens the image by bare name. The mount must come before the index build, and the build
 * before open().
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/general_image_parser.h"
#include "image/image_parser_registry.h"
#include "image/targa_image_parser.h"
#include "image_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/persistent_type_registry.h"
#include "utility/reference_map.h"
#include "utility/texture_file_index.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

// The cast is unchecked: the archive must have been built on a MemoryDataStore.
std::string bytes_of(const Archive& archive) {
    auto* store = static_cast<MemoryDataStore*>(archive.store());
    return std::string(reinterpret_cast<const char*>(store->data()), store->size());
}

// The image reference is a persistent object of its own: stored in an object database and re-created by
// its type id.
TEST(GeneralImageParserPersistence, ObjectDatabaseRoundTrip) {
    PersistentTypeRegistry registry;
    registry.add(GeneralImageParser::class_type_id, &create_general_image_parser);

    GeneralImageParser parser("textures\\wall");
    parser.set_name("wall_image");
    ObjectDatabase source;
    source.objects().push_back(&parser);
    Archive archive("images", new MemoryDataStore, 0, 0, true);
    source.save_content(archive);
    // 10 characters and a zero, then 13 and a zero: 25 bytes.
    const std::string payload = std::string("wall_image") + '\0' + "textures\\wall" + '\0';
    // The explicit length 12 keeps the embedded zeros, which would otherwise end the string at its
    // second byte. Bytes 76 29 53 03 are the type id 0x03532976, low byte first. The payload
    // length follows as a four-byte little-endian number, here 25 and three zeros; a single char
    // is enough for it only while the payload stays short.
    const std::string expected = std::string("\x01\x00\x00\x00\x76\x29\x53\x03\x01\x00\x00\x00", 12) +
                                 static_cast<char>(payload.size()) + std::string(3, '\0') + payload;
    EXPECT_EQ(bytes_of(archive), expected);

    // Saving left the position at the end, so loading has to start from the beginning again.
    archive.set_position(0, 0);
    ObjectDatabase loaded;
    loaded.load_content(archive);
    ASSERT_EQ(loaded.objects().size(), 1u);
    auto* image = dynamic_cast<GeneralImageParser*>(loaded.objects()[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->name().str(), "wall_image");
    EXPECT_EQ(image->stored_name(), "textures\\wall");
    EXPECT_EQ(image->path(), "textures\\wall");

    // A reference held through the image side finds the object's persistent part, and back.
    ReferenceMap references;
    references.register_object(image);
    // With several base classes, this pointer may hold another address than `image`, yet it must
    // give the id under which the object was registered.
    const ImageParser* image_side = image;
    EXPECT_EQ(references.reference_id(image_side, false), 1u);
    ImageProducer* field = nullptr;
    ReferenceMap loading;
    loading.register_ref(5, image);
    // The id is already registered, so the field is filled at once, with the pointer adjusted to
    // the ImageProducer base.
    loading.request(5, field);
    EXPECT_EQ(field, static_cast<ImageProducer*>(image));
    // The loaded objects were created by the load and are released here, after the last use of
    // `image`. The `source` database holds a stack object, so it gets no such call.
    loaded.delete_objects();
}

// Without a finder of its own, the search folders go to the texture file index.
TEST(GeneralImageParserPersistence, SearchFoldersUseTheTextureFileIndex) {
    register_builtin_image_parsers();
    const testing::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    std::filesystem::create_directories(dir / "Maps");
    testing::TgaFields tga;
    tga.width = 2;
    tga.height = 2;
    tga.pixels = testing::pattern(12);
    const testing::Bytes bytes = testing::make_tga(tga);
    testing::write_bytes((dir / "Maps" / "Wall.tga").string(), bytes);
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.string());
    // The finder is static, so one set elsewhere would otherwise be asked instead of the index.
    GeneralImageParser::set_texture_file_finder(nullptr);
    TextureFileIndex::instance().build();
    const std::vector<std::string> folders{"maps\\"};
    GeneralImageParser parser("wall");
    parser.set_search_folders(&folders);
    parser.open();
    EXPECT_EQ(parser.image_info().width, 2u);
    auto* reader = dynamic_cast<TargaImageParser*>(parser.current());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->path(), "/maps/wall.tga");
    parser.close();
    TextureFileIndex::instance().build();
}

}  // namespace
}  // namespace kst
