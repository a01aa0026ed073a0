/*
 * Checks StatsBlock from C++: access by index and by name, conversion between value types,
 * copying, assignment, containers, write protection, exchange with maps, and saving. Blocks are
 * built by adding values and then, where a test needs it, filling the member table, after which no
 * value can be added. Copies share the record that describes the values but own the payloads, so
 * the tests look at reference counts and at the stored values separately. Access by index converts
 * between types where it can, while access by name demands the exact type.
 */
#include <gtest/gtest.h>

#include <memory>

#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/libraries/stats_block.h"
#include "script_call_test_support.h"
#include "utility/archive.h"
#include "utility/data_store.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using namespace script_call_testing;
using script::idstring;

// Values "a" to "f" (as many as asked), numbers 1, 2, 3, ...; the member table left empty.
StatsBlock numbers_block(int count) {
    StatsBlock block;
    for (int i = 0; i < count; ++i) {
        // add_value returns the index given to the new value, which the setter needs. With i = 0
        // the name is "a" and the number 1; with i = 5 they are "f" and 6.
        const int32_t index = block.add_value(idstring(std::string(1, char('a' + i))), StatsBlock::NUMBER);
        block.set_number_at(index, float(i + 1));
    }
    return block;
}

TEST(StatsBlockTest, IndexWithoutValueChangesNothingAndReadsDefaults) {
    StatsBlock block = every_type_block();
    // These are the two indexes just outside the valid range, which is 0 to 6 for this block.
    for (int32_t index : {-1, block.value_count()}) {
        SCOPED_TRACE(index);
        // The existing types are numbered 0 to 6, so 8 cannot be mistaken for one of them.
        EXPECT_EQ(block.value_type_at(index), 8);
        EXPECT_EQ(block.value_id_at(index), idstring("error"));
        EXPECT_EQ(block.get_number_at(index), -1.0f);
        EXPECT_FALSE(block.get_bool_at(index));
        EXPECT_EQ(block.get_string_at(index), "");
        EXPECT_TRUE(block.get_value(index).is_void());
        EXPECT_EQ(block.number_ptr_at(index), nullptr);
        EXPECT_EQ(block.bool_ptr_at(index), nullptr);
        EXPECT_EQ(block.string_ptr_at(index), nullptr);
        // The setters must return quietly. The checks after the loop make sure that nothing
        // spilled over into the first two values.
        block.set_number_at(index, 5.0f);
        block.set_string_at(index, "x");
        block.set_value(index, num(3));
    }
    EXPECT_EQ(block.get_number_at(0), 0.0f);
    EXPECT_EQ(block.get_string_at(1), "");
}

TEST(StatsBlockTest, InitialPayloadsAndTypeNumbers) {
    StatsBlock block = every_type_block();
    ASSERT_EQ(block.value_count(), 7);
    // The helper adds one value of each type in the order of the type numbers, so index and type
    // coincide. Other tests rely on this when they use 4 for the list, 5 for the vector and 6 for
    // the map.
    for (int32_t index = 0; index < 7; ++index) EXPECT_EQ(block.value_type_at(index), index);
    EXPECT_EQ(block.get_number_at(0), 0.0f);
    EXPECT_EQ(block.get_string_at(1), "");
    EXPECT_FALSE(block.get_bool_at(2));
    // An object value starts out void, whereas the three container values hold a container from
    // the beginning.
    EXPECT_TRUE(block.get_value(3).is_void());
    EXPECT_EQ(block.get_value(4).type_name(), "<ScriptList>");
    EXPECT_EQ(block.get_value(5).type_name(), "<ScriptVector>");
    EXPECT_EQ(block.get_value(6).type_name(), "<ScriptMap>");
}

