/*
 * Tests the script list through its members and, where lifetime matters, through direct C++ calls.
 * The list may change while a walk is running: for_each works on the elements present at its
 * start, whereas delete_if and the iterator follow the live nodes and go on with the follower of a
 * removed one. A callback can also release or delete the list itself, and the walk must cope with
 * that. Lists from new_list belong to script and go with their last reference, except in a
 * reference cycle, which needs an explicit sweep.
 */
#include "script/containers/script_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "container_test_support.h"
#include "script/script_errors.h"

namespace kst::script {
namespace {

using testing::boolean;
using testing::call_member;
using testing::live_instances;
using testing::num;
using testing::Recorder;
using testing::str;
using testing::texts_of;

ScriptValue new_list(const ArgList& values = {}) { return ScriptValue::from_object(new ScriptList(values, true)); }

ScriptList* list_of(const ScriptValue& value) { return BoundClassInfo<ScriptList>::from_value(value); }

std::vector<std::string> texts(const ScriptValue& list) {
    const ScriptList::Nodes& nodes = list_of(list)->nodes();
    return texts_of(std::vector<ScriptValue>(nodes.begin(), nodes.end()));
}

TEST(ScriptList, InsertionAtBothEnds) {
    const ScriptValue l = new_list();
    call_member(l, "push_back", {str("a")});
    call_member(l, "push_front", {str("b")});
    // insert takes no position and puts the value at the front, as push_front does, which gives c,
    // b, a.
    call_member(l, "insert", {str("c")});
    EXPECT_EQ(texts(l), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(call_member(l, "front").to_string(), "c");
    EXPECT_EQ(call_member(l, "back").to_string(), "a");
    EXPECT_EQ(call_member(l, "size").to_number(), 3.0f);
    EXPECT_FALSE(call_member(l, "empty").to_bool());

    call_member(l, "pop_front");
    call_member(l, "pop_back");
    EXPECT_EQ(texts(l), (std::vector<std::string>{"b"}));
    call_member(l, "clear");
    EXPECT_TRUE(call_member(l, "empty").to_bool());
    EXPECT_EQ(call_member(l, "size").to_number(), 0.0f);
}

TEST(ScriptList, EmptyListPopsNothingAndAnswersVoid) {
    const ScriptValue l = new_list();
    call_member(l, "pop_front");
    call_member(l, "pop_back");
    EXPECT_TRUE(call_member(l, "front").is_void());
    EXPECT_TRUE(call_member(l, "back").is_void());
    EXPECT_TRUE(list_of(l)->empty());
}

TEST(ScriptList, ContainsComparesByValue) {
    const ScriptValue l = new_list({str("x"), num(1)});
    EXPECT_TRUE(call_member(l, "contains", {str("x")}).to_bool());
    EXPECT_TRUE(call_member(l, "contains", {num(1)}).to_bool());
    // No conversion takes place: the number 1 and the string "1" print alike but are different
    // values.
    EXPECT_FALSE(call_member(l, "contains", {str("1")}).to_bool());
}

TEST(ScriptList, DeleteIfRemovesWhereTheCallbackIsTrue) {
    const ScriptValue l = new_list({num(1), num(2), num(3), num(2)});
    Recorder recorder;
    call_member(
        l, "delete_if",
        {recorder.function([](const ArgList& arguments) { return boolean(arguments.at(0).to_number() == 2); })});
    EXPECT_EQ(texts(l), (std::vector<std::string>{"1", "3"}));
    // Four calls for four elements: removing a node neither skips its follower nor visits a node
    // twice.
    EXPECT_EQ(recorder.calls.size(), 4u);

    call_member(l, "delete_if", {testing::TestFunctionClass::make([](const ArgList&) { return boolean(true); })});
    EXPECT_EQ(call_member(l, "size").to_number(), 0.0f);
}

TEST(ScriptList, DeleteIfSurvivesACallbackThatRemovesNodes) {
    struct Case {
        const char* name;
        std::function<void(const ScriptValue&, float)> change;
        std::vector<float> visited;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        // The callback pops the node being visited: the walk goes on with its follower.
        {"pop own node",
         [](const ScriptValue& l, float x) {
             if (x == 1) call_member(l, "pop_front");
         },
         {1, 2, 3, 4},
         {"3"}},
        // It pops the node that would come next.
        {"pop next node",
         [](const ScriptValue& l, float x) {
             if (x == 3) call_member(l, "pop_back");
         },
         {1, 2, 3},
         {"1", "3"}},
        // It clears the list.
        {"clear",
         [](const ScriptValue& l, float x) {
             if (x == 2) call_member(l, "clear");
         },
         {1, 2},
         {}},
    };
    // The callback asks to delete 2 and 4 on top of each case's own change. Popping 1 during its
    // visit leaves 2, 3 and 4 to walk, and 3 remains. In the clear case it returns true for a node
    // that is already gone, so delete_if must notice that and not erase the node a second time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptValue l = new_list({num(1), num(2), num(3), num(4)});
        std::vector<float> visited;
        call_member(l, "delete_if", {testing::TestFunctionClass::make([&](const ArgList& arguments) {
                        const float x = arguments[0].to_number();
                        visited.push_back(x);
                        c.change(l, x);
                        return boolean(x == 2 || x == 4);
                    })});
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(texts(l), c.after);
    }
}

TEST(ScriptList, DeleteIfStopsWhenTheListIsDestroyedUnderIt) {
    auto* list = new ScriptList(ArgList{num(1), num(2)}, false);
    int calls = 0;
    // The list is native, so the delete in the callback really ends it. The true that comes back
    // must then be dropped without touching the list, and element 2 is not visited.
    list->delete_if(testing::TestFunctionClass::make([&](const ArgList&) {
        ++calls;
        delete list;  // its native owner lets it go
        return boolean(true);
    }));
    EXPECT_EQ(calls, 1);
}

TEST(ScriptList, ForEachVisitsTheElementsPresentWhenItStarted) {
    const ScriptValue l = new_list({num(1), num(2)});
    Recorder recorder;
    // Starting from 1, 2 the first call leaves 2, 11 and the second 11, 12. The appended values
    // are not visited, and popping the current element does not cut the walk short.
    call_member(l, "for_each", {recorder.function([&](const ArgList& arguments) {
                    call_member(l, "push_back", {num(arguments[0].to_number() + 10)});
                    call_member(l, "pop_front");
                    return ScriptValue();
                })});
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1][0].to_number(), 2.0f);
    EXPECT_EQ(texts(l), (std::vector<std::string>{"11", "12"}));
}

