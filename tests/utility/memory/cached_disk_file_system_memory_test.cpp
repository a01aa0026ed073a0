// The directory cache while memory is gone: a save that ends in its store's destructor is entered without asking
// for memory, and what runs out of memory says so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "tests/support/refused_calls.h"
#include "tests/support/temp_dir.h"
#include "utility/cached_disk_file_system.h"
#include "utility/disk_file_system.h"

namespace kst {
namespace {

bool on_disk(const std::string& path) { return std::ifstream(path).good(); }

std::vector<std::string> files_in(CachedDiskFileSystem& cache, const std::string& dir) {
    std::vector<std::string> names;
    cache.list(names, dir, "*", false);
    return names;
}

// The names the cache holds in each folder, as a fresh rebuild would show them when the cache follows the disk.
std::string held_names(const CachedDiskFileSystem& cache) {
    std::string text;
    for (const auto& [key, folder] : cache.directories()) {
        text += key + ":";
        for (const std::string& name : folder.files) text += " " + name;
        text += " |";
        for (const std::string& name : folder.dirs) text += " " + name;
        text += "\n";
    }
    return text;
}

std::string fresh_names(const CachedDiskFileSystem& cache) {
    CachedDiskFileSystem fresh(cache.root());
    fresh.rebuild();
    return held_names(fresh);
}

// The largest count of requests any one call below makes: each case refuses one request after another until
// the call gets through.
constexpr size_t most_requests = 2000;

// A save let go by its archive's destructor with every request for memory refused, either finished (put in
// place) or during the unwinding of an error (dropped): the cache asks for none and then shows the file exactly
// when the disk has it, without the new contents' own name.
TEST(CachedDiskFileSystemOutOfMemory, ASaveEndingInADestructorIsEnteredWithoutMemory) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "put in place");
        testing::TempDir dir;
        std::ofstream(dir.file("other.txt")) << "x";
        CachedDiskFileSystem cache(dir.path().string());
        cache.rebuild();
        const std::runtime_error stop("stopped");
        try {
            Archive saved = cache.open("out.txt", "w");
            saved.checked_write("new", 3);
            testing::fail_request(1, true);
            if (dropped) throw stop;
        } catch (const std::runtime_error&) {
        }
        const size_t requests = testing::allocation_requests();
        testing::clear_allocation_budget();
        EXPECT_EQ(requests, 0u);
        EXPECT_EQ(on_disk(dir.file("out.txt")), !dropped);
        EXPECT_EQ(cache.exists("out.txt"), !dropped);
        EXPECT_EQ(files_in(cache, ""),
                  dropped ? std::vector<std::string>{"other.txt"} : (std::vector<std::string>{"other.txt", "out.txt"}));
    }
}

// A save finished while its folder had gained a second cached name (a link to it renamed in) leaves its name to be
// entered at the next call. That call runs out of memory at each of its requests in turn: the name is entered at a
// later call, once memory is back, never lost.
TEST(CachedDiskFileSystemOutOfMemory, ANameLeftForTheNextCallIsEnteredOnceMemoryIsBack) {
    bool got_through = false;
    for (size_t refused = 1; refused <= most_requests && !got_through; ++refused) {
        SCOPED_TRACE(refused);
        testing::TempDir dir;
        std::filesystem::create_directories(dir.path() / "real");
        std::ofstream(dir.file("real/inside.txt")) << "x";
        CachedDiskFileSystem cache(dir.path().string());
        cache.rebuild();
        {
            Archive out = cache.open("real\\out.txt", "w");
            out.write_cstring("out");
            ASSERT_EQ(::symlink("real", dir.file("spare").c_str()), 0);
            ASSERT_TRUE(cache.rename("spare", "alias"));
            out.close();
        }
        got_through = testing::completes_with_request_refused(refused, [&] { cache.exists("real\\inside.txt"); });
        EXPECT_TRUE(cache.exists("real\\out.txt"));
        EXPECT_EQ(held_names(cache), fresh_names(cache));
    }
    EXPECT_TRUE(got_through);
}

// A link cached while its target is missing, whose target a save through the cache then makes: the link is entered
// anew at the next call. That call runs out of memory at each of its requests in turn: the link is still owed to the
// call after it, so that from then on exists, is_dir and list of it say what the disk says.
TEST(CachedDiskFileSystemOutOfMemory, ADanglingLinkWhoseTargetASaveMadeIsEnteredAfterACallThatRanOutOfMemory) {
    bool got_through = false;
    for (size_t refused = 1; refused <= most_requests && !got_through; ++refused) {
        SCOPED_TRACE(refused);
        testing::TempDir dir;
        std::ofstream(dir.file("other.txt")) << "x";
        ASSERT_EQ(::symlink("target.txt", dir.file("link").c_str()), 0);
        CachedDiskFileSystem cache(dir.path().string());
        cache.rebuild();
        ASSERT_FALSE(cache.exists("link"));
        {
            Archive out = cache.open("target.txt", "w");
            out.write_cstring("made");
        }
        got_through = testing::completes_with_request_refused(refused, [&] { cache.exists("other.txt"); });
        DiskFileSystem disk(dir.path().string());
        ASSERT_TRUE(disk.exists("link"));
        EXPECT_EQ(cache.exists("link"), disk.exists("link"));
        EXPECT_EQ(cache.is_dir("link"), disk.is_dir("link"));
        for (const bool directories : {false, true}) {
            std::vector<std::string> cached;
            std::vector<std::string> listed;
            cache.list(cached, "", "link", directories);
            disk.list(listed, "", "link", directories);
            EXPECT_EQ(cached, listed) << (directories ? "folders" : "files");
        }
        EXPECT_EQ(held_names(cache), fresh_names(cache));
    }
    EXPECT_TRUE(got_through);
}

// A save whose new contents are written under a name of their own beside the file (the system makes no file
// without a name) runs out of memory while the cache notes it, at each request in turn: the open fails, the new
// contents go, and the cache does not keep their name.
TEST(CachedDiskFileSystemOutOfMemory, ASaveThatRunsOutOfMemoryWhileItIsNotedLeavesNoNameBehind) {
    bool got_through = false;
    for (size_t refused = 1; refused <= most_requests && !got_through; ++refused) {
        SCOPED_TRACE(refused);
        testing::TempDir dir;
        std::ofstream(dir.file("other.txt")) << "x";
        CachedDiskFileSystem cache(dir.path().string());
        cache.rebuild();
        {
            const testing::RefusedCalls named(testing::RefusedCall::unnamed_file, EOPNOTSUPP);
            got_through = testing::completes_with_request_refused(refused, [&] {
                Archive out = cache.open("out.txt", "w");
                out.discard();
            });
        }
        EXPECT_EQ(files_in(cache, ""), std::vector<std::string>{"other.txt"});
        EXPECT_EQ(held_names(cache), fresh_names(cache));
    }
    EXPECT_TRUE(got_through);
}

}  // namespace
}  // namespace kst