TEST(StatsBlockTest, TypedSettersConvertThroughTheScriptForm) {
    StatsBlock block = every_type_block();
    // The value keeps its declared type, so 2.5 is stored as the text "2.5". Getters convert in
    // the same way: the text "3.5" reads back as the number 3.5.
    block.set_number_at(1, 2.5f);  // a number into a text value
    EXPECT_EQ(block.get_string_at(1), "2.5");
    block.set_string_at(1, "3.5");
    EXPECT_EQ(block.get_number_at(1), 3.5f);
    block.set_number_at(2, 1.0f);  // a number into a boolean value
    EXPECT_TRUE(block.get_bool_at(2));
    EXPECT_EQ(block.get_number_at(2), 1.0f);
    block.set_string_at(0, "7.25");  // a text into a number value
    EXPECT_EQ(block.get_number_at(0), 7.25f);
    block.set_number_at(3, 4.0f);  // an object value holds whatever it is given
    EXPECT_EQ(block.get_value(3).to_number(), 4.0f);
    EXPECT_EQ(block.get_number_at(3), 4.0f);
    // The integer overload must end in the same stored form, so 9 reads back as 9.0.
    block.set_number_at(0, int32_t{9});
    EXPECT_EQ(block.get_number_at(0), 9.0f);
}

TEST(StatsBlockTest, TypedSetterOnAContainerRaisesItsTypeError) {
    StatsBlock block = every_type_block();
    // A container value cannot be made from a plain number, boolean or text, so the conversion
    // raises an error instead of being ignored as a bad index is.
    EXPECT_EQ(error_of([&] { block.set_number_at(4, 1.0f); }),
              "Value is not of type <ScriptList> it is of type <number>");
    EXPECT_EQ(error_of([&] { block.set_bool_at(5, true); }),
              "Value is not of type <ScriptVector> it is of type <boolean>");
    EXPECT_EQ(error_of([&] { block.set_string_at(6, "x"); }),
              "Value is not of type <ScriptMap> it is of type <string>");
}

TEST(StatsBlockTest, NameLookupNeverConvertsBetweenTypes) {
    StatsBlock block = every_type_block();
    block.set_bool_at(2, true);
    block.set_number_at(0, 4.0f);
    block.set_string_at(1, "text");
    EXPECT_EQ(block.find_number(idstring("b")), nullptr);
    // By index this boolean would read as 1, but by name the type must match, so the default -1
    // comes back as if the value did not exist.
    EXPECT_EQ(block.get_number(idstring("b")), -1.0f);
    ASSERT_NE(block.find_bool(idstring("b")), nullptr);
    EXPECT_TRUE(*block.find_bool(idstring("b")));
    // Lookup by name and by index must lead to the same storage, not to a temporary.
    EXPECT_EQ(block.find_bool(idstring("b")), block.bool_ptr_at(2));
    // The pointer gives direct write access: storing 6 through it changes what get_number returns
    // next.
    ASSERT_NE(block.find_number(idstring("n")), nullptr);
    *block.find_number(idstring("n")) = 6.0f;
    EXPECT_EQ(block.get_number(idstring("n")), 6.0f);
    EXPECT_EQ(block.get_string(idstring("s")), "text");
    EXPECT_EQ(*block.find_string(idstring("s")), "text");
    EXPECT_EQ(block.find_string(idstring("n")), nullptr);
    EXPECT_EQ(block.get_string(idstring("n")), "");
    EXPECT_FALSE(block.get_bool(idstring("missing")));
    EXPECT_EQ(block.find_index(idstring("missing")), -1);
}

TEST(StatsBlockTest, PointersByIndexOnlyForTheirOwnType) {
    StatsBlock block = every_type_block();
    EXPECT_NE(block.number_ptr_at(0), nullptr);
    EXPECT_NE(block.string_ptr_at(1), nullptr);
    EXPECT_NE(block.bool_ptr_at(2), nullptr);
    // A mismatched type gives null even where a getter would convert, since a pointer can refer
    // only to a payload that is really stored in that form.
    EXPECT_EQ(block.number_ptr_at(1), nullptr);
    EXPECT_EQ(block.string_ptr_at(0), nullptr);
    EXPECT_EQ(block.bool_ptr_at(4), nullptr);
}

