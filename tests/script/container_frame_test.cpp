/*
 * Checks the linked list of live ScriptVector instances and the sweep that empties script-owned
 * ones. A new vector, copies included, goes in at the head, and destroying one joins its
 * neighbours. Walks share one static cursor, used in the order begin_iteration, step, current
 * until current is null, so creating or destroying a vector in mid-walk changes what the walk
 * sees. The last tests build reference cycles to show which vectors a sweep frees and which it
 * merely empties.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "container_test_support.h"
#include "script/containers/container_support.h"
#include "script/containers/instance_list.h"
#include "script/containers/script_vector.h"

namespace kst::script {
namespace {

using testing::call_member;
using testing::live_instances;
using testing::num;

// The instances a full walk visits, in order.
std::vector<ScriptVector*> walk() {
    // Steps before each read because the first step only settles on the head. The cursor is
    // shared, so calling this during another walk replaces that walk.
    std::vector<ScriptVector*> visited;
    InstanceList<ScriptVector>::begin_iteration();
    for (;;) {
        InstanceList<ScriptVector>::step();
        ScriptVector* at = InstanceList<ScriptVector>::current();
        if (at == nullptr) break;
        visited.push_back(at);
    }
    return visited;
}

class ContainerFrame : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so leftovers of an earlier test are
    // not blamed on this one. TearDown counts after the body's locals are gone and so catches
    // vectors that only a cycle keeps alive.
    void SetUp() override { ASSERT_EQ(live_instances<ScriptVector>(), 0); }
    void TearDown() override { EXPECT_EQ(live_instances<ScriptVector>(), 0); }
};

TEST_F(ContainerFrame, WalkWithoutInstancesStopsAtOnce) { EXPECT_TRUE(walk().empty()); }

TEST_F(ContainerFrame, WalkVisitsNewestFirstAndHeadLinksFollowDestruction) {
    auto older = std::make_unique<ScriptVector>(false);
    auto middle = std::make_unique<ScriptVector>(false);
    auto newest = std::make_unique<ScriptVector>(false);
    EXPECT_EQ(walk(), (std::vector<ScriptVector*>{newest.get(), middle.get(), older.get()}));
    EXPECT_EQ(InstanceList<ScriptVector>::head(), newest.get());
    EXPECT_EQ(newest->next_instance(), middle.get());
    EXPECT_EQ(middle->prev_instance(), newest.get());

    newest.reset();
    EXPECT_EQ(InstanceList<ScriptVector>::head(), middle.get());
    EXPECT_EQ(middle->prev_instance(), nullptr);
    middle.reset();
    EXPECT_EQ(walk(), (std::vector<ScriptVector*>{older.get()}));
    EXPECT_EQ(older->next_instance(), nullptr);
    EXPECT_EQ(older->prev_instance(), nullptr);
}

TEST_F(ContainerFrame, DestroyingTheInstanceAtTheCursorMovesTheWalkToItsOlderNeighbour) {
    auto c = std::make_unique<ScriptVector>(false);
    auto b = std::make_unique<ScriptVector>(false);
    auto a = std::make_unique<ScriptVector>(false);
    std::vector<ScriptVector*> visited;
    InstanceList<ScriptVector>::begin_iteration();
    InstanceList<ScriptVector>::step();
    EXPECT_EQ(InstanceList<ScriptVector>::current(), a.get());  // the first step stays on the head
    InstanceList<ScriptVector>::step();
    ASSERT_EQ(InstanceList<ScriptVector>::current(), b.get());
    // b sits under the cursor, so its removal has to move the cursor; otherwise the next step
    // would start from a freed vector.
    b.reset();
    EXPECT_EQ(InstanceList<ScriptVector>::current(), c.get());
    InstanceList<ScriptVector>::step();  // the neighbour has not been visited yet, so the walk stays on it
    EXPECT_EQ(InstanceList<ScriptVector>::current(), c.get());
    InstanceList<ScriptVector>::step();
    EXPECT_EQ(InstanceList<ScriptVector>::current(), nullptr);
}

TEST_F(ContainerFrame, CreatingAnInstanceEndsAWalkInProgress) {
    auto a = std::make_unique<ScriptVector>(false);
    auto b = std::make_unique<ScriptVector>(false);
    InstanceList<ScriptVector>::begin_iteration();
    InstanceList<ScriptVector>::step();
    ASSERT_EQ(InstanceList<ScriptVector>::current(), b.get());
    // The copy becomes the head and ends the walk, so the next step gives null although a was
    // never visited.
    auto created = std::make_unique<ScriptVector>(*b);  // a copy links like any new instance
    InstanceList<ScriptVector>::step();
    EXPECT_EQ(InstanceList<ScriptVector>::current(), nullptr);
}

TEST_F(ContainerFrame, CopiesAreIndependentInstances) {
    auto source = std::make_unique<ScriptVector>(false);
    auto first = std::make_unique<ScriptVector>(*source);
    auto second = std::make_unique<ScriptVector>(*source);
    source.reset();  // the source goes before its copies
    EXPECT_EQ(walk(), (std::vector<ScriptVector*>{second.get(), first.get()}));
    auto third = std::make_unique<ScriptVector>(*first);
    first.reset();  // a copy goes before its own copy
    EXPECT_EQ(walk(), (std::vector<ScriptVector*>{third.get(), second.get()}));
}

TEST_F(ContainerFrame, ClearingScriptOwnedInstancesEmptiesOnlyThose) {
    ScriptVector engine_owned(ArgList{num(1)}, false);
    ScriptValue named = ScriptValue::from_object(new ScriptVector(ArgList{num(2), num(3)}, true));
    // A script-owned vector that no script names (native code may still hold it): emptied, never deleted.
    auto held_natively = std::make_unique<ScriptVector>(ArgList{num(4)}, true);

    // Two script-owned vectors that only hold each other: a cycle no script reaches any more.
    {
        // Once the block ends, left and right are held only by each other's element. Both still
        // count, which makes five with engine_owned, named and held_natively.
        ScriptValue left = ScriptValue::from_object(new ScriptVector(true));
        ScriptValue right = ScriptValue::from_object(new ScriptVector(true));
        call_member(left, "push_back", {right});
        call_member(right, "push_back", {left});
    }
    EXPECT_EQ(live_instances<ScriptVector>(), 5);

    // Emptying the pair drops the references that kept it alive, so 5 - 2 = 3 remain. The vector
    // behind named survives through that value, held_natively through its unique_ptr.
    ScriptVector::clear_script_owned_instances();

    EXPECT_EQ(live_instances<ScriptVector>(), 3);  // the cycle is gone
    EXPECT_EQ(engine_owned.size(), 1u);
    EXPECT_TRUE(BoundClassInfo<ScriptVector>::from_value(named)->empty());
    EXPECT_TRUE(held_natively->empty());
    EXPECT_FALSE(held_natively->is_registered());
}

TEST_F(ContainerFrame, ContainerHoldingItselfLivesUntilCleared) {
    {
        // The vector's own element refers to it, so it outlives self. After the sweep, TearDown
        // checks that it has gone.
        ScriptValue self = ScriptValue::from_object(new ScriptVector(true));
        call_member(self, "push_back", {self});
    }
    EXPECT_EQ(live_instances<ScriptVector>(), 1);
    ScriptVector::clear_script_owned_instances();
}

}  // namespace
}  // namespace kst::script
