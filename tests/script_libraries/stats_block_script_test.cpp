/*
 * Exercises a StatsBlock as scripts see it: named values read and written as properties, and block
 * operations called as bound methods. Most tests build a block with five_values() or
 * every_type_block(), act on it by name through the member, read, write and call helpers, then
 * confirm the outcome through the C++ index getters. Names resolve once register_members() has
 * filled the member table, which copies of a block share through one counted record. Script errors
 * are compared as full text, so changing the wording of a message breaks these tests.
 */
#include <gtest/gtest.h>

#include <memory>

#include "script/containers/script_map.h"
#include "script/libraries/stats_block.h"
#include "script_call_test_support.h"

namespace kst {
namespace {

using namespace script_call_testing;
using script::idstring;

// The order matters: the table test compares these names one by one with the entries that follow
// the properties. The lookup test reuses them as names that are in the table but are not values.
const char* const block_member_names[] = {"assign",          "compare",           "make_new",
                                          "write_protected", "find_value",        "get_value",
                                          "set_value",       "get_values_as_map", "set_values_from_map"};

// Five values: x, y, z numbers 1 to 3, t a text, o an object.
StatsBlock five_values() {
    StatsBlock block;
    block.set_name(idstring("five"));
    for (const char* name : {"x", "y", "z"}) block.add_value(idstring(name), StatsBlock::NUMBER);
    block.add_value(idstring("t"), StatsBlock::STRING);
    block.add_value(idstring("o"), StatsBlock::OBJECT);
    // Each number is its index plus one, so index 2 ("z") holds 3.
    for (int32_t i = 0; i < 3; ++i) block.set_number_at(i, float(i + 1));
    // Filling the table comes last because add_value refuses new values once it is filled.
    block.register_members();
    return block;
}

// A property entry carries the index of its value as property_id, while a block member carries -1.
// That is how a lookup in the shared table tells the two apart. Five values and nine members give
// 14 entries.
TEST(StatsBlockScriptTest, TableHoldsThePropertiesThenTheNineMembers) {
    StatsBlock block = five_values();
    const auto& entries = block.shared_members().members.entries();
    ASSERT_EQ(entries.size(), 14u);
    const char* value_names[] = {"x", "y", "z", "t", "o"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(entries[i].id, idstring(value_names[i]).id());
        EXPECT_EQ(entries[i].value->property_id(), int32_t(i));
    }
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(entries[5 + i].id, idstring(block_member_names[i]).id());
        EXPECT_EQ(entries[5 + i].value->property_id(), -1);
    }
    // The copy uses the same record, whose table is already full, so a second fill must add
    // nothing and leave 14 entries.
    StatsBlock filled_again(block);
    filled_again.register_members();
    EXPECT_EQ(block.shared_members().members.size(), 14u);
}

// Adding a value does not publish it to scripts. Until register_members() runs, neither the value
// "x" nor a block member such as "assign" can be found.
TEST(StatsBlockScriptTest, UnfilledBlockShowsNoMembers) {
    StatsBlock block;
    block.add_value(idstring("x"), StatsBlock::NUMBER);
    EXPECT_FALSE(block.has_member(idstring("x")));
    EXPECT_TRUE(member(block, "assign").is_void());
}

TEST(StatsBlockScriptTest, PropertiesReadAndWriteTheValues) {
    StatsBlock block = every_type_block();
    block.set_value(1, str("text"));
    EXPECT_EQ(read(block, "s").to_string(), "text");
    // The value keeps its own type and the assigned one is converted: the text "4.5" becomes the
    // number 4.5, and below, the number 1 becomes true.
    write(block, "n", str("4.5"));
    EXPECT_EQ(block.get_number_at(0), 4.5f);
    write(block, "b", num(1));
    EXPECT_TRUE(block.get_bool_at(2));
    write(block, "o", str("held"));
    EXPECT_EQ(read(block, "o").to_string(), "held");
    EXPECT_TRUE(read(block, "nothing").is_void());
    EXPECT_EQ(member(block, "n").type_name(), "<Statsblock:every>.<member>");

    // A container property reads as the block's own container, the same object each time.
    const ScriptValue list = read(block, "l");
    EXPECT_TRUE(list.equal_to(read(block, "l")));
    // The push goes through the value read earlier, yet the block's list has size 1 afterwards,
    // because both refer to the same container.
    list.get_member(idstring("push_back"), true).call({num(9)});
    EXPECT_EQ(read(block, "l").get_member(idstring("size"), true).call({}).to_number(), 1.0f);
    // Calls and members of a property go to what it holds.
    EXPECT_EQ(member(block, "l").get_member(idstring("size"), true).call({}).to_number(), 1.0f);

    EXPECT_EQ(error_of([&] { write(block, "m", num(1)); }), "Value is not of type <ScriptMap> it is of type <number>");

    // A protected block drops a property write without raising an error, so "n" keeps 4.5 instead
    // of taking 8.
    block.set_write_protected(true);
    write(block, "n", num(8));
    EXPECT_EQ(block.get_number_at(0), 4.5f);
}

TEST(StatsBlockScriptTest, DestroyedBlockReadsVoidAndRefusesWrites) {
    // Held by pointer so that the block can be destroyed while script values bound to its members
    // live on.
    auto block = std::make_unique<StatsBlock>(five_values());
    const ScriptValue property = member(*block, "x");
    const ScriptValue method = member(*block, "get_value");
    block.reset();
    // Reading a dead property gives void, but assigning to it or calling a dead method raises an
    // error.
    EXPECT_TRUE(property.deref().is_void());
    EXPECT_EQ(error_of([&] { property.assign(num(1)); }), "Object already destroyed");
    EXPECT_EQ(error_of([&] { method.call({num(0)}); }), "Object already destroyed");
}

TEST(StatsBlockScriptTest, BoundMembersOutliveEveryBlockOfTheirDefinition) {
    ScriptValue property;
    {
        StatsBlock block = five_values();
        // Both blocks hold the one record, and the property is bound to the copy. Leaving the
        // scope destroys the two blocks and with them the last references to that record.
        StatsBlock copy(block);
        property = member(copy, "z");
        EXPECT_EQ(property.deref().to_number(), 3.0f);
    }
    // The record is gone; the bound member still answers as a destroyed object's member.
    EXPECT_TRUE(property.deref().is_void());
    EXPECT_EQ(property.type_name(), "<destroyed c++ class>.<member>");
}

TEST(StatsBlockScriptTest, FindGetAndSetValue) {
    StatsBlock small = five_values();
    StatsBlock large = every_type_block();
    // Both block sizes are tried because lookup differs: up to five values are found without the
    // table, larger blocks need it. In either case a block member's name must give -1.
    for (StatsBlock* block : {&small, &large}) {
        for (const char* name : block_member_names) EXPECT_EQ(call(*block, "find_value", {str(name)}).to_number(), -1);
    }
    EXPECT_EQ(call(small, "find_value", {str("z")}).to_number(), 2.0f);
    EXPECT_EQ(call(large, "find_value", {str("m")}).to_number(), 6.0f);
    EXPECT_EQ(call(large, "find_value", {str("missing")}).to_number(), -1.0f);

    // A fractional index is cut toward zero: 1.9 becomes 1, which holds 2, and -0.5 becomes 0,
    // which holds 1. Index 5 is one past the end and reads void.
    EXPECT_EQ(call(small, "get_value", {num(1.9f)}).to_number(), 2.0f);
    EXPECT_EQ(call(small, "get_value", {num(-0.5f)}).to_number(), 1.0f);
    EXPECT_TRUE(call(small, "get_value", {num(5)}).is_void());
    call(small, "set_value", {num(2.7f), num(30)});
    EXPECT_EQ(small.get_number_at(2), 30.0f);
    // An index without a value is ignored silently, whereas a missing argument raises an error
    // that shows the expected signature.
    call(small, "set_value", {num(40), num(1)});
    EXPECT_EQ(error_of([&] { call(small, "set_value", {num(0)}); }),
              "To few arguments to: <Statsblock:five>.<member(number, object)>");
    EXPECT_EQ(call(small, "write_protected").to_bool(), false);
}

TEST(StatsBlockScriptTest, AssignAndCompareTakeBlocksOnly) {
    StatsBlock block = five_values();
    StatsBlock other(block);
    other.set_number_at(0, 10.0f);
    // The blocks differ in "x" alone, 1 against 10, until assign copies the values across.
    EXPECT_FALSE(call(block, "compare", {other.to_script_value()}).to_bool());
    EXPECT_TRUE(call(block, "assign", {other.to_script_value()}).is_void());
    EXPECT_EQ(block.get_number_at(0), 10.0f);
    EXPECT_TRUE(call(block, "compare", {other.to_script_value()}).to_bool());
    // Void is refused here just like a number; set_values_from_map, by contrast, accepts void.
    for (const char* name : {"assign", "compare"}) {
        EXPECT_EQ(error_of([&] { call(block, name, {ScriptValue()}); }),
                  "Value is not of type <StatsBlock> it is of type <void>");
        EXPECT_EQ(error_of([&] { call(block, name, {num(1)}); }),
                  "Value is not of type <StatsBlock> it is of type <number>");
    }
}

TEST(StatsBlockScriptTest, MakeNewGivesAnIndependentScriptOwnedCopy) {
    StatsBlock block = five_values();
    block.set_value(4, str("shared"));
    ScriptValue made = call(block, "make_new");
    EXPECT_EQ(made.type_name(), "<Statsblock:five>");
    EXPECT_EQ(made.get_member(idstring("x"), true).deref().to_number(), 1.0f);
    // The cast passes through ScriptInterface because that is the address get_interface answers
    // with, and StatsBlock is reached from there.
    auto* copy = static_cast<StatsBlock*>(
        static_cast<script::ScriptInterface*>(made.get_interface(StatsBlock::script_type_key)));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->compare(block));
    // An object value is shared by the copy, not duplicated, while numbers are separate: writing
    // 50 to the copy's "x" leaves the original at 1.
    EXPECT_TRUE(copy->get_value(4).equal_to(block.get_value(4)));
    made.get_member(idstring("x"), true).assign(num(50));
    EXPECT_EQ(block.get_number_at(0), 1.0f);
    EXPECT_EQ(copy->get_number_at(0), 50.0f);
    // One reference for the original and one for the copy made by the script.
    EXPECT_EQ(block.shared_members().reference_count, 2);
    made = ScriptValue();  // the last script value: the copy deletes itself
    EXPECT_EQ(block.shared_members().reference_count, 1);
}

