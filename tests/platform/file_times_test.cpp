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

// Each target of a chain is taken from the folder its link is in, as the system follows it: links after two long
// relative targets, whose joined text passes the longest path the system takes, count too.
TEST(PlatformStatusChangeTime, EveryLinkOfAChainOfLongRelativeTargetsCounts) {
    const kst::testing::TempDir dir;
    const fs::path& root = dir.path();
    std::string deep;
    std::string up;
    for (char name = 'a'; name < 'a' + 11; ++name) {
        deep += std::string(200, name) + "/";
        up += "../";
    }
    fs::create_directories(root / deep);
    std::ofstream(root / "z.xml") << "old";
    std::ofstream(root / "z2.xml") << "new";
    const std::string y2 = (root / deep / "y2").string();
    fs::create_symlink(up + "z.xml", y2);
    fs::create_symlink(up + deep + "y2", root / deep / "y1");
    fs::create_symlink(deep + "y1", root / "x.xml");
    ASSERT_EQ(std::ifstream(root / "x.xml").rdbuf()->sgetc(), 'o');  // the system follows the chain

    // Until a link made now carries a later status-change time than everything above.
    const uint64_t made = kst::platform::status_change_filetime((root / "x.xml").string());
    const std::string incoming = (root / deep / "incoming").string();
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 100000) << "the clock did not move";
        fs::create_symlink(up + "z2.xml", incoming);
        if (kst::platform::own_status_change_filetime_at(AT_FDCWD, incoming) > made) break;
        fs::remove(incoming);
    }
    // The last link retargeted, as ln -sfn does it: a new link renamed over it.
    fs::rename(incoming, y2);
    EXPECT_GE(kst::platform::status_change_filetime((root / "x.xml").string()),
              kst::platform::own_status_change_filetime_at(AT_FDCWD, y2));
}

// A time is settled before a reading of the file clock when a change after the reading cannot carry it: earlier
// by any amount where times have parts below the second, by two seconds where they are whole seconds.
TEST(PlatformFileTime, SettledBeforeAClockReadingByTheFileSystemsStep) {
    constexpr uint64_t second = 10000000;
    const uint64_t whole = 13000000000ull * second;
    struct Case {
        const char* name;
        uint64_t time;
        uint64_t clock;
        bool settled;
    };
    const Case cases[] = {
        {"one unit before", whole + 5, whole + 6, true},
        {"at the reading", whole + 5, whole + 5, false},
        {"after the reading", whole + 7, whole + 5, false},
        {"a whole second, one second before", whole, whole + second, false},
        {"a whole second, just under two before", whole, whole + 2 * second - 1, false},
        {"a whole second, two before", whole, whole + 2 * second, true},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(kst::platform::settled_before(row.time, row.clock), row.settled) << row.name;
    }
}

}  // namespace
