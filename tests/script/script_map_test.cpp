/*
 * Checks the script map from two sides: by member name through call_member, as a script would
 * reach it, and directly in C++ through the pointer that map_of takes out of a value. The early
 * tests pin down lookup and the key order; the middle ones run callbacks and releases that change
 * or destroy the map in the middle of an operation; the later ones follow iterators and the items
 * they hand out. Lifetime tests read live_instances first and compare against that reading, so
 * they depend on maps being gone when the values that hold them are.
 */
#include "script/containers/script_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "container_test_support.h"
#include "script/script_errors.h"
#include "script/script_object_table.h"

namespace kst::script {
namespace {

using testing::boolean;
using testing::call_member;
using testing::live_instances;
using testing::num;
using testing::Recorder;
using testing::str;

// The true marks the map as script-owned, so it deletes itself once no value refers to it. The
// returned value is the first reference; dropping it without keeping a copy destroys the map.
ScriptValue new_map(const ArgList& pairs = {}) { return ScriptValue::from_object(new ScriptMap(pairs, true)); }

// Gives a borrowed pointer that holds no reference. It stays valid only while some value, or a
// running operation of the map, keeps the map alive.
ScriptMap* map_of(const ScriptValue& value) { return BoundClassInfo<ScriptMap>::from_value(value); }

// The keys and values in key order, as texts.
std::vector<std::string> contents(const ScriptValue& map) {
    std::vector<std::string> result;
    for (const auto& [key, value] : map_of(map)->entries()) result.push_back(key.to_string() + "=" + value.to_string());
    return result;
}

// get_member yields a reference to the item's property rather than the stored value, so deref is
// needed to read the key itself.
ScriptValue item_key(const ScriptValue& item) { return item.get_member(idstring("key"), true).deref(); }
ScriptValue item_value(const ScriptValue& item) { return item.get_member(idstring("value"), true).deref(); }

TEST(ScriptMap, PairsBuildTheMapAndLaterKeysReplaceEarlierValues) {
    // Arguments are taken two at a time. The closing 3 has no partner and is dropped, which is
    // also why a single argument gives an empty map below.
    EXPECT_EQ(contents(new_map({num(1), str("a"), num(2), str("b"), num(3)})),
              (std::vector<std::string>{"1=a", "2=b"}));
    EXPECT_EQ(contents(new_map({str("k"), num(1), str("k"), num(2)})), (std::vector<std::string>{"k=2"}));
    EXPECT_TRUE(contents(new_map({num(1)})).empty());
}

TEST(ScriptMap, MembersStoreFindAndEraseByKey) {
    const ScriptValue m = new_map();
    EXPECT_TRUE(call_member(m, "empty").to_bool());
    EXPECT_TRUE(call_member(m, "get", {str("missing")}).is_void());
    EXPECT_FALSE(call_member(m, "has", {str("missing")}).to_bool());

    call_member(m, "insert", {str("a"), num(1)});
    call_member(m, "insert", {num(1), str("number one")});
    call_member(m, "insert", {str("1"), str("text one")});  // the number 1 and the text "1" are two keys
    EXPECT_EQ(call_member(m, "size").to_number(), 3.0f);
    EXPECT_EQ(call_member(m, "get", {num(1)}).to_string(), "number one");
    EXPECT_EQ(call_member(m, "get", {str("1")}).to_string(), "text one");

    // Size stays 3 here: the entry for "a" gets the value 5 in place of 1, and no fourth entry
    // appears.
    call_member(m, "insert", {str("a"), num(5)});  // a new string with the same text is the same key
    EXPECT_EQ(call_member(m, "size").to_number(), 3.0f);
    EXPECT_EQ(call_member(m, "get", {str("a")}).to_number(), 5.0f);
    EXPECT_TRUE(call_member(m, "has", {str("a")}).to_bool());

    call_member(m, "delete", {str("a")});
    // Erasing an absent key must change nothing: of the three entries only "a" goes, so the size
    // below is 2.
    call_member(m, "delete", {str("not there")});
    EXPECT_FALSE(call_member(m, "has", {str("a")}).to_bool());
    EXPECT_EQ(call_member(m, "size").to_number(), 2.0f);
    call_member(m, "clear");
    EXPECT_TRUE(call_member(m, "empty").to_bool());
}

TEST(ScriptMap, CallingAMapReadsItsFirstArgument) {
    const ScriptValue m = new_map({str("k"), num(7)});
    // The 99 is ignored; a call is a lookup and does not store its second argument. A missing key
    // and an empty argument list both give void, not an error.
    EXPECT_EQ(m.call({str("k"), num(99)}).to_number(), 7.0f);
    EXPECT_TRUE(m.call({str("other")}).is_void());
    EXPECT_TRUE(m.call({}).is_void());
}

TEST(ScriptMap, KeysOfEveryClassFormOneStrictOrder) {
    ScriptMap map(false);
    // One object lives on the stack for the whole test, the other on the heap so that it can be
    // destroyed while its value is still a key in the map.
    testing::Probe first;
    auto second = std::make_unique<testing::Probe>();
    const ScriptValue first_value = ScriptValue::from_object(&first);
    const ScriptValue second_value = ScriptValue::from_object(second.get());
    const ArgList keys = {num(3),        num(-1),        num(NAN),      str("b"),    str("a"),
                          boolean(true), boolean(false), ScriptValue(), first_value, second_value};
    // Each value is the index of its key in the list, so the numbers expected below name the key
    // that was hit: 3 has 0, -1 has 1, "a" has 4, false has 6, void has 7, and the two objects
    // have 8 and 9.
    for (size_t i = 0; i < keys.size(); ++i) map.set_item(keys[i], num(static_cast<float>(i)));
    ASSERT_EQ(map.size(), keys.size());

    // Equal keys of every class find their entries, however the key value was made.
    EXPECT_EQ(map.get(num(3)).to_number(), 0.0f);
    EXPECT_EQ(map.get(str("a")).to_number(), 4.0f);
    EXPECT_EQ(map.get(boolean(false)).to_number(), 6.0f);
    EXPECT_EQ(map.get(ScriptValue()).to_number(), 7.0f);
    EXPECT_EQ(map.get(ScriptValue::from_object(&first)).to_number(), 8.0f);

    // A NaN key is one key of its own: it replaces no other number.
    map.set_item(num(NAN), str("nan again"));
    // With a plain less-than, NaN is neither below nor above a number and would pass as equal to
    // it, so storing under NaN could overwrite the entry of 3 or -1. The unchanged size and the
    // values 0 and 1 rule that out.
    EXPECT_EQ(map.size(), keys.size());
    EXPECT_EQ(map.get(num(3)).to_number(), 0.0f);
    EXPECT_EQ(map.get(num(-1)).to_number(), 1.0f);
    EXPECT_EQ(map.get(num(NAN)).to_string(), "nan again");

    // An object key stays where it is when its object is destroyed.
    second.reset();
    // ScriptValue::less moves the value of a destroyed object ahead of live ones, as the object
    // table tests show. A key order that did the same would change under a filled map and make
    // lookups miss entries, so MapKeyLess has to give the same answer before and after the
    // destruction.
    EXPECT_EQ(map.get(second_value).to_number(), 9.0f);
    EXPECT_EQ(map.get(first_value).to_number(), 8.0f);
    EXPECT_EQ(map.get(num(-1)).to_number(), 1.0f);
    std::vector<ScriptValue> in_order;
    for (const auto& entry : map.entries()) in_order.push_back(entry.first);
    // is_sorted accepts equivalent neighbours. The loop after it asks for strictly less between
    // each pair, which proves that no two keys share a place.
    EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end(), MapKeyLess()));
    for (size_t i = 0; i + 1 < in_order.size(); ++i) EXPECT_TRUE(MapKeyLess()(in_order[i], in_order[i + 1]));

