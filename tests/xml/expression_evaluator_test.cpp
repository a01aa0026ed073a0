/*
 * Turns expression text into values and compares them with worked results. Most cases go through
 * one helper that compiles the text and evaluates it, and error cases through another that wraps
 * the first and returns the message of what was thrown. Tests that run a compiled program
 * repeatedly, preset its value or add names of their own hold the evaluator themselves, and add
 * the names before compiling. An empty program after compiling means nothing is left to run,
 * because the text folded to a constant or held no expression.
 */
#include "xml/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kst {
namespace {

// The evaluator is made anew for each call, so no state passes from one case to the next. A
// non-null `folded` is set before the evaluation, so it holds even if that throws.
Vector3 value_of(const std::string& text, bool* folded = nullptr) {
    ExpressionEvaluator evaluator;
    ExpressionEvaluator::Compiled compiled;
    evaluator.compile(text, nullptr, nullptr, compiled);
    if (folded) *folded = compiled.program.empty();
    return evaluator.value_of(compiled);
}

// Compiling and evaluating both happen inside the try, so the message does not tell which of them
// threw. Exceptions of other types pass through and fail the test.
std::string error_of(const std::string& text) {
    try {
        value_of(text);
    } catch (const ErrorWithCStack& e) {
        return e.what();
    }
    return "no error";
}

struct ScalarCase {
    const char* text;
    float expected;
};

TEST(ExpressionEvaluator, ArithmeticPrecedenceAndAssociativity) {
    // Several rows hold for one grouping only: "8 - 2 - 1" is 5 from the left but 7 from the
    // right, "12 / 4 / 3" is 1 and not 9, and "not 1 and 0" is 0 because "not" binds tighter than
    // "and". With crossed bounds, as in clamp(10, 0, -5), the lower one wins.
    const ScalarCase cases[] = {
        {"1 + 2 * 3", 7.0f},
        {"8 - 2 - 1", 5.0f},
        {"(8 - 2) * 3", 18.0f},
        {"2 * -3", -6.0f},
        {"-2 * 3", -6.0f},
        {"12 / 4 / 3", 1.0f},
        {"+4", 4.0f},
        {"-(-3)", 3.0f},
        {"1 < 2 == 1", 1.0f},
        {"not 1 and 0", 0.0f},
        {"2 <> 3", 1.0f},
        {"2 != 3", 1.0f},
        {"2 == 2", 1.0f},
        {"3 <= 3", 1.0f},
        {"3 >= 4", 0.0f},
        {"3 > 2", 1.0f},
        {"0 || 0", 0.0f},
        {"0 or 2", 1.0f},
        {"1 && 2", 1.0f},
        {"!0", 1.0f},
        {"1e-3 * 1000", 1.0f},
        {"2.5E+1", 25.0f},
        {"test(0, 1, 2)", 2.0f},
        {"test(5, 1, 2)", 1.0f},
        {"clamp(10, 0, 15)", 10.0f},
        {"clamp(10, 0, -5)", 0.0f},
        {"clamp(10, 0, 5)", 5.0f},
        {"abs(-4)", 4.0f},
        {"sin(cos(0)) * 0 + 1", 1.0f},
        {"len(vector(3, 4, 0))", 5.0f},
        {"length(vector(3, 4, 0))", 5.0f},
        {"x(Y)", 0.0f},
        {"y(Y)", 1.0f},
        {"z(Z)", 1.0f},
        {"dot(X, Y)", 0.0f},
        {"vector(1, 2, 3) == vector(1, 5, 6)", 1.0f},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Only x is compared, so the row that compares two vectors shows just that equal first
        // components give 1 there.
        EXPECT_FLOAT_EQ(value_of(c.text).x, c.expected);
    }
}

TEST(ExpressionEvaluator, VectorResults) {
    Vector3 cross = value_of("cross(X, Y)");
    EXPECT_EQ(cross.x, 0.0f);
    EXPECT_EQ(cross.y, 0.0f);
    EXPECT_EQ(cross.z, 1.0f);

    Vector3 v = value_of("vector(1, 2, 3) + vector(10, 20, 30)");
    EXPECT_EQ(v.x, 11.0f);
    EXPECT_EQ(v.y, 22.0f);
    EXPECT_EQ(v.z, 33.0f);

    // A length of 0.00001 is treated as zero: the result is the zero vector, not a unit vector
    // along z.
    Vector3 tiny = value_of("normal(vector(0, 0, 0.00001))");
    EXPECT_EQ(tiny.x, 0.0f);
    EXPECT_EQ(tiny.y, 0.0f);
    EXPECT_EQ(tiny.z, 0.0f);

    // The length is 5, so the components become 3/5 and 4/5.
    Vector3 unit = value_of("dir(vector(0, 3, 4))");
    EXPECT_FLOAT_EQ(unit.y, 0.6f);
    EXPECT_FLOAT_EQ(unit.z, 0.8f);

    // A literal stands in all three components.
    Vector3 five = value_of("5");
    EXPECT_EQ(five.y, 5.0f);
    EXPECT_EQ(five.z, 5.0f);
}

TEST(ExpressionEvaluator, PiIsTheEnginesOwnConstantAndFolds) {
    bool folded = false;
    Vector3 pi = value_of("pi", &folded);
    EXPECT_TRUE(folded);
    uint32_t bits;
    // Bits are compared because EXPECT_FLOAT_EQ accepts neighbouring floats. The float nearest to
    // pi is 0x40490FDB, so putting a library constant in its place fails here.
    std::memcpy(&bits, &pi.x, 4);
    EXPECT_EQ(bits, 0x404956DCu);
    EXPECT_EQ(pi.z, pi.x);
}

TEST(ExpressionEvaluator, RandomKeepsItsProgramAndStaysInRange) {
    ExpressionEvaluator evaluator;
    ExpressionEvaluator::Compiled compiled;
    evaluator.compile("rnd * 2", nullptr, nullptr, compiled);
    // If rnd folded, every evaluation would repeat a single draw.
    ASSERT_FALSE(compiled.program.empty());
    for (int i = 0; i < 50; ++i) {
        float v = evaluator.evaluate_float(compiled);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 2.0f);
    }
}

