#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "scene/controller_xml.h"
#include "scene/float_vector_controllers.h"
#include "xml/xml_document.h"

namespace {

using namespace kst;

class ControllerXml : public ::testing::Test {
protected:
    const XMLNode& parse(const std::string& text) {
        text_ = text;
        EXPECT_TRUE(document_.parse_text(text_));
        return document_;
    }

private:
    std::string text_;
    XMLDocument document_;
};

template <class T, class Base>
T& as(const std::unique_ptr<Base>& controller) {
    auto* typed = dynamic_cast<T*>(controller.get());
    EXPECT_NE(typed, nullptr);
    return *typed;
}

TEST_F(ControllerXml, AValueGivesAConstantAndKeysAreIgnored) {
    auto controller = create_float_controller_from_xml(
        parse(R"(<a v="2.5"><key t="0" v="1"/><key t="1" v="2"/><key t="2" v="3"/></a>)"), 1.0f);
    EXPECT_EQ(as<ConstFloatController>(controller).value, 2.5f);
}

TEST_F(ControllerXml, KeysAreSortedScaledAndTheLaterOfTwoEqualTimesWins) {
    auto controller = create_float_controller_from_xml(
        parse(R"(<a><key t="4" v="1"/><key t="0" v="2"/><other t="3" v="9"/><key t="2" v="3"/>)"
              R"(<key v="7"/><key t="4" v="5"/></a>)"),
        0.5f);
    auto& linear = as<LinearFloatController>(controller);
    ASSERT_EQ(linear.track.keys().size(), 3u);
    EXPECT_EQ(linear.track.keys()[0].time, 0.0f);
    EXPECT_EQ(linear.track.keys()[1].time, 1.0f);
    EXPECT_EQ(linear.track.keys()[2].time, 2.0f);
    EXPECT_EQ(linear.track.keys()[2].value, 5.0f);
    EXPECT_EQ(linear.track.start, 0.0f);
    EXPECT_EQ(linear.track.end, 2.0f);
    EXPECT_FALSE(linear.track.loop);
}

TEST_F(ControllerXml, OnlyTrueExactlyLoops) {
    for (const char* cycle : {"true", "True", "1", "yes"}) {
        SCOPED_TRACE(cycle);
        auto controller = create_vector3_controller_from_xml(
            parse(std::string("<a cycle=\"") + cycle + R"("><key t="0" v="1 2 3"/></a>)"), 1.0f);
        EXPECT_EQ(as<LinearVector3Controller>(controller).track.loop, std::string(cycle) == "true");
    }
}

TEST_F(ControllerXml, MissingNumbersStayZeroOrComeFromThePreviousKey) {
    auto vector2 = create_vector2_controller_from_xml(parse(R"(<a v="3"/>)"), 1.0f);
    EXPECT_EQ(as<ConstVector2Controller>(vector2).value, Vector2(3, 3));

    auto constant = create_vector3_controller_from_xml(parse(R"(<a v="1 2"/>)"), 1.0f);
    EXPECT_EQ(as<ConstVector3Controller>(constant).value, Vector3(1, 2, 0));

    auto keys = create_vector3_controller_from_xml(parse(R"(<a><key t="0" v="1 2 3"/><key t="1" v="4 5"/></a>)"), 1.0f);
    const auto& track = as<LinearVector3Controller>(keys).track;
    ASSERT_EQ(track.keys().size(), 2u);
    EXPECT_EQ(track.keys()[1].value, Vector3(4, 5, 3));

    auto pairs = create_vector2_controller_from_xml(parse(R"(<a><key t="0" v="1 2"/><key t="1" v="6"/></a>)"), 2.0f);
    const auto& pair_track = as<LinearVector2Controller>(pairs).track;
    ASSERT_EQ(pair_track.keys().size(), 2u);
    EXPECT_EQ(pair_track.keys()[1].time, 2.0f);
    EXPECT_EQ(pair_track.keys()[1].value, Vector2(6, 6));
}

TEST_F(ControllerXml, NoKeysGivesAnEmptyTrack) {
    auto controller = create_float_controller_from_xml(parse("<a><key t=\"1\"/></a>"), 1.0f);
    float out = 7.0f;
    controller->evaluate(1.0f, out);
    EXPECT_EQ(out, 7.0f);
    EXPECT_TRUE(as<LinearFloatController>(controller).track.empty());
}

}  // namespace
