/*
 * Drives the timed callback list through its clock: an update adds dt to the current time, fires
 * the entries whose interval has passed since they last fired, and finally deletes the entries
 * that were removed. Entries belong to their list, so a script value for an entry can outlive it
 * and then sees a destroyed object. Several tests let callbacks remove, add, clear, reset or
 * update again during an update, or drop the list altogether; deletion then has to wait until the
 * outermost update is done. Recorder keeps the arguments of each call, which carry the entry, the
 * current time and the time since its last firing.
 */
#include "script/containers/timed_callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "container_test_support.h"
#include "script/script_errors.h"

namespace kst::script {
namespace {

using testing::call_member;
using testing::num;
using testing::Recorder;

// The pointer holds no reference, and the list may delete the entry in an update, so it must not
// be used after the entry has expired.
ScriptTimedCallback* entry_of(const ScriptValue& value) {
    return BoundClassInfo<ScriptTimedCallback>::from_value(value);
}
ScriptTCList* list_of(const ScriptValue& value) { return BoundClassInfo<ScriptTCList>::from_value(value); }

// The list is script-owned and goes with its last script value, taking its entries with it.
ScriptValue new_list() { return ScriptValue::from_object(new ScriptTCList(true)); }

// The entry of "add", as a script holds it.
ScriptValue add(const ScriptValue& list, const ScriptValue& callback, float interval, std::optional<float> count = {}) {
    ArgList arguments{callback, num(interval)};
    // The count is passed on just when the test gives one, so that the default of the script
    // member itself is tested as well.
    if (count) arguments.push_back(num(*count));
    return call_member(list, "add", arguments);
}

void update(const ScriptValue& list, float dt) { call_member(list, "update", {num(dt)}); }

float callback_time(float ticks) {
    // Callbacks get times scaled by the tick unit, for example 10 * 1/4800, about 0.00208. The
    // product is formed in double and rounded to float once, because the tests compare for exact
    // equality.
    return static_cast<float>(static_cast<double>(ticks) * static_cast<double>(ScriptTCList::tick_unit));
}

TEST(TimedCallbacks, TickUnitIsOneIn4800) {
    EXPECT_EQ(ScriptTCList::tick_unit, 1.0f / 4800.0f);
    // The bit pattern is checked too, since a unit that is off by one rounding would shift all
    // times given to callbacks.
    EXPECT_EQ(std::bit_cast<uint32_t>(ScriptTCList::tick_unit), 0x395A740Eu);
}

TEST(TimedCallbacks, EntryFiresWhenItsIntervalHasPassed) {
    // The two steps lie just before the interval of 10 and exactly on it: reaching the interval is
    // enough, it need not be exceeded.
    for (float dt : {9.5f, 10.0f}) {
        SCOPED_TRACE(dt);
        const ScriptValue list = new_list();
        Recorder recorder;
        const ScriptValue entry = add(list, recorder.function(), 10);
        update(list, dt);
        if (dt < 10) {
            EXPECT_TRUE(recorder.calls.empty());
            continue;
        }
        ASSERT_EQ(recorder.calls.size(), 1u);
        const ArgList& arguments = recorder.calls[0];
        ASSERT_EQ(arguments.size(), 3u);
        EXPECT_EQ(entry_of(arguments[0]), entry_of(entry));  // the entry itself comes first
        EXPECT_EQ(arguments[1].to_number(), callback_time(10));
        EXPECT_EQ(arguments[2].to_number(), callback_time(10));
        // The entry keeps its last firing time in unscaled ticks, unlike the times given to the
        // callback.
        EXPECT_EQ(entry_of(entry)->last_time(), 10.0f);
    }
}

TEST(TimedCallbacks, SecondArgumentIsTheTimeSinceTheLastFiring) {
    const ScriptValue list = new_list();
    Recorder recorder;
    add(list, recorder.function(), 4);
    update(list, 5);
    update(list, 2);  // not due: 7 < 5 + 4
    // The clock reaches 10, past the 9 at which the entry was due. The time since the last firing
    // is therefore 10 - 5 = 5, the real gap and not the interval of 4.
    update(list, 3);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1][1].to_number(), callback_time(10));
    EXPECT_EQ(recorder.calls[1][2].to_number(), callback_time(5));
}

