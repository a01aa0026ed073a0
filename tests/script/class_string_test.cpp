/*
 * Checks the script string type through script values: conversions, pool entries, operators, the
 * length cap, and methods called by name. Most checks build a value with str, apply one operation
 * and compare the resulting text, number or error message. All strings share one ClassString
 * instance, and a value's payload is the index of its entry in that instance's pool, so the pool
 * tests can watch one slot change under a value. Non-ASCII text is written as UTF-8 bytes, because
 * some operations work on characters and others on bytes.
 */
#include "script/class_string.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "script/builtin_classes.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"
#include "script_test_support.h"

namespace kst::script {
namespace {

using testing::error_text;
using testing::num;
using testing::str;
using testing::TestFunctionClass;

// Takes std::string rather than a C string so that zero bytes in the text survive. The name is
// looked up at run time, so a misspelt one shows up as a script error and not at compile time.
ScriptValue method(const std::string& text, const char* name, const ArgList& arguments = {}) {
    return str(text).call_method(idstring(name), arguments);
}

TEST(ClassStringTest, Conversions) {
    struct NumberCase {
        const char* text;
        float number;
    };
    // The longest numeric prefix counts: "2.5kg" gives 2.5, "1e" stops before its unfinished
    // exponent and gives 1, and "0x10" gives 0 because reading ends at the x. Text without a
    // number gives -1, "inf" included, but empty text gives 0. A value too large for a float
    // becomes infinity.
    const NumberCase numbers[] = {{"", 0.0f},      {"x", -1.0f},    {" 7", 7.0f},   {"3e2", 300.0f},
                                  {"2.5kg", 2.5f}, {"-1.5", -1.5f}, {".5", 0.5f},   {"1e", 1.0f},
                                  {"+4", 4.0f},    {"0x10", 0.0f},  {"inf", -1.0f}, {"1e99", HUGE_VALF}};
    for (const NumberCase& c : numbers) EXPECT_EQ(str(c.text).to_number(), c.number) << c.text;

    // Empty text and the exact lower-case "false" are false. Truth does not follow to_number: "0"
    // is true although its number is 0.
    EXPECT_FALSE(str("").to_bool());
    EXPECT_FALSE(str("false").to_bool());
    EXPECT_TRUE(str("False").to_bool());
    EXPECT_TRUE(str("0").to_bool());
    EXPECT_TRUE(str(" ").to_bool());

    EXPECT_EQ(str("hello").to_string(), "hello");
    EXPECT_EQ(str("name").to_idstring(), id_name);
    EXPECT_EQ(str("x").type_name(), "<string>");
    // to_number answers -1 for text that is no number, which "-1" gives as well; this member is
    // what tells the two apart.
    EXPECT_TRUE(str("2.5").get_member(id_good_number, true).to_bool());
    EXPECT_FALSE(str("abc").get_member(id_good_number, true).to_bool());
}

TEST(ClassStringTest, ValuesFromNamesCopyTheirTextOnlyWhenNeeded) {
    ClassString* cls = ClassString::instance();
    // A value made from a name starts with the id alone. Asking for the id leaves the entry as it
    // is; the first to_string fills in the text and keeps both, even though the value is const.
    const ScriptValue value = ClassString::make_value_from_id(id_shader_library);
    EXPECT_EQ(cls->pool().entry(value.payload()).kind, ClassString::id_only);
    EXPECT_EQ(value.to_idstring(), id_shader_library);
    EXPECT_EQ(cls->pool().entry(value.payload()).kind, ClassString::id_only);
    EXPECT_EQ(value.to_string(), "shader_library");
    EXPECT_EQ(cls->pool().entry(value.payload()).kind, ClassString::text_and_id);

    // The same in the other direction: text gains its id at the first to_idstring, and later
    // requests find both in the entry.
    const ScriptValue text = str("material");
    EXPECT_EQ(cls->pool().entry(text.payload()).kind, ClassString::text_only);
    EXPECT_EQ(text.to_idstring(), id_material);
    EXPECT_EQ(cls->pool().entry(text.payload()).kind, ClassString::text_and_id);
}

TEST(ClassStringTest, ReleasedSlotsAreResetAndReusedNewestFirst) {
    ClassString* cls = ClassString::instance();
    // Declared outside the block because the slot number is needed after the value that owned the
    // slot is gone.
    uint32_t slot;
    {
        // Long enough to need a heap buffer, so that the capacity check at the end can tell
        // whether the buffer was given up.
        const ScriptValue value = str(std::string(1000, 'x'));
        slot = value.payload();
    }
    const ClassString::Entry& entry = cls->pool().entry(slot);
    // A reset entry counts as holding both forms, empty text and id number 0, so nothing of the
    // old string remains to be converted.
    EXPECT_EQ(entry.kind, ClassString::text_and_id);
    EXPECT_TRUE(entry.text.empty());
    EXPECT_EQ(entry.id.id(), 0u);
    // No other string may be made or released between the end of the block and this line, or a
    // different slot would be the newest free one.
    const ScriptValue reused = str("short");
    EXPECT_EQ(reused.payload(), slot);
    // Clearing the text would normally keep its buffer of 1000 bytes or more; a capacity under 100
    // shows that a free slot does not hold on to memory.
    EXPECT_LT(cls->pool().entry(slot).text.capacity(), 100u);
}

TEST(ClassStringTest, Operators) {
    // The right operand is converted to text, whatever its type, and then appended.
    EXPECT_EQ(str("a").add(num(2)).to_string(), "a2");
    EXPECT_EQ(str("a").add(ClassBoolean::make_value(true)).to_string(), "atrue");
    EXPECT_EQ(str("ab").multiply(num(3)).to_string(), "ababab");
    // The count is cut to a whole number, so 2.9 repeats twice. Counts below one give empty text,
    // and so does 1e20, which does not fit an int.
    EXPECT_EQ(str("ab").multiply(num(2.9f)).to_string(), "abab");
    EXPECT_EQ(str("ab").multiply(num(-1)).to_string(), "");
    EXPECT_EQ(str("ab").multiply(num(1e20f)).to_string(), "");
    // 2e9 still fits an int, so it is taken as a real count; the 4e9 bytes it asks for exceed the
    // default cap of 268435456, and the call throws.
    EXPECT_THROW(str("ab").multiply(num(2e9f)), KSError);
    EXPECT_EQ(error_text([] { str("a").subtract(num(1)); }), "Operator <string> - <number> does not exist!");
    EXPECT_TRUE(str("abc").less(str("abd")));
    EXPECT_TRUE(str("ab").less(str("abc")));
    EXPECT_TRUE(str("Z").less(str("a")));
    EXPECT_TRUE(str("a").less(str("\xC3\xA9")));  // bytes compare unsigned
    EXPECT_TRUE(str("same").equal_to(str("same")));
    EXPECT_EQ(error_text([] { str("a").get_tag(); }), "<string> cannot have tag");
}

// Every operation whose result can outgrow its operands stops at the one cap, before it fills memory. Each case
// makes its own operands, so that no more than one long text lives at a time.
TEST(ClassStringTest, ResultsBeyondTheLengthCapAreErrors) {
    // A small cap shows every check; the default one is checked to stay as it was.
    EXPECT_EQ(ClassString::max_result_length(), size_t(1) << 28);
    // Small enough to build quickly, and the operands sit just past what fits: tohex writes two
    // characters a byte, so 2049 bytes would give 4098, and whiteout writes four, so 1025 would
    // give 4100. A result of exactly 4096 is still allowed.
    constexpr size_t cap = 4096;
    // The default cap has to be read before this line, and the scope has to be alive while the
    // loop below runs the actions.
    const ClassString::ResultCapScope scope(cap);
    const auto text = [](size_t length) { return str(std::string(length, 'a')); };
    struct Case {
        const char* name;
        std::function<void()> action;
        const char* message;
    };
    const Case cases[] = {
        {"+", [&] { text(cap).add(str("b")); }, "String concatenation too long"},
        {"*", [&] { str("ab").multiply(num(float(cap))); }, "String repetition too long"},
        {"tohex", [&] { text(cap / 2 + 1).call_method(idstring("tohex"), {}); }, "String hex conversion too long"},
        {"whiteout", [&] { text(cap / 4 + 1).call_method(idstring("whiteout"), {}); }, "String whiteout too long"},
        // Each byte that is no character comes back as two.
        {"substring", [&] { method(std::string(cap / 2 + 1, '\x80'), "substring", {num(0)}); },
         "String substring too long"},
        {"substring by call", [&] { str(std::string(cap / 2 + 1, '\x80')).call({num(0)}); },
         "String substring too long"},
        {"next carrying every byte", [&] { str(std::string(cap, 'z')).call_method(idstring("next"), {}); },
         "String successor too long"},
        // The literal text fills the cap, and the "%%" after it passes it; then a field before the literal text.
        {"format with %%", [&] { method(std::string(cap, 'a') + "%%", "format"); }, "String formatting too long"},
        {"format with literal text after a field", [&] { method("%s" + std::string(cap, 'a'), "format", {str("b")}); },
         "String formatting too long"},
        {"format with a field", [&] { method("a%s", "format", {text(cap)}); }, "String formatting too long"},
        {"replace with a literal",
         [&] {
             // One replacement of 2049 bytes fits under 4096; the second would bring the result to
             // 4098. A check of the replacement text alone would miss this.
             method("aa", "replace", {str("a"), text(cap / 2 + 1)});
         },
         "String replacement too long"},
        // Each text the callback returns fits; the two together do not.
        {"replace with a callback",
         [&] {
             const ScriptValue half = TestFunctionClass::make([&](const ArgList&) { return text(cap / 2 + 1); });
             method("aa", "replace", {str("a"), half});
         },
         "String replacement too long"},
    };
    // The whole message is compared, so a case passes only when the intended operation stopped it
    // and not some other check.
    for (const Case& c : cases) EXPECT_EQ(error_text(c.action), c.message) << c.name;
}

TEST(ClassStringTest, SizeCountsSixteenBitUnits) {
    EXPECT_EQ(str("abc").get_member(id_size, true).to_number(), 3.0f);
    EXPECT_EQ(str("\xC3\xA9").get_member(id_size, true).to_number(), 1.0f);
    // A four-byte character counts as 1, where UTF-16 would need two units.
    EXPECT_EQ(str("\xF0\x9F\x98\x80").get_member(id_size, true).to_number(), 1.0f);
    // Cut or stray bytes never read past the text.
    EXPECT_EQ(str("\xF0\x9F").get_member(id_size, true).to_number(), 1.0f);
    // Each stray byte counts as one, which with the letter makes 3. The literal is split because
    // "a" is a hex digit and would otherwise join the \xFF escape.
    EXPECT_EQ(str("\x80\xFF"
                  "a")
                  .get_member(id_size, true)
                  .to_number(),
              3.0f);
    // Counting ends at the first zero byte: the text holds five bytes, but its size is 2.
    EXPECT_EQ(str(std::string("ab\0cd", 5)).get_member(id_size, true).to_number(), 2.0f);
}

TEST(ClassStringTest, CallFormAndSubstring) {
    const ScriptValue hello = str("hello");
    // The arguments are a start and a count, not a start and an end. Without a count, with -1, or
    // with one past the end, the rest of the text is returned.
    EXPECT_EQ(hello.call({num(2)}).to_string(), "llo");
    EXPECT_EQ(hello.call({num(1), num(2)}).to_string(), "el");
    EXPECT_EQ(hello.call({num(1), num(-1)}).to_string(), "ello");
    EXPECT_EQ(hello.call({num(1), num(99)}).to_string(), "ello");
    // Without arguments the call returns the same pool entry, not a copy.
    EXPECT_EQ(hello.call({}).payload(), hello.payload());
    // A start past the end throws here, while the substring method below answers empty text for
    // the same start. A negative start throws in both.
    EXPECT_THROW(hello.call({num(9)}), std::out_of_range);
    EXPECT_THROW(hello.call({num(-1)}), std::out_of_range);
    // Start and count are in characters: two characters from position 1 are the two-byte é and the
    // l, three bytes in all.
    EXPECT_EQ(str("h\xC3\xA9llo").call({num(1), num(2)}).to_string(), "\xC3\xA9l");
    EXPECT_EQ(str("a\xE2\x82\xAC"
                  "b")
                  .call({num(1), num(2)})
                  .to_string(),
              "\xE2\x82\xAC"
              "b");

    EXPECT_EQ(method("hello", "substring", {num(9)}).to_string(), "");
    EXPECT_EQ(method("hello", "substring", {num(1), num(3)}).to_string(), "ell");
    EXPECT_THROW(method("hello", "substring", {num(-1)}), std::out_of_range);
    EXPECT_EQ(error_text([] { method("hello", "substring"); }), "substring requires 1 or two arguments");
    EXPECT_EQ(error_text([] {
                  method("hello", "substring", {num(1), num(1), num(1)});
              }),
              "substring requires 1 or two arguments");
}

TEST(ClassStringTest, SearchMethods) {
    EXPECT_TRUE(method("hello", "contains", {str("ell")}).to_bool());
    EXPECT_TRUE(method("hello", "contains", {str("")}).to_bool());
    EXPECT_FALSE(method("hello", "contains", {str("z")}).to_bool());
    EXPECT_EQ(method("hello", "index", {str("ll")}).to_number(), 2.0f);
    EXPECT_EQ(method("hello", "index", {str("z")}).to_number(), -1.0f);
    EXPECT_EQ(method("hello", "index", {str("")}).to_number(), 0.0f);
    // The index counts characters: t is at byte 2 but is character 1.
    EXPECT_EQ(method("\xC3\xA9t\xC3\xA9", "index", {str("t")}).to_number(), 1.0f);
    EXPECT_TRUE(method("hello", "beginswith", {str("he")}).to_bool());
    EXPECT_FALSE(method("he", "beginswith", {str("hello")}).to_bool());
    EXPECT_TRUE(method("hello", "endswith", {str("llo")}).to_bool());
    EXPECT_FALSE(method("lo", "endswith", {str("hello")}).to_bool());
    EXPECT_TRUE(method("a1", "contains", {num(1)}).to_bool());
    // These methods need at least one argument, and the message ends in the name of the method
    // called.
    for (const char* name : {"contains", "index", "beginswith", "endswith", "xor", "replace"}) {
        EXPECT_EQ(error_text([&] { method("x", name); }), std::string("To few arguments to: <string>.") + name);
    }
}

TEST(ClassStringTest, SimpleTransformations) {
    EXPECT_EQ(method(" \t\r\n", "strip").to_string(), "");
    EXPECT_EQ(method(" a b ", "strip").to_string(), "a b");
    // Only ASCII letters change case; the bytes of é and É pass through untouched.
    EXPECT_EQ(method("aB1\xC3\xA9", "toupper").to_string(), "AB1\xC3\xA9");
    EXPECT_EQ(method("aB1\xC3\x89", "tolower").to_string(), "ab1\xC3\x89");
    EXPECT_EQ(method("\xFF"
                     "A",
                     "tohex")
                  .to_string(),
              "ff41");
    // A missing last digit counts as 0, so "4a4" gives the bytes 4A and 40. Characters that are no
    // hex digits count as 0 too, so "zz" gives a zero byte.
    EXPECT_EQ(method("4a4", "fromhex").to_string(), std::string("\x4A\x40", 2));
    EXPECT_EQ(method("zz4A", "fromhex").to_string(), std::string("\x00\x4A", 2));
    // Each whitespace character carries two bits: A is 0x41, or 01 00 00 01, with a newline for 01
    // and a tab for 00. On the way back, a group of fewer than four is dropped.
    EXPECT_EQ(method("A", "whiteout").to_string(), "\n\t\t\n");
    EXPECT_EQ(method("\n\t\t\n", "whitein").to_string(), "A");
    EXPECT_EQ(method("\n\t\t\n\n", "whitein").to_string(), "A");
    const std::string all = "The quick\x01\xFF";
    EXPECT_EQ(method(method(all, "whiteout").to_string(), "whitein").to_string(), all);
    // The key repeats over the text: 0x61^1 and 0x62^2 both give 0x60, the backquote, and 0x63^1
    // gives 0x62, the b. An empty key leaves the text unchanged.
    EXPECT_EQ(method("abc", "xor", {str("\x01\x02")}).to_string(), "``b");
    EXPECT_EQ(method("abc", "xor", {str("")}).to_string(), "abc");
}

TEST(ClassStringTest, Next) {
    struct Case {
        const char* text;
        const char* next;
    };
    // Counts up from the last character, carrying from z to a and from 9 to 0. The carry stops at
    // any other character, so "a-z" becomes "a-aa" and its first letter stays. When the carry has
    // nowhere to go, one character is added of the last one's kind: "9z" gives "0aa", not "00a".
    // Text that is empty or ends in another character gets a "0".
    const Case cases[] = {{"", "0"},     {"a", "b"},    {"a9", "b0"},    {"az", "ba"},    {"zz", "aaa"}, {"ZZ", "AAA"},
                          {"99", "000"}, {"9z", "0aa"}, {"ab-", "ab-0"}, {"a-z", "a-aa"}, {"Az", "Ba"},  {"-", "-0"}};
    for (const Case& c : cases) EXPECT_EQ(method(c.text, "next").to_string(), c.next) << c.text;
}

TEST(ClassStringTest, Format) {
    EXPECT_EQ(method("%5.2f|%-4d|%s", "format", {num(3.14159f), num(7), str("x")}).to_string(), " 3.14|7   |x");
    EXPECT_EQ(method("%d%%", "format", {num(5)}).to_string(), "5%");
    EXPECT_EQ(method("100%", "format").to_string(), "100");
    // Without a precision %f prints no decimals, unlike the six of C.
    EXPECT_EQ(method("%f", "format", {num(2.5f)}).to_string(), "2");
    EXPECT_EQ(method("%i|%d", "format", {num(-2.9f), num(1e20f)}).to_string(), "-2|-2147483648");
    // Width and precision have no effect on %s, and the zero in %03d is read as part of the width,
    // not as a request for zero padding.
    EXPECT_EQ(method("%5.2s|%03d", "format", {str("abcdef"), num(4)}).to_string(), "abcdef|  4");
    EXPECT_EQ(method("%s", "format", {num(1), num(2)}).to_string(), "1");
    // In order: too few arguments, two unknown conversions, a flag after the width, and a second
    // precision. Surplus arguments, as in the check above, are ignored.
    for (const char* bad : {"%d %d", "%q", "%-x", "%5-d", "%.5.d"}) {
        EXPECT_EQ(error_text([&] { method(bad, "format", {num(1)}); }), "String formatting error.") << bad;
    }
    EXPECT_EQ(error_text([] { method("%99999999999d", "format", {num(1)}); }), "String formatting error.");
    EXPECT_EQ(error_text([] { method("%.99999999999f", "format", {num(1)}); }), "String formatting error.");
}

TEST(ClassStringTest, ReplaceWithLiteralsAndCallbacks) {
    const ScriptValue upper = TestFunctionClass::make(
        [](const ArgList& arguments) { return arguments.at(0).call_method(idstring("toupper"), {}); });
    // The callback gets only what the star matched, "b" and then "d", but its answer replaces the
    // whole match, brackets included.
    EXPECT_EQ(method("a[b]c[d]", "replace", {str("[*]"), upper}).to_string(), "aBcD");
    EXPECT_EQ(method("a[b]c[d]", "replace", {str("[*]"), str("-")}).to_string(), "a-c-");
    EXPECT_EQ(method("[x", "replace", {str("[*]"), str("-")}).to_string(), "[x");
    EXPECT_EQ(method("a.b.c", "replace", {str("."), str("::")}).to_string(), "a::b::c");
    // A star at the front matches from where the last match ended, so "a;" and "b;" are replaced
    // and the c, with no semicolon after it, stays.
    EXPECT_EQ(method("a;b;c", "replace", {str("*;"), str("<>")}).to_string(), "<><>c");
    EXPECT_EQ(error_text([] { method("abc", "replace", {str("*"), str("-")}); }), "Empty pattern");
    EXPECT_EQ(error_text([] {
                  method("abc", "replace", {str("b"), num(7)});
              }),
              "cant call this thing (type: <number>)");

    // The callback makes many strings and runs replace itself.
    const ScriptValue nested = TestFunctionClass::make([](const ArgList& arguments) {
        // Keeping 5000 strings alive makes the pool hand out many slots while the outer replace is
        // still working, so that call cannot count on its pool references staying valid across the
        // callback.
        ArgList filler;
        for (int i = 0; i < 5000; ++i) filler.push_back(str("filler"));
        return arguments.at(0).call_method(idstring("replace"), {str("x"), str("y")});
    });
    EXPECT_EQ(method("<axb>c<xx>", "replace", {str("<*>"), nested}).to_string(), "aybcyy");
}

TEST(ClassStringTest, MembersAndBoundMethods) {
    const ScriptValue text = str(" hi ");
    // The member value keeps its receiver, so it can be called later without naming the text
    // again.
    const ScriptValue strip = text.get_member(idstring("strip"), true);
    EXPECT_EQ(strip.type_name(), "<method>");
    EXPECT_EQ(strip.call({}).to_string(), "hi");
    EXPECT_EQ(text.get_member(id_type_string, true).to_string(), "<string>");
    // The second argument decides what a missing member does: false gives the void value, true
    // throws.
    EXPECT_TRUE(text.get_member(idstring("nothing"), false).is_void());
    EXPECT_THROW(text.get_member(idstring("nothing"), true), MemberNotFoundError);
    EXPECT_EQ(error_text([&] { text.call_method(idstring("nothing"), {}); }),
              "cannot find method nothing in type <string>");
    // get_member answers size, but has_member does not report it, so one cannot stand in for the
    // other.
    EXPECT_FALSE(text.has_member(id_size));
}

}  // namespace
}  // namespace kst::script
