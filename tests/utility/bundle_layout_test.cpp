#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/bundle_file_system.h"
#include "utility/data_store.h"
#include "utility/virtual_file_system.h"

// Bundle files laid out field by field, as another tool would write them, and read through the virtual file
// system over a disk tree that holds files of the same names.
namespace {

using namespace kst;
using kst::testing::ScratchDir;
using kst::testing::write_file;

// Little-endian fields appended in file order.
class Fields {
public:
    Fields& raw(const std::string& text) {
        bytes_ += text;
        return *this;
    }
    Fields& u8(uint8_t value) { return put(value, 1); }
    Fields& u32(uint32_t value) { return put(value, 4); }
    Fields& u64(uint64_t value) { return put(value, 8); }
    Fields& name(const std::string& text) { return raw(text).u8(0); }
    // File data at a fixed offset; the gap before it is filled with bytes that no reader should see.
    Fields& data_at(uint64_t offset, const std::string& data) {
        EXPECT_LE(bytes_.size(), offset) << "the index runs into the file data";
        bytes_.resize(offset, '\xEE');
        return raw(data);
    }
    const std::string& bytes() const { return bytes_; }

private:
    Fields& put(uint64_t value, int count) {
        for (int i = 0; i < count; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
        return *this;
    }
    std::string bytes_;
};

constexpr uint64_t readme_at = 0x100;
constexpr uint64_t wall_at = 0x140;
constexpr uint64_t new_at = 0x180;
constexpr uint64_t empty_at = 0x1C0;

// The same tree in both encodings. Entries are not in name order, which the reader must not need:
//   readme.txt                    present, "readme"
//   textures\wall.tga             present, "bundle wall"
//   textures\floor.tga            removed
//   textures\new.dds              present, "bundle new"
//   textures\empty.dds            present, no bytes
//   old\                          removed folder that lists nothing
std::string bundle_file(uint32_t version) {
    Fields f;
    f.raw("BNDL").u32(version).u32(0).u32(0);
    if (version == 2) {
        f.u8(2).u64(readme_at).u32(6).u8(1).name("readme.txt");
        f.u8(1).u8(1).name("textures");
        f.u8(2).u64(wall_at).u32(11).u8(1).name("wall.tga");
        f.u8(2).u64(0).u32(0).u8(0).name("floor.tga");
        f.u8(0x2A);  // a tag of no meaning, read past
        f.u8(2).u64(new_at).u32(10).u8(1).name("new.dds");
        f.u8(2).u64(empty_at).u32(0).u8(1).name("empty.dds");
        f.u8(3);
        f.u8(1).u8(0).name("old");
        f.u8(3);
        f.u8(3);
    } else {
        // The first u32 is an offset, so the index starts with a file record.
        f.u32(static_cast<uint32_t>(readme_at)).u32(6).u8(1).name("readme.txt");
        f.u32(0xFFFFFFFF).u8(1).name("textures");
        f.u32(static_cast<uint32_t>(wall_at)).u32(11).u8(1).name("wall.tga");
        f.u32(0).u32(0).u8(0).name("floor.tga");
        f.u32(static_cast<uint32_t>(new_at)).u32(10).u8(1).name("new.dds");
        f.u32(static_cast<uint32_t>(empty_at)).u32(0).u8(1).name("empty.dds");
        f.u32(0xFFFFFFFE);
        f.u32(0xFFFFFFFF).u8(0).name("old");
        f.u32(0xFFFFFFFE);
        f.u32(0xFFFFFFFE);
    }
    f.data_at(readme_at, "readme").data_at(wall_at, "bundle wall").data_at(new_at, "bundle new");
    f.data_at(empty_at, "").raw("tail");
    return f.bytes();
}

class BundleLayout : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        for (const char* path : {"textures/wall.tga", "textures/floor.tga", "textures/new.dds", "old/a.tga",
                                 "old/deep/b.tga", "levels/intro.ksf"}) {
            write_file(dir.file(path), std::string("disk ") + path);
        }
        write_file(dir.file("bundles/intro.ksf.bundle"), bundle_file(GetParam()));
        write_file(dir.file("bundles/patch.bundle"), bundle_file(GetParam()));
        vfs.mount_disk("", dir.path().string());
    }

