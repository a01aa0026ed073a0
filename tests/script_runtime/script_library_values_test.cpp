/*
 * Passes native values into small scripts and checks the outcome on both sides, in the script's
 * returned text and in the C++ object. Each test writes its source to values.ksf, runs it against
 * a global library holding the containers and a math library, then calls its functions one by one.
 * A block's script value refers to the block itself, so a script's writes show in the C++ checks,
 * and each call starts from the state the one before it left.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/containers/containers_library.h"
#include "script/libraries/math_library.h"
#include "script/libraries/stats_block.h"
#include "script/runtime/global_library.h"

namespace kst::script::testing {
namespace {

using Running = ScriptRTE::RunningScript;

// What kst_script_run cannot set up for its script files: a StatsBlock that native code hands to compiled script
// functions, and a math library whose "rand" takes a fixed seed.
class ScriptLibraryValues : public RuntimeFixture {
protected:
    static constexpr uint32_t seed = 12345;

    // The first source makes the draws repeatable; the other two return a constant zero. The
    // libraries are filled before any script runs, so that its imports find Vector, Map and math.
    ScriptLibraryValues()
        : math_(MathLibrary::Sources{[] { return seed; }, [] { return uint64_t(0); }, [] { return int64_t(0); }}) {
        global_.add_members_of(containers_library());
        global_.add_value("math", math_.to_script_value());
        environment_.set_global_library(&global_);
    }

    // Mode 0 writes no compiled file, so the source just written is what runs. The file name and
    // the source's line numbers appear in the expected error texts.
    Running* run(const std::string& source) {
        write("values.ksf", source);
        return environment_.run_file("values");
    }

    // The environment keeps a pointer to the global library, so it is declared last and destroyed
    // first.
    MathLibrary math_;
    GlobalLibrary global_;
    ScriptRTE environment_{"", 0};
};

// speed 2, name "walker", alive true, target an object, items a vector.
StatsBlock unit_block() {
    StatsBlock block;
    block.set_name(idstring("unit"));
    block.add_value(idstring("speed"), StatsBlock::NUMBER);
    block.add_value(idstring("name"), StatsBlock::STRING);
    block.add_value(idstring("alive"), StatsBlock::BOOLEAN);
    block.add_value(idstring("target"), StatsBlock::OBJECT);
    block.add_value(idstring("items"), StatsBlock::VECTOR);
    // Positions follow the order of the add_value calls: speed 0, name 1, alive 2, target 3, items
    // 4. The tests use the same numbers with get_value and set_value, so a value added in between
    // shifts them.
    block.set_number_at(0, 2.0f);
    block.set_string_at(1, "walker");
    block.set_bool_at(2, true);
    block.register_members();
    return block;
}

TEST_F(ScriptLibraryValues, AStatsBlockHandedToScriptFunctionsIsReadAndWrittenThroughItsMembers) {
    Running* running =
        run("import Map;\n"
            "read(block) {\n"
            "    return block.type_string + \" \" + (block.speed).string + \" \" + block.name + \" \" + "
            "(block.alive).string\n"
            "        + \" \" + block.find_value(\"alive\").string + \" \" + block.find_value(\"assign\").string\n"
            "        + \" \" + block.get_value(1.9) + \" [\" + block.get_value(9).string + \"] \" + "
            "block.items.size().string;\n"
            "}\n"
            "write(block, target) {\n"
            "    block.speed := block.speed * 3;\n"
            "    block.name := \"scout\";\n"
            "    block.alive := 0;\n"
            "    block.target := target;\n"
            "    block.items.push_back(7);\n"
            "    block.set_value(0, block.speed + 1);\n"
            "}\n"
            "copies(block) {\n"
            "    object copy := block.make_new(), map := block.get_values_as_map();\n"
            "    copy.name := \"copy\";\n"
            "    object text := copy.type_string + \" \" + copy.name + \" \" + block.name + \" \" + "
            "copy.items.size().string;\n"
            "    text := text + \" \" + block.compare(copy).string + \" \" + map.get(\"speed\").string;\n"
            "    copy.assign(block);\n"
            "    block.set_values_from_map(Map(\"speed\", 5, \"unknown\", 1));\n"
            "    return text + \" \" + copy.name + \" \" + block.write_protected().string;\n"
            "}\n"
            "protected(block) { block.speed := 99; block.set_value(1, \"none\"); return block.write_protected(); }\n"
            "wrong(block) { block.assign(1); }\n");

    StatsBlock block = unit_block();
    const ScriptValue value = block.to_script_value();
    // find_value gives a position, 2 for alive, and -1 for assign, which is a method and not a
    // value. get_value cuts 1.9 down to 1, the name, and position 9, past the end, gives an empty
    // text instead of an error.
    EXPECT_EQ(environment_.call_program_function(running, "read", {value}).to_string(),
              "<Statsblock:unit> 2 walker true 2 -1 walker [] 0");

    const ScriptValue target = ClassString::make_value("target");
    environment_.call_program_function(running, "write", {value, target});
    // Speed goes from 2 to 6 by the member, then to 7 by set_value at position 0, so both ways
    // reach one value. The number 0 assigned to alive is stored as false.
    EXPECT_EQ(block.get_number(idstring("speed")), 7.0f);
    EXPECT_EQ(block.get_string(idstring("name")), "scout");
    EXPECT_FALSE(block.get_bool(idstring("alive")));
    EXPECT_TRUE(block.get_value(3).equal_to(target));
    EXPECT_EQ(block.get_value(4).get_member(idstring("size"), true).call({}).to_number(), 1.0f);

    // The copy takes the block's one item but has its own name, so renaming it leaves "scout" in
    // the block and makes compare false. The map still says 7 because it was taken before the
    // speed changed; assign then brings "scout" to the copy.
    EXPECT_EQ(environment_.call_program_function(running, "copies", {value}).to_string(),
              "<Statsblock:unit> copy scout 1 false 7 scout false");
    // Set from the map's "speed" entry; its "unknown" entry matches no value and raises no error.
    EXPECT_EQ(block.get_number(idstring("speed")), 5.0f);

    // Writes to a protected block are dropped without an error, by member and by position alike:
    // the function runs on to its return.
    block.set_write_protected(true);
    EXPECT_TRUE(environment_.call_program_function(running, "protected", {value}).to_bool());
    EXPECT_EQ(block.get_number(idstring("speed")), 5.0f);
    EXPECT_EQ(block.get_string(idstring("name")), "scout");

    EXPECT_EQ(error_of([&] { environment_.call_program_function(running, "wrong", {value}); }),
              "values.ksf(25): Value is not of type <StatsBlock> it is of type <number>");
}

// A block's container values belong to the block: a callback of the container's own delete_if that replaces the
// value, or drops the block copy that holds it, destroys the container under the walk, which then stops.
TEST_F(ScriptLibraryValues, DeleteIfStopsWhenItsCallbackDestroysABlocksContainer) {
    // The callbacks receive just the elements, so the block and its copy are kept in script
    // globals where they can be replaced or dropped. The calls counter shows how far each walk
    // got.
    Running* running =
        run("import Vector, Map;\n"
            "object block, copy, calls;\n"
            "replace_vector(x) { calls := calls + 1; block.items := Vector(4, 5); return true; }\n"
            "replace_map(k, x) { calls := calls + 1; block.table := Map(\"k\", 4); return true; }\n"
            "drop_copy(x) { calls := calls + 1; copy := 0; return true; }\n"
            "fill(b) { block := b;\n"
            "    block.items.push_back(1); block.items.push_back(2); block.items.push_back(3);\n"
            "    block.table.insert(\"a\", 1); block.table.insert(\"b\", 2); block.table.insert(\"c\", 3); }\n"
            "vector_replaced() { calls := 0; block.items.delete_if(replace_vector);\n"
            "    return calls.string + \" \" + block.items.size().string; }\n"
            "map_replaced() { calls := 0; block.table.delete_if(replace_map);\n"
            "    return calls.string + \" \" + block.table.size().string; }\n"
            "copy_dropped() { calls := 0; copy := block.make_new(); copy.items.delete_if(drop_copy);\n"
            "    return calls.string; }\n");
    StatsBlock block;
    block.set_name(idstring("holder"));
    block.add_value(idstring("items"), StatsBlock::VECTOR);
    block.add_value(idstring("table"), StatsBlock::MAP);
    block.register_members();
    environment_.call_program_function(running, "fill", {block.to_script_value()});
    // Runs first because it works on a copy and leaves the block's three items for the next check.
    // One call out of three shows that the walk ended with its container.
    EXPECT_EQ(environment_.call_program_function(running, "copy_dropped", {}).to_string(), "1");
    // One call, then the size of the new Vector(4, 5): the callback's true, which asks for a
    // deletion, takes nothing from the replacement. The map below likewise keeps its single new
    // pair.
    EXPECT_EQ(environment_.call_program_function(running, "vector_replaced", {}).to_string(), "1 2");
    EXPECT_EQ(environment_.call_program_function(running, "map_replaced", {}).to_string(), "1 1");
}

// ".string", ".number" and ".boolean" of a native property convert the property's value, as reading it first does.
TEST_F(ScriptLibraryValues, ConversionsOfANativePropertyConvertItsValue) {
    Running* running =
        run("import Vector;\n"
            "convert(b) {\n"
            "    return b.speed.string + \" \" + b.speed.number.string + \" \" + b.alive.boolean.string + \" \"\n"
            "        + b.name.string + \" \" + Vector(1).order_important.string + \" \" + b.speed.type_string;\n"
            "}\n");
    StatsBlock block = unit_block();
    block.set_number_at(0, 42.0f);
    block.set_bool_at(2, false);
    // Speed prints as 42 with no decimals, directly and by way of .number. The last term is no
    // conversion: type_string names the type of the value, not of the property that holds it.
    EXPECT_EQ(environment_.call_program_function(running, "convert", {block.to_script_value()}).to_string(),
              "42 42 false walker false <number>");
}

TEST_F(ScriptLibraryValues, RandomNumbersFollowTheSeededGenerator) {
    Running* running = run("import math;\ndraw(scale) { return math.rand(scale); }\n");
    // Steps the same generator beside the script, one step for each draw, so an extra draw on
    // either side would put all later ones out of step. The unsigned product wraps at 32 bits, as
    // the sequence needs.
    uint32_t state = seed;
    for (const float scale : {1.0f, 10.0f, 100.0f, 0.5f}) {
        state = state * 214013u + 2531011u;
        // Fifteen high bits give 0 to 32767, so the quotient stays below 1. The first state is
        // 2644521496, which gives 7584 and, at scale 1, 0.2314453125.
        const auto drawn = static_cast<double>((state >> 16) & 0x7FFFu);
        const ScriptValue result =
            environment_.call_program_function(running, "draw", {ClassNumber::make_value(scale)});
        // Compared exactly, so the product is computed in double and narrowed to float once, at
        // the end.
        EXPECT_EQ(result.to_number(), static_cast<float>(drawn / 32768.0 * scale)) << scale;
    }
    // The script sets no seed itself, yet the library counts as seeded after the draws.
    EXPECT_TRUE(math_.rand_seeded());
}

}  // namespace
}  // namespace kst::script::testing
