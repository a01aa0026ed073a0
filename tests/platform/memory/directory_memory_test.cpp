// Folder readings that run out of memory part way: the folder read is closed, and what the system handed over
// freed, all the same.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "platform/directory.h"
#include "tests/support/temp_dir.h"

namespace kst::platform {
namespace {

using kst::testing::completes_with_request_refused;

std::size_t open_descriptors() {
    std::size_t count = 0;
    // The iterator's own descriptor is counted as well; it is there in both readings of a
    // comparison, so it cancels out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST(FolderReadingShortOfMemory, TheFolderIsClosedWhicheverAllocationIsRefused) {
    const kst::testing::TempDir dir;
    for (const char* name : {"b.tga", "A.png", "c.dds"}) std::ofstream(dir.file(name)) << name;
    const std::string folder = dir.path().string();
    const Descriptor open_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(open_folder.is_open());
    struct Reading {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and receive both the path and
        // the descriptor, using whichever they need.
        void (*read)(const std::string& folder, int open_folder);
    };
    const Reading readings[] = {
        {"a listing",
         [](const std::string& folder, int) {
             std::vector<DirectoryEntry> entries;
             list_directory(folder, entries);
         }},
        {"a listing of one name",
         [](const std::string& folder, int) {
             std::vector<DirectoryEntry> entries;
             list_directory_named(folder, "a.png", entries);
         }},
        {"a listing of an open folder",
         [](const std::string&, int open_folder) {
             std::vector<DirectoryEntry> entries;
             list_directory_at(open_folder, entries);
         }},
        {"a look-up in any case",
         [](const std::string&, int open_folder) {
             std::string found;
             find_entry_folded_at(open_folder, "C.DDS", found);
         }},
        {"a look-up in any case, in a scope",
         [](const std::string&, int open_folder) {
             // The scope ends with the lambda, so whatever it opened must be closed before the
             // descriptors are counted again.
             const FoldedListingScope scope;
             std::string found;
             find_entry_folded_at(open_folder, "C.DDS", found);
         }},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.what);
        bool completed = false;
        // Refuses the first request, then the second, and so on, until a run completes; every
        // allocation made on the way has then failed once.
        for (std::size_t nth = 1; !completed; ++nth) {
            SCOPED_TRACE("allocation " + std::to_string(nth));
            // Taken anew for each run, so a descriptor left open is reported against the
            // allocation that caused it. The one held by open_folder is in both counts.
            const std::size_t before = open_descriptors();
            completed = completes_with_request_refused(nth, [&] { reading.read(folder, open_folder.get()); });
            EXPECT_EQ(open_descriptors(), before);
        }
    }
}

TEST(RealPathShortOfMemory, TheSystemsAnswerIsFreedWhicheverAllocationIsRefused) {
    const kst::testing::TempDir dir;
    // Longer than a string holds without memory of its own.
    const std::string folder = dir.file("a folder with a long name");
    std::filesystem::create_directory(folder);
    // What the process keeps for good from its first call and its first throw is taken before counting.
    std::string first;
    // Being refused here also shows that real_path makes at least one request, so the loop below
    // does exercise a failure.
    ASSERT_FALSE(completes_with_request_refused(1, [&] { real_path(folder, first); }));
    bool completed = false;
    for (std::size_t nth = 1; !completed; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        // Bytes in use on the heap, read after the trace text has been allocated so that text does
        // not count as a difference.
        const std::size_t before = mallinfo2().uordblks;
        {
            // Declared in an inner block so that its own memory is released before the second
            // reading; only memory that nobody freed can then make the two differ.
            std::string resolved;
            completed = completes_with_request_refused(nth, [&] { real_path(folder, resolved); });
        }
        EXPECT_EQ(mallinfo2().uordblks, before);
    }
}

}  // namespace
}  // namespace kst::platform