TEST(TimedCallbacks, CountsDecideHowOftenAnEntryFires) {
    struct Case {
        const char* name;
        float interval;
        std::optional<float> count;
        int expected_calls;  // over five updates of dt 1
        bool expires;        // taken out after the first update
    };
    // Counts 0 and 1 both end with the first update, but an entry with count 0 goes even if it was
    // not due. A negative or omitted count sets no limit, and 2.9 is cut to 2.
    const std::vector<Case> cases = {
        {"count 0, due", 0, 0.0f, 1, true},
        {"count 0, not due", 100, 0.0f, 0, true},
        {"count 1", 1, 1.0f, 1, true},
        {"count 3", 1, 3.0f, 3, false},
        {"negative count", 1, -5.0f, 5, false},
        {"no count", 1, std::nullopt, 5, false},
        {"interval 0", 0, std::nullopt, 5, false},
        {"count truncated", 1, 2.9f, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptValue list = new_list();
        Recorder recorder;
        const ScriptValue entry = add(list, recorder.function(), c.interval, c.count);
        // The first update stands apart from the other four because expiry is judged right after
        // it.
        update(list, 1);
        EXPECT_EQ(list_of(list)->callbacks().empty(), c.expires);
        EXPECT_TRUE(list_of(list)->removed().empty());  // deleted at the end of the update
        if (c.expires) {
            // The list deleted it: the script's value sees a destroyed object.
            EXPECT_EQ(entry.type_name(), "<destroyed c++class>");
            EXPECT_FALSE(entry.to_bool());
        }
        // Four more updates make five in all; an expired entry must add no further calls in them.
        for (int i = 0; i < 4; ++i) update(list, 1);
        EXPECT_EQ(static_cast<int>(recorder.calls.size()), c.expected_calls);
    }
}

TEST(TimedCallbacks, IntervalZeroFiresEvenWithoutTimePassing) {
    const ScriptValue list = new_list();
    Recorder recorder;
    add(list, recorder.function(), 0);
    // With the clock at 0 and an interval of 0 the entry is due at 0 + 0, so equality alone makes
    // it fire in both updates.
    update(list, 0);
    update(list, 0);
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1][2].to_number(), 0.0f);
}

TEST(TimedCallbacks, NaNTimesNeverFire) {
    const ScriptValue list = new_list();
    Recorder recorder;
    // A comparison with NaN is false, so an entry with such an interval does not come due. The
    // second list has the same effect from the other side, with a NaN clock.
    add(list, recorder.function(), NAN);
    update(list, 1);
    const ScriptValue other = new_list();
    add(other, recorder.function(), 1);
    update(other, NAN);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(TimedCallbacks, DueEntriesFireInAddressOrder) {
    const ScriptValue list = new_list();
    std::vector<ScriptTimedCallback*> fired;
    const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList& arguments) {
        fired.push_back(entry_of(arguments[0]));
        return ScriptValue();
    });
    std::vector<ScriptTimedCallback*> added;
    // The list keeps these entries alive because they have no count and so do not expire, which
    // keeps the plain pointers valid up to the comparison.
    for (int i = 0; i < 6; ++i) added.push_back(entry_of(add(list, callback, 1)));
    update(list, 1);
    // std::less gives a total order even for pointers to unrelated objects, which the built-in <
    // does not promise. The order of adding has no influence on the order of firing.
    std::sort(added.begin(), added.end(), std::less<ScriptTimedCallback*>());
    EXPECT_EQ(fired, added);
}