    // Numbers by value, strings by text, false before true, NaN after every other number.
    auto position = [&](const ScriptValue& key) {
        // Matches by equivalence under MapKeyLess, not by equality, because NaN is not equal to
        // itself. A key that is absent would give the size of the list.
        return std::find_if(in_order.begin(), in_order.end(),
                            [&](const ScriptValue& k) { return !MapKeyLess()(k, key) && !MapKeyLess()(key, k); }) -
               in_order.begin();
    };
    EXPECT_LT(position(num(-1)), position(num(3)));
    EXPECT_LT(position(num(3)), position(num(NAN)));
    EXPECT_LT(position(str("a")), position(str("b")));
    EXPECT_LT(position(boolean(false)), position(boolean(true)));
}

TEST(ScriptMap, DeleteIfErasesWhereTheCallbackIsTrue) {
    // The pairs make the entries 1=0, 2=0.5, 3=0.00004 and 4="x". The callback returns the value
    // it is given, so each entry decides its own fate.
    const ScriptValue m = new_map({num(1), num(0), num(2), num(0.5f), num(3), num(0.00004f), num(4), str("x")});
    Recorder recorder;
    // A non-boolean result counts through its truth test: 0.00004 and 0 are false, 0.5 and a text are true.
    call_member(m, "delete_if", {recorder.function([](const ArgList& arguments) { return arguments.at(1); })});
    // The stored float nearest to 0.00004 prints as 3.9999999e-05, so the text has to be compared
    // in that form.
    EXPECT_EQ(contents(m), (std::vector<std::string>{"1=0", "3=3.9999999e-05"}));
    ASSERT_EQ(recorder.calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(recorder.calls[i].size(), 2u);
        EXPECT_EQ(recorder.calls[i][0].to_number(), static_cast<float>(i + 1));  // in key order
    }

    call_member(m, "delete_if", {testing::TestFunctionClass::make([](const ArgList&) { return boolean(true); })});
    EXPECT_TRUE(map_of(m)->empty());
}

