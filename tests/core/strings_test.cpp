/*
 * The tests pin down splitting, joining, lower-casing, one-star matching and index lookup for
 * strings. The split tests mostly go through a local helper that starts with an empty list, so
 * appending to a filled list has its own test. Lookups take an explicit element count and report a
 * miss with an index value, 0xFFFFFFFF in the integer case.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

Pieces split(const std::string& text, const std::string& delimiter, bool keep_empty) {
    Pieces pieces;
    kst::split_string(pieces, text, delimiter, keep_empty);
    return pieces;
}

TEST(SplitString, KeepsOrDropsEmptyPieces) {
    EXPECT_EQ(split("a,,b,", ",", false), (Pieces{"a", "b"}));
    // With empty pieces kept, three delimiters give four pieces, the last one being the empty text
    // after the final comma.
    EXPECT_EQ(split("a,,b,", ",", true), (Pieces{"a", "", "b", ""}));
    EXPECT_EQ(split(",a", ",", true), (Pieces{"", "a"}));
    EXPECT_EQ(split("", ",", false), Pieces{});
    EXPECT_EQ(split("", ",", true), Pieces{""});
    EXPECT_EQ(split("abc", ",", false), Pieces{"abc"});
    EXPECT_EQ(split("*.dds;*.tga;;", ";", false), (Pieces{"*.dds", "*.tga"}));
}

TEST(SplitString, MultiByteDelimiter) {
    EXPECT_EQ(split("a::b:c::", "::", false), (Pieces{"a", "b:c"}));
    // A lone colon is ordinary text here; the two characters must stand together to split.
    EXPECT_EQ(split("a::b:c::", "::", true), (Pieces{"a", "b:c", ""}));
}

TEST(SplitString, AppendsWithoutClearing) {
    Pieces pieces{"old"};
    kst::split_string(pieces, "x y", " ", false);
    EXPECT_EQ(pieces, (Pieces{"old", "x", "y"}));
}

// An empty delimiter finds no place to split, so the text stays one piece and keep_empty decides
// whether an empty text yields a piece.
TEST(SplitString, EmptyDelimiterEndsWithTheWholeText) {
    EXPECT_EQ(split("abc", "", false), Pieces{"abc"});
    EXPECT_EQ(split("", "", false), Pieces{});
    EXPECT_EQ(split("", "", true), Pieces{""});
}

TEST(JoinStrings, SeparatorOnlyAfterGatheredText) {
    EXPECT_EQ(kst::join_strings({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(kst::join_strings({"", "", "a", "b"}, "/"), "a/b");
    // An empty piece still gets its separator once text has been gathered, whereas the leading
    // empty pieces in the case above leave no trace.
    EXPECT_EQ(kst::join_strings({"a", "", "b"}, "/"), "a//b");
    EXPECT_EQ(kst::join_strings({}, "/"), "");
}

TEST(ToLower, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(kst::to_lower("Hello WORLD_09"), "hello world_09");
    // Bytes above 0x7F are negative chars here; they must pass unchanged.
    const std::string high("\x80\xC3\x84\xFF@[", 6);
    EXPECT_EQ(kst::to_lower(high), high);
}

TEST(WildcardMatch, OneStar) {
    struct Case {
        const char* text;
        const char* pattern;
        bool match;
    };
    // The parts before and after the star may not overlap: "a" and "a.dds" need six characters, so
    // the five of "a.dds" fail and "aa.dds" fits with an empty star.
    const Case cases[] = {
        {"texture_01.dds", "texture*.dds", true},
        {"a.dds", "a*a.dds", false},
        {"aa.dds", "a*a.dds", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"anything", "*", true},
        {"", "*", true},
        {"Texture.dds", "texture*", false},
        {"a*b", "a*b*", false},  // only the first star is special
        {"axb*", "a*b*", true},
        {"abc", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kst::wildcard_match(c.text, c.pattern), c.match) << c.text << " against " << c.pattern;
    }
}

TEST(FindIndex, FirstMatchOrNotFound) {
    const uint32_t values[] = {5, 7, 7, 9};
    EXPECT_EQ(kst::find_index(7, values, 4), 1u);
    EXPECT_EQ(kst::find_index(9, values, 4), 3u);
    // The count of 3 ends the search before the 9 at index 3.
    EXPECT_EQ(kst::find_index(9, values, 3), 0xFFFFFFFFu);
    EXPECT_EQ(kst::find_index(5, values, 0), 0xFFFFFFFFu);
}

TEST(FindStringIndex, ExactBytesAndLength) {
    const char* const table[] = {"DESC_DIM", "AF_DXT5", "AF", "AF"};
    EXPECT_EQ(kst::find_string_index("AF", table, 4), 2u);
    EXPECT_EQ(kst::find_string_index("AF_DXT5", table, 4), 1u);
    EXPECT_EQ(kst::find_string_index("af", table, 4), kst::not_found_index);
    EXPECT_EQ(kst::find_string_index("AF_", table, 4), kst::not_found_index);
    // The length of 4 keeps the zero byte in the key. A comparison that stopped at that zero would
    // wrongly report index 2.
    EXPECT_EQ(kst::find_string_index(std::string("AF\0x", 4), table, 4), kst::not_found_index);
    EXPECT_EQ(kst::find_string_index("AF", table, 0), kst::not_found_index);
}

}  // namespace