TEST(ScriptList, CallbacksMayDropTheLastOutsideReferenceToTheList) {
    for (bool walk_with_delete_if : {false, true}) {
        const int before = live_instances<ScriptList>();
        ScriptValue holder = new_list({num(1), num(2)});
        // A raw pointer takes no reference, and calling the C++ method directly means no bound
        // value holds the list. Once the callback clears holder, the walk itself must keep the
        // list alive and release it at the end, as the instance count confirms. The pointer is
        // dead after the call.
        ScriptList* list = list_of(holder);
        const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList&) {
            holder = ScriptValue();
            return boolean(true);
        });
        if (walk_with_delete_if) {
            list->delete_if(callback);
        } else {
            list->for_each(callback);
        }
        EXPECT_EQ(live_instances<ScriptList>(), before);
    }
}

TEST(ScriptList, CopyIsScriptOwnedAndSharesTheValues) {
    const ScriptValue inner = new_list();
    ScriptList engine_owned(ArgList{inner, str("s")}, false);
    const int before = live_instances<ScriptList>();
    ScriptValue copy = call_member(ScriptValue::from_object(&engine_owned), "copy");
    EXPECT_TRUE(list_of(copy)->script_owned());
    // Equal payloads mean the same inner list: values are shared, but the copy has its own nodes,
    // so popping one leaves the source at two.
    EXPECT_EQ(list_of(copy)->nodes().front().payload(), inner.payload());
    call_member(copy, "pop_front");
    EXPECT_EQ(engine_owned.size(), 2u);
    copy = ScriptValue();
    EXPECT_EQ(live_instances<ScriptList>(), before);

    // Unlike the script's copy member, the copy constructor makes a list that script does not own.
    // This one lives on the stack, so it must not delete itself.
    ScriptList native_copy(engine_owned);
    EXPECT_FALSE(native_copy.script_owned());
    EXPECT_EQ(native_copy.size(), 2u);
}

