/*
 * Exercises the script vector and its iterator mainly the way a script does, calling members by
 * name with script values, and then looks at the C++ object behind the value to check the
 * elements. Much of the weight is on delete_if and for_each, whose callbacks may read, change,
 * clear or even release the vector while it is being walked. Other tests cover index checks,
 * ranges filled with float steps, and copies that share their element values. Lifetime tests
 * compare the number of live instances before and after, since a script-owned vector deletes
 * itself with its last script reference while an engine-owned one does not.
 */
#include "script/containers/script_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "container_test_support.h"
#include "script/script_errors.h"

namespace kst::script {
namespace {

using testing::call_member;
using testing::live_instances;
using testing::num;
using testing::numbers_of;
using testing::Recorder;
using testing::str;
using testing::texts_of;

// A script-owned vector as a script holds it.
ScriptValue new_vector(const ArgList& values = {}) { return ScriptValue::from_object(new ScriptVector(values, true)); }

// The result is a plain pointer that holds no reference, so a script value must keep a
// script-owned vector alive for as long as the pointer is used.
ScriptVector* vector_of(const ScriptValue& value) { return BoundClassInfo<ScriptVector>::from_value(value); }

TEST(ScriptVector, ElementMembersReadAndReplaceElements) {
    const ScriptValue v = new_vector();
    EXPECT_EQ(call_member(v, "size").to_number(), 0.0f);
    EXPECT_TRUE(call_member(v, "empty").to_bool());

    call_member(v, "push_back", {str("a")});
    call_member(v, "push_back", {num(2)});
    EXPECT_EQ(call_member(v, "size").to_number(), 2.0f);
    EXPECT_FALSE(call_member(v, "empty").to_bool());
    EXPECT_TRUE(call_member(v, "get", {num(0)}).equal_to(str("a")));
    // Index arguments are truncated toward zero.
    EXPECT_EQ(call_member(v, "get", {num(1.9f)}).to_number(), 2.0f);

    call_member(v, "set", {num(0), num(7)});
    // Setting index 0 replaces the string in place: the size stays 2 and the element behind it
    // does not move.
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{7, 2}));

    call_member(v, "clear");
    EXPECT_TRUE(call_member(v, "empty").to_bool());
}

TEST(ScriptVector, IndexOutsideTheElementsIsAnErrorAndChangesNothing) {
    const ScriptValue v = new_vector({num(1), num(2)});
    // The indices cover both edges and two traps: 2 is one past the last element, 1e10 does not
    // fit a 32-bit integer, and NaN makes every ordered comparison false, so a test for "too small
    // or too large" alone would let it through.
    for (float index : {-1.0f, 2.0f, 1e10f, NAN}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(call_member(v, "get", {num(index)}), KSError);
        EXPECT_THROW(call_member(v, "set", {num(index), num(9)}), KSError);
        EXPECT_THROW(call_member(v, "delete_at", {num(index)}), KSError);
    }
    // Nine failed calls later both elements are unchanged, so the index is checked before anything
    // is written or erased.
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{1, 2}));
    try {
        call_member(v, "get", {num(5)});
    } catch (const KSError& error) {
        // The message shows the index as a whole number and gives the class name and current size.
        EXPECT_STREQ(error.what(), "Index 5 is out of range for a <ScriptVector> of size 2");
    }
}

TEST(ScriptVector, ResizeGrowsWithVoidValuesAndShrinksFromTheEnd) {
    const ScriptValue v = new_vector();
    call_member(v, "resize", {num(3)});
    ASSERT_EQ(vector_of(v)->size(), 3u);
    for (const ScriptValue& element : vector_of(v)->elements()) EXPECT_TRUE(element.is_void());

    call_member(v, "set", {num(0), str("keep")});
    call_member(v, "resize", {num(1)});
    EXPECT_EQ(texts_of(vector_of(v)->elements()), (std::vector<std::string>{"keep"}));

    // A negative size is reported as std::length_error instead of being treated as zero, and the
    // one remaining element survives the failed call.
    EXPECT_THROW(call_member(v, "resize", {num(-1)}), std::length_error);
    EXPECT_EQ(vector_of(v)->size(), 1u);
}

