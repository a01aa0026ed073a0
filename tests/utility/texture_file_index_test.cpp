#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "image/general_image_parser.h"
#include "image/image_parser_registry.h"
#include "storage_fixtures.h"
#include "tests/support/image_files.h"
#include "utility/bundle_file_system.h"
#include "utility/texture_file_index.h"
#include "utility/virtual_file_system.h"

namespace {

using namespace kst;
using kst::testing::BundleWriter;
using kst::testing::TempDir;
using kst::testing::write_file;
namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// A disk tree mounted at the root of a virtual file system; each test builds the index over it.
class TextureIndex : public ::testing::Test {
protected:
    void SetUp() override { vfs.mount_disk("", dir.path().string()); }
    void TearDown() override { TextureFileIndex::instance().build(); }  // leave no paths of this tree behind

    void add(const std::string& relative) {
        fs::create_directories((dir.path() / relative).parent_path());
        write_file(dir.file(relative), "x");
    }
    Paths all(const std::string& key) {
        Paths out;
        index.find_all(key, out);
        return out;
    }

    TempDir dir;
    VirtualFileSystem vfs;
    TextureFileIndex& index = TextureFileIndex::instance();
};

TEST(TextureKind, ExactLowerCaseExtensions) {
    struct Case {
        const char* name;
        int32_t kind;
    };
    const Case cases[] = {{"a.tga", 1}, {"a.dds", 2}, {"a.mip", 3},     {".tga", 1}, {"tga", 0},
                          {"a.TGA", 0}, {"a.png", 0}, {"a.tga.bak", 0}, {"atga", 0}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(TextureFileIndex::texture_kind(c.name), c.kind) << c.name;
}

TEST_F(TextureIndex, PreferenceAndFolderRules) {
    add("Maps/Wall.tga");
    add("units/wall.dds");
    add("props/solo.dds");
    add("a/rock.mip");
    add("b/rock.dds");
    add("c/rock.dds");
    add("top/BRICK.TGA");
    add("top/brick.tga.bak");
    add("top/brick.png");
    index.build();

    EXPECT_EQ(all("wall"), (Paths{"/maps/wall.tga", "/units/wall.dds"}));
    EXPECT_EQ(all("brick"), (Paths{"/top/brick.tga"}));
    struct Case {
        Paths folders;
        const char* name;
        const char* found;
    };
    const Case cases[] = {
        {{}, "wall", "/maps/wall.tga"},
        {{"units\\"}, "wall", "/units/wall.dds"},
        {{"props\\", "units\\"}, "wall", "/units/wall.dds"},
        {{"props\\"}, "wall", ""},
        {{"units\\"}, "solo", "/props/solo.dds"},  // the only candidate, wherever it lies
        {{}, "rock", "/b/rock.dds"},
        {{"a\\"}, "rock", "/a/rock.mip"},
        {{"c\\", "a\\"}, "rock", "/c/rock.dds"},
        {{}, "Wall", "/maps/wall.tga"},
        {{}, "WALL", "/maps/wall.tga"},
        {{}, "wall.tga", ""},
        {{}, "nothing", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(index.find_texture_file(c.folders, c.name), c.found) << c.name;
    EXPECT_EQ(find_texture_file({}, "brick"), "/top/brick.tga");
}

TEST_F(TextureIndex, TopLocalFolderIsLeftOut) {
    add("LOCAL/skip.tga");
    add("maps/local/keep.tga");
    add("maps/local/deeper/more.dds");
    index.build();
    EXPECT_TRUE(all("skip").empty());
    EXPECT_EQ(all("keep"), (Paths{"/maps/local/keep.tga"}));
    EXPECT_EQ(all("more"), (Paths{"/maps/local/deeper/more.dds"}));
    // A second build starts afresh.
    fs::remove(dir.path() / "maps/local/keep.tga");
    index.build();
    EXPECT_TRUE(all("keep").empty());
}

TEST_F(TextureIndex, LinkLoopsAreWalkedOnce) {
    add("maps/wall.tga");
    std::error_code error;
    fs::create_directory_symlink(dir.path(), dir.path() / "maps" / "loop", error);
    if (error) GTEST_SKIP() << "no symbolic links here";
    fs::create_directory_symlink(dir.path() / "maps", dir.path() / "maps" / "again", error);
    index.build();
    EXPECT_EQ(all("wall"), (Paths{"/maps/wall.tga"}));
}

// Every level holds two links to the next, so the number of link paths to the bottom doubles with each level;
// each real folder is still listed once and the one file indexed once.
TEST_F(TextureIndex, FoldersReachedByManyLinkPathsAreWalkedOnce) {
    constexpr int levels = 12;
    add("level" + std::to_string(levels) + "/wall.tga");
    std::error_code error;
    for (int level = 0; level < levels; ++level) {
        const fs::path folder = dir.path() / ("level" + std::to_string(level));
        const fs::path next = dir.path() / ("level" + std::to_string(level + 1));
        fs::create_directories(folder);
        fs::create_directories(next);
        for (const char* link : {"a", "b"}) fs::create_directory_symlink(next, folder / link, error);
        if (error) GTEST_SKIP() << "no symbolic links here";
    }
    index.build();
    // Under the first path that reached the bottom folder.
    const Paths wall = all("wall");
    ASSERT_EQ(wall.size(), 1u);
    EXPECT_TRUE(wall.front().ends_with("/wall.tga")) << wall.front();
    // "/" and the real folders level0 to level12.
    EXPECT_EQ(index.folders_walked(), uint64_t(levels) + 2);
}

TEST_F(TextureIndex, BundlesAreIndexedWithTheDisk) {
    add("maps/wall.tga");
    BundleWriter writer;
    writer.add_file("maps/roof.dds", "dds");
    writer.add_file("maps/wall.mip", "mip");
    writer.add_file("maps/old.tga", "tga", 0);
    add("bundles/patch.bundle");
    write_file(dir.file("bundles/patch.bundle"), writer.build());
    auto* bundles = new BundleFileSystem;
    vfs.mount("", bundles, true);
    ASSERT_TRUE(bundles->open_patch());
    index.build();
    EXPECT_EQ(all("roof"), (Paths{"/maps/roof.dds"}));
    EXPECT_EQ(all("old"), Paths{});
    const Paths wall = all("wall");
    EXPECT_EQ(wall.size(), 2u);
    EXPECT_EQ(index.find_texture_file({}, "wall"), "/maps/wall.tga");
}

// Folders that only a bundle holds, at the top of the file system or below the prefix a bundle is mounted at,
// are walked like the disk's: a texture packed there is found by its name, and an image named so opens it
// rather than the checker image.
TEST_F(TextureIndex, FoldersThatOnlyABundleHoldsAreIndexed) {
    add("maps/wall.tga");
    kst::testing::TgaFields tga;
    tga.width = 16;
    tga.height = 16;
    tga.pixels = kst::testing::Bytes(16 * 16 * 4, 7);
    const kst::testing::Bytes image = kst::testing::make_tga(tga);
    BundleWriter top;
    top.add_file("packs/only_packed.tga", std::string(image.begin(), image.end()));
    top.add_file("loose.tga", std::string(image.begin(), image.end()));
    BundleWriter below;
    below.add_file("deep/under.dds", "dds");
    add("bundles/patch.bundle");
    write_file(dir.file("bundles/patch.bundle"), top.build());
    add("custom_levels/level.bundle");
    write_file(dir.file("custom_levels/level.bundle"), below.build());
    auto* top_bundle = new BundleFileSystem;
    vfs.mount("", top_bundle, true);
    ASSERT_TRUE(top_bundle->open_patch());
    auto* prefixed_bundle = new BundleFileSystem;
    vfs.mount("pre\\", prefixed_bundle, true);
    ASSERT_TRUE(prefixed_bundle->open_custom_level("level"));
    ASSERT_FALSE(fs::exists(dir.path() / "packs"));
    ASSERT_FALSE(fs::exists(dir.path() / "pre"));

    index.build();
    EXPECT_EQ(index.find_texture_file({}, "only_packed"), "/packs/only_packed.tga");
    EXPECT_EQ(index.find_texture_file({}, "under"), "/pre/deep/under.dds");
    EXPECT_EQ(index.find_texture_file({}, "loose"), "/loose.tga");
    EXPECT_EQ(index.find_texture_file({}, "wall"), "/maps/wall.tga");

    register_builtin_image_parsers();
    const std::vector<std::string> anywhere;
    GeneralImageParser parser("only_packed");
    parser.set_search_folders(&anywhere);
    parser.open();
    EXPECT_EQ(parser.image_info(), (ImageInfo{11, 16, 16}));
}

}  // namespace
