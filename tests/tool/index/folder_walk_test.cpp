#include "tool/index/resolved_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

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

// Only a name missing or no folder ends the folders of a path: a folder the system would not open for another
// reason may lead anywhere, so the path gets no key rather than that of a folder above it.
TEST(FolderWalk, AFolderTheSystemWouldNotOpenGivesNoKey) {
    kst::testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a" / "b");
    const std::string path = dir.path().string() + "/a/b/not_there_yet/x.xml";
    EXPECT_EQ(nearest_folder_key(path), identity_of(dir.path() / "a" / "b") + "/not_there_yet/x.xml");
    for (const int error : {EMFILE, ENFILE, EACCES, ELOOP, ENAMETOOLONG, ENOMEM}) {
        for (const std::size_t failing_open : {1, 3}) {
            SCOPED_TRACE(std::to_string(error) + " at open " + std::to_string(failing_open));
            FolderWalk::fail_open_for_tests(failing_open, error);
            FolderWalk walk(path);
            while (walk.enter()) {
            }
            EXPECT_EQ(walk.failed_error(), error);
            FolderWalk::fail_open_for_tests(failing_open, error);
            EXPECT_EQ(nearest_folder_key(path), "");
        }
    }
    FolderWalk::fail_open_for_tests(0, 0);
}

}  // namespace
}  // namespace sheetcook