TEST(StatsBlockTest, LargeBlocksFindNamesOnlyThroughTheFilledTable) {
    // Five values is the largest block whose names are found without a filled table.
    StatsBlock five = numbers_block(5);
    EXPECT_EQ(five.find_index(idstring("e")), 4);
    EXPECT_EQ(five.get_number(idstring("e")), 5.0f);

    StatsBlock six = numbers_block(6);
    // With a sixth value the lookup depends on the table, so even the first name is missing until
    // register_members() runs. Callers that build larger blocks must fill the table before using
    // names.
    EXPECT_EQ(six.find_index(idstring("a")), -1);
    six.register_members();
    EXPECT_EQ(six.find_index(idstring("a")), 0);
    EXPECT_EQ(six.find_index(idstring("f")), 5);
    EXPECT_EQ(six.find_index(idstring("assign")), -1);  // a block member, not a value
    EXPECT_EQ(six.get_number(idstring("f")), 6.0f);
}

TEST(StatsBlockTest, NoValueIsAddedOnceTheTableIsFilled) {
    StatsBlock block = numbers_block(1);
    // 99 is not a value type. It is refused with -1 although the table is still open.
    EXPECT_EQ(block.add_value(idstring("x"), 99), -1);
    // The copy is taken before the table is filled, yet filling it through the original also
    // closes the copy.
    StatsBlock copy(block);
    block.register_members();
    EXPECT_EQ(block.add_value(idstring("x"), StatsBlock::NUMBER), -1);
    EXPECT_EQ(copy.add_value(idstring("x"), StatsBlock::NUMBER), -1);  // the copy shares the record
    EXPECT_EQ(block.value_count(), 1);
}

TEST(StatsBlockTest, AssignStopsAtTheFirstMismatchAndIgnoresNamesOfBlocks) {
    StatsBlock target = numbers_block(3);
    StatsBlock source;
    source.set_name(idstring("other"));
    source.add_value(idstring("a"), StatsBlock::NUMBER);
    source.add_value(idstring("x"), StatsBlock::NUMBER);
    source.add_value(idstring("c"), StatsBlock::NUMBER);
    // The source holds 10, 11 and 12. Index 0 matches by name and takes 10; index 1 is "x" against
    // "b" and ends the walk, so index 2 keeps 3 although both sides call it "c".
    for (int32_t i = 0; i < 3; ++i) source.set_number_at(i, 10.0f + float(i));
    target.assign(source);
    EXPECT_EQ(target.get_number_at(0), 10.0f);
    EXPECT_EQ(target.get_number_at(1), 2.0f);
    EXPECT_EQ(target.get_number_at(2), 3.0f);

    StatsBlock longer = numbers_block(4);
    // Four values against three: the counts are compared before anything is copied, so even the
    // matching "a" stays at 1.
    longer.assign(source);  // different counts: nothing
    EXPECT_EQ(longer.get_number_at(0), 1.0f);

    target.set_write_protected(true);  // assign does not consult write protection
    // The fresh block has "a" at 1, which replaces the 10 left by the first assignment.
    target.assign(numbers_block(3));
    EXPECT_EQ(target.get_number_at(0), 1.0f);
}

TEST(StatsBlockTest, CompareHoldsForCopiesUntilContainersTakePart) {
    StatsBlock block;
    block.add_value(idstring("n"), StatsBlock::NUMBER);
    block.add_value(idstring("s"), StatsBlock::STRING);
    block.add_value(idstring("b"), StatsBlock::BOOLEAN);
    block.add_value(idstring("o"), StatsBlock::OBJECT);
    block.set_string_at(1, "x");
    block.set_value(3, str("held"));
    StatsBlock copy(block);
    // The name of a block takes no part in the comparison, so a renamed copy still compares equal.
    copy.set_name(idstring("renamed"));
    EXPECT_TRUE(block.compare(copy));
    copy.set_number_at(0, 1.0f);
    EXPECT_FALSE(block.compare(copy));

    StatsBlock with_list = every_type_block();
    // Containers are compared by identity, not by content. A block equals itself, but its copy
    // holds containers of its own and therefore differs, even though they are all empty.
    EXPECT_TRUE(with_list.compare(with_list));
    EXPECT_FALSE(with_list.compare(StatsBlock(with_list)));
    EXPECT_FALSE(block.compare(with_list));
}

