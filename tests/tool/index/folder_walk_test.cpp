#include "tool/index/resolved_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace sheetcook {
namespace {

std::string identity_of(const std::filesystem::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return std::string();
    return "@" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// A caller may hand the walk a text that lives no longer than the call making it: the walk keeps its own.
TEST(FolderWalk, AWalkHandedATemporaryTextWalksThatText) {
    kst::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    FolderWalk walk(dir.path().string() + "/a/b/not_there_yet/x.xml");
    // A text of the same length written where the temporary was, should the walk still read that memory.
    const std::string other(dir.path().string().size() + 23, 'z');
    while (walk.enter()) {
    }
    EXPECT_EQ(walk.next_name(), "not_there_yet");
    EXPECT_EQ(walk.identity(), identity_of(dir.path() / "a" / "b"));
    EXPECT_EQ(walk.rest(), "/not_there_yet/x.xml");
    EXPECT_EQ(other.front(), 'z');
}

}  // namespace
}  // namespace sheetcook
