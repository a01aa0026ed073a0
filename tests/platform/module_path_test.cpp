/*
 * Checks how the running program and its loaded objects are found by path. A successful look-up
 * gives a full path, which is itself accepted as a name.
 */
#include "platform/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PlatformExecutablePath, NamesThisTestProgram) {
    std::string path;
    ASSERT_TRUE(kst::platform::executable_path(path));
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
    // Ties the test to the binary's name: renaming the program breaks this and the look-up by name
    // below.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
}

TEST(PlatformModulePath, FindsLoadedObjectsByFileNameOrPath) {
    std::string path;
    ASSERT_TRUE(kst::platform::module_path("libc.so.6", path));
    EXPECT_EQ(std::filesystem::path(path).filename(), "libc.so.6");
    EXPECT_TRUE(std::filesystem::exists(path));
    std::string again;
    ASSERT_TRUE(kst::platform::module_path(path, again));
    EXPECT_EQ(again, path);
}

TEST(PlatformModulePath, TheExecutableIsAModuleToo) {
    std::string executable;
    ASSERT_TRUE(kst::platform::executable_path(executable));
    std::string path;
    ASSERT_TRUE(kst::platform::module_path("platform_tests", path));
    EXPECT_EQ(path, executable);
}

TEST(PlatformModulePath, UnknownNamesAreNotFound) {
    // A marker value, to show that failed look-ups leave the output untouched.
    std::string path = "unchanged";
    EXPECT_FALSE(kst::platform::module_path("kernel32.dll", path));
    // A name must match whole: "libc" does not find libc.so.6.
    EXPECT_FALSE(kst::platform::module_path("libc", path));
    EXPECT_FALSE(kst::platform::module_path("", path));
    EXPECT_EQ(path, "unchanged");
}

}  // namespace
