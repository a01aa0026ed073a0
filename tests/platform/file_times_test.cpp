#include "platform/file_times.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PlatformLastWriteTime, ReadsSecondsAndNanoseconds) {
    const kst::testing::TempDir dir;
    const fs::path& root = dir.path();
    const std::string path = (root / "f").string();
    std::ofstream(path) << "x";
    const timespec times[2] = {{1234567890, 987654321}, {1234567890, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    kst::platform::FileTime time;
    ASSERT_TRUE(kst::platform::last_write_time(path, time));
    EXPECT_EQ(time.seconds, 1234567890);
    EXPECT_EQ(time.nanoseconds, 987654321);
    EXPECT_TRUE(kst::platform::last_write_time(root.string(), time));  // folders have times too

    EXPECT_FALSE(kst::platform::last_write_time((root / "missing").string(), time));
}

TEST(PlatformFileTime, OrdersBySecondsThenNanoseconds) {
    using kst::platform::FileTime;
    EXPECT_LT((FileTime{1, 999999999}), (FileTime{2, 0}));
    EXPECT_LT((FileTime{2, 0}), (FileTime{2, 1}));
    EXPECT_EQ((FileTime{2, 5}), (FileTime{2, 5}));
}

}  // namespace