TEST(TimedCallbacks, RemoveTakesOutOnlyEntriesOfTheList) {
    const ScriptValue list = new_list();
    const ScriptValue other = new_list();
    Recorder recorder;
    const ScriptValue entry = add(list, recorder.function(), 1);
    const ScriptValue foreign = add(other, recorder.function(), 1);

    // Void and an entry of another list are accepted and ignored, while a value of the wrong type,
    // as below, is an error.
    call_member(list, "remove", {ScriptValue()});
    call_member(list, "remove", {foreign});
    EXPECT_EQ(list_of(list)->callbacks().size(), 1u);
    EXPECT_EQ(list_of(other)->callbacks().size(), 1u);
    try {
        call_member(list, "remove", {num(1)});
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "Value is not of type <ScriptTimedCallback> it is of type <number>");
    }

    // Removing moves the entry from the callbacks to the removed set. The second call no longer
    // finds it, so it is not queued twice for deletion.
    call_member(list, "remove", {entry});
    call_member(list, "remove", {entry});  // already removed
    EXPECT_TRUE(list_of(list)->callbacks().empty());
    EXPECT_EQ(list_of(list)->removed().size(), 1u);
    EXPECT_TRUE(entry.to_bool());  // alive until the next update
    // The entry would be due at this time, but a removed entry is deleted without being fired.
    update(list, 1);
    EXPECT_FALSE(entry.to_bool());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(TimedCallbacks, ResetRestartsTheClock) {
    const ScriptValue list = new_list();
    Recorder recorder;
    const ScriptValue entry = add(list, recorder.function(), 10);
    update(list, 7);
    call_member(list, "reset");
    EXPECT_EQ(list_of(list)->current_time(), 0.0f);
    // Without the reset the clock would now stand at 7 + 9 = 16 and the entry would have fired.
    // After it the clock shows 9, and the next update brings it to exactly 10.
    update(list, 9);
    EXPECT_TRUE(recorder.calls.empty());
    update(list, 1);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0][1].to_number(), callback_time(10));
}

