/*
 * Checks that the scene registry can create each listed class, and that a new object named "n"
 * writes exactly the expected bytes, both directly and after a trip through an object database. A
 * table of type ids and hand-built records drives the single test, so a newly registered class
 * needs a row there and a higher count.
 */
#include <gtest/gtest.h>

#include <memory>

#include "scene/scene_type_ids.h"
#include "scene_records.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

struct RegisteredClass {
    uint32_t id;
    Bytes record;  // of a new object named "n"
};

// The leading part of the camera, light and sound source records too. It is returned by value, so
// a row can append its own fields without changing another row.
RecordBytes object3d_record() {
    return RecordBytes().name("n").u32(0).matrix(Matrix4()).matrix(Matrix4()).floats({0, 0, 0}).u8(0).u32(0);
}

std::vector<RegisteredClass> registered_classes() {
    // Sixteen bytes, namely the word 1, two zero floats and a zero word, which follow the name in
    // the six linear and bezier rows.
    const Bytes empty_track = RecordBytes().u32(1).floats({0, 0}).u32(0);
    // Floats must match to the last bit, since records are compared as bytes. Bytes(8) and
    // Bytes(72) are runs of that many zero bytes.
    return {
        {type_ids::object3d, object3d_record()},
        {type_ids::const_float_controller, RecordBytes().name("n").f32(0)},
        {type_ids::linear_float_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::bezier_float_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::const_vector3_controller, RecordBytes().name("n").floats({0, 0, 0})},
        {type_ids::linear_vector3_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::bezier_vector3_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::const_rotation_controller, RecordBytes().name("n").floats({0, 0, 0, 1})},
        {type_ids::quat_linear_rotation_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::quat_bez_rotation_controller, RecordBytes().name("n").bytes(empty_track)},
        {type_ids::animation_data, RecordBytes().name("n").bytes(Bytes(8)).u32(0)},
        {type_ids::animatable, RecordBytes().name("n").u32(0)},
        {type_ids::xyz_vector3_controller, RecordBytes().name("n").u32(0).u32(0).u32(0)},
        {type_ids::euler_rotation_controller, RecordBytes().name("n").u32(0).u32(0).u32(0)},
        {type_ids::look_at_rotation_controller, RecordBytes().name("n").u32(0).u32(0).u32(0)},
        {type_ids::look_at_constr_rotation_controller, RecordBytes().name("n").u32(0).u32(0).u32(0).u32(0)},
        {type_ids::camera, object3d_record().floats({0.78539819f, 500, 10, 1000, 1.3333334f})},
        {type_ids::light,
         object3d_record().u8(1).u32(1).floats({1, 1, 1, 1, 0, 5000, 1.0471975803375244f, 1.2217304706573486f}).u32(4)},
        {type_ids::light_set, RecordBytes().name("n").u32(0)},
        {type_ids::sound_source3d, object3d_record().bytes(Bytes(72))},
    };
}

TEST(SceneRegistration, EveryClassHasAGoldenRecordAndLoadsInARoundTrip) {
    kst::testing::SceneRegistry types;
    const auto classes = registered_classes();
    ASSERT_EQ(classes.size(), 20u);
    // Catches a registered class that has no row, which the loop over the rows could not notice.
    EXPECT_EQ(types.registry.size(), classes.size());
    for (const RegisteredClass& entry : classes) {
        SCOPED_TRACE(::testing::Message() << std::hex << entry.id);
        ASSERT_TRUE(types.registry.has(entry.id));
        std::unique_ptr<PersistentObject> made(types.registry.create(entry.id));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->type_id(), entry.id);
        EXPECT_TRUE(made->is_a(entry.id));
        // Must come before the first save, because the expected records all start with this name,
        // stored as 6E 00.
        made->set_name(script::idstring("n"));
        EXPECT_EQ(kst::testing::saved_record(*made), entry.record);

        auto loaded = kst::testing::load_database(kst::testing::save_database({made.get()}));
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0]->type_id(), entry.id);
        EXPECT_EQ(kst::testing::saved_record(*loaded[0]), entry.record);
    }
}

}  // namespace
