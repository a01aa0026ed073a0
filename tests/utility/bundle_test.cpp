/*
 * Checks how bundle files are read, written, searched and mounted, and how glob patterns match.
 * The first tests build index bytes by hand with the small helpers, open them through a memory
 * archive and compare Bundle's answers, its written index and its errors with exact values. The
 * later ones write BundleWriter output into a temporary folder, put a BundleFileSystem in front of
 * that folder in a virtual file system, and check which of the two answers for a path. A bundle is
 * opened from an archive standing at its header, and lookups follow from the tree read there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bundle_writer.h"
#include "core/errors.h"
#include "storage_fixtures.h"
#include "utility/bundle.h"
#include "utility/bundle_file_system.h"
#include "utility/data_store.h"
#include "utility/disk_file_system.h"
#include "utility/glob.h"
#include "utility/virtual_file_system.h"

namespace {

using namespace kst;
using kst::testing::bundle_header;
using kst::testing::BundleWriter;
using kst::testing::TempDir;
using kst::testing::write_file;

// Copies the value in the host's byte order, so on a little-endian machine 5 becomes 05 00 00 00.
// The expected index bytes therefore hold fixed-width numbers exactly as they lie in memory.
std::string u32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
std::string u64(uint64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }
// Names in an index end with a zero byte. It is added as a one-character string because appending
// the literal "\0" would stop at the zero and add nothing.
std::string cstr(const std::string& text) { return text + std::string(1, '\0'); }

// The archive covers exactly the given bytes and may not grow, so a read past the end of a cut or
// damaged file is an error. An empty string skips the write and gives an archive of size 0.
Archive archive_over(const std::string& bytes, const std::string& name = "test.bundle") {
    auto* store = new MemoryDataStore;
    if (!bytes.empty()) store->write(0, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return Archive(name, store, 0, bytes.size(), false);
}

// Reads size() bytes from the current position, so it expects an archive that has just been
// opened. The parameter is not const because reading moves that position.
std::string read_all(Archive& archive) {
    std::string bytes(archive.size(), '\0');
    if (!bytes.empty()) archive.read_exact(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// Runs the real index writer into an empty growable archive and returns what reached its store.
// The store is read while the archive is still in scope. The base is added to each file offset on
// the way out.
std::string index_of(const Bundle& bundle, const BundleFolder& folder, uint32_t base) {
    auto* store = new MemoryDataStore;
    Archive archive("index", store, 0, 0, true);
    bundle.write_index(archive, folder, base);
    return std::string(reinterpret_cast<const char*>(store->data()), store->size());
}

// The version 2 index of one folder "maps" holding a.xml at offset 100, size 5.
const std::string golden_v2 =
    std::string("\x01\x01", 2) + cstr("maps") + "\x02" + u64(100) + u32(5) + "\x01" + cstr("a.xml") + "\x03\x03";

TEST(Bundle, NewBundleIsEmptyVersionTwo) {
    Bundle bundle;
    EXPECT_EQ(std::memcmp(bundle.header().magic, "BNDL", 4), 0);
    EXPECT_EQ(bundle.header().version, 2u);
    EXPECT_EQ(bundle.find(""), nullptr);
    // The name joins both kinds of separator and a control character, so the lookup has to split
    // an odd path in an empty tree and still answer null.
    EXPECT_EQ(bundle.find(std::string("file_name_that_should_never_exist_:\\/$") + '\x01'), nullptr);
    EXPECT_EQ(bundle.open_file("x").store(), nullptr);
}

TEST(Bundle, VersionTwoIndexGoldenBytes) {
    std::string file = bundle_header(2) + golden_v2;
    // Header and index take 16 + 29 = 45 bytes; the padding up to 100 makes HELLO start where the
    // index says. The text after it shows that the entry's size of 5 ends the read.
    file.resize(100, '-');
    file += "HELLOtrailing";
    Archive archive = archive_over(file);
    Bundle bundle;
    bundle.open(archive);
    // Opening stops right after the tag 3 that closes the root, at byte 45, and leaves the file
    // data unread.
    EXPECT_EQ(archive.position(), 16 + golden_v2.size());
    EXPECT_TRUE(bundle.is_dir("maps"));
    EXPECT_TRUE(bundle.is_file("maps\\a.xml"));
    // Lookups ignore case and take either slash, while the opened archive keeps the name as the
    // caller spelled it.
    Archive entry = bundle.open_file("Maps/A.XML");
    ASSERT_NE(entry.store(), nullptr);
    EXPECT_EQ(entry.name(), "Maps/A.XML");
    EXPECT_EQ(entry.base(), 100u);
    EXPECT_EQ(entry.size(), 5u);
    EXPECT_FALSE(entry.growable());
    EXPECT_EQ(read_all(entry), "HELLO");
    uint64_t offset = 0;
    uint32_t size = 0;
    EXPECT_TRUE(bundle.locate("maps/a.xml", &offset, &size));
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(size, 5u);

    EXPECT_EQ(index_of(bundle, bundle.root(), 0), golden_v2);
    const std::string moved = index_of(bundle, bundle.root(), 16);
    uint64_t stored = 0;
    // The offset field starts at byte 8: folder tag and flags (2), "maps" with its zero (5), then
    // the file tag (1). With base 16 it holds 100 + 16 = 116.
    std::memcpy(&stored, moved.data() + 8, 8);
    EXPECT_EQ(stored, 116u);
    // A base above 2^31 is a count of bytes, not a negative number.
    const std::string far = index_of(bundle, bundle.root(), 0x80000000u);
    std::memcpy(&stored, far.data() + 8, 8);
    EXPECT_EQ(stored, 0x80000000ull + 100);
}

TEST(Bundle, VersionOneIndexReadAndWritten) {
    // In name order, as the writer puts them.
    const std::string index = u32(0xFFFFFFFF) + "\x01" + cstr("sub") + u32(7) + u32(2) + std::string(1, '\0') +
                              cstr("gone.tga") + u32(0xFFFFFFFE) + u32(100) + u32(3) + "\x01" + cstr("x.dds") +
                              u32(0xFFFFFFFE);
    std::string file = bundle_header(1) + index;
    // The padding makes the file end at 103, just enough for x.dds with its offset 100 and size 3.
    file.resize(103, '.');
    Archive archive = archive_over(file);
    Bundle bundle;
    bundle.open(archive);
    EXPECT_EQ(bundle.header().version, 1u);
    const BundleEntry* x = bundle.find("x.dds");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->offset, 100u);
    EXPECT_EQ(x->size, 3u);
    EXPECT_TRUE(bundle.is_dir("sub"));
    // gone.tga has flags 0, so it is known to the bundle as removed: has_entry finds it, exists
    // does not. It must also survive the write below, or a saved bundle would forget what it
    // removes.
    EXPECT_TRUE(bundle.has_entry("sub\\gone.tga"));
    EXPECT_FALSE(bundle.exists("sub\\gone.tga"));
    EXPECT_EQ(index_of(bundle, bundle.root(), 0), index);
}

TEST(Bundle, VersionOneWriterRefusesWhatItCannotStore) {
    struct Case {
        uint64_t offset;
        uint32_t base;
        bool refused;
    };
    // Version 1 stores 32-bit offsets in the field where 0xFFFFFFFF opens a folder and 0xFFFFFFFE
    // closes one, so offset plus base may reach at most 0xFFFFFFFD. 0xFFFFFFF0 + 0x0D is exactly
    // that; 0xFFFFFFF0 + 0x20 is 0x100000010, which 32 bits would cut to 0x10.
    const Case cases[] = {
        {0xFFFFFFFD, 0, false},   {0xFFFFFFFE, 0, true},     {0xFFFFFFFF, 0, true},        {0x100000000, 0, true},
        {0xFFFFFFF0, 0x20, true}, {0xFFFFFFF0, 0x0D, false}, {0x100000000 - 16, 16, true},
    };
    for (const Case& c : cases) {
        Bundle bundle;
        bundle.header().version = 1;
        BundleEntry entry;
        entry.flags = 1;
        entry.offset = c.offset;
        bundle.root().emplace("f", entry);
        auto* store = new MemoryDataStore;
        Archive archive("out.bundle", store, 0, 0, true);
        if (c.refused) {
            EXPECT_THROW(bundle.write_index(archive, bundle.root(), c.base), ErrorWithCStack) << c.offset;
            // The check has to come before the entry's first byte is written, so the refused index
            // leaves the store empty.
            EXPECT_EQ(store->size(), 0u);
        } else {
            EXPECT_NO_THROW(bundle.write_index(archive, bundle.root(), c.base)) << c.offset;
        }
    }
    // Other versions write nothing.
    Bundle other;
    other.header().version = 3;
    BundleEntry entry;
    other.root().emplace("f", entry);
    EXPECT_EQ(index_of(other, other.root(), 0), "");
}

TEST(Bundle, UnknownVersionReadsNoIndex) {
    // The bytes after the header are a valid version 2 index, so an empty root proves that the
    // version number decides whether an index is read. Only the 16 header bytes are consumed.
    Archive archive = archive_over(bundle_header(3) + golden_v2);
    Bundle bundle;
    bundle.open(archive);
    EXPECT_EQ(archive.position(), 16u);
    EXPECT_TRUE(bundle.root().empty());
}

TEST(Bundle, FirstOfTwoNamesWinsAndUnusableNamesAreDropped) {
    // A file record is tag 2, offset, size, flags and name; a folder is tag 1, flags, name, its
    // records and tag 3. The records of a dropped folder must still be read up to their tag 3, or
    // "passwd" would land in the root. The differing offsets tell which of two equal names was
    // kept.
    const std::string index = "\x02" + u64(1) + u32(1) + "\x01" + cstr("a") +  // kept
                              "\x02" + u64(2) + u32(2) + "\x01" + cstr("a") +  // same name: dropped
                              "\x07\x09" +                                     // unknown tags: skipped
                              "\x01\x01" + cstr("d") + "\x02" + u64(3) + u32(3) + "\x01" + cstr("in") + "\x03" +
                              "\x01\x01" + cstr("d") + "\x02" + u64(4) + u32(4) + "\x01" + cstr("sneak") +
                              "\x03" +  // duplicate folder
                              "\x01\x01" + cstr("..") + "\x02" + u64(5) + u32(5) + "\x01" + cstr("passwd") + "\x03" +
                              "\x02" + u64(6) + u32(6) + "\x01" + cstr(".") + "\x02" + u64(6) + u32(6) + "\x01" +
                              cstr("") + "\x02" + u64(6) + u32(6) + "\x01" + cstr("x\\y") + "\x02" + u64(6) + u32(6) +
                              "\x01" + cstr("x/y") + "\x02" + u64(7) + u32(7) + "\x01" + cstr("last") + "\x03";
    Archive archive = archive_over(bundle_header(2) + index);
    Bundle bundle;
    bundle.open(archive);
    std::vector<std::string> names;
    for (const auto& [name, entry] : bundle.root()) names.push_back(name);
    // "last" follows all the dropped records, so finding it shows that the reader kept its place
    // among them.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "last"}));
    EXPECT_EQ(bundle.find("a")->offset, 1u);
    EXPECT_NE(bundle.find("d\\in"), nullptr);
    EXPECT_EQ(bundle.find("d\\sneak"), nullptr);
    EXPECT_EQ(bundle.find("..\\passwd"), nullptr);
}

TEST(Bundle, LookupsOfRemovedAndEmptyEntries) {
    BundleWriter writer;
    writer.add_file("keep/a.tga", "AAAA");
    writer.add_file("keep/empty.tga", "");
    writer.add_file("keep/gone.tga", "GG", 0);
    writer.add_folder("keep/inner");
    writer.add_folder("keep/dead", 0);
    writer.add_file("removed/x.tga", "X");
    // x.tga itself was added as present; flagging its folder afterwards keeps the contents but
    // removes everything under it from view.
    writer.add_folder("removed", 0);
    const std::string file = writer.build();
    Archive archive = archive_over(file);
    Bundle bundle;
    bundle.open(archive);

    struct Case {
        const char* path;
        bool exists, is_dir, is_file, has_entry;
    };
    // has_entry means the bundle has a say about the path, even if only to deny it. A removed
    // folder therefore claims any path below it, listed or not, while a path below a plain file is
    // unknown. An empty file exists but does not count as is_file, which needs data.
    const Case cases[] = {
        {"keep", true, true, false, true},
        {"keep\\a.tga", true, false, true, true},
        {"KEEP/A.TGA", true, false, true, true},
        {"keep\\empty.tga", true, false, false, true},
        {"keep\\gone.tga", false, false, false, true},
        {"keep\\dead", false, false, false, true},
        {"keep\\dead\\anything.tga", false, false, false, true},
        {"removed\\x.tga", false, false, false, true},
        {"removed\\not\\listed\\at\\all", false, false, false, true},
        {"keep\\a.tga\\below", false, false, false, false},
        {"missing", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(bundle.exists(c.path), c.exists);
        EXPECT_EQ(bundle.is_dir(c.path), c.is_dir);
        EXPECT_EQ(bundle.is_file(c.path), c.is_file);
        EXPECT_EQ(bundle.has_entry(c.path), c.has_entry);
    }
    // Both start at 9 so that the zeros below can only come from locate, which clears its outputs
    // even when it returns false.
    uint64_t offset = 9;
    uint32_t size = 9;
    EXPECT_FALSE(bundle.locate("keep\\empty.tga", &offset, &size));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0u);
    // An empty file still opens, with a store and size 0; a null store is kept for paths that are
    // removed, missing or folders.
    Archive empty = bundle.open_file("keep\\empty.tga");
    ASSERT_NE(empty.store(), nullptr);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(bundle.open_file("keep\\gone.tga").store(), nullptr);
    EXPECT_EQ(bundle.open_file("keep").store(), nullptr);
    Archive a = bundle.open_file("keep\\a.tga");
    EXPECT_EQ(read_all(a), "AAAA");

    std::vector<std::string> out;
    bundle.list("keep", false, out);
    EXPECT_EQ(out, (std::vector<std::string>{"a.tga", "empty.tga"}));
    out.clear();
    bundle.list("keep", true, out);
    EXPECT_EQ(out, (std::vector<std::string>{"inner"}));
    out.clear();
    // No clear is needed between these calls, since none of them may add a name: the empty path, a
    // removed folder and a file all list nothing.
    bundle.list("", true, out);
    bundle.list("removed", false, out);
    bundle.list("keep\\a.tga", false, out);
    EXPECT_TRUE(out.empty());
}

// An entry named longer than a disk allows is simply absent from the disk; the entries after it are still asked.
TEST(Bundle, AnEntryNameTooLongForTheDiskDoesNotStopTheSearchForFiles) {
    TempDir dir;
    write_file(dir.file("zz.txt"), "on disk");
    BundleWriter writer;
    // 'n' sorts before 'z', so the search meets the 300-character name first and has to go on to
    // zz.txt.
    writer.add_file(std::string(300, 'n'), "long");
    writer.add_file("zz.txt", "packed");
    Archive archive = archive_over(writer.build());
    Bundle bundle;
    bundle.open(archive);
    ASSERT_NE(bundle.find(std::string(300, 'n')), nullptr);
    DiskFileSystem disk(dir.path().string());
    EXPECT_TRUE(bundle.any_entry_is_file_in(disk));
}

TEST(Bundle, HostileOffsetsAndNestingFailCleanly) {
    // A file entry far beyond the bundle file.
    const std::string index = "\x02" + u64(0xFFFFFFFFFFFFFFF0ull) + u32(0x100) + "\x01" + cstr("far") + "\x03";
    // Offset plus size passes 2^64 and wraps to 0xF0, so a bounds check on a plain sum would see a
    // small end position.
    Archive archive = archive_over(bundle_header(2) + index);
    Bundle bundle;
    bundle.open(archive);
    try {
        bundle.open_file("far");
        FAIL() << "no error";
    } catch (const std::range_error& error) {
        EXPECT_STREQ(error.what(), "Attempt to grow archive test.bundle beyond limits");
    }
    // The same from a growable archive, which checks no window.
    Archive growable("grow.bundle", new MemoryDataStore, 0, 0, true);
    const std::string bytes = bundle_header(2) + index;
    growable.checked_write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // Writing left the position at the end; open reads the header from the current position, so it
    // goes back to byte 0.
    growable.set_position(0, 0);
    Bundle loose;
    loose.open(growable);
    EXPECT_THROW(loose.open_file("far"), std::range_error);

    // Deep folders: an error naming the bundle, never a deep recursion.
    std::string deep = bundle_header(2);
    // Each level costs only 4 bytes, so a 400 KB file can ask for 100000 levels. No folder is
    // closed; the depth error has to come before the missing end is noticed.
    for (int i = 0; i < 100000; ++i) deep += "\x01\x01" + cstr("d");
    Archive deep_archive = archive_over(deep, "deep.bundle");
    Bundle nested;
    try {
        nested.open(deep_archive);
        FAIL() << "no error";
    } catch (const ErrorWithCStack& error) {
        EXPECT_NE(std::string(error.what()).find("deep.bundle"), std::string::npos) << error.what();
    }
    // Nesting up to the limit is fine.
    std::string fine = bundle_header(2);
    for (uint32_t i = 0; i < Bundle::max_folder_depth; ++i) fine += "\x01\x01" + cstr("d");
    // One closing tag for each folder and one more for the root.
    fine += std::string(Bundle::max_folder_depth + 1, '\x03');
    Archive fine_archive = archive_over(fine);
    Bundle deepest;
    deepest.open(fine_archive);
    std::string path = "d";
    for (uint32_t i = 1; i < Bundle::max_folder_depth; ++i) path += "\\d";
    EXPECT_TRUE(deepest.is_dir(path));
}

TEST(Bundle, TheWriterRefusesFoldersNestedDeeperThanAnIndexMayBeRead) {
    // A chain of folders `depth` deep, each named "d", in both versions: up to the limit the index reads back
    // whole; one level deeper, and 300 levels deep, writing it is refused and the save marked failed.
    for (const uint32_t version : {1u, 2u}) {
        for (const uint32_t depth : {Bundle::max_folder_depth, Bundle::max_folder_depth + 1, 300u}) {
            SCOPED_TRACE(std::to_string(version) + " " + std::to_string(depth));
            Bundle bundle;
            bundle.header().version = version;
            BundleFolder* at = &bundle.root();
            for (uint32_t i = 0; i < depth; ++i) {
                BundleEntry folder(SharedHandle<BundleFolder>(new BundleFolder));
                // The raw pointer is taken before the entry is moved into the map. The move passes
                // on the handle, not the folder, so the pointer stays good for the next level.
                BundleFolder* inner = folder.children.get();
                at->emplace("d", std::move(folder));
                at = inner;
            }
            // Records the call that marks a save as failed, so the test can tell a refused index
            // from one that was written whole.
            struct FailSeen : MemoryDataStore {
                void fail() override { failed = true; }
                bool failed = false;
            };
            auto* store = new FailSeen;
            Archive written("deep.bundle", store, 0, 0, true);
            const std::string header = bundle_header(version);
            // The header goes in first because the accepted index is read back from this same
            // archive, and open expects a header in front of it.
            written.checked_write(header.data(), static_cast<uint32_t>(header.size()));
            if (depth > Bundle::max_folder_depth) {
                try {
                    bundle.write_index(written, bundle.root(), 0);
                    FAIL() << "no error";
                } catch (const ErrorWithCStack& error) {
                    EXPECT_NE(std::string(error.what()).find("deep.bundle: folders nested deeper than 256 levels"),
                              std::string::npos)
                        << error.what();
                }
                EXPECT_TRUE(store->failed);
                // A refused index has nothing to read back; only the depth that fits goes on to
                // the round trip.
                continue;
            }
            bundle.write_index(written, bundle.root(), 0);
            EXPECT_FALSE(store->failed);
            written.set_position(0, 0);
            Bundle read;
            read.open(written);
            std::string path = "d";
            for (uint32_t i = 1; i < depth; ++i) path += "\\d";
            EXPECT_TRUE(read.is_dir(path));
        }
    }
}

// Damage may lead to an error but never to a crash or an unexpected kind of exception. The small
// tree has nested folders, a removed file and a removed folder, so cuts fall inside every kind of
// record, in both versions.
TEST(Bundle, EveryCutAndManyMutationsReadOrFailCleanly) {
    for (const uint32_t version : {1u, 2u}) {
        BundleWriter writer(version);
        writer.add_file("maps/a.xml", "<a/>");
        writer.add_file("maps/b/c.tga", "tga!");
        writer.add_file("z.dds", "dds", 0);
        writer.add_folder("old", 0);
        const std::string file = writer.build();
        // Cut 0 is the empty file, and the full length is left out. A cut inside the header or
        // index makes open throw a range_error naming the bundle; another exception type would
        // escape both handlers and fail the test.
        for (size_t cut = 0; cut < file.size(); ++cut) {
            Archive archive = archive_over(file.substr(0, cut));
            Bundle bundle;
            try {
                bundle.open(archive);
                // A cut in the data leaves a readable index; the files past the cut refuse to open.
                for (const char* path : {"maps\\a.xml", "maps\\b\\c.tga"}) {
                    try {
                        Archive entry = bundle.open_file(path);
                        if (entry.store() != nullptr) read_all(entry);
                    } catch (const std::range_error&) {
                    }
                }
            } catch (const std::range_error& error) {
                EXPECT_NE(std::string(error.what()).find("test.bundle"), std::string::npos);
            }
        }
        // Seeding with the version gives the same sequence on each run, so a failing round can be
        // repeated.
        std::mt19937 random(version);
        for (int round = 0; round < 1000; ++round) {
            std::string mutated = file;
            // One to four bytes change per round. The file starts afresh from the intact bytes
            // each time, so damage does not pile up.
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) mutated[random() % mutated.size()] = static_cast<char>(random());
            Archive archive = archive_over(mutated);
            Bundle bundle;
            try {
                bundle.open(archive);
                std::vector<std::string> out;
                bundle.list("maps", false, out);
                for (const std::string& name : out) {
                    Archive entry = bundle.open_file("maps\\" + name);
                    // A changed size field can claim a very large file; the limit keeps read_all
                    // from allocating a buffer to match.
                    if (entry.store() != nullptr && entry.size() < 4096) read_all(entry);
                }
            } catch (const std::exception&) {
            }
        }
    }
}

TEST(Glob, PatternsAndTheirOrder) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    };
    // Matching is case-sensitive and covers the whole name. "*.*" also accepts a name without a
    // dot, and an empty pattern matches only an empty name.
    const Case cases[] = {
        {"a.b.dds", "*.dds", true},
        {"x.tga", "?.tga", true},
        {"xy.tga", "?.tga", false},
        {"readme", "*.*", true},
        {"readme", "*", true},
        {"a.TGA", "*.tga", false},
        {"wall", "wall", true},
        {"wall", "Wall", false},
        {"wall.tga", "w*l*.t?a", true},
        {"", "", true},
        {"a", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(glob_match(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
    // The result is the 1-based position of the matching pattern, or 0 for none, so it serves both
    // as a yes or no and as a rank. Empty patterns keep their place: in "x;;*.dds" the third one
    // matches.
    EXPECT_EQ(match_patterns("a.dds", "*.tga;*.dds"), 2);
    EXPECT_EQ(match_patterns("a.png", "*.tga;*.dds"), 0);
    EXPECT_EQ(match_patterns("a.tga", "*.tga;*.dds"), 1);
    EXPECT_EQ(match_patterns("b.dds", "x;;*.dds"), 3);
}

// A disk folder mounted at the root of a virtual file system, with bundles written into it.
class BundleMount : public ::testing::Test {
protected:
    // The disk is mounted first and holds files with the same names as bundle entries but other
    // text, so the text read back tells which file system answered.
    void SetUp() override {
        vfs.mount_disk("", dir.path().string());
        for (const char* folder : {"textures", "levels", "bundles", "custom_levels"}) {
            std::filesystem::create_directories(dir.path() / folder);
        }
        write_file(dir.file("textures/wall.tga"), "disk wall");
        write_file(dir.file("textures/floor.tga"), "disk floor");
        write_file(dir.file("levels/intro.ksf"), "script");
    }
    void write_bundle(const std::string& relative, const BundleWriter& writer) {
        write_file(dir.file(relative), writer.build());
    }
    std::string read_vfs(const std::string& path) {
        Archive archive = vfs_open(path, "r");
        if (archive.store() == nullptr) return "<none>";
        return read_all(archive);
    }

    // Declared before vfs so that it is destroyed after it: the folder outlasts the file system
    // mounted on it.
    TempDir dir;
    VirtualFileSystem vfs;
};

// Both index versions behave alike once mounted.
class BundleMountVersions : public BundleMount, public ::testing::WithParamInterface<uint32_t> {};

INSTANTIATE_TEST_SUITE_P(IndexVersions, BundleMountVersions, ::testing::Values(1u, 2u));

TEST_P(BundleMountVersions, ScriptBundleMasksRemovedEntriesAndPatchBundlesDoNot) {
    BundleWriter writer(GetParam());
    writer.add_file("textures/wall.tga", "bundle wall");
    writer.add_file("textures/floor.tga", "", 0);
    writer.add_file("textures/new.dds", "bundle new");
    // The same bytes are stored under two names, so the different treatment of removed entries
    // below can come only from how the bundle is opened.
    write_bundle("bundles/intro.ksf.bundle", writer);
    write_bundle("bundles/patch.bundle", writer);

    // Mounted at the same root as the disk, it answers ahead of it. The script's path is reduced
    // to its file name to find bundles\intro.ksf.bundle.
    auto* script = new BundleFileSystem;
    vfs.mount("", script, true);
    EXPECT_TRUE(script->open_for_script("levels\\intro.ksf"));
    EXPECT_TRUE(script->active());
    EXPECT_FALSE(script->additive());
    EXPECT_EQ(script->name(), "intro.ksf");
    EXPECT_EQ(script->path(), "bundles\\intro.ksf.bundle");
    EXPECT_NE(script->time(), 0u);
    EXPECT_EQ(script->time(), vfs.last_write_time("bundles\\intro.ksf.bundle"));

    EXPECT_EQ(read_vfs("textures/wall.tga"), "bundle wall");
    EXPECT_EQ(read_vfs("textures/new.dds"), "bundle new");
    EXPECT_FALSE(vfs.exists("textures/floor.tga"));  // removed in the bundle, present on the disk
    EXPECT_EQ(read_vfs("textures/floor.tga"), "<none>");
    EXPECT_EQ(read_vfs("levels/intro.ksf"), "script");
    EXPECT_NE(vfs.open("textures/written.dds", "w").store(), nullptr);  // writes go to the disk
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "textures/written.dds"));
    // Entries have no times of their own; both report the time of the bundle file.
    EXPECT_EQ(vfs.last_write_time("textures/new.dds"), vfs.last_write_time("textures/wall.tga"));

    std::vector<std::string> names;
    vfs.list(names, "textures", "*.tga;*.dds", false);
    // Within each file system names come in pattern order, so wall.tga precedes new.dds. The
    // bundle's names come first and the disk adds those not yet listed. A removed entry is hidden
    // from lookups but not from this list, which still shows the disk's floor.tga.
    EXPECT_EQ(names, (std::vector<std::string>{"wall.tga", "new.dds", "floor.tga", "written.dds"}));
    names.clear();
    script->list(names, "textures", "*.tga;*.dds", false);
    EXPECT_EQ(names, (std::vector<std::string>{"wall.tga", "new.dds"}));

    uint64_t offset = 0;
    uint32_t size = 0;
    // Without a fallback there is no real path to give, so the result is the virtual path with
    // "bundle_" in front. locate does the same with the path of the bundle file.
    EXPECT_EQ(script->system_path("textures\\new.dds"), "bundle_textures\\new.dds");
    EXPECT_EQ(script->locate("textures\\new.dds", &offset, &size), "bundle_bundles\\intro.ksf.bundle");
    // With the disk below as the fallback, the bundle file's own path is an operating-system path.
    DiskFileSystem disk(dir.path().string());
    script->set_fallback(&disk);
    EXPECT_EQ(script->locate("textures\\new.dds", &offset, &size), disk.system_path("bundles\\intro.ksf.bundle"));
    EXPECT_EQ(size, 10u);
    // The offset counts from the start of the bundle file, so it lies beyond the 16 header bytes.
    // Reading the size of 10 there straight from the disk must give "bundle new".
    EXPECT_GT(offset, 16u);
    Archive direct = disk.open("bundles\\intro.ksf.bundle", "r");
    direct.set_position(static_cast<int64_t>(offset), 0);
    std::string packed(size, '\0');
    direct.read_exact(packed.data(), size);
    EXPECT_EQ(packed, "bundle new");
    // wall.tga is in the bundle as well, yet the fallback's path is given, because the disk has a
    // file of that name.
    EXPECT_EQ(script->system_path("textures\\wall.tga"), disk.system_path("textures\\wall.tga"));
    // The disk object is local and ends before the fixture's vfs, which still holds the mounted
    // script file system, so the pointer must not stay behind.
    script->set_fallback(nullptr);
    EXPECT_TRUE(script->any_entry_is_file_in(vfs));

    // Asked again for a script of the same file name, nothing changes.
    EXPECT_FALSE(script->open_for_script("other\\intro.ksf"));
    EXPECT_TRUE(script->active());

    // With bundles switched off the disk answers alone.
    vfs.set_bundles_enabled(false);
    EXPECT_EQ(read_vfs("textures/wall.tga"), "disk wall");
    EXPECT_EQ(read_vfs("textures/floor.tga"), "disk floor");
    vfs.set_bundles_enabled(true);

    // The patch bundle is additive: its removed entries hide nothing.
    EXPECT_TRUE(script->open_patch());
    EXPECT_TRUE(script->additive());
    EXPECT_EQ(read_vfs("textures/floor.tga"), "disk floor");
    EXPECT_EQ(read_vfs("textures/wall.tga"), "bundle wall");
}

TEST_F(BundleMount, QuickBundleStandsInAndMissingBundlesLeaveItInactive) {
    auto* bundles = new BundleFileSystem;
    vfs.mount("", bundles, true);
    // No bundle has been written yet, so each way of opening returns false and the file system
    // stays inactive.
    EXPECT_FALSE(bundles->open_patch());
    EXPECT_FALSE(bundles->active());
    EXPECT_FALSE(bundles->open_custom_level("castle"));
    EXPECT_FALSE(bundles->open_for_script("levels\\intro.ksf"));
    EXPECT_FALSE(bundles->active());

    BundleWriter writer(1);
    writer.add_file("quick.txt", "quick");
    write_bundle("bundles/quick.bundle", writer);
    write_bundle("custom_levels/castle.bundle", writer);
    // There is no other.ksf.bundle, so the script falls back to quick.bundle. Had it found its
    // own, path() would name that one.
    EXPECT_TRUE(bundles->open_for_script("levels\\other.ksf"));
    EXPECT_EQ(bundles->path(), "bundles\\quick.bundle");
    EXPECT_EQ(read_vfs("quick.txt"), "quick");
    EXPECT_TRUE(bundles->open_custom_level("castle"));
    EXPECT_EQ(bundles->name(), "castle");
    EXPECT_EQ(read_vfs("quick.txt"), "quick");

    // A damaged bundle file: the index's error, and the file system stays silent.
    write_file(dir.file("bundles/broken.ksf.bundle"), bundle_header(2) + "\x02\x01");
    // After the file tag only one byte of the 8-byte offset is left, so the read runs out. The
    // castle bundle opened before is not kept: quick.txt is gone afterwards.
    EXPECT_THROW(bundles->open_for_script("broken.ksf"), std::range_error);
    EXPECT_FALSE(bundles->active());
    EXPECT_EQ(read_vfs("quick.txt"), "<none>");
}

TEST(BundleFileSystem, FallbackAndInactiveAnswers) {
    TempDir dir;
    write_file(dir.file("a.tga"), "disk");
    DiskFileSystem disk(dir.path().string());
    // The disk is declared first, so it outlives the file system that points to it.
    BundleFileSystem bundles(&disk);
    BundleWriter writer;
    writer.add_file("b.tga", "bundle");
    Archive file = archive_over(writer.build());
    // Opening from an archive loads the index and takes the given time, but activation is a
    // separate step here, unlike with the open_ methods that find a bundle by name.
    bundles.open(file, 1234);
    EXPECT_FALSE(bundles.exists("b.tga"));  // not active yet
    bundles.set_active(true);
    EXPECT_TRUE(bundles.exists("b.tga"));
    EXPECT_TRUE(bundles.is_read_only());
    EXPECT_FALSE(bundles.make_dir("x"));
    EXPECT_FALSE(bundles.remove("b.tga"));
    EXPECT_FALSE(bundles.rename("b.tga", "c.tga"));
    std::filesystem::create_symlink(dir.file("a.tga"), dir.file("link.tga"));
    EXPECT_TRUE(disk.is_link("link.tga"));
    EXPECT_FALSE(bundles.is_link("link.tga"));  // bundles hold no links, whatever their fallback has
    EXPECT_FALSE(bundles.is_link("b.tga"));
    EXPECT_EQ(bundles.open("b.tga", "w").store(), nullptr);
    EXPECT_EQ(bundles.last_write_time("b.tga"), 1234u);
    // The fallback serves only path questions: a.tga is on the disk, but its time is not asked for
    // and comes back as 0.
    EXPECT_EQ(bundles.last_write_time("a.tga"), 0u);
    EXPECT_EQ(bundles.system_path("a.tga"), disk.system_path("a.tga"));
    EXPECT_EQ(bundles.full_path("a.tga"), disk.full_path("a.tga"));
    EXPECT_EQ(bundles.full_path("b.tga"), "b.tga");
    // Null outputs are accepted when the caller wants just the path.
    EXPECT_EQ(bundles.locate("a.tga", nullptr, nullptr), disk.system_path("a.tga"));
    uint64_t offset = 1;
    uint32_t size = 1;
    // A file found in neither place comes back under its own name, with offset and size cleared.
    EXPECT_EQ(bundles.locate("none.tga", &offset, &size), "none.tga");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0u);
    // Reset empties the index and the time but leaves the active flag alone, so the file system is
    // on and has nothing to offer.
    bundles.reset();
    EXPECT_TRUE(bundles.active());
    EXPECT_EQ(bundles.time(), 0u);
    EXPECT_FALSE(bundles.exists("b.tga"));
}

}  // namespace