TEST(StatsBlockTest, CopiesShareTheRecordAndOwnTheirValues) {
    StatsBlock block = every_type_block();
    {
        StatsBlock copy(block);
        EXPECT_EQ(&copy.shared_members(), &block.shared_members());
        // One count for each block using the record. It falls back to 1 when the inner copy goes
        // out of scope.
        EXPECT_EQ(block.shared_members().reference_count, 2);
        copy.set_number_at(0, 5.0f);
        EXPECT_EQ(block.get_number_at(0), 0.0f);
        EXPECT_FALSE(copy.get_value(4).equal_to(block.get_value(4)));  // a container of its own
        EXPECT_EQ(copy.class_name(), "<Statsblock:every>");
    }
    EXPECT_EQ(block.shared_members().reference_count, 1);

    StatsBlock other = numbers_block(2);
    other.owned_by_script = true;
    // Assignment replaces the record, the values and the name: the two numbers give way to seven
    // values. The ownership flag stays, because it describes this object and not its contents.
    other = block;
    EXPECT_EQ(&other.shared_members(), &block.shared_members());
    EXPECT_EQ(other.value_count(), 7);
    EXPECT_EQ(other.name(), idstring("every"));
    EXPECT_TRUE(other.owned_by_script);
    // Cleared because this block lives on the stack and must not be deleted when its last script
    // value goes.
    other.owned_by_script = false;

    // Self-assignment must not release the record or the values before they are read. The seven
    // values remain and the count stays at 2, one for each block.
    StatsBlock& self = other;
    other = self;
    EXPECT_EQ(other.value_count(), 7);
    EXPECT_EQ(block.shared_members().reference_count, 2);
}

TEST(StatsBlockTest, ContainerValuesTakeCopies) {
    StatsBlock block = every_type_block();
    script::ScriptList source(std::vector<ScriptValue>{num(1), num(2)}, false);
    // Taken before the replacement to show that set_value destroys the old list object instead of
    // refilling it.
    const ScriptValue old_list = block.get_value(4);
    block.set_value(4, source.to_script_value());
    // Pushed after the copy was made, so the block's list stays at two elements while the source
    // has three.
    source.push_back(num(3));
    auto* held = static_cast<script::ScriptList*>(
        static_cast<script::ScriptInterface*>(block.get_value(4).get_interface(script::ScriptList::script_type_key)));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->size(), 2u);
    EXPECT_EQ(old_list.type_name(), "<destroyed c++class>");
    // The copy belongs to the block and not to scripts, whatever the ownership of the source. The
    // map at the end of this test repeats the check with a source that scripts do own.
    EXPECT_FALSE(held->script_owned());

    // The contents must be copied before the old container is let go, or the two elements would be
    // lost.
    block.set_value(4, block.get_value(4));  // its own container
    EXPECT_EQ(block.get_value(4).get_member(idstring("size"), true).call({}).to_number(), 2.0f);
    block.set_value(4, ScriptValue());  // the void value empties it
    EXPECT_EQ(block.get_value(4).get_member(idstring("size"), true).call({}).to_number(), 0.0f);

    // A refused replacement must leave the old container in place, so the same object is expected
    // after the error.
    const ScriptValue kept = block.get_value(6);
    EXPECT_EQ(error_of([&] { block.set_value(6, source.to_script_value()); }),
              "Value is not of type <ScriptMap> it is of type <ScriptList>");
    EXPECT_TRUE(block.get_value(6).equal_to(kept));

    const ScriptValue script_owned_map = ScriptValue::from_object(new script::ScriptMap(true));
    block.set_value(6, script_owned_map);
    EXPECT_FALSE(static_cast<script::ScriptMap*>(static_cast<script::ScriptInterface*>(block.get_value(6).get_interface(
                                                     script::ScriptMap::script_type_key)))
                     ->script_owned());
}

