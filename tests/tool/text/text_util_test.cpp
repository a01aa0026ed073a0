/*
 * Checks the text, path and mip size helpers against fixed inputs and results. The tests share no
 * state, so they can run in any order. trim_blanks edits the string it is given, while the other
 * helpers hand back a result, which is why its test copies the input first.
 */
#include "tool/text/text_util.h"

#include <gtest/gtest.h>

#include <climits>

namespace sheetcook {
namespace {

TEST(TrimBlanks, RemovesOnlySpacesAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Only the space character counts as blank: "\tx " loses its last space but keeps the tab.
    const Case cases[] = {
        {"   ", ""},  {"", ""}, {"\tx ", "\tx"}, {"  a b  ", "a b"}, {"path/with space", "path/with space"},
        {"\n", "\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        trim_blanks(text);
        EXPECT_EQ(text, c.expected) << "input '" << c.input << "'";
    }
}

TEST(IntToText, DecimalForm) {
    EXPECT_EQ(int_to_text(-7), "-7");
    EXPECT_EQ(int_to_text(0), "0");
    EXPECT_EQ(int_to_text(4096), "4096");
    EXPECT_EQ(int_to_text(INT32_MIN), "-2147483648");
    EXPECT_EQ(int_to_text(INT32_MAX), "2147483647");
}

TEST(EndsWith, SuffixRules) {
    EXPECT_FALSE(ends_with("ab", "abc"));
    EXPECT_TRUE(ends_with("detail_bm", "_bm"));
    EXPECT_FALSE(ends_with("bm", "_bm"));
    EXPECT_TRUE(ends_with("", ""));
    EXPECT_TRUE(ends_with("x", ""));
    EXPECT_FALSE(ends_with("rock.DDS", ".dds"));
}

TEST(CaseConversion, OnlyAsciiLettersChange) {
    EXPECT_EQ(make_lower("Rock_01.DDS"), "rock_01.dds");
    EXPECT_EQ(make_upper("af_dxt5-x"), "AF_DXT5-X");
    // Both bytes lie above 0x7F, outside ASCII, so neither conversion may touch them.
    const std::string high = "\xC4\xE4";
    EXPECT_EQ(make_lower(high), high);
    EXPECT_EQ(make_upper(high), high);
}

TEST(PathJoin, ExactlyOneSlashAtTheSeam) {
    struct Case {
        std::string a, b, expected;
    };
    // Backslashes become slashes, and slashes at the end of the second part go too. An empty
    // second part still leaves the seam's slash, as in "tex/".
    const Case cases[] = {
        {"tex/", "", "tex/"},
        {"", "x", "/x"},
        {"C:\\tex\\", "\\a\\b.dds", "C:/tex/a/b.dds"},
        {"a//", "//b//", "a/b"},
        {"out", "set/atlas0", "out/set/atlas0"},
        {"", "", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_join(c.a, c.b), c.expected) << c.a << " + " << c.b;
    }
}

TEST(PathParts, LaterOfEitherSeparator) {
    EXPECT_EQ(path_file_name("a/b\\c.dds"), "c.dds");
    EXPECT_EQ(path_file_name("a\\b/c.dds"), "c.dds");
    EXPECT_EQ(path_file_name("c.dds"), "c.dds");
    EXPECT_EQ(path_file_name("dir/"), "");
    EXPECT_EQ(path_directory("a\\b/c.dds"), "a\\b");
    EXPECT_EQ(path_directory("a/b\\c.dds"), "a/b");
    // Without a separator the whole text comes back, not an empty directory.
    EXPECT_EQ(path_directory("c.dds"), "c.dds");
    EXPECT_EQ(path_directory("/c.dds"), "");
}

TEST(MipSizes, LevelCountAndNextSize) {
    EXPECT_EQ(mip_level_count(0, 0), 0u);
    EXPECT_EQ(mip_level_count(1, 1), 1u);
    // The longer side decides: 256 halves eight times to reach 1, which makes nine levels.
    EXPECT_EQ(mip_level_count(256, 1), 9u);
    EXPECT_EQ(mip_level_count(300, 2), 9u);
    EXPECT_EQ(mip_level_count(4, 512), 10u);
    EXPECT_EQ(mip_level_count(0xFFFFFFFFu, 1), 32u);
    EXPECT_EQ(next_mip_size(0), 1u);
    // Halving rounds down but stops at 1.
    EXPECT_EQ(next_mip_size(1), 1u);
    EXPECT_EQ(next_mip_size(3), 1u);
    EXPECT_EQ(next_mip_size(300), 150u);
}

}  // namespace
}  // namespace sheetcook
