/*
 * Exercises how C++ member functions and properties become script values. Looking up a name on an
 * object gives a value bound to that object's slot; calls, reads and assignments on it then go
 * through to the object. Arguments are converted to C++ types before the call and the result is
 * converted back after it, and a failed step throws an error whose text the tests compare. A bound
 * value can outlive its object, so destroyed objects are covered too.
 */
#include "script/member_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "script/predefined_names.h"
#include "script/script_object_table.h"
#include "script_test_support.h"

namespace kst::script {
namespace {

using testing::error_text;
using testing::num;
using testing::OtherProbe;
using testing::Probe;
using testing::str;
using testing::TestFunctionClass;

ScriptValue member(Probe& probe, const char* name) { return probe.to_script_value().get_member(idstring(name), true); }

// A value type of another library, converted through the extension points.
struct Meters {
    float value;
};

}  // namespace
// The specialisations stand outside the unnamed namespace because they must be declared in a
// namespace that encloses the primary template, and ahead of Ruler, whose registration already
// needs them.
template <>
struct SignatureName<Meters> {
    static constexpr std::string_view value = "Meters";
};
template <>
Meters value_cast<Meters>(const ScriptValue& value) {
    // Strings throw here, whereas the number parameters of sum3 convert the string "2.5".
    if (!ClassNumber::is_number(value))
        throw KSError("Value is not of type <meters>, it is of type" + value.type_name());
    return Meters{value.to_number()};
}
template <>
ScriptValue make_value<Meters>(const Meters& value) {
    // The factor makes the result conversion visible: 1.5 goes in, double_length returns
    // Meters{3}, and the script sees 300. Without it, a result that bypassed this function could
    // still look right.
    return ClassNumber::make_value(value.value * 100.0f);
}
namespace {

class Ruler : public ScriptBound<Ruler> {
public:
    static constexpr uint32_t script_type_key = 0x7E570004u;
    static constexpr const char* script_type_name = "<Ruler>";
    // With false here, is_type rejects the class's own key, although type_key still reports it and
    // get_interface still finds it. The first test checks the three together.
    static constexpr bool script_own_is_type = false;
    static void register_members(IdIndex& table) {
        table.add_member("double_length", &Ruler::double_length);
        table.add_member("constant", &Ruler::constant);
    }
    Meters double_length(const Meters& length) const { return Meters{length.value * 2.0f}; }
    int constant() const noexcept { return 42; }
};

TEST(MemberBindingTest, ValueTypesOfOtherLibrariesConvertThroughTheExtensionPoints) {
    Ruler ruler;
    const ScriptValue doubled = ruler.to_script_value().get_member(idstring("double_length"), true);
    EXPECT_EQ(doubled.type_name(), "<Ruler>.<member(Meters):Meters>");
    EXPECT_EQ(doubled.call({num(1.5f)}).to_number(), 300.0f);
    EXPECT_EQ(error_text([&] { doubled.call({str("x")}); }), "Value is not of type <meters>, it is of type<string>");
    EXPECT_EQ(ruler.get_member(idstring("constant")).call({}).to_number(), 42.0f);
    EXPECT_FALSE(ruler.is_type(Ruler::script_type_key));
    EXPECT_EQ(ruler.type_key(), Ruler::script_type_key);
    EXPECT_NE(ruler.get_interface(Ruler::script_type_key), nullptr);
}

TEST(MemberBindingTest, SignatureTexts) {
    Probe probe;
    struct Case {
        const char* member;
        const char* type_name;
    };
    // A signature can say object where the conversion itself is more exact: has_text returns a
    // boolean when called, and name_of refuses values that are not a Probe.
    const Case cases[] = {
        {"set_text", "<Probe>.<member(string)>"},
        {"get_text", "<Probe>.<member():string>"},
        {"sum3", "<Probe>.<member(number, number, number):number>"},
        {"has_text", "<Probe>.<member():object>"},
        {"count_arguments", "<Probe>.<member(...):number>"},
        {"self_or_null", "<Probe>.<member(Probe):Probe>"},
        {"name_of", "<Probe>.<member(object):string>"},
        {"as_name", "<Probe>.<member(object):object>"},
        {"fail", "<Probe>.<member()>"},
        {"five", "<Probe>.<member(number, number, number, number, number):number>"},
    };
    for (const Case& c : cases) {
        const ScriptValue value = member(probe, c.member);
        EXPECT_EQ(value.type_name(), c.type_name);
        EXPECT_EQ(value.to_string(), c.type_name);
        EXPECT_TRUE(value.to_bool());
        // A bound function converts to -1 and counts as true while its object lives; after the
        // object is destroyed the same conversions give 0 and false.
        EXPECT_EQ(value.to_number(), -1.0f);
    }
}

// A property is named by its binding but converts as its current value, as reading it first does.
TEST(MemberBindingTest, PropertiesConvertTheirValues) {
    Probe probe;
    probe.text = "2.5";
    struct Case {
        const char* member;
        const char* type_name;
        const char* text;
        float number;
        bool truth;
    };
    const Case cases[] = {
        {"flag", "<Probe>.<object property>", "false", 0.0f, false},
        {"text", "<Probe>.<string property>", "2.5", 2.5f, true},
        {"slot_value", "<Probe>.<member>", "14", 14.0f, true},
    };
    for (const Case& c : cases) {
        const ScriptValue value = member(probe, c.member);
        EXPECT_EQ(value.type_name(), c.type_name);
        EXPECT_EQ(value.to_string(), c.text) << c.member;
        EXPECT_EQ(value.to_number(), c.number) << c.member;
        EXPECT_EQ(value.to_bool(), c.truth) << c.member;
    }
}

TEST(MemberBindingTest, BindingRegistersTheObjectAndHoldsItsSlot) {
    Probe probe;
    // This object has not been turned into a script value before, so the lookup itself has to
    // enter it into the object table. The bound value carries the slot number as its payload, not
    // a pointer.
    const ScriptValue bound = probe.get_member(idstring("get_text"));
    ASSERT_NE(probe.slot, -1);
    EXPECT_EQ(bound.payload(), static_cast<uint32_t>(probe.slot));
    EXPECT_EQ(ScriptObjectTable::instance().count(probe.slot), 2);
    probe.text = "abc";
    EXPECT_EQ(bound.call({}).to_string(), "abc");
    EXPECT_EQ(bound.call({num(1), num(2)}).to_string(), "abc");  // extra arguments are ignored
}

TEST(MemberBindingTest, ArgumentsDefaultsAndCounts) {
    Probe probe;
    const ScriptValue sum3 = member(probe, "sum3");
    // The parameters weigh 100, 10 and 1, and the last two default to 1 and 2. One argument gives
    // 500 + 10 + 2 = 512, two give 500 + 60 + 2 = 562, and a fourth is dropped. The first has no
    // default, so an empty call throws.
    EXPECT_EQ(sum3.call({num(5)}).to_number(), 512.0f);
    EXPECT_EQ(sum3.call({num(5), num(6)}).to_number(), 562.0f);
    EXPECT_EQ(sum3.call({num(5), num(6), num(7), num(8)}).to_number(), 567.0f);
    EXPECT_EQ(error_text([&] { sum3.call({}); }),
              "To few arguments to: <Probe>.<member(number, number, number):number>");
    const ScriptValue first = member(probe, "first_of_two");
    EXPECT_EQ(first.call({num(3), num(4)}).to_number(), 3.0f);
    EXPECT_EQ(error_text([&] { first.call({}); }), "To few arguments to: <Probe>.<member(number):number>");
    EXPECT_EQ(member(probe, "five").call({num(1), num(2), num(3), num(4), num(5)}).to_number(), 15.0f);
    EXPECT_EQ(member(probe, "count_arguments").call({num(1), num(2), num(3)}).to_number(), 3.0f);
}

TEST(MemberBindingTest, ArgumentConversions) {
    Probe probe;
    member(probe, "set_text").call({num(3)});
    EXPECT_EQ(probe.text, "3");
    member(probe, "set_text").call({num(2.5f)});
    EXPECT_EQ(probe.text, "2.5");
    EXPECT_EQ(member(probe, "sum3").call({str("2.5"), num(0), num(0)}).to_number(), 250.0f);
    struct Case {
        float in;
        float out;
    };
    // Conversion to int drops the fraction towards zero, so -2.9 becomes -2 and not -3. A number
    // beyond the int range, such as 1e20, gives the smallest int.
    for (const Case& c : {Case{2.9f, 2.0f}, Case{-2.9f, -2.0f}, Case{1e20f, -2147483648.0f}}) {
        EXPECT_EQ(member(probe, "truncate").call({num(c.in)}).to_number(), c.out) << c.in;
    }
    EXPECT_EQ(member(probe, "as_name").call({str("name")}).to_idstring(), id_name);
    const ScriptValue echoed = member(probe, "echo").call({ClassBoolean::make_value(true)});
    EXPECT_EQ(echoed.type_name(), "<boolean>");
}

TEST(MemberBindingTest, BoundClassArguments) {
    Probe probe;
    Probe other;
    OtherProbe stranger;
    other.text = "other";
    const ScriptValue self_or_null = member(probe, "self_or_null");
    // Void reaches this parameter as a null pointer, and a null result comes back as void. name_of
    // below refuses void with the same error as a wrong type.
    EXPECT_TRUE(self_or_null.call({ScriptValue()}).is_void());
    const ScriptValue returned = self_or_null.call({other.to_script_value()});
    EXPECT_EQ(returned.get_interface(Probe::script_type_key), static_cast<ScriptInterface*>(&other));
    EXPECT_EQ(error_text([&] { self_or_null.call({stranger.to_script_value()}); }),
              "Value is not of type <Probe> it is of type <OtherProbe>");
    EXPECT_EQ(error_text([&] { self_or_null.call({num(1)}); }), "Value is not of type <Probe> it is of type <number>");

    const ScriptValue name_of = member(probe, "name_of");
    EXPECT_EQ(name_of.call({other.to_script_value()}).to_string(), "other");
    EXPECT_EQ(error_text([&] { name_of.call({ScriptValue()}); }), "Value is not of type <Probe> it is of type <void>");

    // The object is deleted while a value still refers to its slot. The conversion must then
    // report a destroyed object instead of handing out the old pointer.
    auto* gone = new Probe();
    const ScriptValue gone_value = gone->to_script_value();
    delete gone;
    EXPECT_EQ(error_text([&] { self_or_null.call({gone_value}); }),
              "Value is not of type <Probe> it is of type <destroyed c++class>");
}

// Arguments are converted from the last to the first: the error names the last wrong one.
class PairTaker : public ScriptBound<PairTaker> {
public:
    static constexpr uint32_t script_type_key = 0x7E570003u;
    static constexpr const char* script_type_name = "<PairTaker>";
    static void register_members(IdIndex& table) { table.add_member("take", &PairTaker::take); }
    void take(OtherProbe*, Probe*) {}
};

TEST(MemberBindingTest, ConversionsRunFromTheLastArgumentToTheFirst) {
    PairTaker taker;
    const ScriptValue take = taker.to_script_value().get_member(idstring("take"), true);
    EXPECT_EQ(error_text([&] { take.call({num(1), num(2)}); }), "Value is not of type <Probe> it is of type <number>");
    EXPECT_EQ(take.type_name(), "<PairTaker>.<member(object, Probe)>");
}

TEST(MemberBindingTest, ResultConversions) {
    Probe probe;
    const ScriptValue big = member(probe, "big").call({});
    // 2^32 does not fit a 32-bit int, so the result must not pass through one on its way to the
    // float.
    EXPECT_EQ(big.to_number(), 4294967296.0f);
    EXPECT_EQ(member(probe, "has_text").call({}).type_name(), "<boolean>");
    EXPECT_TRUE(member(probe, "fail").type_name().find("<member()>") != std::string::npos);
    EXPECT_EQ(error_text([&] { member(probe, "fail").call({}); }), "member failed");
}

TEST(MemberBindingTest, MembersOfADestroyedObject) {
    auto* probe = new Probe();
    const ScriptValue sum3 = member(*probe, "sum3");
    const ScriptValue flag = member(*probe, "flag");
    delete probe;
    EXPECT_EQ(sum3.type_name(), "<destroyed c++ class>.<member(number, number, number):number>");
    EXPECT_EQ(sum3.to_string(), "");
    EXPECT_FALSE(sum3.to_bool());
    EXPECT_EQ(sum3.to_number(), 0.0f);
    // An empty call on a live object would complain about missing arguments; here the destroyed
    // object is reported, so that check comes before the argument count.
    EXPECT_EQ(error_text([&] { sum3.call({}); }), "Object already destroyed");
    // Reading a property of a destroyed object quietly gives void, but assigning to it throws, so
    // a lost write does not go unnoticed.
    EXPECT_TRUE(flag.deref().is_void());
    EXPECT_EQ(error_text([&] { flag.assign(ClassBoolean::make_value(true)); }), "Object already destroyed");
}

TEST(MemberBindingTest, Properties) {
    Probe probe;
    const ScriptValue flag = member(probe, "flag");
    EXPECT_FALSE(flag.deref().to_bool());
    flag.assign(num(1));
    EXPECT_TRUE(probe.flag);
    EXPECT_EQ(flag.deref().type_name(), "<boolean>");

    const ScriptValue text = member(probe, "text");
    text.assign(str("hello"));
    EXPECT_EQ(probe.text, "hello");
    // Member lookups and calls on a property reach its current value: size is that of "hello", and
    // calling it with 1 and 3 gives "ell".
    EXPECT_EQ(text.get_member(id_size, true).to_number(), 5.0f);
    EXPECT_EQ(text.call({num(1), num(3)}).to_string(), "ell");

    const ScriptValue indexed = member(probe, "slot_value");
    EXPECT_EQ(indexed.deref().to_number(), 14.0f);
    indexed.assign(num(2.5f));
    // The setter receives the index fixed at registration, 7, together with the new value. A
    // property registered without an index reports -1 as its id.
    EXPECT_EQ(probe.last_indexed.first, 7);
    EXPECT_EQ(probe.last_indexed.second, 2.5f);
    auto* factory = probe.member_table()->factory(idstring("slot_value"));
    EXPECT_EQ(factory->property_id(), 7);
    EXPECT_EQ(probe.member_table()->factory(idstring("text"))->property_id(), -1);
}

TEST(MemberBindingTest, ACallKeepsAScriptOwnedObjectAliveWhileItRuns) {
    int deleted = 0;
    auto* probe = new Probe(true, &deleted);
    ScriptValue object = probe->to_script_value();
    ScriptValue bound = object.get_member(idstring("callback_releasing_others"), true);
    // The callback clears object in the middle of the call, which leaves bound holding the slot.
    // The probe therefore lives on and its text can be read through the raw pointer; clearing
    // bound drops the last reference and deletes it.
    const ScriptValue callback = TestFunctionClass::make([&object](const ArgList&) {
        object = ScriptValue();
        return ScriptValue();
    });
    bound.call({callback});
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(probe->text, "still alive");
    bound = ScriptValue();
    EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace kst::script
