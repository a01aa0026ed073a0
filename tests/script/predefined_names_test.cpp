/*
 * Checks that the predefined name constants agree with the name table at run time. A constant
 * carries its id from the start, and interning its text must give the same id without adding an
 * entry, because comparisons between constants and interned names rest on that.
 */
#include "script/predefined_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kst::script {
namespace {

TEST(PredefinedNamesTest, ConstantsHoldTheirTexts) {
    EXPECT_EQ(id_name.str(), "name");
    EXPECT_EQ(id_a.str(), "a");
    EXPECT_EQ(id_spawn_rate.str(), "spawn_rate");
    EXPECT_EQ(id_type_string.str(), "type_string");
    EXPECT_EQ(id_true.str(), "true");
}

TEST(PredefinedNamesTest, InterningAPredefinedTextGivesItsConstant) {
    // Taken before the interning, so an unchanged count shows that these names were already in the
    // table.
    const int32_t count = IdStringTable::instance().count();
    EXPECT_EQ(idstring("name"), id_name);
    EXPECT_EQ(idstring("extension"), id_extension);
    EXPECT_EQ(idstring("member"), id_member);
    EXPECT_EQ(IdStringTable::instance().count(), count);
}

TEST(PredefinedNamesTest, NamesDifferingInCaseAreDistinct) {
    EXPECT_NE(id_Text, id_text);
    EXPECT_NE(id_TYPE, id_type);
    EXPECT_NE(id_Gouraud, idstring("GOURAUD"));
}

TEST(PredefinedNamesTest, AllNamesAreDistinctAndInterned) {
    ASSERT_EQ(predefined_name_texts.size(), 222u);
    // Sets drop duplicates, so 222 entries in each mean that no two names share a text or an id.
    // Id 0 belongs to the empty text.
    std::set<std::string> texts;
    std::set<uint32_t> ids;
    for (size_t i = 0; i < predefined_name_texts.size(); ++i) {
        const std::string text(predefined_name_texts[i]);
        texts.insert(text);
        const idstring id(text);
        ids.insert(id.id());
        EXPECT_EQ(id.str(), text);
        EXPECT_NE(id.id(), 0u);
    }
    EXPECT_EQ(texts.size(), 222u);
    EXPECT_EQ(ids.size(), 222u);
}

// A static initialiser of any file may compare against the constants: they need no initialisation order.
const bool static_comparison_holds = idstring("value") == id_value;

TEST(PredefinedNamesTest, UsableFromStaticInitialisers) { EXPECT_TRUE(static_comparison_holds); }

}  // namespace
}  // namespace kst::script