TEST(TimedCallbacks, EntryAddedLaterCountsFromTheTimeItWasAdded) {
    const ScriptValue list = new_list();
    update(list, 7);  // an empty list only advances its clock
    EXPECT_EQ(list_of(list)->current_time(), 7.0f);
    Recorder recorder;
    const ScriptValue entry = add(list, recorder.function(), 5);
    // An entry starts with the list's current time as its last firing, so it is due at 7 + 5 = 12:
    // not at 11, but at 12.
    EXPECT_EQ(entry_of(entry)->last_time(), 7.0f);
    update(list, 4);
    EXPECT_TRUE(recorder.calls.empty());
    update(list, 1);
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(TimedCallbacks, CopyHasItsOwnEntriesWithTheSameCallbacks) {
    ScriptTCList source(false);
    Recorder recorder;
    const ScriptValue callback = recorder.function();
    ScriptTimedCallback* firing = source.add(callback, 2, -1);
    ScriptTimedCallback* removed = source.add(callback, 2, -1);
    source.remove(removed);
    // The clock reaches 1, too early for the interval of 2, so nothing fires; the update does
    // delete the removed entry, whose pointer must not be used from here on.
    source.update(1);
    ScriptTimedCallback* added_after_removal = source.add(callback, 5, 1);
    (void)added_after_removal;

    const ScriptValue copy = call_member(ScriptValue::from_object(&source), "copy");
    ScriptTCList* copied = list_of(copy);
    ASSERT_NE(copied, &source);
    EXPECT_TRUE(copied->script_owned());
    // The copy takes over the clock, so its entries come due at the same times as those of the
    // source.
    EXPECT_EQ(copied->current_time(), 1.0f);
    EXPECT_EQ(copied->callbacks().size(), 2u);
    EXPECT_TRUE(copied->removed().empty());
    for (ScriptTimedCallback* entry : copied->callbacks()) {
        EXPECT_NE(entry, firing);
        // The entries are new objects, but both lists call the same callback value.
        EXPECT_EQ(entry->callback().payload(), callback.payload());
    }

    // The copy's clock goes from 1 to 2, which makes its entry with interval 2 due; the one added
    // at time 1 with interval 5 has to wait until 6.
    copied->update(1);  // only the copy's entries fire
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(firing->last_time(), 0.0f);
    source.update(1);
    EXPECT_EQ(recorder.calls.size(), 2u);
}

TEST(TimedCallbacks, CallbacksThatChangeTheListDuringAnUpdate) {
    // Each case is run with entries in a list that an update walks; callbacks change the list while it does.
    struct Case {
        const char* name;
        std::function<void(const ScriptValue& list, const ScriptValue& entry)> change;
        int calls_in_first_update;  // with three due entries
        size_t entries_after;
    };
    // Entries that are cleared or removed in mid-update are still fired by that update, so "clear"
    // gives 3 calls. Entries added meanwhile wait for the next one: they hold a void callback, and
    // firing them at once would throw.
    const std::vector<Case> cases = {
        {"each removes itself", [](const ScriptValue& l, const ScriptValue& e) { call_member(l, "remove", {e}); }, 3,
         0},
        {"clear", [](const ScriptValue& l, const ScriptValue&) { call_member(l, "clear"); }, 3, 0},
        // Each of the three firings runs an update of its own, which fires all three entries once more.
        {"nested update", [](const ScriptValue& l, const ScriptValue&) { update(l, 0); }, 12, 3},
        {"add", [](const ScriptValue& l, const ScriptValue&) { add(l, ScriptValue(), 0); }, 3, 6},
        {"reset", [](const ScriptValue& l, const ScriptValue&) { call_member(l, "reset"); }, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptValue list = new_list();
        int calls = 0;
        int depth = 0;
        const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList& arguments) {
            ++calls;
            // The change is made from the outermost callback alone; without the depth test the
            // nested update would start another one from each of its own callbacks, without end.
            if (++depth == 1) c.change(list, arguments[0]);
            --depth;
            return ScriptValue();
        });
        for (int i = 0; i < 3; ++i) add(list, callback, 0);
        update(list, 1);
        EXPECT_EQ(calls, c.calls_in_first_update);
        EXPECT_EQ(list_of(list)->callbacks().size(), c.entries_after);
        // Whatever a callback removed has been deleted by the time the outermost update returns.
        EXPECT_TRUE(list_of(list)->removed().empty());
    }
}

TEST(TimedCallbacks, NestedUpdateKeepsTheEntriesTheOuterUpdateStillVisits) {
    const ScriptValue list = new_list();
    int calls = 0;
    bool changed = false;
    const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList& arguments) {
        ++calls;
        if (!changed) {
            changed = true;
            // Remove every other entry, then update again: the inner update must not delete entries that the
            // outer one has still to visit.
            const std::set<ScriptTimedCallback*> entries = list_of(list)->callbacks();
            // Walks a copy of the set, because remove takes entries out of the list's own one.
            for (ScriptTimedCallback* entry : entries) {
                if (entry != entry_of(arguments[0])) list_of(list)->remove(entry);
            }
            // Just the calling entry is left in the list, so the inner update fires that one
            // alone. The two removed entries must stay allocated, as the outer update still holds
            // pointers to them.
            update(list, 0);
        }
        return ScriptValue();
    });
    for (int i = 0; i < 3; ++i) add(list, callback, 0);
    update(list, 1);
    EXPECT_EQ(calls, 4);  // the first entry twice, the removed ones once each in the outer update
    EXPECT_EQ(list_of(list)->callbacks().size(), 1u);
    EXPECT_TRUE(list_of(list)->removed().empty());
}

TEST(TimedCallbacks, ListWhoseLastReferenceGoesDuringItsUpdateIsDeletedAfterIt) {
    ScriptValue holder = new_list();
    ScriptTCList* list = list_of(holder);
    int calls = 0;
    const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList&) {
        ++calls;
        // This was the one script reference to the list. The list has to stay alive until the
        // second entry has fired as well.
        holder = ScriptValue();
        return ScriptValue();
    });
    // A script value for the entry does not keep it alive: the list owns its entries and deletes
    // them with itself.
    ScriptValue entry = ScriptValue::from_object(list->add(callback, 0, -1));
    list->add(callback, 0, -1);
    list->update(1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(entry.to_bool());  // the list went, and its entries with it
}