TEST(ExpressionEvaluator, EmptyTextKeepsTheCallersValue) {
    ExpressionEvaluator evaluator;
    ExpressionEvaluator::Compiled compiled;
    evaluator.compile("", nullptr, nullptr, compiled);
    EXPECT_TRUE(compiled.program.empty());
    EXPECT_EQ(compiled.value.x, 0.0f);
    // Parentheses alone make no program either.
    compiled.value = Vector3{4.0f, 4.0f, 4.0f};
    // Compiling must not touch the value here: the 4 set beforehand survives as the caller's
    // default.
    evaluator.compile("()", nullptr, nullptr, compiled);
    EXPECT_TRUE(compiled.program.empty());
    EXPECT_EQ(compiled.value.x, 4.0f);
}

TEST(ExpressionEvaluator, NanRules) {
    ExpressionEvaluator evaluator;
    evaluator.add_scalar_constant("nan", std::numeric_limits<float>::quiet_NaN());
    auto eval = [&](const std::string& text) {
        ExpressionEvaluator::Compiled compiled;
        evaluator.compile(text, nullptr, nullptr, compiled);
        return evaluator.value_of(compiled).x;
    };
    // Comparisons follow IEEE rules, but as a condition NaN counts as true: "||" gives 1, "!"
    // gives 0 and test() picks its second argument.
    EXPECT_EQ(eval("nan == nan"), 0.0f);
    EXPECT_EQ(eval("nan != nan"), 1.0f);
    EXPECT_EQ(eval("nan < 1"), 0.0f);
    EXPECT_EQ(eval("nan || 0"), 1.0f);
    EXPECT_EQ(eval("!nan"), 0.0f);
    EXPECT_EQ(eval("test(nan, 1, 2)"), 1.0f);
}

TEST(ExpressionEvaluator, PrefixNotBetweenTwoNumbers) {
    // "!" is the prefix not: 2 ! 3 leaves not(3) = 0 on top.
    EXPECT_EQ(value_of("2 ! 3").x, 0.0f);
}

TEST(ExpressionEvaluator, UnknownNamesAreReported) {
    // A number cannot start with a point, so "." is looked up as a name. A single "=" is no
    // operator either, but in "a = 1" the unknown a is reported first.
    EXPECT_EQ(error_of(".5"), "Unknown identifier .");
    EXPECT_EQ(error_of("a = 1"), "Unknown identifier a");
    EXPECT_EQ(error_of("1 = 1"), "Unknown identifier =");
}

TEST(ExpressionEvaluator, MissingOperandsAreErrorsNotStackUnderflows) {
    // Prefix operators in a row fail too: "- -3" lacks an operand, while "-(-3)" gives 3.
    const char* texts[] = {"1 +", "- -3", "not -1", "sin", "vector(1, 2)", "1 ; 2", "dot(1)", "clamp"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_NE(error_of(text).find("Expression is missing an operand"), std::string::npos);
    }
    // The same check guards a program that is run later.
    ExpressionEvaluator evaluator;
    ExpressionEvaluator::Compiled compiled;
    // rnd prevents folding, so compiling succeeds and the missing operand only shows when the
    // program runs.
    evaluator.compile("rnd +", nullptr, nullptr, compiled);
    EXPECT_THROW(evaluator.evaluate_float(compiled), ExpressionOperandError);
}

TEST(ExpressionEvaluator, AddedEntriesReplaceNames) {
    ExpressionEvaluator evaluator;
    // The added X replaces the built-in one, so x(X) is 7 and the sum 7 + 2 = 9.
    evaluator.add_constant("X", 7.0f, 8.0f, 9.0f);
    evaluator.add_variable("v", 2.0f, 2.0f, 2.0f);
    ExpressionEvaluator::Compiled compiled;
    evaluator.compile("x(X) + v", nullptr, nullptr, compiled);
    EXPECT_FALSE(compiled.program.empty());  // a variable is never folded
    EXPECT_EQ(evaluator.evaluate_float(compiled), 9.0f);
}

}  // namespace
}  // namespace kst
