/*
 * Checks comparisons of last-write times between two files, and between a file and the running
 * executable or a loaded module. The fixture creates files with chosen times in a temporary
 * directory, so results do not depend on when or how fast the tests run. A comparison that cannot
 * be made, because a file or module is missing, gives false.
 */
#include "core/file_times.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FileAgeComparison : public ::testing::Test {
protected:
    // A file whose last-write time is the given instant.
    std::string file_at(const std::string& name, time_t seconds, long nanoseconds) {
        const std::string path = (dir_.path() / name).string();
        // The stream is a temporary, closed at the end of this statement. The times must be set
        // after that, or the write would replace them with the current time.
        std::ofstream(path) << name;
        // utimensat takes the access time first and the last-write time second; both get the same
        // instant.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    kst::testing::TempDir dir_;
};

TEST_F(FileAgeComparison, OlderThanIsStrict) {
    const std::string early = file_at("early", 1000000000, 0);
    const std::string late = file_at("late", 2000000000, 0);
    const std::string same = file_at("same", 1000000000, 0);
    EXPECT_TRUE(kst::file_older_than(early, late));
    EXPECT_FALSE(kst::file_older_than(late, early));
    EXPECT_FALSE(kst::file_older_than(early, same));
    EXPECT_FALSE(kst::file_older_than(early, early));
}

// Both files fall within the same second, 100 ns apart, so a comparison of whole seconds would
// call them equal and fail the first check.
TEST_F(FileAgeComparison, NanosecondsCount) {
    const std::string a = file_at("a", 1500000000, 100);
    const std::string b = file_at("b", 1500000000, 200);
    EXPECT_TRUE(kst::file_older_than(a, b));
    EXPECT_FALSE(kst::file_older_than(b, a));
}

TEST_F(FileAgeComparison, MissingFilesAreNeverOlder) {
    const std::string present = file_at("present", 1000000000, 0);
    const std::string missing = (dir_.path() / "missing").string();
    // False in both orders, so a false result does not mean that the first file is as new as the
    // second or newer.
    EXPECT_FALSE(kst::file_older_than(present, missing));
    EXPECT_FALSE(kst::file_older_than(missing, present));
}

// The executable's own time is unknown here, so the test brackets it with dates well before and
// well after it.
TEST_F(FileAgeComparison, AgainstTheRunningExecutable) {
    const std::string past = file_at("past", 315532800, 0);       // 1980
    const std::string future = file_at("future", 4102444800, 0);  // 2100
    EXPECT_FALSE(kst::file_newer_than_executable(past));
    EXPECT_TRUE(kst::file_newer_than_executable(future));
    EXPECT_FALSE(kst::file_newer_than_executable((dir_.path() / "missing").string()));
}

TEST_F(FileAgeComparison, AgainstALoadedModule) {
    const std::string future = file_at("future", 4102444800, 0);
    const std::string past = file_at("past", 315532800, 0);
    EXPECT_TRUE(kst::file_newer_than_module("libc.so.6", future));
    EXPECT_FALSE(kst::file_newer_than_module("libc.so.6", past));
    // No module of this name is loaded in the test process, so even a file from 2100 does not
    // count as newer.
    EXPECT_FALSE(kst::file_newer_than_module("kernel32.dll", future));
}

}  // namespace
