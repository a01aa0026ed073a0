#include "tool/index/folder_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using kst::testing::ScratchDir;

// Only new watches count against the share: a folder watched again (by a later build that reads it too) keeps its
// watch once the share is used up, a folder beyond it gets none, and a watch gone with its folder frees its place.
// At two sizes of the share.
TEST(FolderWatch, AFolderWatchedAgainCostsNoWatchOfTheShare) {
    for (const std::size_t share : {2u, 5u}) {
        SCOPED_TRACE(share);
        ScratchDir dir;
        std::vector<std::string> folders;
        for (std::size_t i = 0; i <= share; ++i) {
            folders.push_back(dir.file("f" + std::to_string(i)));
            fs::create_directories(folders.back());
        }
        FolderWatch watch(share);
        std::vector<int> numbers;
        for (std::size_t i = 0; i < share; ++i) numbers.push_back(watch.watch(folders[i]));
        for (const int number : numbers) EXPECT_GE(number, 0);
        EXPECT_EQ(watch.watch(folders[share]), -1);
        const FolderWatch::Point before = watch.now();
        for (std::size_t i = 0; i < share; ++i) {
            EXPECT_EQ(watch.watch(folders[i]), numbers[i]) << folders[i];
            EXPECT_FALSE(watch.changed_since(numbers[i], before)) << folders[i];
        }
        // The folder refused is still told as changed, and refused again.
        EXPECT_TRUE(watch.changed_since(-1, before));
        EXPECT_EQ(watch.watch(folders[share]), -1);

        fs::remove(folders[0]);
        watch.now();
        EXPECT_TRUE(watch.changed_since(numbers[0], before));
        const int freed = watch.watch(folders[share]);
        EXPECT_GE(freed, 0);
        EXPECT_FALSE(watch.changed_since(freed, watch.now()));
    }
}

}  // namespace
}  // namespace sheetcook