TEST(ScriptVector, ResizeReleasesTheValuesItDrops) {
    int deleted = 0;
    auto* inner = new testing::Probe(true, &deleted);
    const ScriptValue v = new_vector({num(1), ScriptValue::from_object(inner)});
    // The argument list was a temporary, so the vector now holds the sole reference to the probe.
    // Cutting the size from 2 to 1 releases it, and the probe's deletion raises the counter.
    call_member(v, "resize", {num(1)});
    EXPECT_EQ(deleted, 1);
}

TEST(ScriptVector, ContainsAndDeleteCompareByValue) {
    const ScriptValue v = new_vector({num(2), num(1), str("x"), num(2), num(3)});
    EXPECT_TRUE(call_member(v, "contains", {str("x")}).to_bool());  // a different string with the same text
    EXPECT_TRUE(call_member(v, "contains", {num(3)}).to_bool());
    EXPECT_FALSE(call_member(v, "contains", {str("2")}).to_bool());  // a string is never equal to a number

    // One delete takes out every equal element, not just the first: {2, 1, x, 2, 3} becomes {1, x,
    // 3}, and deleting the string then leaves {1, 3}.
    call_member(v, "delete", {num(2)});
    call_member(v, "delete", {str("x")});
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{1, 3}));
    // Here the argument is a position and not a value: index 0 holds 1, so 3 is what remains.
    call_member(v, "delete_at", {num(0)});
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{3}));
}

TEST(ScriptVector, DeleteIfErasesWhereTheCallbackIsTrueAndKeepsOrder) {
    struct Case {
        std::vector<float> before;
        std::function<bool(float)> remove;
        std::vector<float> after;
    };
    // The last case has two matches side by side and one at the very end; a walk that stepped
    // forward after erasing would skip the second of the pair.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, [](float) { return true; }, {}},
        {{1, 2, 3, 4}, [](float) { return false; }, {1, 2, 3, 4}},
        {{1, 2, 2, 3, 2}, [](float x) { return x == 2; }, {1, 3}},
    };
    for (const Case& c : cases) {
        ArgList values;
        for (float x : c.before) values.push_back(num(x));
        const ScriptValue v = new_vector(values);
        Recorder recorder;
        call_member(v, "delete_if", {recorder.function([&](const ArgList& arguments) {
                        return testing::boolean(c.remove(arguments.at(0).to_number()));
                    })});
        EXPECT_EQ(numbers_of(vector_of(v)->elements()), c.after);
        // Together with the check below, this shows that the callback runs once per original
        // element, removed or not, and gets the element as its single argument.
        EXPECT_EQ(recorder.calls.size(), c.before.size());
        for (const ArgList& arguments : recorder.calls) EXPECT_EQ(arguments.size(), 1u);
    }
}

TEST(ScriptVector, DeleteIfTakesTheTruthOfAnyResult) {
    const ScriptValue v = new_vector({num(0), num(1), num(2)});
    // A number result counts as true when its truth test says so; the number itself is returned here.
    call_member(v, "delete_if",
                {testing::TestFunctionClass::make([](const ArgList& arguments) { return arguments[0]; })});
    // The callback returns the element itself: 0 counts as false and stays, while 1 and 2 count as
    // true and are erased.
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{0}));
}

TEST(ScriptVector, DeleteIfSurvivesACallbackThatChangesTheVector) {
    const ScriptValue v = new_vector({num(1), num(2), num(3), num(4)});
    int calls = 0;
    call_member(v, "delete_if", {testing::TestFunctionClass::make([&](const ArgList&) {
                    // The second call empties the vector and then still answers true, so the walk
                    // must notice that there is nothing left to erase or visit instead of going on
                    // with the size it started with.
                    if (++calls == 2) call_member(v, "clear");
                    return testing::boolean(true);
                })});
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(vector_of(v)->empty());

    const ScriptValue w = new_vector({num(1), num(2)});
    call_member(w, "delete_if", {testing::TestFunctionClass::make([&](const ArgList& arguments) {
                    // Growing the vector moves its storage under the walk.
                    if (arguments[0].to_number() < 10) {
                        // Fifty appended elements force the storage to be reallocated, so a
                        // reference or iterator kept across the callback would point into freed
                        // memory.
                        for (int i = 0; i < 50; ++i) call_member(w, "push_back", {num(100)});
                    }
                    return testing::boolean(arguments[0].to_number() < 10);
                })});
    // The elements 1 and 2 each append fifty hundreds before being removed, which makes 2 + 100 -
    // 2 = 100. The hundreds get the answer false, so they stay even if the walk reaches them.
    EXPECT_EQ(vector_of(w)->size(), 100u);
}

