#include "tool/index/folder_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/inotify_at_hand.h"
#include "tests/support/temp_dir.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using kst::testing::ScratchDir;

// Only new watches count against the share: a folder watched again (by a later build that reads it too) keeps its
// watch once the share is used up, a folder beyond it gets none, and a watch gone with its folder frees its place.
// At two sizes of the share.
TEST(FolderWatch, AFolderWatchedAgainCostsNoWatchOfTheShare) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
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

// A mount made onto a folder below a watched one, or removed from it, sends no note to the folder's watch: the change
// of the mount table counts as every folder changed, once, and a quiet table as none. Run in a mount namespace of
// its own (a child process), skipped where none can be made.
TEST(FolderWatch, AMountMadeOrRemovedCountsAsEveryFolderChanged) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    ScratchDir dir;
    const std::string folder = dir.file("sub/m");
    fs::create_directories(folder);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr int no_namespace = 77;
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(no_namespace);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(no_namespace);
        FolderWatch watch;
        const int below = watch.watch(folder);
        const int above = watch.watch(dir.file("sub"));
        if (below < 0 || above < 0) ::_exit(10);
        const FolderWatch::Point quiet = watch.now();
        if (watch.changed_since(below, watch.now())) ::_exit(11);
        if (watch.changed_since(below, quiet) || watch.changed_since(above, quiet)) ::_exit(12);
        if (::mount("none", folder.c_str(), "tmpfs", 0, nullptr) != 0) ::_exit(no_namespace);
        watch.now();
        if (!watch.changed_since(below, quiet) || !watch.changed_since(above, quiet)) ::_exit(1);
        const FolderWatch::Point mounted = watch.now();
        if (watch.changed_since(below, mounted)) ::_exit(13);
        if (::umount(folder.c_str()) != 0) ::_exit(14);
        watch.now();
        ::_exit(watch.changed_since(below, mounted) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace can be made here";
    // 1: the mount not seen, 2: the unmount not seen, 1x: the watch itself.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where the mount table cannot be watched, no folder is: each is read by its status.
TEST(FolderWatch, NoFolderIsWatchedWhereTheMountTableCannotBe) {
    ScratchDir dir;
    const std::string folder = dir.file("sub");
    fs::create_directories(folder);
    FolderWatch watch(FolderWatch::share_of_watches, dir.file("no_mount_table").c_str());
    const int number = watch.watch(folder);
    EXPECT_EQ(number, -1);
    EXPECT_TRUE(watch.changed_since(number, watch.now()));
}

}  // namespace
}  // namespace sheetcook