    static std::string read_vfs(const std::string& path) {
        Archive archive = vfs_open(path, "r");
        if (archive.store() == nullptr) return "<none>";
        std::string bytes(archive.size(), '\0');
        if (!bytes.empty()) archive.read_exact(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }

    ScratchDir dir;
    VirtualFileSystem vfs;
};

INSTANTIATE_TEST_SUITE_P(IndexVersions, BundleLayout, ::testing::Values(1u, 2u));

TEST_P(BundleLayout, ScriptBundleComesFirstAndMasksItsRemovedEntries) {
    auto* bundle = new BundleFileSystem;
    vfs.mount("", bundle, true);
    ASSERT_TRUE(bundle->open_for_script("levels\\intro.ksf"));
    EXPECT_EQ(bundle->bundle().header().version, GetParam());

    // Present entries come from the bundle, at the offsets and sizes the index gives.
    EXPECT_EQ(read_vfs("readme.txt"), "readme");
    EXPECT_EQ(read_vfs("textures/wall.tga"), "bundle wall");
    EXPECT_EQ(read_vfs("Textures\\NEW.DDS"), "bundle new");
    uint64_t offset = 0;
    uint32_t size = 0;
    vfs.locate("textures/new.dds", &offset, &size);
    EXPECT_EQ(offset, new_at);
    EXPECT_EQ(size, 10u);
    // A present file without bytes exists and opens empty, but is no file to locate.
    EXPECT_TRUE(vfs.exists("textures/empty.dds"));
    Archive empty = vfs_open("textures/empty.dds", "r");
    ASSERT_NE(empty.store(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(bundle->bundle().locate("textures\\empty.dds", &offset, &size));

    // Removed entries hide the disk's files of the same path, a removed folder everything below it.
    for (const char* hidden : {"textures/floor.tga", "old/a.tga", "old/deep/b.tga", "old"}) {
        SCOPED_TRACE(hidden);
        EXPECT_FALSE(vfs.exists(hidden));
        EXPECT_EQ(read_vfs(hidden), "<none>");
    }
    EXPECT_FALSE(vfs.is_dir("old"));
    // Paths the bundle does not mention pass on to the disk.
    EXPECT_EQ(read_vfs("levels/intro.ksf"), "disk levels/intro.ksf");

    std::vector<std::string> names;
    bundle->list(names, "textures", "*.dds;*.tga", false);
    EXPECT_EQ(names, (std::vector<std::string>{"empty.dds", "new.dds", "wall.tga"}));
    names.clear();
    bundle->list(names, "", "*.*", true);
    EXPECT_TRUE(names.empty());
}

TEST_P(BundleLayout, PatchBundleAddsFilesButHidesNothing) {
    auto* bundle = new BundleFileSystem;
    vfs.mount("", bundle, true);
    ASSERT_TRUE(bundle->open_patch());
    EXPECT_EQ(read_vfs("textures/wall.tga"), "bundle wall");
    EXPECT_EQ(read_vfs("readme.txt"), "readme");
    EXPECT_EQ(read_vfs("textures/floor.tga"), "disk textures/floor.tga");
    EXPECT_EQ(read_vfs("old/deep/b.tga"), "disk old/deep/b.tga");
    EXPECT_TRUE(vfs.is_dir("old"));
}

TEST_P(BundleLayout, IndexCutShortKeepsTheEntriesReadBeforeTheCut) {
    // Cut inside the record of new.dds: readme.txt, the folder textures and its first two entries are whole.
    const std::string file = bundle_file(GetParam());
    const size_t cut = file.find(std::string("new.dds") + '\0') - 1;
    auto* store = new MemoryDataStore;
    store->write(0, file.data(), static_cast<uint32_t>(cut));
    Archive archive("cut.bundle", store, 0, cut, false);
    Bundle bundle;
    try {
        bundle.open(archive);
        FAIL() << "no error";
    } catch (const std::range_error& error) {
        EXPECT_NE(std::string(error.what()).find("cut.bundle"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(bundle.is_file("readme.txt"));
    EXPECT_TRUE(bundle.is_dir("textures"));
    EXPECT_TRUE(bundle.is_file("textures\\wall.tga"));
    EXPECT_TRUE(bundle.has_entry("textures\\floor.tga"));
    EXPECT_FALSE(bundle.has_entry("textures\\new.dds"));
    EXPECT_FALSE(bundle.has_entry("old"));
}

}  // namespace
