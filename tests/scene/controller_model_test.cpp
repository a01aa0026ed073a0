/*
 * Checks the controller classes against fixed expectations: the ids they accept, the bytes they
 * report and the text they print. A constant table drives the first test, which builds a fresh
 * controller for each row, queries it through the Controller base and drops it again. The later
 * tests fill key tracks by hand, since both the size and the printed text can depend on the keys
 * held. The tests share no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "scene/float_vector_controllers.h"
#include "scene/packed_quaternion.h"
#include "scene/reference_controllers.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"

namespace {

using namespace kst;

constexpr uint32_t persistent_id = 0x2eb43c77;
constexpr uint32_t clonable_id = 0x63be3013;

// A row pairs a factory with the answers its product must give. The factory returns a raw new
// object, so the caller has to take ownership of it at once.
struct ClassCase {
    const char* name;
    std::function<Controller*()> make;
    uint32_t type_id;
    uint32_t level_id;
    // Bytes that memory_size() reports right after construction. The constant classes include
    // their value, at 8 bytes plus 4 per float: 12 for a float, 20 for a Vector3, 24 for a
    // rotation. The key-frame classes start at 12 whatever their key type, as an empty track has
    // no keys to count.
    uint32_t empty_memory;
};

const ClassCase class_cases[] = {
    {"ConstFloat", [] { return new ConstFloatController; }, 0x2060697e, 0x71015166, 12},
    {"LinearFloat", [] { return new LinearFloatController; }, 0x76bf5b66, 0x71015166, 12},
    {"StepFloat", [] { return new StepFloatController; }, 0x6da951b2, 0x71015166, 12},
    {"BezierFloat", [] { return new BezierFloatController; }, 0x29743550, 0x71015166, 12},
    {"ConstVector2", [] { return new ConstVector2Controller; }, 0x19f5386a, 0x787d4ceb, 16},
    {"LinearVector2", [] { return new LinearVector2Controller; }, 0x247c751b, 0x787d4ceb, 12},
    {"StepVector2", [] { return new StepVector2Controller; }, 0x49b17efb, 0x787d4ceb, 12},
    {"ConstVector3", [] { return new ConstVector3Controller; }, 0x5b0168d0, 0x1f014604, 20},
    {"LinearVector3", [] { return new LinearVector3Controller; }, 0x26a5128c, 0x1f014604, 12},
    {"StepVector3", [] { return new StepVector3Controller; }, 0x544e238f, 0x1f014604, 12},
    {"BezierVector3", [] { return new BezierVector3Controller; }, 0x28db639a, 0x1f014604, 12},
    {"ConstRotation", [] { return new ConstRotationController; }, 0x2e540f3c, 0x564e7a11, 24},
    {"QuatLinearRotation", [] { return new QuatLinearRotationController; }, 0x648a206c, 0x564e7a11, 12},
    {"QuatLinearRotationPacked", [] { return new QuatLinearRotationControllerPacked; }, 0x648a206c, 0x564e7a11, 12},
    {"QuatBezRotation", [] { return new QuatBezRotationController; }, 0x197345a5, 0x564e7a11, 12},
};

TEST(ControllerModel, TypeIdsIsAAndSizesOfEveryClass) {
    const uint32_t levels[] = {0x71015166, 0x787d4ceb, 0x1f014604, 0x564e7a11};
    for (const ClassCase& entry : class_cases) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<Controller> controller(entry.make());
        EXPECT_EQ(controller->type_id(), entry.type_id);
        for (uint32_t accepted : {entry.type_id, entry.level_id, 0x7a136af5u, persistent_id, clonable_id}) {
            EXPECT_TRUE(controller->is_a(accepted)) << std::hex << accepted;
        }
        // A controller must accept its own value kind and refuse the other three, so a float
        // controller cannot pass for a rotation.
        for (uint32_t level : levels) EXPECT_EQ(controller->is_a(level), level == entry.level_id);
        for (const ClassCase& other : class_cases) {
            // Rows are compared by id and not by position, because QuatLinearRotation and its
            // packed form share 0x648a206c. Skipping only the row itself would make those two fail
            // against each other.
            if (other.type_id != entry.type_id) {
                EXPECT_FALSE(controller->is_a(other.type_id)) << other.name;
            }
        }
        EXPECT_EQ(controller->memory_size(), entry.empty_memory);
        EXPECT_EQ(controller->start_time(), 0.0f);
        EXPECT_EQ(controller->end_time(), 0.0f);
        EXPECT_EQ(controller->clone(), nullptr) << "controllers with data of their own are shared by copies";
    }
}

TEST(ControllerModel, KeyframeMemorySizesCountTheKeys) {
    LinearVector3Controller linear;
    for (int i = 0; i < 3; ++i) linear.set_key(static_cast<float>(i), Vector3());
    // A key is a time and three floats, 16 bytes, so three keys give 12 + 48 = 60.
    EXPECT_EQ(linear.memory_size(), 12u + 3 * 16);

    QuatBezRotationController bezier;
    bezier.track.assign(std::vector<QuatBezKey>(3), false);
    // A QuatBezKey is a time and three quaternions, 13 floats or 52 bytes: 12 + 3 * 52 = 168.
    EXPECT_EQ(bezier.memory_size(), 168u);

    BezierFloatController bezier_float;
    bezier_float.set_key(0.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(bezier_float.memory_size(), 12u + 16);
}

std::string printed(const Controller& controller) {
    std::ostringstream out;
    controller.print(out);
    return out.str();
}

TEST(ControllerModel, PrintForms) {
    LinearVector2Controller vector2;
    vector2.set_key(1.0f, Vector2(2.0f, 3.5f));
    // Each key gets a line of its own that ends in a newline, while the constants below put their
    // value after the class name and write no newline.
    EXPECT_EQ(printed(vector2), "LinearVector2Controller\nt: 1 cp: (2 ,3.5)\n");

    StepVector3Controller vector3;
    vector3.set_key(0.5f, Vector3(1.0f, -2.0f, 3.0f));
    EXPECT_EQ(printed(vector3), "StepVector3Controller\nt: 0.5 cp: (1 ,-2 ,3)\n");

    LinearFloatController linear;
    linear.set_key(0.0f, 1.0f);
    linear.set_key(2.0f, 4.0f);
    EXPECT_EQ(printed(linear), "LinearFloatController\nt: 0 cp: 1\nt: 2 cp: 4\n");

    EXPECT_EQ(printed(ConstRotationController()), "ConstRotationController ( {0, 0, 0}, 1)");
    EXPECT_EQ(printed(ConstFloatController(2.5f)), "ConstFloatController 2.5");
    EXPECT_EQ(printed(ConstVector2Controller(1.0f, 2.0f)), "ConstVector2Controller (1 ,2)");
    EXPECT_EQ(printed(ConstVector3Controller(Vector3(1, 2, 3))), "ConstVector3Controller (1 ,2 ,3)");
    EXPECT_EQ(printed(QuatBezRotationController()), "QuatBezRotationController\n");
    // An empty Bezier float or vector track stops right after the class name, unlike the rotation
    // tracks, which still write the newline.
    EXPECT_EQ(printed(BezierFloatController()), "BezierFloatController");
    EXPECT_EQ(printed(BezierVector3Controller()), "BezierVector3Controller");
    EXPECT_EQ(printed(QuatLinearRotationController()), "QuatLinearRotationController\n");

    // The controllers that read other controllers or objects print their class name alone, not their name.
    const struct {
        std::function<Controller*()> make;
        const char* text;
    } name_only[] = {
        {[] { return new XYZVector3Controller; }, "XYZVector3Controller"},
        {[] { return new EulerRotationController; }, "EulerRotationController"},
        {[] { return new LookAtRotationController; }, "LookAtRotationController"},
        {[] { return new LookAtConstrRotationController; }, "LookAtConstrRotationController"},
        {[] { return new Object3DAlignVector3Controller; }, "Object3DAlignVector3Controller"},
        {[] { return new Object3DAlignRotationController; }, "Object3DAlignRotationController"},
    };
    for (const auto& entry : name_only) {
        std::unique_ptr<Controller> controller(entry.make());
        // The name is set so that a print which included it would differ from the expected text.
        // With an empty name such a print could go unnoticed.
        controller->set_name(script::idstring("named"));
        EXPECT_EQ(printed(*controller), entry.text);
    }
}

}  // namespace
