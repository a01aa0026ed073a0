/*
 * Checks the table that gives native objects their slots, and the way objects enter and leave it
 * through script values. An object has no slot until its first value is made; from then on the
 * count is one for the living object plus one for each value that names it, including values of
 * its members. Deleting the object takes away its own share but leaves the slot to the remaining
 * values, which then see a destroyed object. The table is shared by the whole process, so apart
 * from the first test, which uses a table of its own, totals are compared with an earlier reading
 * of live().
 */
#include "script/script_object_table.h"

#include <gtest/gtest.h>

#include <string>

#include "script/builtin_classes.h"
#include "script/library.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"
#include "script_test_support.h"

namespace kst::script {
namespace {

using testing::OtherProbe;
using testing::Probe;

ScriptObjectTable& table() { return ScriptObjectTable::instance(); }

TEST(ScriptObjectTableTest, SlotsAreReusedLastFreedFirst) {
    // A private table starts empty, so the exact slot numbers can be predicted here.
    ScriptObjectTable local;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(local.allocate_slot(), i);
    local.free_slot(3);
    local.free_slot(5);
    // The count of a free slot holds the link to the next free one, negated: 5 was freed after 3
    // and stores -3. Slot 3 ends the list and stores 1, so a count is meaningful as a number of
    // references only while the slot is in use.
    EXPECT_EQ(local.count(5), -3);
    EXPECT_EQ(local.count(3), 1);
    EXPECT_EQ(local.live(), 4);
    EXPECT_EQ(local.allocate_slot(), 5);
    EXPECT_EQ(local.allocate_slot(), 3);
    // Both freed slots are taken again, 5 and then 3, so the table has to grow by slot 6.
    EXPECT_EQ(local.allocate_slot(), 6);
    EXPECT_EQ(local.size(), 7);
    local.free_slot(0);
    local.free_slot(2);
    EXPECT_EQ(local.count(2), 0);  // successor slot 0 is stored as 0
    EXPECT_EQ(local.allocate_slot(), 2);
    EXPECT_EQ(local.allocate_slot(), 0);
}

TEST(LibraryHelperTest, RegistrationOnFirstValueAndReleaseOfTheLast) {
    Probe probe;
    EXPECT_EQ(probe.slot, -1);
    const int32_t live = table().live();
    {
        const ScriptValue first = probe.to_script_value();
        ASSERT_NE(probe.slot, -1);
        // One for the registered object and one for the value. The second value below raises it to
        // 3 and shares the same slot as payload.
        EXPECT_EQ(table().count(probe.slot), 2);
        EXPECT_EQ(table().object(probe.slot), &probe);
        EXPECT_EQ(table().live(), live + 1);
        {
            const ScriptValue second = probe.to_script_value();
            EXPECT_EQ(second.payload(), first.payload());
            EXPECT_EQ(table().count(probe.slot), 3);
        }
        EXPECT_EQ(probe.unreferenced, 0);
    }
    // Releasing the last value unregisters the object and notifies it once. This Probe is not
    // script-owned, so it survives and can be registered again.
    EXPECT_EQ(probe.slot, -1);
    EXPECT_EQ(probe.unreferenced, 1);
    EXPECT_EQ(table().live(), live);
    // Registers again on the next value.
    const ScriptValue again = probe.to_script_value();
    EXPECT_NE(probe.slot, -1);
}

TEST(LibraryHelperTest, ValueOfALiveObject) {
    Probe probe;
    const ScriptValue value = ScriptValue::from_object(&probe);
    EXPECT_EQ(value.cls(), LibraryHelper::cpp_class());
    EXPECT_EQ(value.to_number(), -1.0f);
    EXPECT_TRUE(value.to_bool());
    EXPECT_EQ(value.type_name(), "<Probe>");
    EXPECT_EQ(value.to_string(), "<Probe>");
    // The question put to the value is not passed on to the object, which does have the member.
    EXPECT_FALSE(value.has_member(idstring("get_text")));
    EXPECT_TRUE(probe.has_member(idstring("get_text")));
    EXPECT_FALSE(probe.has_member(idstring("missing")));
    EXPECT_TRUE(probe.get_member(idstring("missing")).is_void());
    EXPECT_EQ(value.get_interface(Probe::script_type_key), static_cast<ScriptInterface*>(&probe));
    EXPECT_EQ(value.get_interface(OtherProbe::script_type_key), nullptr);
    EXPECT_TRUE(probe.is_type(Probe::script_type_key));
    EXPECT_EQ(value.get_member(id_type_string, true).to_string(), "<Probe>");
    EXPECT_TRUE(ScriptValue::from_object(nullptr).is_void());
    try {
        value.call({});
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "Can't call this thing <Probe>");
    }
}

TEST(LibraryHelperTest, ValueOutlivingItsObjectSeesADestroyedObject) {
    auto* probe = new Probe();
    ScriptValue value = probe->to_script_value();
    const ScriptValue member = value.get_member(idstring("get_text"), true);
    const int32_t slot = probe->slot;
    // The object, its value and the member value each count once. The member keeps the slot in use
    // even without the first value.
    EXPECT_EQ(table().count(slot), 3);
    delete probe;
    EXPECT_EQ(table().object(slot), nullptr);
    // Only the share of the object is gone. If the slot were freed here, a new object could take
    // it and the old values would name the wrong one.
    EXPECT_EQ(table().count(slot), 2);
    EXPECT_FALSE(value.to_bool());
    EXPECT_EQ(value.to_number(), 0.0f);
    EXPECT_EQ(value.to_string(), "");
    EXPECT_EQ(value.type_name(), "<destroyed c++class>");
    EXPECT_EQ(value.get_interface(Probe::script_type_key), nullptr);
    // The flag chooses how a failed lookup is reported: void when false, MemberNotFoundError when
    // true.
    EXPECT_TRUE(value.get_member(idstring("get_text"), false).is_void());
    EXPECT_THROW(value.get_member(idstring("get_text"), true), MemberNotFoundError);
    const char* expected_messages[] = {"Can't call this thing <destroyed c++class>",
                                       "<destroyed c++class> cannot have tag", "<destroyed c++class> cannot be tagged"};
    // Each action is paired by index with its expected message above, so both lists must keep the
    // same order.
    const std::function<void()> actions[] = {[&] { value.call({}); }, [&] { value.get_tag(); },
                                             [&] { value.set_tag(ClassNumber::make_value(1)); }};
    for (int i = 0; i < 3; ++i) {
        try {
            actions[i]();
            ADD_FAILURE() << expected_messages[i];
        } catch (const KSError& error) {
            EXPECT_STREQ(error.what(), expected_messages[i]);
        }
    }
    value = ScriptValue();
    // The remaining reference belongs to member. Copying it below goes to 2 and back to 1, so the
    // slot stays in use and the live total does not move.
    EXPECT_EQ(table().count(slot), 1);
    const int32_t live = table().live();
    { const ScriptValue last = member; }
    EXPECT_EQ(live, table().live());
}

TEST(LibraryHelperTest, SlotOfADestroyedObjectIsFreedWithTheLastValue) {
    auto* probe = new Probe();
    const int32_t live = table().live();
    {
        const ScriptValue value = probe->to_script_value();
        delete probe;
        // The object is gone but its value still holds the slot; it is freed when the value leaves
        // the block.
        EXPECT_EQ(table().live(), live + 1);
    }
    EXPECT_EQ(table().live(), live);
    // An unregistered object never touches the table.
    delete new Probe();
    EXPECT_EQ(table().live(), live);
}

TEST(LibraryHelperTest, ScriptOwnedObjectsDeleteThemselvesEngineOwnedOnesStay) {
    int deleted = 0;
    {
        // The value is the only reference, so leaving the block runs on_unreferenced, which
        // deletes the object and sets the flag.
        const ScriptValue value = (new Probe(true, &deleted))->to_script_value();
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1);
    Probe engine_owned;
    { const ScriptValue value = engine_owned.to_script_value(); }
    EXPECT_EQ(engine_owned.unreferenced, 1);
    EXPECT_EQ(engine_owned.slot, -1);
}

TEST(LibraryHelperTest, TagsOfLiveObjects) {
    Probe probe;
    const ScriptValue value = probe.to_script_value();
    value.set_tag(ClassString::make_value("tagged"));
    EXPECT_EQ(probe.tag.to_string(), "tagged");
    EXPECT_EQ(value.get_tag().to_string(), "tagged");
}

TEST(LibraryHelperTest, ATagHoldingTheObjectsOwnValueMayDeleteItWhenReplaced) {
    int deleted = 0;
    auto* probe = new Probe(true, &deleted);
    probe->tag = probe->to_script_value();  // the only reference is the object's own tag
    // The object now keeps itself alive through its tag, with a count of 2: its registration and
    // the tag.
    ASSERT_EQ(deleted, 0);
    // The tag being assigned to is destroyed during its own assignment. The operator therefore has
    // to store the new value before it releases the old one and touch nothing afterwards.
    probe->tag = ScriptValue();  // releasing the old tag deletes the object holding the tag
    EXPECT_EQ(deleted, 1);

    deleted = 0;
    probe = new Probe(true, &deleted);
    probe->tag = probe->to_script_value();
    const ScriptValue replacement = ClassNumber::make_value(1);
    probe->tag = replacement;  // the same through copy assignment
    EXPECT_EQ(deleted, 1);
}

TEST(LibraryHelperTest, CopiesAndAssignmentDoNotShareRegistration) {
    Probe a;
    Probe b;
    a.text = "a";
    ScriptValue a_value = a.to_script_value();
    const ScriptValue b_value = b.to_script_value();
    Probe copy(a);
    // A copy starts unregistered. Sharing the slot would let two objects answer for the same
    // values.
    EXPECT_EQ(copy.slot, -1);
    EXPECT_TRUE(copy.tag.is_void());
    a = b;  // a gives up its slot as if destroyed
    // Values made before the assignment see a destroyed object even though a still exists and
    // takes over the text. The registration of b is untouched.
    EXPECT_EQ(a.slot, -1);
    EXPECT_EQ(a_value.type_name(), "<destroyed c++class>");
    EXPECT_TRUE(b_value.to_bool());
    EXPECT_EQ(a.text, b.text);
}

TEST(LibraryHelperTest, OrderOfObjectValues) {
    Probe a;
    Probe b;
    const ScriptValue va = a.to_script_value();
    const ScriptValue vb = b.to_script_value();
    EXPECT_FALSE(va.less(va));
    EXPECT_NE(va.less(vb), vb.less(va));
    // Live objects are ordered by address. std::less is used because a plain comparison of
    // unrelated pointers has no guaranteed order.
    EXPECT_EQ(va.less(vb), std::less<const LibraryHelper*>()(&a, &b));
    auto* gone = new Probe();
    const ScriptValue vg = gone->to_script_value();
    delete gone;
    // A destroyed object sorts before a live one, so the place of a value under less can change
    // when its object dies.
    EXPECT_TRUE(vg.less(va));
    EXPECT_FALSE(va.less(vg));
}

}  // namespace
}  // namespace kst::script
