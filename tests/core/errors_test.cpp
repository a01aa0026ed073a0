/*
 * Checks the text that the two exception types carry and the types a handler can catch them as.
 * The assertion message is tested through the exception, through the function that builds it and
 * through the macro that throws it.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorWithCStack, CarriesItsMessageThroughCopies) {
    const kst::ErrorWithCStack error("Archive too small");
    const kst::ErrorWithCStack copy(error);
    EXPECT_STREQ(error.what(), "Archive too small");
    EXPECT_STREQ(copy.what(), "Archive too small");
}

TEST(AssertionException, BuildsTheAssertionText) {
    const kst::AssertionException failure("size > 0", "engine/source/core/x.cpp", 42);
    EXPECT_STREQ(failure.what(), "The assertion\n\n  size > 0\n\nfailed on line 42 of engine/source/core/x.cpp.");
    EXPECT_EQ(failure.expression, "size > 0");
    EXPECT_EQ(failure.file, "engine/source/core/x.cpp");
    EXPECT_EQ(failure.line, 42);
}

// The line number is printed as a plain signed int, without padding or digit grouping, up to the
// largest 32-bit value. An empty expression still leaves its two spaces of indentation.
TEST(AssertionException, EmptyExpressionKeepsTheLayoutAndLinesAreUnpadded) {
    EXPECT_EQ(kst::build_assertion_message("", "f.cpp", 7), "The assertion\n\n  \n\nfailed on line 7 of f.cpp.");
    EXPECT_EQ(kst::build_assertion_message("x", "g.h", -12), "The assertion\n\n  x\n\nfailed on line -12 of g.h.");
    EXPECT_EQ(kst::build_assertion_message("x", "g.h", 2147483647),
              "The assertion\n\n  x\n\nfailed on line 2147483647 of g.h.");
}

TEST(ErrorWithCStack, IsCaughtAsAStandardRuntimeError) {
    try {
        throw kst::ErrorWithCStack("Unknown name");
    } catch (const std::exception& error) {
        // The handler takes the wider std::exception, so the cast shows that the thrown object
        // really derives from std::runtime_error.
        EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr);
        EXPECT_STREQ(error.what(), "Unknown name");
    }
}

TEST(AssertionException, MacroNamesTheRelativeSourceFile) {
    try {
        // The condition is false on purpose. The macro must keep its source text unevaluated, as
        // "1 + 1 == 3", and cut the file name down to a path relative to the source root.
        KST_ASSERT(1 + 1 == 3);
        FAIL() << "no exception";
    } catch (const kst::AssertionException& failure) {
        EXPECT_EQ(failure.expression, "1 + 1 == 3");
        EXPECT_EQ(failure.file, "tests/core/errors_test.cpp");
    }
}

}  // namespace
