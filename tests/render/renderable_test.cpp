/*
 * Pins down how a renderable object publishes events to its listeners, and what happens when
 * listeners interfere. Hiding or showing publishes at once; a move is published by the update that
 * computes the new world transform. ListenerTable and its table of cases let one listener edit the
 * list or delete the publisher in the middle of a publishing, then compare how often each was
 * told. Further tests cover listener identity, nested publishing, copies, type ids, script access
 * to the visibility and the bounds of a light selection.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "render/renderable.h"
#include "tests/support/script_runner.h"

namespace kst {
namespace {

// Renders nothing; the tests watch what it publishes.
class Drawable : public RenderableObject3D {
public:
    void render(RenderDevice&) override {}
};

// Records what it hears in order, with the publisher, so that a test can tell an object's events
// from its copy's.
class Notes : public EventListener {
public:
    void notify(EventPublisher* publisher, uint32_t event) override { heard.emplace_back(publisher, event); }
    std::vector<std::pair<EventPublisher*, uint32_t>> heard;
};

TEST(RenderableObject3D, PublishesVisibilityChangesAndMovesOnceEach) {
    Drawable object;
    Notes first, second;
    object.listeners = {&first, &second};
    EventPublisher* publisher = &object;

    // The object starts visible, so this changes nothing and tells nobody.
    object.set_visible(true);
    EXPECT_TRUE(first.heard.empty());
    object.set_visible(false);
    const std::vector<std::pair<EventPublisher*, uint32_t>> hidden{{publisher, 0}};
    EXPECT_EQ(first.heard, hidden);
    EXPECT_EQ(second.heard, hidden);

    first.heard.clear();
    object.update();
    object.update();
    // The first update computes the world transform, which counts as a move.
    const size_t after_first_updates = first.heard.size();
    // Nothing moved since, so a further update is silent; the count is the baseline for the move
    // below.
    object.update();
    EXPECT_EQ(first.heard.size(), after_first_updates);
    object.set_local_pos({1, 2, 3});
    object.update();
    ASSERT_EQ(first.heard.size(), after_first_updates + 1);
    EXPECT_EQ(first.heard.back(), std::make_pair(publisher, EventPublisher::transform_changed));
    object.update();
    EXPECT_EQ(first.heard.size(), after_first_updates + 1);
}

// Listeners named by letter, each counting what it is told; `act` runs once, at the first thing a listener is told,
// and may change the list or delete the publisher.
struct ListenerTable {
    // notify() reaches the publisher through table, so a listener constructed anew must have table
    // set before it is told.
    struct Listener : EventListener {
        ListenerTable* table = nullptr;
        std::function<void(ListenerTable&)> act;
        std::vector<uint32_t> told;
        void notify(EventPublisher* publisher, uint32_t event) override {
            EXPECT_EQ(publisher, static_cast<EventPublisher*>(table->object.get()));
            told.push_back(event);
            // The action is moved out and act cleared before the call. A nested publishing that
            // tells this listener again therefore does not repeat it, and the action keeps running
            // from the temporary even if it destroys this listener.
            if (act) std::exchange(act, nullptr)(*table);
        }
    };

    // The list holds pointers into the vector, so the vector gets its full size here and must
    // never grow afterwards.
    explicit ListenerTable(size_t count) : listeners(count) {
        for (Listener& listener : listeners) {
            listener.table = this;
            object->listeners.push_back(&listener);
        }
    }
    Listener* at(size_t index) { return &listeners[index]; }
    std::vector<EventListener*>& list() { return object->listeners; }

    std::unique_ptr<Drawable> object = std::make_unique<Drawable>();
    std::vector<Listener> listeners;
};

// Each listener listed as publishing starts and still listed when its turn comes is told once, whatever the
// listeners told before it do to the list; a listener that deletes the publisher ends the publishing.
TEST(RenderableObject3D, ListenersChangingTheListOrDeletingThePublisherWhileTold) {
    using Table = ListenerTable;
    struct Case {
        const char* what;
        size_t count;
        size_t acting;
        std::function<void(Table&)> act;
        std::vector<size_t> told;  // per listener, how many times it was told
        bool deleted = false;
    };
    // Makes an action that erases one listener from the list; the index is captured by value
    // because the action runs long after this call.
    const auto take_off = [](size_t index) { return [index](Table& t) { std::erase(t.list(), t.at(index)); }; };
    const Case cases[] = {
        {"the first leaves", 3, 0, take_off(0), {1, 1, 1}},
        {"the first takes the second off", 3, 0, take_off(1), {1, 0, 1}},
        {"the second takes the first off", 3, 1, take_off(0), {1, 1, 1}},
        {"the first leaves and takes the last off",
         3,
         0,
         [](Table& t) {
             std::erase(t.list(), t.at(0));
             std::erase(t.list(), t.at(2));
         },
         {1, 1, 0}},
        {"the first clears the list", 3, 0, [](Table& t) { t.list().clear(); }, {1, 0, 0}},
        {"the second moves to the end",
         3,
         1,
         [](Table& t) {
             std::erase(t.list(), t.at(1));
             t.list().push_back(t.at(1));
         },
         {1, 1, 1}},
        {"the first appends the fourth, which was not listed",
         4,
         0,
         [](Table& t) {
             std::erase(t.list(), t.at(3));
             t.list().push_back(t.at(3));
         },
         {1, 1, 1, 1}},
        {"the first lists the fourth first: told after the turns",
         4,
         0,
         [](Table& t) {
             std::erase(t.list(), t.at(3));
             // The list becomes 3, 0, 1, 2, so the newcomer sits in front of the place already
             // reached and is still told, once.
             t.list().insert(t.list().begin(), t.at(3));
         },
         {1, 1, 1, 1}},
        {"the first lists the fourth before the second",
         4,
         0,
         [](Table& t) { t.list().insert(t.list().begin() + 1, t.at(3)); },
         {1, 1, 1, 1}},
        {"the first appends the fourth and takes the second off, the last put in its place",
         4,
         0,
         [](Table& t) {
             // From 0, 1, 2 the list grows to 0, 1, 2, 3, then 3 overwrites 1 and the tail is
             // dropped, leaving 0, 3, 2. Listener 1 is never told, and the newcomer in its place
             // is told once.
             t.list().push_back(t.at(3));
             *std::find(t.list().begin(), t.list().end(), t.at(1)) = t.list().back();
             t.list().pop_back();
         },
         {1, 0, 1, 1}},
        {"the second takes the first off, deletes it and lists another made in its place",
         3,
         1,
         [](Table& t) {
             std::erase(t.list(), t.at(0));
             // Ends the listener and builds another at the same address. Its count starts at zero,
             // so the expected 1 is the new listener being told, although the old one at that
             // address had its turn.
             t.at(0)->~Listener();
             new (t.at(0)) Table::Listener;
             t.at(0)->table = &t;
             t.list().push_back(t.at(0));
         },
         {1, 1, 1}},
        {"the first lists itself again: told already",
         2,
         0,
         [](Table& t) { t.list().insert(t.list().begin() + 1, t.at(0)); },
         {1, 1}},
        {"the first deletes the publisher", 3, 0, [](Table& t) { t.object.reset(); }, {1, 0, 0}, true},
        {"the last deletes the publisher", 3, 2, [](Table& t) { t.object.reset(); }, {1, 1, 1}, true},
        {"more than are noted inline: the first leaves", EventPublisher::inline_listeners + 3, 0, take_off(0),
         std::vector<size_t>(EventPublisher::inline_listeners + 3, 1)},
        {"more than are noted inline: the first deletes the publisher", EventPublisher::inline_listeners + 3, 0,
         [](Table& t) { t.object.reset(); },
         [] {
             std::vector<size_t> told(EventPublisher::inline_listeners + 3, 0);
             told[0] = 1;
             return told;
         }(),
         true},
    };
    for (const Case& c : cases) {
        for (const bool moving : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (moving ? ", told of a move" : ", told of hiding"));
            Table table(c.count);
            // The fourth listener of the rows that name it is listed only by the acting listener.
            if (std::string(c.what).find("fourth") != std::string::npos) std::erase(table.list(), table.at(3));
            if (moving) {
                // The first update counts as a move itself. It is spent and its events cleared
                // before the action is set, so that the action meets the publishing under test.
                table.object->update();
                for (auto& listener : table.listeners) listener.told.clear();
                table.object->set_local_pos({1, 0, 0});
            }
            table.at(c.acting)->act = c.act;
            if (moving) {
                table.object->update();
            } else {
                table.object->set_visible(false);
            }
            std::vector<size_t> told;
            for (const auto& listener : table.listeners) told.push_back(listener.told.size());
            EXPECT_EQ(told, c.told);
            EXPECT_EQ(table.object == nullptr, c.deleted);
            // After a deletion there is no object to read. Otherwise the published stamp has
            // caught up with the object's, which marks the move as reported.
            if (table.object != nullptr && moving) {
                EXPECT_EQ(table.object->published_stamp, table.object->stamp);
            }
        }
    }
}

// A listener that assigns itself a new one while it is told stays the listener told: the publishing ends, each
// listener told once. (The renewal stops after a few turns, so that a publishing that tells it again ends too.)
TEST(RenderableObject3D, AListenerAssignedToWhileToldIsToldOnce) {
    struct Renewing : EventListener {
        explicit Renewing(std::vector<int>& told, size_t index) : told(&told), index(index) {}
        void notify(EventPublisher*, uint32_t) override {
            // Assigning over itself replaces the fields with equal ones; the counts live outside,
            // in the shared vector, so they survive it.
            if (++(*told)[index] < 4) *this = Renewing(*told, index);
        }
        std::vector<int>* told;
        size_t index;
    };
    std::vector<int> told(3, 0);
    std::vector<std::unique_ptr<EventListener>> listeners;
    Drawable object;
    for (size_t i = 0; i < 3; ++i) {
        listeners.push_back(std::make_unique<Renewing>(told, i));
        object.listeners.push_back(listeners.back().get());
    }
    object.set_visible(false);
    EXPECT_EQ(told, std::vector<int>(3, 1));
}

// Assignment and swaps leave each listener its identity; a copy is another listener.
TEST(RenderableObject3D, AListenerKeepsItsIdentityThroughAssignmentAndSwaps) {
    Notes first, second;
    const uint64_t first_identity = first.identity(), second_identity = second.identity();
    first = second;
    EXPECT_EQ(first.identity(), first_identity);
    std::swap(first, second);
    EXPECT_EQ(first.identity(), first_identity);
    EXPECT_EQ(second.identity(), second_identity);
    const Notes copy(first);
    EXPECT_NE(copy.identity(), first_identity);
}

// A listener that publishes again: a publisher deleted by a listener of the inner publishing ends both.
TEST(RenderableObject3D, APublisherDeletedInAnInnerPublishingEndsTheOuterOne) {
    ListenerTable table(3);
    // Listener 0 hears event 0 and publishes 7. That inner round tells listener 0 again, then
    // listener 1, which deletes the publisher; the outer round stops too, so listener 2 hears
    // nothing.
    table.at(0)->act = [](ListenerTable& t) { t.object->publish(7); };
    table.at(1)->act = [](ListenerTable& t) { t.object.reset(); };
    table.object->set_visible(false);
    EXPECT_EQ(table.object, nullptr);
    EXPECT_EQ(table.at(0)->told, (std::vector<uint32_t>{0, 7}));
    EXPECT_EQ(table.at(1)->told, (std::vector<uint32_t>{7}));
    EXPECT_TRUE(table.at(2)->told.empty());

    // Without a deletion, the inner publishing tells everyone and the outer one goes on.
    ListenerTable again(2);
    // Listener 0 hears 0 and then 7; listener 1 hears 7 from the inner round before the outer one
    // reaches it with 0. publish() answers true, the publisher having survived.
    again.at(0)->act = [](ListenerTable& t) { EXPECT_TRUE(t.object->publish(7)); };
    EXPECT_TRUE(again.object->publish(0));
    EXPECT_EQ(again.at(0)->told, (std::vector<uint32_t>{0, 7}));
    EXPECT_EQ(again.at(1)->told, (std::vector<uint32_t>{7, 0}));

    // A listener listed twice is told at each of its places.
    ListenerTable twice(2);
    // The list is now 0, 1, 0. Unlike an entry added during a publishing, this one was there at
    // the start, so both places count.
    twice.list().push_back(twice.at(0));
    twice.object->set_visible(false);
    EXPECT_EQ(twice.at(0)->told, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(twice.at(1)->told, (std::vector<uint32_t>{0}));
}

TEST(RenderableObject3D, ACopyReportsToTheSameListenersWithoutTheLightSelection) {
    Drawable object;
    Notes notes;
    object.listeners = {&notes};
    LightSelection selection;
    object.set_light_selection(&selection);
    object.set_visible(false);
    object.update();
    // Drops the events of the hiding and the first move, so that what remains is the copy's alone.
    notes.heard.clear();

    Drawable copy(object);
    EXPECT_EQ(copy.light_selection, nullptr);
    EXPECT_FALSE(copy.is_visible());
    EXPECT_EQ(copy.published_stamp, object.stamp);
    // The copy took over the hidden state, so showing it is a change and is published under the
    // copy's own address.
    copy.set_visible(true);
    ASSERT_EQ(notes.heard.size(), 1u);
    EXPECT_EQ(notes.heard[0].first, static_cast<EventPublisher*>(&copy));
}

TEST(RenderableObject3D, AcceptsItsOwnAndItsBasesIds) {
    Drawable object;
    // The first is the class's own id, as the check below confirms; the others are those of its
    // bases.
    for (uint32_t id : {0x3a6e0f0du, 0x0ffcd100u, 0x22e21827u, 0x01392443u}) {
        EXPECT_TRUE(object.is_a(id)) << std::hex << id;
    }
    EXPECT_FALSE(object.is_a(0x145350d0u));
    EXPECT_EQ(object.RenderableObject3D::type_id(), 0x3a6e0f0du);
}

TEST(RenderableObject3D, ScriptsReadAndSetTheVisibility) {
    Drawable object;
    Notes notes;
    object.listeners = {&notes};
    script::testing::ScriptRunner script(
        "hide(o) { o.visibility := false; return o.visibility; }\n"
        "show(o) { o.visibility := true; return o.visibility; }\n");
    EXPECT_FALSE(script.call("hide", {object.to_script_value()}).to_bool());
    EXPECT_FALSE(object.is_visible());
    EXPECT_TRUE(script.call("show", {object.to_script_value()}).to_bool());
    EXPECT_EQ(notes.heard.size(), 2u);
}

TEST(LightSelection, AnswersLightsWithinEachGroupsCount) {
    LightSelection selection;
    // Only compared, never read through, so any address that is not null will do.
    Light* const a = reinterpret_cast<Light*>(&selection);
    selection.group0[0] = a;
    // Filled but beyond the count of 1, so light(1, false) must answer null.
    selection.group0[1] = a;
    selection.group0_count = 1;
    selection.group1[0] = a;
    selection.group1_count = 5;  // more than the group holds
    EXPECT_EQ(selection.light(0, false), a);
    EXPECT_EQ(selection.light(1, false), nullptr);
    EXPECT_EQ(selection.light(0, true), a);
    // Index 2 is below the stated count of 5 and still answers null, so the size of the group
    // limits it as well.
    EXPECT_EQ(selection.light(2, true), nullptr);
}

}  // namespace
}  // namespace kst
