// What loading a document asks of the disk: each look-up of an include, or of a file that a parse cache names,
// costs in proportion to its path, never to the square of its depth nor to the size of the folder it is in.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/directory.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/cached_disk_file_system.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml_test_support.h"

namespace kst {
namespace {

namespace fs = std::filesystem;
using platform::LookupWork;

// The file systems that documents are loaded through: the disk mounted in the virtual file system, a confined
// view of it (as scripts load), and the disk with its cached folder tree.
enum class Files {
    disk,
    confined,
    cached
};

const char* name_of(Files files) {
    switch (files) {
        case Files::disk: return "disk";
        case Files::confined: return "confined view";
        case Files::cached: return "cached disk";
    }
    return "?";
}

// A folder laid out by `lay`, and what loading top.xml in it asks of the disk (loaded `loads` times, the last one
// counted), through the file system given.
LookupWork load_cost(Files files, const std::function<void(const fs::path&)>& lay, bool& loaded, int loads = 1) {
    testing::TempDir dir;
    lay(dir.path());
    DiskFileSystem disk(dir.path().string());
    CachedDiskFileSystem cached(dir.path().string());
    VirtualFileSystem vfs;
    std::unique_ptr<FileSystem> confined;
    switch (files) {
        case Files::disk: vfs.mount("/", &disk, false); break;
        case Files::confined: confined = disk.beneath(""); break;
        case Files::cached:
            cached.rebuild();
            vfs.mount("/", &cached, false);
            break;
    }
    LookupWork before;
    for (int i = 0; i < loads; ++i) {
        XMLDocument document;
        document.set_file_system(confined.get());
        before = platform::lookup_work();
        loaded = document.load("top.xml");
    }
    const LookupWork& after = platform::lookup_work();
    return {after.queries - before.queries, after.path_bytes - before.path_bytes,
            after.entries_read - before.entries_read};
}

std::string chain(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) path += "d/";
    return path;
}

// Includes of a file `depth` folders down, and (`missing`) as many of a missing file beside it.
void lay_deep_includes(const fs::path& root, int depth, bool missing) {
    const std::string folder = chain(depth);
    fs::create_directories(root / folder);
    testing::write_file((root / folder / "x.xml").string(), "<x><e/></x>");
    std::string top = "<top>";
    for (int i = 0; i < 4; ++i) {
        top += "<xi:include href=\"" + folder + "x.xml\"/>";
        if (missing) top += "<xi:include href=\"" + folder + "no.xml\"/>";
    }
    testing::write_file((root / "top.xml").string(), top + "</top>");
}

// Includes of files whose names on disk hold capitals (an href is lowered as every engine path is) and
// (`missing`) of missing files, in a folder of `files` files.
void lay_crowded_folder(const fs::path& root, int includes, int files, bool missing) {
    for (int i = 0; i < files; ++i)
        testing::write_file((root / ("File" + std::to_string(i) + ".xml")).string(), "<f/>");
    std::string top = "<top>";
    for (int i = 0; i < includes; ++i) {
        if (missing) top += "<xi:include href=\"missing" + std::to_string(i) + ".xml\"/>";
        top += "<xi:include href=\"file" + std::to_string(i) + ".xml\"/>";
    }
    testing::write_file((root / "top.xml").string(), top + "</top>");
}

struct Case {
    const char* what;
    int loads;  // the last load is counted
    std::function<void(const fs::path&, int size, bool missing)> lay;
};

// Each case at a size and at twice that size: every count of work may double, no more (a little for what does not
// grow). Before, paths were walked again from the root for each component and folders read for each name.
TEST(XMLIncludeLookups, CostInProportionToThePathNeverToDepthSquaredOrFolderSize) {
    test::ScopedXMLSettings settings;
    const Case cases[] = {
        {"includes of files deep down", 1,
         [](const fs::path& root, int size, bool missing) { lay_deep_includes(root, 50 * size, missing); }},
        {"a parse cache naming files deep down, checked for staleness", 2,
         [](const fs::path& root, int size, bool missing) {
             xml_switches().cache_write = true;
             lay_deep_includes(root, 50 * size, missing);
         }},
        {"includes of missing files and names in capitals in a crowded folder", 1,
         [](const fs::path& root, int size, bool missing) {
             lay_crowded_folder(root, 16 * size, 300 * size, missing);
         }},
    };
    for (const Case& one : cases) {
        for (const Files files : {Files::disk, Files::confined, Files::cached}) {
            SCOPED_TRACE(std::string(one.what) + " through the " + name_of(files));
            xml_switches().cache_write = false;
            LookupWork work[2];
            for (const int size : {1, 2}) {
                bool loaded = false;
                // A confined view's open of a missing file throws and fails the load: its rows name existing files.
                const bool missing = files != Files::confined;
                work[size - 1] = load_cost(
                    files, [&](const fs::path& root) { one.lay(root, size, missing); }, loaded, one.loads);
                EXPECT_TRUE(loaded);
            }
            const auto linear = [](uint64_t small, uint64_t large) { return large <= 2 * small + 64; };
            EXPECT_TRUE(linear(work[0].queries, work[1].queries)) << work[0].queries << " -> " << work[1].queries;
            EXPECT_TRUE(linear(work[0].path_bytes, work[1].path_bytes))
                << work[0].path_bytes << " -> " << work[1].path_bytes;
            EXPECT_TRUE(linear(work[0].entries_read, work[1].entries_read))
                << work[0].entries_read << " -> " << work[1].entries_read;
        }
    }
}

}  // namespace
}  // namespace kst
