/*
 * Pins down script values, script errors and the slot pool through results and exact error texts.
 * The value tests run the same operations on void, number and boolean values, because the outcome
 * depends on the classes of both operands. The reference tests share one CountingClass instance
 * whose counts are indexed by payload, so each test has to bring its payloads back to zero before
 * it ends. The pool tests are sequences: each expected slot number follows from the allocations
 * and releases before it.
 */
#include "script/script_value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"
#include "script/slot_pool.h"
#include "script_test_support.h"

namespace kst::script {
namespace {

using testing::CountingClass;
using testing::error_text;

TEST(ScriptErrorsTest, FamilyAndMessages) {
    try {
        // The same throw is caught through three different base types, so a change to the error
        // hierarchy that cuts off one kind of handler shows up here.
        throw MemberNotFoundError("missing");
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "missing");
    }
    try {
        throw MemberNotFoundError("missing");
    } catch (const KSBaseError& error) {
        EXPECT_STREQ(error.what(), "missing");
    }
    try {
        throw MemberNotFoundError("missing");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "missing");
    }
    const KSError error("Object already destroyed");
    const KSError copy(error);
    EXPECT_STREQ(copy.what(), "Object already destroyed");
    EXPECT_THROW(ScriptClass::throw_error("x"), KSError);
}

TEST(ScriptValueTest, VoidValueDefaults) {
    const ScriptValue v;
    EXPECT_TRUE(v.is_void());
    EXPECT_EQ(v.type_name(), "<void>");
    EXPECT_EQ(v.to_string(), "");
    EXPECT_EQ(v.to_number(), 0.0f);
    EXPECT_FALSE(v.to_bool());
    EXPECT_EQ(v.to_idstring().id(), 0u);
    // Dereferencing a void value gives a value of the same class, so callers can dereference
    // without first testing for a reference.
    EXPECT_EQ(v.deref().cls(), v.cls());
    EXPECT_EQ(v.get_interface(1), nullptr);
    EXPECT_FALSE(v.has_member(id_name));
}