TEST(TimedCallbacks, FailingCallbackLeavesTheUpdateAtOnce) {
    const ScriptValue list = new_list();
    bool fail = true;
    const ScriptValue callback = testing::TestFunctionClass::make([&](const ArgList&) -> ScriptValue {
        if (fail) throw KSError("callback failed");
        return ScriptValue();
    });
    const ScriptValue entry = add(list, callback, 1, 5);
    const ScriptValue removed = add(list, ScriptValue(), 1);
    // The removed entry is there to show whether the failing update still gets as far as deleting
    // it.
    call_member(list, "remove", {removed});
    EXPECT_THROW(update(list, 1), KSError);
    // The state after the failure shows the order of steps: the clock advances first, the count
    // drops from 5 to 4 before the call, and the last firing time is stored after it, so it is
    // still 0. The deletion of removed entries comes last and was not reached.
    EXPECT_EQ(list_of(list)->current_time(), 1.0f);
    EXPECT_EQ(entry_of(entry)->count(), 4);
    EXPECT_EQ(entry_of(entry)->last_time(), 0.0f);
    EXPECT_EQ(list_of(list)->removed().size(), 1u);

    fail = false;
    // The clock still stands at 1 and the last firing at 0, so the interval of 1 has passed
    // without any further time. This firing uses up another count, from 4 to 3.
    update(list, 0);  // due again at once
    EXPECT_EQ(entry_of(entry)->count(), 3);
    EXPECT_EQ(entry_of(entry)->last_time(), 1.0f);
    EXPECT_TRUE(list_of(list)->removed().empty());
}

TEST(TimedCallbacks, UncallableCallbackReportsItsClassError) {
    const ScriptValue list = new_list();
    // A number is accepted as a callback when it is added; the error comes when the entry fires.
    add(list, num(3), 0);
    try {
        update(list, 1);
        FAIL();
    } catch (const KSError& error) {
        EXPECT_STREQ(error.what(), "cant call this thing (type: <number>)");
    }
}

TEST(TimedCallbacks, FrameNamesKeysAndMembers) {
    ScriptTCList list(false);
    EXPECT_EQ(list.class_name(), "<ScriptTCList>");
    EXPECT_TRUE(list.is_type(0x33F00DB4u));
    EXPECT_FALSE(list.is_type(0x702D03DCu));
    const ScriptValue value = ScriptValue::from_object(&list);
    // The callback parameter is shown as "object", so the signature puts no limit on its type, and
    // the count is listed although it may be left out.
    EXPECT_EQ(value.get_member(idstring("add"), true).type_name(),
              "<ScriptTCList>.<member(object, number, number):ScriptTimedCallback>");
    EXPECT_EQ(value.get_member(idstring("remove"), true).type_name(), "<ScriptTCList>.<member(ScriptTimedCallback)>");
    // The interval has no default, so a callback alone is not enough.
    EXPECT_THROW(call_member(value, "add", {ScriptValue()}), KSError);  // too few arguments

    ScriptTimedCallback* entry = list.add(ScriptValue(), 1, -1);
    EXPECT_EQ(entry->class_name(), "<ScriptTimedCallback>");
    EXPECT_TRUE(entry->is_type(0x702D03DCu));
    // Scripts can hold an entry and pass it to remove, but it offers them no members of its own.
    EXPECT_EQ(entry->member_table()->size(), 0u);
    { const ScriptValue entry_value = ScriptValue::from_object(entry); }
    EXPECT_FALSE(entry->is_registered());  // unreferenced, but still in its list
    EXPECT_EQ(list.callbacks().count(entry), 1u);
}

}  // namespace
}  // namespace kst::script