// The walk removes without moving the elements behind at each removal; a callback that looks at the vector still
// sees it as if each removal had been made in place at once.
TEST(ScriptVector, DeleteIfCallbacksSeeTheVectorAsAfterEachRemoval) {
    const ScriptValue v = new_vector({num(1), num(2), num(3), num(4), num(5), num(6)});
    std::vector<std::vector<float>> seen;
    call_member(v, "delete_if", {testing::TestFunctionClass::make([&](const ArgList& arguments) {
                    std::vector<float> now;
                    // Size and elements are read through the script members, because it is the
                    // view a script gets in the middle of the walk that has to be right.
                    const int size = static_cast<int>(call_member(v, "size").to_number());
                    for (int i = 0; i < size; ++i) now.push_back(call_member(v, "get", {num(float(i))}).to_number());
                    seen.push_back(now);
                    return testing::boolean(std::fmod(arguments[0].to_number(), 2.0f) == 1.0f);
                })});
    // Each row is what one call sees before its own answer takes effect. The 1 is gone by the
    // second call; 2 is kept, so the third row repeats the second; 3 is gone from the fourth row
    // on.
    const std::vector<std::vector<float>> expected = {
        {1, 2, 3, 4, 5, 6}, {2, 3, 4, 5, 6}, {2, 3, 4, 5, 6}, {2, 4, 5, 6}, {2, 4, 5, 6}, {2, 4, 6},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{2, 4, 6}));
}

// Removal moves each element a bounded number of times, whatever the callback reads of the vector meanwhile.
TEST(ScriptVector, DeleteIfMovesNoMoreElementsWhenItsCallbackReadsTheVector) {
    // These are the ways a callback may look at the vector during the walk. The "get" row reads
    // the last element: the element being judged is still counted in the size, so size minus 1 is
    // a valid index even in the last call.
    const std::pair<const char*, std::function<void(const ScriptValue&)>> reads[] = {
        {"nothing", [](const ScriptValue&) {}},
        {"size", [](const ScriptValue& v) { call_member(v, "size"); }},
        {"get", [](const ScriptValue& v) { call_member(v, "get", {num(call_member(v, "size").to_number() - 1)}); }},
        {"an iterator",
         [](const ScriptValue& v) {
             // A new iterator reads from the front, which is where the earlier removals took
             // place.
             const ScriptValue iterator = call_member(v, "iterator");
             call_member(iterator, "next");
             call_member(iterator, "next");
         }},
    };
    // Large enough to tell linear from quadratic work: shifting the whole tail for each of 2000
    // removals would move 1999 + 1998 + ... + 0 = 1999000 elements, against the 2000 allowed
    // below.
    constexpr int count = 2000;
    for (const auto& [read_name, read] : reads) {
        for (const bool every_other : {false, true}) {
            SCOPED_TRACE(std::string(read_name) + (every_other ? ", removing every other" : ", removing all"));
            ArgList values;
            for (int i = 0; i < count; ++i) values.push_back(num(float(i)));
            const ScriptValue v = new_vector(values);
            // The counter is shared by all vectors and keeps growing, so it is read after the
            // vector is built and just the difference is judged.
            const uint64_t moved_before = ScriptVector::elements_moved();
            call_member(v, "delete_if", {testing::TestFunctionClass::make([&](const ArgList& arguments) {
                            read(v);
                            // When every other element goes, the even values are removed and the
                            // 1000 odd ones stay, so gaps and survivors alternate through the
                            // whole vector.
                            return testing::boolean(!every_other || std::fmod(arguments[0].to_number(), 2.0f) == 0);
                        })});
            EXPECT_LE(ScriptVector::elements_moved() - moved_before, uint64_t{count});
            EXPECT_EQ(vector_of(v)->size(), every_other ? count / 2 : 0u);
        }
    }
}

TEST(ScriptVector, DeleteIfKeepsEarlierErasuresWhenTheCallbackFails) {
    const ScriptValue v = new_vector({num(1), num(2), num(3)});
    EXPECT_THROW(call_member(v, "delete_if", {testing::TestFunctionClass::make([](const ArgList& arguments) {
                                 // The element 1 has already been removed when the callback throws
                                 // at 2. The walk has to leave a consistent vector on this path as
                                 // well: 1 stays gone, and both the failing element and the
                                 // unvisited 3 are kept.
                                 if (arguments[0].to_number() == 2) throw KSError("callback failed");
                                 return testing::boolean(true);
                             })}),
                 KSError);
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{2, 3}));
}