TEST(ScriptList, IteratorWalksByPosition) {
    const ScriptValue l = new_list({str("a"), str("b")});
    const ScriptValue it = call_member(l, "iterator");
    EXPECT_EQ(it.type_name(), "<ScriptListIterator>");
    call_member(l, "push_front", {str("before")});  // ahead of the position: never visited
    EXPECT_EQ(call_member(it, "next").to_string(), "a");
    call_member(l, "push_back", {str("c")});  // appended before the end: visited
    EXPECT_EQ(call_member(it, "next").to_string(), "b");
    EXPECT_EQ(call_member(it, "next").to_string(), "c");
    EXPECT_TRUE(call_member(it, "next").is_void());
    EXPECT_TRUE(call_member(it, "next").is_void());

    const ScriptValue empty = new_list();
    const ScriptValue at_end = call_member(empty, "iterator");
    call_member(empty, "push_back", {str("late")});
    EXPECT_TRUE(call_member(at_end, "next").is_void());  // made at the end, it stays there
}

TEST(ScriptList, IteratorWhoseNodeIsRemovedGoesOnWithTheFollower) {
    const ScriptValue l = new_list({str("a"), str("b"), str("c")});
    const ScriptValue it = call_member(l, "iterator");
    // The iterator stands on "a", so this moves it to "b". After giving "b" it waits on "c", and
    // deleting that node leaves it at the end.
    call_member(l, "pop_front");
    EXPECT_EQ(call_member(it, "next").to_string(), "b");
    call_member(l, "delete_if", {testing::TestFunctionClass::make([](const ArgList& arguments) {
                    return boolean(arguments[0].to_string() == "c");
                })});
    EXPECT_TRUE(call_member(it, "next").is_void());

    const ScriptValue cleared = new_list({str("x"), str("y")});
    const ScriptValue on_cleared = call_member(cleared, "iterator");
    // Clearing sends the iterator to the end, and a later push_back does not bring it back.
    call_member(cleared, "clear");
    call_member(cleared, "push_back", {str("z")});
    EXPECT_TRUE(call_member(on_cleared, "next").is_void());
}

TEST(ScriptList, IteratorOutlivingItsListReturnsVoid) {
    auto* list = new ScriptList(ArgList{num(1)}, false);
    const ScriptValue it = call_member(ScriptValue::from_object(list), "iterator");
    delete list;
    EXPECT_TRUE(call_member(it, "next").is_void());
}

TEST(ScriptList, FrameNamesKeysAndSweep) {
    ScriptList list(false);
    EXPECT_EQ(list.class_name(), "<ScriptList>");
    EXPECT_NE(list.get_interface(0x178220EFu), nullptr);
    EXPECT_FALSE(list.is_type(0x178220EFu));
    ScriptListIterator iterator(&list);
    EXPECT_TRUE(iterator.is_type(0x7715393Cu));

    const int before = live_instances<ScriptList>();
    {
        const ScriptValue self = new_list();
        // The list now holds a reference to itself, so losing self does not free it and one extra
        // instance remains. The sweep removes it but leaves the native list on the stack, which
        // before already includes.
        call_member(self, "push_back", {self});
    }
    EXPECT_EQ(live_instances<ScriptList>(), before + 1);
    ScriptList::clear_script_owned_instances();
    EXPECT_EQ(live_instances<ScriptList>(), before);
}

}  // namespace
}  // namespace kst::script