TEST(StatsBlockTest, WriteProtectionStopsSetValueOnly) {
    StatsBlock block = every_type_block();
    block.set_write_protected(true);
    // The refusal is silent and the value stays at 0. The index setters for numbers are not held
    // back, which is why the value ends at 5.
    block.set_value(0, num(3));
    EXPECT_EQ(block.get_number_at(0), 0.0f);
    block.set_number_at(0, 4.0f);
    block.assign_number_at(0, 5.0f);
    EXPECT_EQ(block.get_number_at(0), 5.0f);
    // Both ways of copying carry the protection over. make_new returns a plain pointer, so the
    // unique_ptr here takes charge of deleting the block.
    EXPECT_TRUE(StatsBlock(block).write_protected());
    EXPECT_TRUE(std::unique_ptr<StatsBlock>(block.make_new())->write_protected());
}

TEST(StatsBlockTest, ValuesAsMapAndBack) {
    StatsBlock block;
    block.add_value(idstring("x"), StatsBlock::NUMBER);
    block.add_value(idstring("y"), StatsBlock::STRING);
    // A second value named "x" is accepted and gets index 2.
    block.add_value(idstring("x"), StatsBlock::NUMBER);
    block.set_number_at(0, 1.0f);
    block.set_string_at(1, "why");
    block.set_number_at(2, 2.0f);
    const ScriptValue map_value = ScriptValue::from_object(block.get_values_as_map());
    auto* map = static_cast<script::ScriptMap*>(
        static_cast<script::ScriptInterface*>(map_value.get_interface(script::ScriptMap::script_type_key)));
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->script_owned());
    EXPECT_EQ(map->size(), 2u);
    // Values are written to the map in index order, so the later "x" overwrites the earlier one:
    // three values give two entries, and "x" reads 2.
    EXPECT_EQ(map->get(str("x")).to_number(), 2.0f);
    EXPECT_EQ(map->get(str("y")).to_string(), "why");

    script::ScriptMap changes(std::vector<ScriptValue>{str("y"), str("new"), str("nope"), num(5), str("x"), num(7)},
                              false);
    block.set_values_from_map(&changes);
    EXPECT_EQ(block.get_string_at(1), "new");
    EXPECT_EQ(block.get_number_at(0), 7.0f);  // the first of the two names
    // A null map is accepted and changes nothing.
    block.set_values_from_map(nullptr);
    block.set_write_protected(true);
    script::ScriptMap more(std::vector<ScriptValue>{str("y"), str("later")}, false);
    // Values from a map respect write protection, so "later" is dropped without an error.
    block.set_values_from_map(&more);
    EXPECT_EQ(block.get_string_at(1), "new");
}

TEST(StatsBlockTest, IdentityAndPersistenceKeepOnlyTheName) {
    StatsBlock block = every_type_block("a");
    EXPECT_TRUE(block.is_a(0x185328D0));
    EXPECT_TRUE(block.is_a(0x2EB43C77));
    EXPECT_TRUE(block.is_a(0x63BE3013));
    EXPECT_FALSE(block.is_a(0x12345678));
    EXPECT_EQ(block.type_id(), 0x185328D0u);
    // Cloning is not supported and gives null; make_new is the call that yields a copy.
    EXPECT_EQ(block.clone(), nullptr);

    Archive archive("memory", new MemoryDataStore, 0, 0, true);
    ReferenceMap references;
    block.save(archive, references);
    // The size is 2 although the block has seven values, because the values are not written.
    EXPECT_EQ(archive.size(), 2u);
    // Loading reads from the current position, so the archive is rewound first.
    archive.set_position(0, 0);
    StatsBlock loaded;
    loaded.load(archive, references);
    EXPECT_EQ(loaded.name(), idstring("a"));
    EXPECT_EQ(loaded.value_count(), 0);
}

}  // namespace
}  // namespace kst