TEST(ScriptVector, ForEachVisitsTheElementsPresentWhenItStarted) {
    const ScriptValue v = new_vector({num(1), num(2), num(3)});
    Recorder recorder;
    call_member(v, "for_each", {recorder.function([&](const ArgList& arguments) {
                    // In the first call {1, 2, 3} grows to {1, 2, 3, 10} and then loses its front,
                    // giving {2, 3, 10}. A walk by index over the live vector would go on with 3
                    // and miss 2.
                    call_member(v, "push_back", {num(arguments[0].to_number() * 10)});
                    if (arguments[0].to_number() == 1) call_member(v, "delete_at", {num(0)});
                    return ScriptValue();
                })});
    std::vector<float> visited;
    for (const ArgList& arguments : recorder.calls) visited.push_back(arguments.at(0).to_number());
    // Neither the shift to the front nor the appended 10, 20 and 30 affect which elements are
    // visited.
    EXPECT_EQ(visited, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(numbers_of(vector_of(v)->elements()), (std::vector<float>{2, 3, 10, 20, 30}));
}

TEST(ScriptVector, CallbacksMayDropTheLastOutsideReferenceToTheVector) {
    for (bool walk_with_delete_if : {false, true}) {
        SCOPED_TRACE(walk_with_delete_if);
        // Taken before the vector exists, so returning to this number at the end proves that the
        // vector was deleted.
        const int before = live_instances<ScriptVector>();
        ScriptValue holder = new_vector({num(1), num(2), num(3)});
        // The walk is started through this plain pointer, so holder has the one script reference
        // and the walk itself must keep the vector alive after holder lets go.
        ScriptVector* vector = vector_of(holder);
        int calls = 0;
        const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList&) {
            ++calls;
            holder = ScriptValue();  // the script lets go of the vector while it is being walked
            return testing::boolean(false);
        });
        if (walk_with_delete_if) {
            vector->delete_if(callback);
        } else {
            vector->for_each(callback);
        }
        // The reference goes during the first call, yet all three elements are visited.
        EXPECT_EQ(calls, 3);
        // Deleted once the walk is over, not during it.
        EXPECT_EQ(live_instances<ScriptVector>(), before);
    }
}

TEST(ScriptVector, SetRangeFillsTheGridUpToTheEnd) {
    struct Case {
        ArgList arguments;
        std::vector<float> expected;
    };
    // The end is included when a step lands on it, as in the first two cases. With step 3 the
    // values stop at 9, because 12 lies beyond 10. A start equal to the end gives that one value,
    // and a NaN bound gives nothing.
    const std::vector<Case> cases = {
        {{num(0), num(1), num(0.25f)}, {0, 0.25f, 0.5f, 0.75f, 1}},
        {{num(0), num(3)}, {0, 1, 2, 3}},  // the default step is 1
        {{num(5), num(1)}, {}},
        {{num(2), num(2)}, {2}},
        {{num(0), num(10), num(3)}, {0, 3, 6, 9}},
        {{num(5), num(1), num(-1)}, {}},  // a negative step that has nothing to do is not an error
        {{num(NAN), num(1)}, {}},
        {{num(0), num(NAN)}, {}},
    };
    for (const Case& c : cases) {
        // The old element shows that set_range replaces the contents and does not append, even
        // when the new range is empty.
        const ScriptValue v = new_vector({str("old")});
        call_member(v, "set_range", c.arguments);
        EXPECT_EQ(numbers_of(vector_of(v)->elements()), c.expected);
    }

    const ScriptValue tenths = new_vector();
    call_member(tenths, "set_range", {num(0), num(1), num(0.1f)});
    const std::vector<ScriptValue>& elements = vector_of(tenths)->elements();
    // The float 0.1 is not exactly one tenth, so ten steps may end slightly off 1. The end value
    // must still be included, which makes 11 elements from 0 to 1.
    ASSERT_EQ(elements.size(), 11u);
    EXPECT_NEAR(elements.back().to_number(), 1.0f, 1e-5f);
    // The bound is the end plus half a step, 1 + 0.05, so an extra element near 1.1 would fail
    // here.
    EXPECT_LE(elements.back().to_number(), 1.05f);
}

