#include <gtest/gtest.h>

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
    object.update();
    EXPECT_EQ(first.heard.size(), after_first_updates);
    object.set_local_pos({1, 2, 3});
    object.update();
    ASSERT_EQ(first.heard.size(), after_first_updates + 1);
    EXPECT_EQ(first.heard.back(), std::make_pair(publisher, EventPublisher::transform_changed));
    object.update();
    EXPECT_EQ(first.heard.size(), after_first_updates + 1);
}

TEST(RenderableObject3D, ACopyReportsToTheSameListenersWithoutTheLightSelection) {
    Drawable object;
    Notes notes;
    object.listeners = {&notes};
    LightSelection selection;
    object.set_light_selection(&selection);
    object.set_visible(false);
    object.update();
    notes.heard.clear();

    Drawable copy(object);
    EXPECT_EQ(copy.light_selection, nullptr);
    EXPECT_FALSE(copy.is_visible());
    EXPECT_EQ(copy.published_stamp, object.stamp);
    copy.set_visible(true);
    ASSERT_EQ(notes.heard.size(), 1u);
    EXPECT_EQ(notes.heard[0].first, static_cast<EventPublisher*>(&copy));
}

TEST(RenderableObject3D, AcceptsItsOwnAndItsBasesIds) {
    Drawable object;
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
    Light* const a = reinterpret_cast<Light*>(&selection);
    selection.group0[0] = a;
    selection.group0[1] = a;
    selection.group0_count = 1;
    selection.group1[0] = a;
    selection.group1_count = 5;  // more than the group holds
    EXPECT_EQ(selection.light(0, false), a);
    EXPECT_EQ(selection.light(1, false), nullptr);
    EXPECT_EQ(selection.light(0, true), a);
    EXPECT_EQ(selection.light(2, true), nullptr);
}

}  // namespace
}  // namespace kst