TEST(ScriptValueTest, DefaultFailureTexts) {
    const ScriptValue v;
    const idstring foo("foo");
    struct Case {
        std::function<void()> action;
        const char* message;
    };
    // Operator messages name the left operand's type first, as the void minus number row shows,
    // and they must match to the letter.
    const Case cases[] = {
        {[&] { v.call({}); }, "cant call this thing (type: <void>)"},
        {[&] { v.call_method(foo, {}); }, "cannot find method foo in type <void>"},
        {[&] { v.get_tag(); }, "<void> cannot have tag"},
        {[&] { v.set_tag(ScriptValue()); }, "<void> cannot be tagged"},
        {[&] { v.assign(ScriptValue()); }, "cant set this to a value (type: <void>)"},
        {[&] { v.add(ScriptValue()); }, "Operator <void> + <void> does not exist!"},
        {[&] { v.subtract(ClassNumber::make_value(1)); }, "Operator <void> - <number> does not exist!"},
        {[&] { v.multiply(ScriptValue()); }, "Operator <void> * <void> does not exist!"},
        {[&] { v.divide(ScriptValue()); }, "Operator <void> / <void> does not exist!"},
        {[&] { v.modulo(ScriptValue()); }, "Operator <void> % <void> does not exist!"},
        {[&] { ClassBoolean::make_value(true).add(ClassNumber::make_value(1)); },
         "Operator <boolean> + <number> does not exist!"},
        {[&] { ClassNumber::make_value(1).call({}); }, "cant call this thing (type: <number>)"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(c.action), c.message);
}

TEST(ScriptValueTest, DefaultMemberLookup) {
    const ScriptValue v;
    EXPECT_EQ(v.get_member(id_type_string, true).to_string(), "<void>");
    EXPECT_EQ(ClassNumber::make_value(2).get_member(id_type_string, false).to_string(), "<number>");
    EXPECT_TRUE(v.get_member(idstring("foo"), false).is_void());
    try {
        // The second argument decides how an unknown name ends: false gives void, as above, while
        // true throws.
        v.get_member(idstring("foo"), true);
        FAIL();
    } catch (const MemberNotFoundError& error) {
        EXPECT_STREQ(error.what(), "cant find member: foo in type <void>");
    }
}

TEST(ScriptValueTest, EqualityAndOrder) {
    EXPECT_TRUE(ScriptValue().equal_to(ScriptValue()));
    const ScriptValue zero_number = ClassNumber::make_value(0.0f);
    const ScriptValue false_value = ClassBoolean::make_value(false);
    // Zero, false and void are all different values: equality does not convert between classes.
    EXPECT_FALSE(zero_number.equal_to(ScriptValue()));
    EXPECT_FALSE(zero_number.equal_to(false_value));
    // Values of different classes order the same way whichever is asked.
    EXPECT_NE(zero_number.less(false_value), false_value.less(zero_number));
    // Unlike equal_to, which gives a C++ bool, equals wraps its answer in a script boolean.
    const ScriptValue result = ClassNumber::make_value(2).equals(ClassNumber::make_value(2));
    EXPECT_EQ(result.type_name(), "<boolean>");
    EXPECT_TRUE(result.to_bool());
    EXPECT_FALSE(ClassNumber::make_value(2).equals(ClassNumber::make_value(3)).to_bool());
}

TEST(ScriptValueTest, CopyMoveAndAssignBalanceReferences) {
    CountingClass* counting = CountingClass::instance();
    {
        ScriptValue a(counting, 1);
        EXPECT_EQ(counting->counts[1], 1);
        ScriptValue b = a;
        EXPECT_EQ(counting->counts[1], 2);
        b = b;  // self-assignment keeps the count
        EXPECT_EQ(counting->counts[1], 2);
        // A move hands over the reference instead of taking another: b turns void and the count
        // stays at 2, now held by a and c.
        ScriptValue c(std::move(b));
        EXPECT_TRUE(b.is_void());
        EXPECT_EQ(counting->counts[1], 2);
        // Assigning drops c's reference to payload 1, from 2 to 1, and payload 2 ends at 1 once
        // the temporary is gone.
        c = ScriptValue(counting, 2);
        EXPECT_EQ(counting->counts[1], 1);
        EXPECT_EQ(counting->counts[2], 1);
    }
    EXPECT_EQ(counting->counts[1], 0);
    EXPECT_EQ(counting->counts[2], 0);
}

TEST(ScriptValueTest, OperandsHandedOverAreReleasedWhenTheOperationFails) {
    CountingClass* counting = CountingClass::instance();
    {
        const ScriptValue operand(counting, 3);
        EXPECT_THROW(ScriptValue().add(operand), KSError);
        EXPECT_THROW(ScriptValue().assign(operand), KSError);
        EXPECT_THROW(ScriptValue().set_tag(operand), KSError);
        EXPECT_FALSE(operand.less(operand));
        // Three throwing calls and one comparison leave just the reference of operand itself; a
        // copy leaked during unwinding would make this higher than 1.
        EXPECT_EQ(counting->counts[3], 1);
    }
    EXPECT_EQ(counting->counts[3], 0);
}

TEST(SlotPoolTest, FreedSlotsAreReusedNewestFirst) {
    SlotPool<int> pool;
    for (int i = 0; i < 6; ++i) {
        const uint32_t slot = pool.allocate_slot();
        EXPECT_EQ(slot, static_cast<uint32_t>(i));
        pool.add_ref(slot);
    }
    EXPECT_EQ(pool.live(), 6);
    EXPECT_TRUE(pool.release(3));
    // A free slot's count field doubles as its link in the free list.
    EXPECT_EQ(pool.count(3), 1);  // end of the free list
    EXPECT_EQ(pool.allocate_slot(), 3u);
    pool.add_ref(3);
    pool.add_ref(3);
    EXPECT_FALSE(pool.release(3));
    EXPECT_TRUE(pool.release(3));
    EXPECT_TRUE(pool.release(5));
    // Slot 3 was freed before slot 5, so slot 5 now links to it with the negated number, -3.
    EXPECT_EQ(pool.count(5), -3);
    EXPECT_EQ(pool.live(), 4);
    EXPECT_EQ(pool.allocate_slot(), 5u);
    EXPECT_EQ(pool.allocate_slot(), 3u);
    // Slots 5 and 3 used up the free list, so the pool grows by the next unused number. Four live
    // slots plus three allocations give the 7 below.
    EXPECT_EQ(pool.allocate_slot(), 6u);
    EXPECT_EQ(pool.live(), 7);
}

TEST(SlotPoolTest, EntriesStayInPlaceWhileThePoolGrows) {
    SlotPool<std::string> pool;
    const uint32_t first = pool.allocate_slot();
    pool.entry(first) = "first";
    // The reference is held across 10000 allocations, so storage that relocates its entries when
    // it grows would leave it dangling.
    const std::string& kept = pool.entry(first);
    for (int i = 0; i < 10000; ++i) pool.allocate_slot();
    EXPECT_EQ(kept, "first");
}

}  // namespace
}  // namespace kst::script