TEST(ScriptMap, DeleteIfSurvivesACallbackThatErasesEntries) {
    const ScriptValue m = new_map({num(1), num(1), num(2), num(2), num(3), num(3), num(4), num(4), num(5), num(5)});
    std::vector<float> visited;
    // Traced: 1 erases 2 and stays; 3 erases itself and then returns true, so the walk has to cope
    // with an entry that is already gone; 4 inserts 4.5 and is erased; 4.5 lies ahead of the walk
    // and is visited; 5 stays. An implementation that kept a plain position across the callback
    // would be left on an erased entry at 1 or 3.
    call_member(m, "delete_if", {testing::TestFunctionClass::make([&](const ArgList& arguments) {
                    const float key = arguments[0].to_number();
                    visited.push_back(key);
                    if (key == 1) call_member(m, "delete", {num(2)});  // the next entry
                    if (key == 3) call_member(m, "delete", {num(3)});  // the entry being visited
                    if (key == 4) call_member(m, "insert", {num(4.5f), num(0)});
                    return boolean(key == 3 || key == 4);
                })});
    EXPECT_EQ(visited, (std::vector<float>{1, 3, 4, 4.5f, 5}));
    EXPECT_EQ(contents(m), (std::vector<std::string>{"1=1", "4.5=0", "5=5"}));
}

TEST(ScriptMap, ForEachPassesTheEntriesPresentWhenItStarted) {
    const ScriptValue m = new_map({str("a"), num(1), str("b"), num(2)});
    Recorder recorder;
    // Unlike delete_if, for_each works from the entries as they were at the start. During the
    // first call b is erased, c is added and a gets 10, yet the second call still receives b with
    // 2, and c is not visited. The changes show only in the map itself afterwards.
    call_member(m, "for_each", {recorder.function([&](const ArgList& arguments) {
                    if (arguments[0].to_string() == "a") {
                        call_member(m, "delete", {str("b")});
                        call_member(m, "insert", {str("c"), num(3)});
                        call_member(m, "insert", {str("a"), num(10)});
                    }
                    return ScriptValue();
                })});
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0][1].to_number(), 1.0f);
    EXPECT_EQ(recorder.calls[1][0].to_string(), "b");
    EXPECT_EQ(recorder.calls[1][1].to_number(), 2.0f);
    EXPECT_EQ(contents(m), (std::vector<std::string>{"a=10", "c=3"}));
}

TEST(ScriptMap, CallbacksMayDropTheLastOutsideReferenceToTheMap) {
    for (bool walk_with_delete_if : {false, true}) {
        const int before = live_instances<ScriptMap>();
        ScriptValue holder = new_map({num(1), num(1), num(2), num(2)});
        // The methods are called through this raw pointer on purpose: a call through a value could
        // keep the map alive by itself and hide what is tested.
        ScriptMap* map = map_of(holder);
        int calls = 0;
        const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList&) {
            ++calls;
            // Drops the only outside reference during the first call. The walk has to hold one of
            // its own, or the map would be deleted beneath it. In the second call holder is
            // already void.
            holder = ScriptValue();
            return boolean(true);
        });
        if (walk_with_delete_if) {
            map->delete_if(callback);
        } else {
            map->for_each(callback);
        }
        // Two calls show that the walk reached the second entry after the release. The count below
        // shows that its own reference was given back by the time it returned.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(live_instances<ScriptMap>(), before);
    }
}

