/*
 * Checks path normalization and the functions that split and join paths. Normalizing lowercases
 * ASCII letters and turns runs of either slash into one backslash, while splitting and joining
 * leave existing characters alone. All of it works on text only.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NormalizeCase {
    std::string path;
    bool trailing;
    bool keep_leading;
    std::string expected;
};

TEST(NormalizePath, Table) {
    // A path made only of separators yields one backslash when both flags are set and nothing
    // otherwise. Dots are not resolved, and an empty path never gains a separator.
    const NormalizeCase cases[] = {
        {"/Data//Textures/", false, false, "data\\textures"},
        {"/Data//Textures/", true, false, "data\\textures\\"},
        {"/Data//Textures/", true, true, "\\data\\textures\\"},
        {"/Data//Textures/", false, true, "\\data\\textures"},
        {"\\\\server\\share", false, true, "\\server\\share"},
        {"//\\/", false, false, ""},
        {"//\\/", true, false, ""},
        {"//\\/", false, true, ""},
        {"//\\/", true, true, "\\"},
        {"", true, true, ""},
        {"a", true, false, "a\\"},
        {"A/B\\C", false, false, "a\\b\\c"},
        {"x/../Y", false, false, "x\\..\\y"},
        // Only A to Z fold; bytes above 0x7F and other punctuation stay.
        {"\xC3\x84Z@[`{/\xFF", false, false, "\xC3\x84z@[`{\\\xFF"},
    };
    for (const NormalizeCase& c : cases) {
        EXPECT_EQ(kst::normalize_path(c.path, c.trailing, c.keep_leading), c.expected)
            << "path '" << c.path << "' trailing " << c.trailing << " keep_leading " << c.keep_leading;
    }
}

TEST(NormalizePath, DefaultsDropBothEnds) { EXPECT_EQ(kst::normalize_path("/A/b/"), "a\\b"); }

TEST(PathParts, SplitAtTheLastSeparatorOfEitherKind) {
    // Without a separator both the directory and the file name are the whole text, so joining the
    // two does not give back the path.
    EXPECT_EQ(kst::path_directory("a.txt"), "a.txt");
    EXPECT_EQ(kst::path_directory("x/y\\z.dds"), "x/y\\");
    EXPECT_EQ(kst::path_directory("x\\y/z.dds"), "x\\y/");
    EXPECT_EQ(kst::path_filename("x/y\\z.dds"), "z.dds");
    EXPECT_EQ(kst::path_filename("x/y/"), "");
    EXPECT_EQ(kst::path_filename("name"), "name");
    EXPECT_EQ(kst::last_separator("x/y\\z"), 3u);
    EXPECT_EQ(kst::last_separator("xyz"), std::string::npos);
}

TEST(PathParts, Join) {
    // A backslash is added only when the directory is not empty and does not already end in a
    // separator of either kind.
    EXPECT_EQ(kst::path_join("", "x"), "x");
    EXPECT_EQ(kst::path_join("dir/", "x"), "dir/x");
    EXPECT_EQ(kst::path_join("dir\\", "x"), "dir\\x");
    EXPECT_EQ(kst::path_join("dir", "x"), "dir\\x");
}

TEST(PathParts, ExtensionsIgnoreSeparators) {
    // The last dot counts even inside a directory name, so "dir.d\file" splits there. Take the
    // file name first when directories may contain dots.
    EXPECT_EQ(kst::path_extension("dir.d\\file"), "d\\file");
    EXPECT_EQ(kst::path_without_extension("dir.d\\file"), "dir");
    EXPECT_EQ(kst::path_extension("a/b.tar.gz"), "gz");
    EXPECT_EQ(kst::path_without_extension("a/b.tar.gz"), "a/b.tar");
    EXPECT_EQ(kst::path_extension("noext"), "");
    EXPECT_EQ(kst::path_without_extension("noext"), "noext");
    EXPECT_EQ(kst::path_extension("trailing."), "");
}

}  // namespace