TEST(StatsBlockScriptTest, ValuesAsMapAndFromMap) {
    StatsBlock block = five_values();
    const ScriptValue map = call(block, "get_values_as_map");
    EXPECT_EQ(map.type_name(), "<ScriptMap>");
    // Calling a map with a key reads the entry stored under it.
    EXPECT_EQ(map.call({str("y")}).to_number(), 2.0f);

    // Entries are listed as key, value pairs. The number 5 is converted to text for "t", and "q"
    // is skipped because the block has no such value.
    script::ScriptMap changes(std::vector<ScriptValue>{str("z"), num(33), str("t"), num(5), str("q"), num(1)}, false);
    call(block, "set_values_from_map", {changes.to_script_value()});
    EXPECT_EQ(block.get_number_at(2), 33.0f);
    EXPECT_EQ(block.get_string_at(3), "5");
    call(block, "set_values_from_map", {ScriptValue()});
    EXPECT_EQ(error_of([&] { call(block, "set_values_from_map", {str("z")}); }),
              "Value is not of type <ScriptMap> it is of type <string>");
}

TEST(StatsBlockScriptTest, CallingABlockIsAnError) {
    StatsBlock block = five_values();
    // A block offers members but is not callable itself, even with an empty argument list.
    EXPECT_EQ(error_of([&] { block.to_script_value().call({}); }), "Can't call this thing <Statsblock:five>");
    EXPECT_TRUE(block.is_type(0x2EB43C77));
    EXPECT_EQ(block.get_interface(StatsBlock::script_type_key), static_cast<script::ScriptInterface*>(&block));
}

}  // namespace
}  // namespace kst
