// The directory cache while memory is gone: a save that ends in its store's destructor is entered without asking
// for memory, and what runs out of memory says so.
#include <gtest/gtest.h>

#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "tests/support/temp_dir.h"
#include "utility/cached_disk_file_system.h"

namespace kst {
namespace {

bool on_disk(const std::string& path) { return std::ifstream(path).good(); }

std::vector<std::string> files_in(CachedDiskFileSystem& cache, const std::string& dir) {
    std::vector<std::string> names;
    cache.list(names, dir, "*", false);
    return names;
}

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

}  // namespace
}  // namespace kst
