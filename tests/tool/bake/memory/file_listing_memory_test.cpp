#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "refusing_allocations.h"
#include "tests/support/temp_dir.h"
#include "tool/index/file_listing.h"

namespace sheetcook {
namespace {

using kst::testing::TempDir;

std::string names_of(const std::vector<FileEntry>& entries) {
    std::string names;
    for (const FileEntry& entry : entries) names += entry.name + (entry.is_directory ? "/ " : " ");
    return names;
}

// A folder listed while the listing's thread finds no memory from its nth allocation on: whichever allocation that
// is, the listing throws std::bad_alloc to its caller, whose lists are left as they were, or lists the whole folder;
// the process is never ended.
TEST(FileListingShortMemory, ListingAFolderWithoutMemoryThrowsToItsCaller) {
    const TempDir dir;
    for (const char* name : {"b.tga", "a.png", "c.dds", "readme.txt"}) std::ofstream(dir.file(name)) << name;
    std::filesystem::create_directories(dir.file("sub"));
    ASSERT_EQ(::symlink("missing.tga", dir.file("nowhere.tga").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir.file("lsub").c_str()), 0);
    const std::string whole = "a.png b.tga c.dds lsub/ readme.txt sub/ ";
    bool refused = true;
    for (int64_t nth = 1; refused; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        std::vector<FileEntry> entries(1);
        entries[0].name = "earlier";
        std::vector<std::string> leading_nowhere{"earlier"};
        bool threw = false;
        testing::refuse_on_this_thread_from(nth);
        try {
            list_directory(dir.path().string(), entries, false, "*", &leading_nowhere);
            refused = testing::refuse_on_this_thread_from(0);
        } catch (const std::bad_alloc&) {
            refused = testing::refuse_on_this_thread_from(0);
            threw = true;
        }
        if (threw) {
            EXPECT_EQ(names_of(entries), "earlier ");
            EXPECT_EQ(leading_nowhere, std::vector<std::string>{"earlier"});
        } else {
            EXPECT_EQ(names_of(entries), "earlier " + whole);
            EXPECT_EQ(leading_nowhere, (std::vector<std::string>{"earlier", "nowhere.tga"}));
        }
    }
}

}  // namespace
}  // namespace sheetcook
