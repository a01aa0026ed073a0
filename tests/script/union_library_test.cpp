/*
 * Checks how UnionLibrary finds a member among the libraries added to it, how the script value of
 * a union behaves while the union lives and after it is gone, and how parse_word_set turns words
 * separated by bars into indexes of a name list. The lookups run on FakeLibrary, whose counter
 * shows whether a library was asked for a value at all.
 */
#include "script/union_library.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"

namespace kst::script {
namespace {

// A library with fixed members; counts how often it is asked for values.
class FakeLibrary : public Library {
public:
    explicit FakeLibrary(std::map<std::string, std::string> members) : members_(std::move(members)) {}
    bool has_member(idstring name) override { return members_.count(name.str()) != 0; }
    ScriptValue to_script_value() override { return ScriptValue(); }
    ScriptValue get_member(idstring name) override {
        ++asked;
        const auto found = members_.find(name.str());
        // A member stored with empty text is claimed by has_member but answers void here, so a
        // test can tell having a member from giving a value.
        if (found == members_.end() || found->second.empty()) return ScriptValue();
        return ClassString::make_value(found->second);
    }
    int asked = 0;

private:
    std::map<std::string, std::string> members_;
};

TEST(UnionLibraryTest, TheFirstLibraryThatHasTheMemberAnswers) {
    FakeLibrary first({{"open", "first"}, {"blank", ""}});
    FakeLibrary second({{"open", "second"}, {"blank", "second"}, {"only", "second only"}});
    UnionLibrary lookup;
    lookup.add(&first);
    lookup.add(&second);
    EXPECT_EQ(lookup.get_member(idstring("open")).to_string(), "first");
    EXPECT_EQ(lookup.get_member(idstring("only")).to_string(), "second only");
    EXPECT_TRUE(lookup.has_member(idstring("only")));
    EXPECT_FALSE(lookup.has_member(idstring("none")));
    EXPECT_TRUE(lookup.get_member(idstring("none")).is_void());
    // A library that claims the member ends the search even when it answers with the void value.
    second.asked = 0;
    EXPECT_TRUE(lookup.get_member(idstring("blank")).is_void());
    EXPECT_EQ(second.asked, 0);

    // "open" is in both libraries, so the opposite order of adding must change the answer.
    UnionLibrary swapped;
    swapped.add(&second);
    swapped.add(&first);
    EXPECT_EQ(swapped.get_member(idstring("open")).to_string(), "second");
}

TEST(UnionLibraryTest, ScriptValueOfTheUnion) {
    FakeLibrary library(std::map<std::string, std::string>{{"open", "yes"}});
    // Declared outside the block so that it is still held once the union is destroyed.
    ScriptValue value;
    {
        UnionLibrary lookup;
        lookup.add(&library);
        value = lookup.to_script_value();
        EXPECT_EQ(value.type_name(), "<union_library>");
        EXPECT_EQ(value.to_string(), "<union_library>");
        EXPECT_TRUE(value.to_bool());
        EXPECT_EQ(value.to_number(), -1.0f);
        EXPECT_EQ(value.get_member(idstring("open"), true).to_string(), "yes");
        // The library has no such member: the value answers this name itself.
        EXPECT_EQ(value.get_member(id_type_string, true).to_string(), "<union_library>");
        // The second argument decides what a missing member does: false gives void, true throws.
        EXPECT_TRUE(value.get_member(idstring("none"), false).is_void());
        EXPECT_THROW(value.get_member(idstring("none"), true), MemberNotFoundError);
        EXPECT_EQ(lookup.to_script_value().payload(), value.payload());
    }
    // The value outlives the union without reaching it.
    EXPECT_FALSE(value.to_bool());
    EXPECT_TRUE(value.get_member(idstring("open"), false).is_void());
}

TEST(ParseWordSetTest, WordsMatchNamesByPrefix) {
    const idstring names[] = {idstring("a"), idstring("b"), idstring("c")};
    struct Case {
        const char* text;
        std::vector<int32_t> expected;
    };
    // A name matches when it is a prefix of the word, so "ab" finds "a". Unknown and empty words
    // add nothing, and the indexes follow the text: "b  |  a" gives 1, then 0.
    const Case cases[] = {
        {"a| b|c", {0, 1, 2}}, {"x|b", {1}}, {"", {}},      {"ab", {0}},
        {"c|", {2}},           {"   ", {}},  {"|||a", {0}}, {"b  |  a", {1, 0}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out;
        parse_word_set(c.text, names, 3, out);
        EXPECT_EQ(out, c.expected) << c.text;
    }
    std::vector<int32_t> out;
    parse_word_set("a|b", names, 0, out);
    EXPECT_TRUE(out.empty());
    // The prefix test works one way only: the word "long" is shorter than the name and does not
    // match.
    const idstring long_names[] = {idstring("longer_name")};
    parse_word_set("x|long", long_names, 1, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kst::script