TEST(ScriptMap, ReplacingTheValueThatHeldTheMapLetsItGoSafely) {
    const int before = live_instances<ScriptMap>();
    ScriptValue holder = new_map();
    ScriptMap* map = map_of(holder);
    // The map now has two references, holder and its own entry, so clearing holder leaves it alive
    // with nothing outside naming it.
    map->set_item(str("self"), holder);
    holder = ScriptValue();
    EXPECT_EQ(live_instances<ScriptMap>(), before + 1);  // it holds itself
    // The map is deleted during this call, so set_item must not touch its members after letting go
    // of the old value. The pointer dangles from here on.
    map->set_item(str("self"), num(1));                  // drops the map's last reference while it stores the new value
    EXPECT_EQ(live_instances<ScriptMap>(), before);
}

TEST(ScriptMap, MapHoldingItselfLivesUntilClearedOrSwept) {
    const int before = live_instances<ScriptMap>();
    // Reference counts alone cannot free a map that contains itself. Each round builds such a map
    // and breaks the cycle by one of two ways, clear on the map or the static sweep.
    for (bool sweep : {false, true}) {
        ScriptMap* map;
        {
            const ScriptValue m = new_map();
            map = map_of(m);
            call_member(m, "insert", {str("me"), m});
        }
        EXPECT_EQ(live_instances<ScriptMap>(), before + 1);
        if (sweep) {
            // The sweep gets no pointer, so it has to find the map on its own. Either way the map
            // goes away while its entries are being dropped, and the pointer must not be used
            // afterwards.
            ScriptMap::clear_script_owned_instances();
        } else {
            map->clear();
        }
        EXPECT_EQ(live_instances<ScriptMap>(), before);
    }
}