TEST(ScriptVector, SetRangeRefusesARangeThatWouldNeverEnd) {
    struct Case {
        float from, to, step;
    };
    // A step that is not positive, and one too small to move the value once it is large (at 2^24 a step of 1
    // no longer changes a 32-bit float).
    for (const Case& c : {Case{0, 5, 0}, Case{0, 5, -1}, Case{16777200, 1e8f, 1}, Case{0, 1, NAN}}) {
        SCOPED_TRACE(c.from);
        // The vector starts with content so that a refused range can be told apart from one that
        // cleared the vector first.
        const ScriptValue v = new_vector({str("kept")});
        if (std::isnan(c.step)) {
            // A NaN step makes the end NaN, so there is nothing to fill.
            call_member(v, "set_range", {num(c.from), num(c.to), num(c.step)});
            EXPECT_TRUE(vector_of(v)->empty());
            continue;
        }
        // In the large case the value climbs by 1 from 16777200 to 16777216 and then sticks there,
        // far below 1e8, so a check of the step's sign alone would not stop the loop.
        EXPECT_THROW(call_member(v, "set_range", {num(c.from), num(c.to), num(c.step)}), KSError);
        // A refused range leaves the previous elements as they were, with no partly filled result.
        EXPECT_EQ(texts_of(vector_of(v)->elements()), (std::vector<std::string>{"kept"}));
    }
}

TEST(ScriptVector, IndicesNumberTheElements) {
    const ScriptValue v = new_vector({str("a"), str("b"), str("c")});
    const ScriptValue indices = call_member(v, "indices");
    EXPECT_EQ(numbers_of(vector_of(indices)->elements()), (std::vector<float>{0, 1, 2}));
    // The new vector has no owner but the script, so it must be script-owned to be deleted when
    // the last reference goes.
    EXPECT_TRUE(vector_of(indices)->script_owned());
    // Without elements the result is still a vector, just an empty one, so a script can walk it
    // without testing for void.
    EXPECT_TRUE(vector_of(call_member(new_vector(), "indices"))->empty());
}

TEST(ScriptVector, OrderImportantReadsFalseWhateverIsWritten) {
    const ScriptValue v = new_vector();
    const ScriptValue property = v.get_member(idstring("order_important"), true);
    // The member value stands for the property itself: assign writes through it and deref reads
    // it. The write must be accepted without an error even though the value read back does not
    // change.
    property.assign(testing::boolean(true));
    EXPECT_FALSE(property.deref().to_bool());
    EXPECT_EQ(property.deref().type_name(), "<boolean>");
}

TEST(ScriptVector, CopyIsScriptOwnedAndSharesTheElementValues) {
    // This vector lives on the stack, so it has to be engine-owned; otherwise the end of its last
    // script reference would make it delete itself.
    ScriptVector engine_owned(false);
    const ScriptValue inner = new_vector({num(1)});
    engine_owned.push_back(inner);
    engine_owned.push_back(str("s"));

    // Counted after both source vectors exist, so the copy alone accounts for the one extra
    // instance expected below.
    const int before = live_instances<ScriptVector>();
    ScriptValue copy = call_member(ScriptValue::from_object(&engine_owned), "copy");
    ScriptVector* copied = vector_of(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, &engine_owned);
    EXPECT_TRUE(copied->script_owned());
    ASSERT_EQ(copied->size(), 2u);
    // The same inner vector, not a copy of it.
    EXPECT_EQ(copied->elements()[0].payload(), inner.payload());
    // Sharing means that a change made to the inner vector through the copy is also seen through
    // the source.
    EXPECT_EQ(vector_of(copied->elements()[0]), vector_of(inner));

    EXPECT_EQ(live_instances<ScriptVector>(), before + 1);
    copy = ScriptValue();  // the last script reference goes: the copy deletes itself
    EXPECT_EQ(live_instances<ScriptVector>(), before);
    EXPECT_FALSE(engine_owned.is_registered());  // unreferenced, but engine-owned and alive
    EXPECT_EQ(engine_owned.size(), 2u);
}

