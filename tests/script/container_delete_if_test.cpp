// delete_if walks the elements of a container, not their places: when its callback removes elements of the same
// container (its own, earlier or later ones, several, all of them), every element still present when the walk
// reaches it is visited once, and the walk removes only the elements the callback answered true for. Vector, List
// and Map give the same answers, whichever member the callback removes with.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "container_test_support.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"

namespace kst::script {
namespace {

using testing::boolean;
using testing::call_member;
using testing::num;
using testing::TestFunctionClass;

using Numbers = std::vector<float>;

// A container kind and one way a callback removes one of its elements.
struct Removal {
    std::string name;
    std::function<ScriptValue(const Numbers&)> make;
    std::function<void(const ScriptValue&, float)> remove;
    std::function<Numbers(const ScriptValue&)> contents;
};

ArgList values_of(const Numbers& numbers) {
    ArgList values;
    for (float x : numbers) values.push_back(num(x));
    return values;
}

// Removes the element x through a delete_if of its own, nested in the walk under test.
void remove_by_delete_if(const ScriptValue& container, float x) {
    call_member(
        container, "delete_if",
        {TestFunctionClass::make([x](const ArgList& arguments) { return boolean(arguments[0].to_number() == x); })});
}

ScriptValue make_vector(const Numbers& numbers) {
    return ScriptValue::from_object(new ScriptVector(values_of(numbers), true));
}

Numbers vector_contents(const ScriptValue& vector) {
    return testing::numbers_of(BoundClassInfo<ScriptVector>::from_value(vector)->elements());
}

ScriptValue make_list(const Numbers& numbers) {
    return ScriptValue::from_object(new ScriptList(values_of(numbers), true));
}

Numbers list_contents(const ScriptValue& list) {
    const ScriptList::Nodes& nodes = BoundClassInfo<ScriptList>::from_value(list)->nodes();
    return testing::numbers_of(std::vector<ScriptValue>(nodes.begin(), nodes.end()));
}

// Each number is its own key and value.
ScriptValue make_map(const Numbers& numbers) {
    ArgList pairs;
    for (float x : numbers) pairs.insert(pairs.end(), {num(x), num(x)});
    return ScriptValue::from_object(new ScriptMap(pairs, true));
}

Numbers map_keys(const ScriptValue& map) {
    Numbers keys;
    for (const auto& entry : BoundClassInfo<ScriptMap>::from_value(map)->entries())
        keys.push_back(entry.first.to_number());
    return keys;
}

const std::vector<Removal>& removals() {
    static const std::vector<Removal> all = {
        {"List by delete_if", make_list, remove_by_delete_if, list_contents},
        {"Vector by delete_if", make_vector, remove_by_delete_if, vector_contents},
        {"Vector by delete", make_vector,
         [](const ScriptValue& vector, float x) { call_member(vector, "delete", {num(x)}); }, vector_contents},
        {"Vector by delete_at", make_vector,
         [](const ScriptValue& vector, float x) {
             const int size = static_cast<int>(call_member(vector, "size").to_number());
             for (int i = 0; i < size; ++i) {
                 if (call_member(vector, "get", {num(float(i))}).to_number() == x) {
                     call_member(vector, "delete_at", {num(float(i))});
                     return;
                 }
             }
         },
         vector_contents},
        {"Map by delete_if", make_map, remove_by_delete_if, map_keys},
        {"Map by delete", make_map, [](const ScriptValue& map, float x) { call_member(map, "delete", {num(x)}); },
         map_keys},
    };
    return all;
}

// On the element `on` (on every element when `on` is 0) the callback removes the elements at the offsets
// `removes` from it (0 itself, -1 the one before it, ...) and answers `answer`; on the others it answers false.
struct Case {
    std::string name;
    float on;
    Numbers removes;
    bool answer;
    Numbers visited;
    Numbers left;
};

TEST(ContainerDeleteIf, TheWalkFollowsTheElementsTheCallbackLeaves) {
    constexpr float every = 0;
    const std::vector<Case> cases = {
        {"itself, answering true", 2, {0}, true, {1, 2, 3, 4}, {1, 3, 4}},
        {"itself, answering false", 2, {0}, false, {1, 2, 3, 4}, {1, 3, 4}},
        {"an earlier one, answering false", 2, {-1}, false, {1, 2, 3, 4}, {2, 3, 4}},
        {"an earlier one, answering true", 2, {-1}, true, {1, 2, 3, 4}, {3, 4}},
        {"a later one, answering false", 2, {1}, false, {1, 2, 4}, {1, 2, 4}},
        {"a later one, answering true", 2, {1}, true, {1, 2, 4}, {1, 4}},
        {"several around it, answering true", 2, {-1, 1}, true, {1, 2, 4}, {4}},
        {"several with itself, answering true", 3, {-2, 0, -1}, true, {1, 2, 3, 4}, {4}},
        {"the whole container, answering true", 2, {-1, 0, 1, 2}, true, {1, 2}, {}},
        {"each element itself, answering true", every, {0}, true, {1, 2, 3, 4}, {}},
        {"each element the one before it, answering false", every, {-1}, false, {1, 2, 3, 4}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Numbers list_visited;
        Numbers list_left;
        for (const Removal& removal : removals()) {
            SCOPED_TRACE(removal.name);
            const ScriptValue container = removal.make({1, 2, 3, 4});
            Numbers visited;
            call_member(container, "delete_if", {TestFunctionClass::make([&](const ArgList& arguments) {
                            const float element = arguments[0].to_number();
                            visited.push_back(element);
                            if (c.on != every && element != c.on) return boolean(false);
                            for (float offset : c.removes) removal.remove(container, element + offset);
                            return boolean(c.answer);
                        })});
            const Numbers left = removal.contents(container);
            if (removal.name == "List by delete_if") {
                EXPECT_EQ(visited, c.visited);
                EXPECT_EQ(left, c.left);
                list_visited = visited;
                list_left = left;
            } else {
                EXPECT_EQ(visited, list_visited);
                EXPECT_EQ(left, list_left);
            }
        }
    }
}

// The members that remove many elements at once move the walk as single removals do. On element 2 the callback
// calls the member, then answers true; on the others it answers false.
TEST(ContainerDeleteIf, MembersThatRemoveManyElementsMoveTheWalkToo) {
    struct Change {
        const char* name;
        std::function<ScriptValue(const Numbers&)> make;
        std::function<Numbers(const ScriptValue&)> contents;
        Numbers initial;
        const char* member;
        ArgList arguments;
        Numbers visited;
        Numbers left;
    };
    const Numbers four = {1, 2, 3, 4};
    const std::vector<Change> changes = {
        {"List clear", make_list, list_contents, four, "clear", {}, {1, 2}, {}},
        {"Vector clear", make_vector, vector_contents, four, "clear", {}, {1, 2}, {}},
        {"Map clear", make_map, map_keys, four, "clear", {}, {1, 2}, {}},
        {"Vector resize dropping itself", make_vector, vector_contents, four, "resize", {num(1)}, {1, 2}, {1}},
        {"Vector resize dropping a later one",
         make_vector,
         vector_contents,
         four,
         "resize",
         {num(3)},
         {1, 2, 3},
         {1, 3}},
        {"Vector delete of equal elements either side",
         make_vector,
         vector_contents,
         {1, 2, 3, 4, 1},
         "delete",
         {num(1)},
         {1, 2, 3, 4},
         {3, 4}},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const ScriptValue container = change.make(change.initial);
        Numbers visited;
        call_member(container, "delete_if", {TestFunctionClass::make([&](const ArgList& arguments) {
                        const float element = arguments[0].to_number();
                        visited.push_back(element);
                        if (element == 2) call_member(container, change.member, change.arguments);
                        return boolean(element == 2);
                    })});
        EXPECT_EQ(visited, change.visited);
        EXPECT_EQ(change.contents(container), change.left);
    }
}

}  // namespace
}  // namespace kst::script
