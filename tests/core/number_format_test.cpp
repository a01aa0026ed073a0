/*
 * Checks the text forms of integers, through two functions that must agree, and of doubles.
 */
#include "core/number_format.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NumberFormat, Integers) {
    // INT32_MIN is included because its absolute value does not fit in 32 bits.
    const int32_t values[] = {0, 7, -7, 10, 1234567, INT32_MAX, INT32_MIN};
    const char* texts[] = {"0", "7", "-7", "10", "1234567", "2147483647", "-2147483648"};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(kst::to_string_int(values[i]), texts[i]);
        EXPECT_EQ(kst::int_to_text(values[i]), texts[i]);
    }
}

TEST(NumberFormat, DoublesInDefaultStreamForm) {
    struct Case {
        double value;
        const char* text;
    };
    // Six significant digits with trailing zeros dropped; exponents below -4 or from 6 up switch
    // to scientific form. 0.1f is slightly above 0.1 as a double, which the rounding hides.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {1.0, "1"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {1.0 / 3.0, "0.333333"},
        {123456.0, "123456"},
        {1234567.0, "1.23457e+06"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {6.103515625e-05, "6.10352e-05"},
        {1e20, "1e+20"},
        {1e100, "1e+100"},
        {0.1f, "0.1"},
    };
    for (const Case& c : cases) EXPECT_EQ(kst::to_string_double(c.value), c.text) << c.text;
}

}  // namespace