TEST(ScriptVector, IteratorReturnsEachElementThenVoidForEver) {
    const ScriptValue v = new_vector({str("a"), str("b")});
    const ScriptValue it = call_member(v, "iterator");
    EXPECT_EQ(it.type_name(), "<ScriptVectorIterator>");
    // The iterator reads the live vector by position, not a snapshot, which is why the element
    // appended below can still turn up.
    EXPECT_EQ(call_member(it, "next").to_string(), "a");
    call_member(v, "push_back", {str("c")});  // appended before the end: seen in its turn
    EXPECT_EQ(call_member(it, "next").to_string(), "b");
    EXPECT_EQ(call_member(it, "next").to_string(), "c");
    EXPECT_TRUE(call_member(it, "next").is_void());
    EXPECT_TRUE(call_member(it, "next").is_void());
    // It counts on past the end, so later elements are not handed out either.
    call_member(v, "push_back", {str("d")});
    // The elements a, b and c took positions 0 to 2 and the two void results moved the iterator on
    // to 5, so d at index 3 already lies behind it.
    EXPECT_TRUE(call_member(it, "next").is_void());
}

TEST(ScriptVector, IteratorOutlivingItsVectorReturnsVoid) {
    auto* engine_owned = new ScriptVector(false);
    engine_owned->push_back(num(1));
    const ScriptValue it = call_member(ScriptValue::from_object(engine_owned), "iterator");
    // The iterator does not keep an engine-owned vector alive. It has to find out that the vector
    // is gone and answer void instead of reading freed memory.
    delete engine_owned;
    EXPECT_TRUE(call_member(it, "next").is_void());
}

TEST(ScriptVector, IteratorsDeleteThemselvesAndLeaveTheirVectorAlone) {
    int deleted = 0;
    auto* probe = new testing::Probe(true, &deleted);
    const ScriptValue v = new_vector({ScriptValue::from_object(probe)});
    {
        const ScriptValue it = call_member(v, "iterator");
        // The value returned by next is one more reference to the probe; it ends with this
        // statement, and the iterator goes at the end of the block.
        EXPECT_EQ(call_member(it, "next").type_name(), "<Probe>");
    }
    // The vector still holds its own reference, so neither the iterator nor its result may take
    // the probe along.
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(vector_of(v)->size(), 1u);
}

TEST(ScriptVector, FrameNamesKeysAndCalls) {
    ScriptVector vector(false);
    EXPECT_EQ(vector.class_name(), "<ScriptVector>");
    // The vector answers to its own interface key and returns null for the iterator's key on the
    // next line.
    EXPECT_NE(vector.get_interface(0x35B5DB93u), nullptr);
    EXPECT_EQ(vector.get_interface(0xAF77B4C1u), nullptr);
    EXPECT_FALSE(vector.is_type(0x35B5DB93u));  // the vector keeps the base type test

    ScriptVectorIterator iterator(&vector);
    EXPECT_TRUE(iterator.is_type(0xAF77B4C1u));
    // The interface pointer is compared after a cast to the base class, because the base part of
    // an object need not have the same address as the object itself.
    EXPECT_EQ(iterator.get_interface(0xAF77B4C1u), static_cast<ScriptInterface*>(&iterator));

    const ScriptValue value = ScriptValue::from_object(&vector);
    try {
        value.call({});
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "Can't call this thing <ScriptVector>");
    }
    // The member's type name lists all three parameters although the step may be left out. A
    // result type follows after a colon when there is one, as for copy below.
    EXPECT_EQ(value.get_member(idstring("set_range"), true).type_name(),
              "<ScriptVector>.<member(number, number, number)>");
    EXPECT_EQ(value.get_member(idstring("copy"), true).type_name(), "<ScriptVector>.<member():ScriptVector>");
}

TEST(ScriptVector, NativeHoldersCopyIntoNewInstances) {
    const int before = live_instances<ScriptVector>();
    {
        // None of these stack vectors is wrapped in a script value, so the script-owned flag does
        // not lead to a self-delete here.
        ScriptVector source(ArgList{num(1), num(2)}, true);
        ScriptVector copy(source);
        // The second argument sets the ownership of the new vector, whatever the source has.
        ScriptVector flagged(source, false);
        EXPECT_EQ(live_instances<ScriptVector>(), before + 3);
        EXPECT_TRUE(copy.script_owned());
        EXPECT_FALSE(flagged.script_owned());
        EXPECT_EQ(numbers_of(copy.elements()), (std::vector<float>{1, 2}));
        // No script value refers to the copy, so it has no slot yet and -1 stands for that state.
        EXPECT_EQ(copy.slot, -1);
    }
    EXPECT_EQ(live_instances<ScriptVector>(), before);
}

}  // namespace
}  // namespace kst::script
