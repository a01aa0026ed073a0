/*
 * Calls the container library's factories by member name and checks the native objects behind the
 * values they return. call_library produces a script value, and object_of borrows the native
 * pointer from it, so that value has to stay alive while the pointer is used. Ownership is tested
 * by comparing counts of live instances and of object table entries before and after the values
 * go. The last test pairs each container-related class with its type key.
 */
#include "script/containers/containers_library.h"

#include <gtest/gtest.h>

#include "container_test_support.h"
#include "script/containers/script_bitfield.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/containers/timed_callbacks.h"
#include "script/script_errors.h"
#include "script/script_object_table.h"

namespace kst::script {
namespace {

using testing::live_instances;
using testing::num;
using testing::numbers_of;
using testing::str;

// A member of the library called the way a script calls it.
ScriptValue call_library(const char* name, const ArgList& arguments = {}) {
    return containers_library().get_member(idstring(name)).call(arguments);
}

template <class T>
T* object_of(const ScriptValue& value) {
    return BoundClassInfo<T>::from_value(value);
}

TEST(ContainersLibrary, VectorAndListHoldTheArgumentsInOrder) {
    const ScriptValue vector = call_library("Vector", {num(1), str("two"), num(3)});
    ASSERT_NE(object_of<ScriptVector>(vector), nullptr);
    EXPECT_EQ(testing::texts_of(object_of<ScriptVector>(vector)->elements()),
              (std::vector<std::string>{"1", "two", "3"}));
    const ScriptValue list = call_library("List", {num(1), str("two")});
    const ScriptList::Nodes& nodes = object_of<ScriptList>(list)->nodes();
    EXPECT_EQ(testing::texts_of(std::vector<ScriptValue>(nodes.begin(), nodes.end())),
              (std::vector<std::string>{"1", "two"}));

    // The temporary value lives until the end of the full expression, so the borrowed pointer is
    // still valid when empty() runs.
    EXPECT_TRUE(object_of<ScriptVector>(call_library("Vector"))->empty());
    EXPECT_TRUE(object_of<ScriptList>(call_library("List"))->empty());
}

TEST(ContainersLibrary, MapTakesKeyValuePairs) {
    struct Case {
        ArgList arguments;
        std::vector<std::string> entries;
    };
    // Arguments are taken in pairs and a last key without a value is dropped: 1, a, 2, b, 3 gives
    // 1=a and 2=b, and a lone 1 gives an empty map. When a key repeats, the later value wins, for
    // number and text keys alike.
    const std::vector<Case> cases = {
        {{}, {}},
        {{num(1)}, {}},
        {{num(1), str("a"), num(2), str("b"), num(3)}, {"1=a", "2=b"}},
        {{num(1), str("A"), num(1), str("B")}, {"1=B"}},
        {{str("k"), num(1), str("k"), num(2)}, {"k=2"}},
    };
    for (const Case& c : cases) {
        const ScriptValue map = call_library("Map", c.arguments);
        std::vector<std::string> entries;
        for (const auto& [key, value] : object_of<ScriptMap>(map)->entries()) {
            entries.push_back(key.to_string() + "=" + value.to_string());
        }
        EXPECT_EQ(entries, c.entries);
    }
}

TEST(ContainersLibrary, BitfieldSetsTheFlagsOfItsArguments) {
    // Flags 0 and 1 give 1 + 2 = 3, and 33 adds no further bit. In the last check flags 0, 3 and 5
    // give 1 + 8 + 32 = 41.
    EXPECT_EQ(object_of<ScriptBitField>(call_library("Bitfield", {num(0), num(1), num(33)}))->bits(), 3u);
    EXPECT_EQ(object_of<ScriptBitField>(call_library("Bitfield"))->bits(), 0u);
    EXPECT_EQ(object_of<ScriptBitField>(call_library("Bitfield", {num(0), num(3), num(5)}))->bits(), 41u);
}

TEST(ContainersLibrary, RangeFillsAVectorOfNumbers) {
    struct Case {
        ArgList arguments;
        std::vector<float> expected;
    };
    // The step is 1 when left out, and the end is included only if a step lands on it: 0 to 10 by
    // 3 stops at 9 because 12 is past the end. A start beyond the end, a NaN start or a wrong
    // number of arguments gives an empty vector, not an error. Steps of 0.25 are exact in binary,
    // so the floats can be compared with plain equality.
    const std::vector<Case> cases = {
        {{num(1), num(5)}, {1, 2, 3, 4, 5}},
        {{num(0), num(1), num(0.25f)}, {0, 0.25f, 0.5f, 0.75f, 1}},
        {{num(0), num(10), num(3)}, {0, 3, 6, 9}},
        {{num(5), num(1)}, {}},
        {{num(2), num(2)}, {2}},
        {{num(3)}, {}},
        {{}, {}},
        {{num(0), num(5), num(1), num(9)}, {}},  // four arguments: nothing to use
        {{str("1"), str("3")}, {1, 2, 3}},       // operands through their number value
        {{num(NAN), num(3)}, {}},
    };
    for (const Case& c : cases) {
        const ScriptValue range = call_library("Range", c.arguments);
        ASSERT_NE(object_of<ScriptVector>(range), nullptr);
        EXPECT_EQ(numbers_of(object_of<ScriptVector>(range)->elements()), c.expected);
    }
}

TEST(ContainersLibrary, RangeThatWouldNeverEndIsRefused) {
    const int before = live_instances<ScriptVector>();
    // A step of 0 stays at the start and a step of -1 moves away from 5, so neither would reach
    // the end.
    EXPECT_THROW(call_library("Range", {num(0), num(5), num(0)}), KSError);
    EXPECT_THROW(call_library("Range", {num(0), num(5), num(-1)}), KSError);
    // The default step is positive, yet counting would stick at 16777216: from there a float
    // cannot hold the next odd integer, and adding 1 rounds back to the same value.
    EXPECT_THROW(call_library("Range", {num(16777200), num(1e8f)}), KSError);
    EXPECT_EQ(live_instances<ScriptVector>(), before);  // nothing is left behind
}

TEST(ContainersLibrary, CallbackHandlersAreNewEmptyListsOnEveryCall) {
    const ScriptValue first = call_library("callback_handler");
    const ScriptValue second = call_library("CallbackHandler");
    const ScriptValue third = call_library("callback_handler", {num(1)});  // arguments are ignored
    ASSERT_NE(object_of<ScriptTCList>(first), nullptr);
    // All three values are still held here, so different addresses really mean different lists and
    // not memory used again.
    EXPECT_NE(object_of<ScriptTCList>(first), object_of<ScriptTCList>(second));
    EXPECT_NE(object_of<ScriptTCList>(first), object_of<ScriptTCList>(third));
    EXPECT_TRUE(object_of<ScriptTCList>(second)->callbacks().empty());
    EXPECT_EQ(object_of<ScriptTCList>(second)->current_time(), 0.0f);
}

TEST(ContainersLibrary, EveryContainerIsScriptOwnedAndGoesWithItsLastReference) {
    const int vectors = live_instances<ScriptVector>();
    const int lists = live_instances<ScriptList>();
    const int maps = live_instances<ScriptMap>();
    int deleted = 0;
    {
        // The probe adds to deleted when it is destroyed. held is declared after it and so is
        // destroyed first; the count reaches 1 at the end of the block only if the containers have
        // let go of the probe too.
        const ScriptValue probe = ScriptValue::from_object(new testing::Probe(true, &deleted));
        ArgList held;
        for (const char* name : {"Vector", "List", "Map", "Range"}) held.push_back(call_library(name, {probe, probe}));
        held.push_back(call_library("Bitfield", {num(1)}));
        held.push_back(call_library("callback_handler"));
        // Two more vectors, because Range builds a ScriptVector just as Vector does.
        EXPECT_EQ(live_instances<ScriptVector>(), vectors + 2);
        EXPECT_EQ(live_instances<ScriptList>(), lists + 1);
        EXPECT_EQ(live_instances<ScriptMap>(), maps + 1);
        EXPECT_TRUE(object_of<ScriptVector>(held[0])->script_owned());
        EXPECT_TRUE(object_of<ScriptBitField>(held[4])->script_owned());
        EXPECT_TRUE(object_of<ScriptTCList>(held[5])->script_owned());
    }
    EXPECT_EQ(live_instances<ScriptVector>(), vectors);
    EXPECT_EQ(live_instances<ScriptList>(), lists);
    EXPECT_EQ(live_instances<ScriptMap>(), maps);
    EXPECT_EQ(deleted, 1);  // the containers released what they held
}

// Each level holds the one made before it, 200,000 deep; the outermost one's last reference takes them all,
// which nested native calls could not do on a thread's stack.
TEST(ContainersLibrary, DeeplyNestedContainersGoWithTheirLastReference) {
    // wrap returns a new value that holds inner and must leave exactly one object alive per level,
    // since the count below expects before + depth. The innermost level wraps a void value.
    struct Case {
        const char* name;
        ScriptValue (*wrap)(const ScriptValue& inner);
    };
    const Case cases[] = {
        {"vector", [](const ScriptValue& inner) { return call_library("Vector", {inner}); }},
        {"list", [](const ScriptValue& inner) { return call_library("List", {inner}); }},
        {"map",
         [](const ScriptValue& inner) {
             return call_library("Map", {num(0), inner});
         }},
        // The item outlives its map and iterator.
        {"map item",
         [](const ScriptValue& inner) {
             // map and the temporary iterator go when this returns, so the item is the one object
             // left for this level.
             const ScriptValue map = call_library("Map", {num(0), inner});
             return testing::call_member(testing::call_member(map, "iterator"), "next");
         }},
        {"tag of a vector",
         [](const ScriptValue& inner) {
             // The vector stays empty and the chain runs through the tags, so this covers
             // releasing a tag rather than an element.
             ScriptValue outer = call_library("Vector");
             outer.set_tag(inner);
             return outer;
         }},
        // The entry holds the inner list as its callback; scripts no longer hold the entry.
        {"timed-callback list",
         [](const ScriptValue& inner) {
             const ScriptValue outer = call_library("CallbackHandler");
             testing::call_member(outer, "add", {inner, num(1), num(-1)});
             return outer;
         }},
    };
    constexpr int depth = 200000;
    const ScriptObjectTable& objects = ScriptObjectTable::instance();
    for (const Case& c : cases) {
        const int32_t before = objects.live();
        ScriptValue nested;
        // The new outer object takes its reference before the assignment drops the old one, so
        // each inner level ends up held only by the level around it.
        for (int i = 0; i < depth; ++i) nested = c.wrap(nested);
        EXPECT_EQ(objects.live(), before + depth) << c.name;
        // Drops the only reference from outside, which has to release all 200,000 levels in turn.
        nested = ScriptValue();
        EXPECT_EQ(objects.live(), before) << c.name;
    }
}

TEST(ContainersLibrary, MembersAndTypeKeys) {
    ContainersLibrary& library = containers_library();
    EXPECT_EQ(&library, &containers_library());
    EXPECT_EQ(library.class_name(), "<ContainersLibrary>");
    for (const char* name : {"callback_handler", "CallbackHandler", "Bitfield", "Vector", "Range", "List", "Map"}) {
        EXPECT_TRUE(library.has_member(idstring(name))) << name;
    }
    // The type name spells out the signature: Vector accepts any arguments, while CallbackHandler
    // declares none.
    EXPECT_EQ(library.get_member(idstring("Vector")).type_name(), "<ContainersLibrary>.<member(...):ScriptVector>");
    EXPECT_EQ(library.get_member(idstring("CallbackHandler")).type_name(),
              "<ContainersLibrary>.<member():ScriptTCList>");

    // Every container class answers its own key and no other container's.
    const std::vector<uint32_t> keys = {0x35B5DB93u, 0x178220EFu, 0x04783D13u, 0x6AE4559Cu,
                                        0x33F00DB4u, 0xAF77B4C1u, 0x7715393Cu, 0x6204B7CCu,
                                        0xA11BBD53u, 0x74357628u, 0x702D03DCu, ContainersLibrary::script_type_key};
    // These objects live on the stack, so the containers are created as not script-owned. The
    // iterators point at the containers and are declared after them, so they are destroyed first.
    ScriptVector vector(false);
    ScriptList list(false);
    ScriptMap map(false);
    ScriptBitField bits({}, false);
    ScriptTCList callbacks(false);
    ScriptVectorIterator vector_iterator(&vector);
    ScriptListIterator list_iterator(&list);
    ScriptMapIterator map_iterator(&map);
    ScriptBitFieldIterator bits_iterator(&bits);
    ScriptMapItem item(num(1), num(2));
    ScriptTimedCallback* entry = callbacks.add(ScriptValue(), 1, 1);
    // The order must match keys, because the loop expects an answer exactly where i == j. A new
    // class needs its object and its key at the same position in both lists.
    const std::vector<LibraryHelper*> objects = {
        &vector,        &list,         &map,           &bits, &callbacks, &vector_iterator,
        &list_iterator, &map_iterator, &bits_iterator, &item, entry,      &library};
    for (size_t i = 0; i < objects.size(); ++i) {
        for (size_t j = 0; j < keys.size(); ++j) {
            EXPECT_EQ(objects[i]->get_interface(keys[j]) != nullptr, i == j) << objects[i]->class_name();
        }
    }
}

}  // namespace
}  // namespace kst::script
