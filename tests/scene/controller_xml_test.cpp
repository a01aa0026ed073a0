/*
 * Checks how the XML factories turn an element into a float, Vector2 or Vector3 controller. A v
 * attribute on the element itself gives a constant; otherwise its key children become a linear
 * track, with their times multiplied by the scale argument. Each test parses a short text through
 * the fixture, hands the node to a factory and casts the result to the expected class before
 * looking inside.
 */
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
    // Returns the fixture's single document, so a later call changes what an earlier reference
    // shows; use each result before parsing again. The text is held in text_, which is declared
    // ahead of document_ and therefore destroyed after it.
    const XMLNode& parse(const std::string& text) {
        text_ = text;
        EXPECT_TRUE(document_.parse_text(text_));
        return document_;
    }

private:
    std::string text_;
    XMLDocument document_;
};

// The cast checks which class the factory picked. The reference is valid only while the unique_ptr
// passed in keeps the controller.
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
    // With scale 0.5 the times 4, 0, 2 and 4 become 2, 0, 1 and 2. The "other" element and the key
    // without t are dropped, and of the two keys at 2 the later value, 5, stays.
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
    // A lone number fills both parts of a Vector2, whereas a constant Vector3 leaves its missing
    // parts at 0.
    auto vector2 = create_vector2_controller_from_xml(parse(R"(<a v="3"/>)"), 1.0f);
    EXPECT_EQ(as<ConstVector2Controller>(vector2).value, Vector2(3, 3));

    auto constant = create_vector3_controller_from_xml(parse(R"(<a v="1 2"/>)"), 1.0f);
    EXPECT_EQ(as<ConstVector3Controller>(constant).value, Vector3(1, 2, 0));

    auto keys = create_vector3_controller_from_xml(parse(R"(<a><key t="0" v="1 2 3"/><key t="1" v="4 5"/></a>)"), 1.0f);
    const auto& track = as<LinearVector3Controller>(keys).track;
    ASSERT_EQ(track.keys().size(), 2u);
    // The missing z is taken from the key before, which has 3.
    EXPECT_EQ(track.keys()[1].value, Vector3(4, 5, 3));

    auto pairs = create_vector2_controller_from_xml(parse(R"(<a><key t="0" v="1 2"/><key t="1" v="6"/></a>)"), 2.0f);
    const auto& pair_track = as<LinearVector2Controller>(pairs).track;
    ASSERT_EQ(pair_track.keys().size(), 2u);
    EXPECT_EQ(pair_track.keys()[1].time, 2.0f);
    // The single number again serves for both parts, so y is 6 and not the 2 of the previous key.
    EXPECT_EQ(pair_track.keys()[1].value, Vector2(6, 6));
}

// A damaged key is skipped as one without "t" or "v": the keys around it stay as they are.
TEST_F(ControllerXml, KeysWhoseTimeOrValueIsNotAFiniteNumberAreSkipped) {
    // 1e39 lies above the largest float, about 3.4e38, so it is refused although it is written as
    // an ordinary number.
    const char* damaged[] = {
        R"(t="abc" v="9")",  R"(t="" v="9")",   R"(t="nan" v="9")", R"(t="inf" v="9")", R"(t="-inf" v="9")",
        R"(t="1e39" v="9")", R"(t="1" v="zz")", R"(t="1" v="")",    R"(t="1" v="nan")", R"(t="1" v="-1e39")",
    };
    for (const char* key : damaged) {
        SCOPED_TRACE(key);
        auto controller = create_float_controller_from_xml(
            parse(std::string(R"(<a cycle="true"><key t="0" v="1"/><key )") + key + R"(/><key t="2" v="3"/></a>)"),
            1.0f);
        const auto& track = as<LinearFloatController>(controller).track;
        ASSERT_EQ(track.keys().size(), 2u);
        EXPECT_EQ(track.keys()[0].time, 0.0f);
        EXPECT_EQ(track.keys()[0].value, 1.0f);
        EXPECT_EQ(track.keys()[1].time, 2.0f);
        EXPECT_EQ(track.keys()[1].value, 3.0f);
        EXPECT_EQ(track.start, 0.0f);
        EXPECT_EQ(track.end, 2.0f);
        float out = 0.0f;
        // The loop runs from 0 to 2, so time 3 wraps to 1, halfway between the values 1 and 3. A
        // damaged key that still stretched the range could change this result.
        controller->evaluate(3.0f, out);
        EXPECT_EQ(out, 2.0f);
    }

    // A time that the scale takes out of range, too.
    auto scaled = create_float_controller_from_xml(parse(R"(<a><key t="0" v="1"/><key t="1e30" v="2"/></a>)"), 1e30f);
    EXPECT_EQ(as<LinearFloatController>(scaled).track.keys().size(), 1u);

    // A skipped key lends no numbers to the next one.
    auto vector3 = create_vector3_controller_from_xml(
        parse(R"(<a><key t="0" v="1 2 3"/><key t="1" v="4 nan 6"/><key t="2" v="7"/></a>)"), 1.0f);
    const auto& track3 = as<LinearVector3Controller>(vector3).track;
    ASSERT_EQ(track3.keys().size(), 2u);
    // y and z come from the first key. Had the skipped key been remembered, z would be 6.
    EXPECT_EQ(track3.keys()[1].value, Vector3(7, 2, 3));

    auto vector2 = create_vector2_controller_from_xml(
        parse(R"(<a><key t="0" v="1 2"/><key t="1" v="inf 5"/><key t="2" v="nan"/></a>)"), 1.0f);
    const auto& track2 = as<LinearVector2Controller>(vector2).track;
    ASSERT_EQ(track2.keys().size(), 1u);
    EXPECT_EQ(track2.keys()[0].value, Vector2(1, 2));
}

TEST_F(ControllerXml, NoKeysGivesAnEmptyTrack) {
    auto controller = create_float_controller_from_xml(parse("<a><key t=\"1\"/></a>"), 1.0f);
    // Evaluating a track without keys leaves the output alone, so the 7 has to survive.
    float out = 7.0f;
    controller->evaluate(1.0f, out);
    EXPECT_EQ(out, 7.0f);
    EXPECT_TRUE(as<LinearFloatController>(controller).track.empty());
}

}  // namespace