TEST(ScriptMap, CopyIsScriptOwnedAndIndependent) {
    // This map lives on the stack, so the false matters: a script-owned map would delete itself
    // when the temporary value made on the next line is released.
    ScriptMap engine_owned(ArgList{str("a"), num(1)}, false);
    ScriptValue copy = call_member(ScriptValue::from_object(&engine_owned), "copy");
    ASSERT_NE(map_of(copy), &engine_owned);
    EXPECT_TRUE(map_of(copy)->script_owned());
    call_member(copy, "insert", {str("b"), num(2)});
    EXPECT_EQ(contents(copy), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(engine_owned.size(), 1u);

    ScriptMap native_copy(engine_owned);
    // Same source, but the flag passed here decides the ownership. The entries are copied in both
    // cases.
    ScriptMap flagged(engine_owned, true);
    EXPECT_FALSE(native_copy.script_owned());
    EXPECT_TRUE(flagged.script_owned());
    EXPECT_EQ(flagged.get(str("a")).to_number(), 1.0f);
}

TEST(ScriptMap, IteratorHandsOutItemsInKeyOrder) {
    const ScriptValue m = new_map({num(2), str("two"), num(1), str("one"), num(4), str("four")});
    const ScriptValue it = call_member(m, "iterator");
    ScriptValue item = call_member(it, "next");
    // After this call the iterator already stands on 2, the entry it will hand out next. That
    // decides which of the changes below it notices.
    EXPECT_EQ(item.type_name(), "<ScriptMapItem>");
    EXPECT_EQ(item_key(item).to_number(), 1.0f);
    EXPECT_EQ(item_value(item).to_string(), "one");

    call_member(m, "insert", {num(3), str("three")});  // after the position: handed out in its turn
    call_member(m, "insert", {num(0), str("zero")});   // before it: not
    call_member(m, "delete", {num(1)});                // the entry the iterator stands after
    std::vector<float> rest;
    // Void marks the end. An entry always arrives wrapped in an item, so the loop cannot confuse a
    // void key or value with the end.
    for (ScriptValue next = call_member(it, "next"); !next.is_void(); next = call_member(it, "next")) {
        rest.push_back(item_key(next).to_number());
    }
    EXPECT_EQ(rest, (std::vector<float>{2, 3, 4}));
    // 9 sorts after the last item handed out and would be next in order, but reaching the end is
    // final.
    call_member(m, "insert", {num(9), str("nine")});
    EXPECT_TRUE(call_member(it, "next").is_void());  // an exhausted iterator stays at the end

    EXPECT_TRUE(call_member(call_member(new_map(), "iterator"), "next").is_void());
}

TEST(ScriptMap, IteratorWhoseFirstEntryIsErasedStartsAtTheFollower) {
    const ScriptValue m = new_map({num(1), num(1), num(2), num(2)});
    // The iterator takes its position when it is made, not at the first next, so it stands on 1
    // when that entry is erased and has to be moved to 2.
    const ScriptValue it = call_member(m, "iterator");
    call_member(m, "delete", {num(1)});
    EXPECT_EQ(item_key(call_member(it, "next")).to_number(), 2.0f);
}

TEST(ScriptMap, IteratorPositionIsTheEntryItHandsOutNext) {
    const ScriptValue m = new_map({num(1), str("one"), num(2), str("two"), num(4), str("four")});
    const ScriptValue it = call_member(m, "iterator");
    EXPECT_EQ(item_key(call_member(it, "next")).to_number(), 1.0f);
    // The iterator now stands on 2: a key between the one handed out and its position is not handed out.
    call_member(m, "insert", {num(1.5f), str("one and a half")});
    call_member(m, "delete", {num(2)});  // the entry at the position: the iterator moves on to 4
    EXPECT_EQ(item_key(call_member(it, "next")).to_number(), 4.0f);
    EXPECT_TRUE(call_member(it, "next").is_void());

    // This iterator stands on 1 when the map is cleared. With no follower to move to it is at the
    // end, and the 7 inserted afterwards does not bring it back.
    const ScriptValue cleared = call_member(m, "iterator");
    call_member(m, "clear");
    call_member(m, "insert", {num(7), str("seven")});
    EXPECT_TRUE(call_member(cleared, "next").is_void());  // cleared under it: at the end for good
}

TEST(ScriptMap, IteratorHoldsNoReferenceToTheKeysItWalks) {
    const int maps_before = live_instances<ScriptMap>();
    const int32_t slots_before = ScriptObjectTable::instance().live();
    {
        // The iterator is a key of the map it walks, and stops right after handing itself out.
        const ScriptValue m = new_map({str("a"), num(1), num(2), num(3)});
        // The map will hold this iterator as a key. If the iterator held a counted reference to
        // the map, or to its own key while standing on it, the two would keep each other alive and
        // the counts at the end would not return to their start.
        const ScriptValue it = call_member(m, "iterator");
        call_member(m, "insert", {it, num(1)});
        bool reached = false;
        for (ScriptValue item = call_member(it, "next"); !item.is_void(); item = call_member(it, "next")) {
            reached = item_key(item).equal_to(it);
            // Stops before the iterator runs to its end, so that it is released while it may still
            // have a position in the map.
            if (reached) break;
        }
        EXPECT_TRUE(reached);
    }
    // Once no value names them, the map, its iterators and the items are all gone.
    EXPECT_EQ(live_instances<ScriptMap>(), maps_before);
    // Iterators and items take table slots too, so this catches a leaked one that the map count
    // would miss.
    EXPECT_EQ(ScriptObjectTable::instance().live(), slots_before);
}

TEST(ScriptMap, ItemsAreCopiesThatOutliveTheirMap) {
    // Not script-owned, so releasing values leaves it alone and the test must delete it itself.
    auto* map = new ScriptMap(ArgList{str("k"), str("v")}, false);
    const ScriptValue it = call_member(ScriptValue::from_object(map), "iterator");
    const ScriptValue item = call_member(it, "next");
    // The assignments raise no error but reach neither the item nor the map: both still read k and
    // v below.
    item.get_member(idstring("key"), true).assign(str("changed"));
    item.get_member(idstring("value"), true).assign(str("changed"));
    EXPECT_EQ(item_key(item).to_string(), "k");
    EXPECT_EQ(item_value(item).to_string(), "v");
    EXPECT_EQ(map->get(str("k")).to_string(), "v");
    EXPECT_EQ(item.get_member(idstring("key"), true).type_name(), "<ScriptMapItem>.<object property>");

    delete map;
    EXPECT_EQ(item_value(item).to_string(), "v");
    EXPECT_TRUE(call_member(it, "next").is_void());  // the iterator of a destroyed map finds nothing
}

TEST(ScriptMap, FrameNamesAndKeys) {
    ScriptMap map(false);
    EXPECT_EQ(map.class_name(), "<ScriptMap>");
    // The two lookups differ: get_interface finds an interface under this key, while is_type says
    // it is not the map's own type.
    EXPECT_NE(map.get_interface(0x04783D13u), nullptr);
    EXPECT_FALSE(map.is_type(0x04783D13u));
    // Declared after the map, so it is destroyed before the map it points to.
    ScriptMapIterator iterator(&map);
    EXPECT_TRUE(iterator.is_type(0x6204B7CCu));
    ScriptMapItem item(num(1), num(2));
    EXPECT_TRUE(item.is_type(0x74357628u));
    EXPECT_EQ(item.class_name(), "<ScriptMapItem>");
    EXPECT_EQ(ScriptValue::from_object(&map).get_member(idstring("get"), true).type_name(),
              "<ScriptMap>.<member(object):object>");
}

}  // namespace
}  // namespace kst::script
