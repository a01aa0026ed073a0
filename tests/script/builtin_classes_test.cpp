/*
 * Tests the built-in script values: numbers, booleans, methods bound to a target, and the proxies
 * that find a member by name or reach the tag of an object. Values come from the class factories
 * or from get_member, and are checked for text, conversions, order and error messages. Bound
 * methods and proxies hold on to their targets, so the tests also cover creating many of them
 * during a call and letting the target go when they are freed.
 */
#include "script/builtin_classes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "script/class_string.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"
#include "script_test_support.h"

namespace kst::script {
namespace {

using testing::Probe;
using testing::TestFunctionClass;

ScriptValue number(float value) { return ClassNumber::make_value(value); }

TEST(ClassNumberTest, Text) {
    struct Case {
        float value;
        const char* text;
    };
    // -2147483648 fits a signed 32-bit integer and prints in full, while 2147483648 is one above
    // the maximum and gets an exponent. Fractions keep up to eight significant digits, so 1/3
    // gives 0.33333334. Negative zero loses its sign.
    const Case cases[] = {
        {3.0f, "3"},
        {2.5f, "2.5"},
        {0.1f, "0.1"},
        {-0.0f, "0"},
        {-7.0f, "-7"},
        {1e10f, "1e+10"},
        {-2147483648.0f, "-2147483648"},
        {2147483648.0f, "2.1474836e+09"},
        {1.0f / 3.0f, "0.33333334"},
    };
    for (const Case& c : cases) EXPECT_EQ(number(c.value).to_string(), c.text) << c.value;
    EXPECT_EQ(number(std::numeric_limits<float>::quiet_NaN()).to_string(), "nan");
    EXPECT_EQ(number(std::numeric_limits<float>::infinity()).to_string(), "inf");
    EXPECT_EQ(ClassNumber::make_value_from_int(-12).to_string(), "-12");
    EXPECT_EQ(number(1.5f).type_name(), "<number>");
}

TEST(ClassNumberTest, Truth) {
    // Truth has a small threshold instead of a plain test against zero: 0.00005 is false and
    // 0.0001 is true. Sign does not matter, and NaN is false.
    EXPECT_FALSE(number(0.00005f).to_bool());
    EXPECT_TRUE(number(0.0001f).to_bool());
    EXPECT_TRUE(number(-0.001f).to_bool());
    EXPECT_FALSE(number(0.0f).to_bool());
    EXPECT_FALSE(number(std::numeric_limits<float>::quiet_NaN()).to_bool());
}

TEST(ClassNumberTest, Arithmetic) {
    // The right operand is converted to a number, so 1 plus the string "2" is 3 and not joined
    // text.
    EXPECT_EQ(number(1).add(ClassBoolean::make_value(true)).to_number(), 2.0f);
    EXPECT_EQ(number(1).add(ClassString::make_value("2")).to_number(), 3.0f);
    EXPECT_EQ(number(7).subtract(number(2)).to_number(), 5.0f);
    EXPECT_EQ(number(3).multiply(number(4)).to_number(), 12.0f);
    // Dividing by zero raises no error but gives infinity, and modulo by zero gives NaN. A
    // remainder keeps the sign of the dividend: -7.5 modulo 2 is -1.5.
    EXPECT_EQ(number(5).divide(number(0)).to_number(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(number(7).modulo(number(3)).to_number(), 1.0f);
    EXPECT_EQ(number(-7.5f).modulo(number(2)).to_number(), -1.5f);
    EXPECT_TRUE(std::isnan(number(1).modulo(number(0)).to_number()));
    // Single precision throughout.
    EXPECT_EQ(number(16777216.0f).add(number(1)).to_number(), 16777216.0f);
}

TEST(ClassNumberTest, Order) {
    EXPECT_TRUE(number(1).less(number(2)));
    EXPECT_FALSE(number(2).less(number(1)));
    const ScriptValue nan = number(std::numeric_limits<float>::quiet_NaN());
    // Differs from == on C++ floats, where NaN is unequal even to itself.
    EXPECT_TRUE(nan.equal_to(number(std::numeric_limits<float>::quiet_NaN())));
    // A number and a string order by class, never by value, and consistently both ways.
    const ScriptValue one = number(1);
    const ScriptValue text = ClassString::make_value("1");
    // Exactly one direction must be less; the test leaves open which class comes first.
    EXPECT_NE(one.less(text), text.less(one));
    EXPECT_FALSE(one.equal_to(text));
}

TEST(ClassBooleanTest, ConversionsAndOrder) {
    const ScriptValue yes = ClassBoolean::make_value(true);
    const ScriptValue no = ClassBoolean::make_value(false);
    EXPECT_EQ(yes.to_string(), "true");
    EXPECT_EQ(no.to_string(), "false");
    EXPECT_EQ(yes.to_number(), 1.0f);
    EXPECT_EQ(no.to_number(), 0.0f);
    EXPECT_TRUE(yes.to_bool());
    EXPECT_TRUE(no.less(yes));
    EXPECT_FALSE(yes.less(no));
    EXPECT_EQ(yes.type_name(), "<boolean>");
}

TEST(ClassIdMethodTest, CallsTheTargetsMethodWithTheCallersArguments) {
    const ScriptValue target = ClassString::make_value("  padded  ");
    const ScriptValue method = ClassIdMethod::make_value(target, idstring("strip"));
    EXPECT_EQ(method.type_name(), "<method>");
    EXPECT_EQ(method.to_string(), "<method>");
    EXPECT_TRUE(method.to_bool());
    EXPECT_EQ(method.call({}).to_string(), "padded");
    // Binding an unknown name succeeds, because the lookup waits until the call, and that is where
    // the error appears.
    const ScriptValue unknown = ClassIdMethod::make_value(number(1), idstring("frobnicate"));
    try {
        unknown.call({});
        // Reached only when nothing was thrown, so a missing error cannot pass unnoticed.
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "cannot find method frobnicate in type <number>");
    }
}

TEST(ClassIdMethodTest, PoolGrowthDuringACallLeavesTheCallerIntact) {
    const ScriptValue target = TestFunctionClass::make([](const ArgList&) { return ScriptValue(); });
    // A target whose method makes many more bound methods while it runs.
    class Maker final : public ScriptClass {
    public:
        ScriptValue call_method(uint32_t, idstring method, const ArgList&) override {
            ArgList made;
            // All 1000 values stay alive in made until the return, so none of their slots can be
            // reused while the outer call is still running.
            for (int i = 0; i < 1000; ++i) made.push_back(ClassIdMethod::make_value(ScriptValue(), method));
            return ClassString::make_value(method.str());
        }
    };
    static Maker maker;
    const ScriptValue bound = ClassIdMethod::make_value(ScriptValue(&maker, 0), idstring("grow"));
    EXPECT_EQ(bound.call({}).to_string(), "grow");
    // The second call comes after those 1000 values were freed, so the bound method must survive
    // their release too.
    EXPECT_EQ(bound.call({}).to_string(), "grow");
}

TEST(MemberProxyTest, LooksMembersUpByComputedName) {
    const ScriptValue text = ClassString::make_value("abc");
    // This name gives a proxy instead of a member. Calling it with a string looks that name up on
    // "abc", so "size" gives 3.
    const ScriptValue proxy = text.get_member(id_member, false);
    EXPECT_EQ(proxy.type_name(), "<member>");
    EXPECT_EQ(proxy.to_string(), "<member>");
    EXPECT_TRUE(proxy.to_bool());
    EXPECT_EQ(proxy.call({ClassString::make_value("size")}).to_number(), 3.0f);
    EXPECT_EQ(proxy.call({ClassString::make_value("type_string")}).to_string(), "<string>");
    // An unknown name gives void, but a call without any name is an error.
    EXPECT_TRUE(proxy.call({ClassString::make_value("no_such_member")}).is_void());
    EXPECT_THROW(proxy.call({}), KSError);
}

TEST(TagProxyTest, ReadsAndWritesTheTagOfANativeObject) {
    Probe probe;
    const ScriptValue object = probe.to_script_value();
    // Assigning through a temporary proxy writes to the object itself: a second proxy and
    // probe.tag both read 5 afterwards.
    object.get_member(id_extension, false).assign(number(5));
    const ScriptValue tag = object.get_member(id_extension, false);
    EXPECT_EQ(tag.type_name(), "<tag>");
    EXPECT_EQ(tag.to_number(), 5.0f);
    EXPECT_EQ(tag.to_string(), "5");
    EXPECT_TRUE(tag.to_bool());
    EXPECT_EQ(tag.deref().to_number(), 5.0f);
    EXPECT_EQ(probe.tag.to_number(), 5.0f);
    // Members of the tag are reached through the proxy.
    object.get_member(id_extension, false).assign(ClassString::make_value("four"));
    EXPECT_EQ(object.get_member(id_extension, false).get_member(idstring("size"), true).to_number(), 4.0f);
}

TEST(TagProxyTest, ValuesWithoutTagsReportIt) {
    const ScriptValue value = number(1);
    // Getting the proxy works even for a number. The error comes with its first use, and writing
    // and reading have different texts.
    const ScriptValue tag = value.get_member(id_extension, false);
    try {
        tag.assign(number(5));
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "<number> cannot be tagged");
    }
    try {
        tag.to_number();
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "<number> cannot have tag");
    }
}

TEST(ProxyPoolsTest, FreedProxiesReleaseTheirTargets) {
    int deleted = 0;
    auto* owned = new Probe(true, &deleted);
    {
        // The object value, both proxies and the bound method all refer to the probe and end with
        // this block. If one of them failed to let go, deleted would stay 0.
        const ScriptValue object = owned->to_script_value();
        const ScriptValue tag = object.get_member(id_extension, false);
        const ScriptValue proxy = object.get_member(id_member, false);
        const ScriptValue method = ClassIdMethod::make_value(object, idstring("anything"));
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace kst::script
