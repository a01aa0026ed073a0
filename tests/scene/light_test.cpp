/*
 * Checks how a light derives its working values, how it is written to and read from byte records,
 * how its destruction and cloning behave, and what compiled scripts can do with it. Setters change
 * the stored fields, and update() then works out the final colour, so tests that read that colour
 * call update() first. Record tests build the expected bytes by hand and compare them with saved
 * output, then load them back. The script tests act on a light through its script value and check
 * the result both there and on the C++ object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "render/api/device_holder.h"
#include "render/api/render_device.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "scene/light_set.h"
#include "scene_records.h"
#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/libraries/math_values.h"
#include "script_members.h"
#include "tests/support/script_runner.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;

// Builds the part of a light's record that comes before its own fields, for an object with default
// values. The order and widths must match what saving writes, since the result is compared byte
// for byte.
RecordBytes object_record(const char* name) {
    return RecordBytes().name(name).u32(0).matrix(Matrix4()).matrix(Matrix4()).floats({0, 0, 0}).u8(0).u32(0);
}

// ---- update and derived values

TEST(LightUpdate, DerivedValuesFollowTheStampedChanges) {
    Light light;
    EXPECT_EQ(light.final_color(), Vector3(0, 0, 0));
    // The stamps of a new light differ, which marks the derived values as out of date. The final
    // colour therefore stays black until the first update().
    EXPECT_NE(light.change_stamp(), light.evaluated_stamp());
    light.update();
    EXPECT_EQ(light.final_rgba(), (Color{1, 1, 1, 1}));
    // The default range of 5000 squared is 25e6, which a float holds exactly, so exact comparison
    // works here.
    EXPECT_EQ(light.range_squared(), 25e6f);
    EXPECT_EQ(light.inverse_range_squared(), 1.0f / 25e6f);
    EXPECT_EQ(light.brightness(), 3.0f);
    EXPECT_EQ(light.change_stamp(), light.evaluated_stamp());

    // Being disabled shows up as alpha 0 and brightness 0. The zero range checks that the inverse
    // comes out as 0 and not as the infinity a plain division would give.
    light.set_enable(false);
    light.set_far_range(0);
    light.update();
    EXPECT_EQ(light.final_rgba().a, 0.0f);
    EXPECT_EQ(light.brightness(), 0.0f);
    EXPECT_EQ(light.inverse_range_squared(), 0.0f);

    // Spot angles do not call for new derived values.
    const uint32_t stamp = light.change_stamp();
    light.set_spot_angle_start(10);
    light.set_ambient_cube_side(0, {1, 1, 1});
    light.set_properties("spot");
    EXPECT_EQ(light.change_stamp(), stamp);
}

TEST(LightUpdate, ChannelsDriveColourIntensityRangeAndSpotAngles) {
    Light light;
    ConstVector3Controller colour(Vector3(0.5f, 0.25f, 1));
    ConstFloatController intensity(2);
    ConstFloatController range(100);
    ConstFloatController start(0.1f);
    ConstFloatController end(0.2f);
    ControllerSet& set = light.controllers();
    // Channels 2 to 6 drive colour, intensity, range, spot start and spot end, in that order. The
    // set receives addresses of locals, so it must not take ownership of them.
    set.set_controller(2, &colour);
    set.set_controller(3, &intensity);
    set.set_controller(4, &range);
    set.set_controller(5, &start);
    set.set_controller(6, &end);
    light.update();
    EXPECT_EQ(light.base_color(), (Color{0.5f, 0.25f, 1, 1}));
    // Intensity scales the three colour channels but not alpha: (0.5, 0.25, 1) times 2 gives (1,
    // 0.5, 2). The blue value of 2 shows that the result is not clamped to 1.
    EXPECT_EQ(light.final_rgba(), (Color{1, 0.5f, 2, 1}));
    EXPECT_EQ(light.far_range(), 100.0f);
    EXPECT_EQ(light.range_squared(), 10000.0f);
    // The controllers supply angles in radians while the getters answer in degrees, so 0.1 reads
    // back as about 5.73.
    EXPECT_NEAR(light.spot_angle_start(), 0.1f * 57.295776f, 1e-5f);
    EXPECT_NEAR(light.spot_angle_end(), 0.2f * 57.295776f, 1e-5f);

    // A script colour overrides channel 2 for good.
    light.set_color({0, 1, 0});
    light.update();
    EXPECT_EQ(light.color(), Vector3(0, 1, 0));
    // Only the colour channel is overridden. The intensity controller still supplies 2, which
    // turns green 1 into 2.
    EXPECT_EQ(light.final_color(), Vector3(0, 2, 0));

    // Controllers of the wrong kind give the channels' starting values.
    Light wrong;
    // The float controller sits on the vector channel and the vector controller on a float
    // channel, so neither can supply a usable value.
    wrong.controllers().set_controller(2, &intensity);
    wrong.controllers().set_controller(3, &colour);
    wrong.update();
    EXPECT_EQ(wrong.base_color(), (Color{1, 1, 1, 1}));
    EXPECT_EQ(wrong.intensity(), 1.0f);
}

// ---- records

TEST(LightRecord, GoldenBytesPackTheFieldsWithoutGaps) {
    Light light;
    light.set_name(script::idstring("lamp"));
    light.set_properties("spot|shadow_caster");
    light.set_color({0.5f, 0.25f, 0});
    light.aux_value = 3;
    light.set_far_range(750);
    light.set_enable(false);
    // The light's own fields are the enable byte, type, RGBA colour, aux_value, range, the two
    // spot angles in radians and the flags. That is 1 + 4 + 16 + 4 + 4 + 8 + 4 = 41 bytes, the
    // figure checked below; padding between fields would break it.
    const Bytes record = object_record("lamp")
                             .u8(0)
                             .u32(2)
                             .floats({0.5f, 0.25f, 0, 1})
                             .f32(3)
                             .f32(750)
                             .floats({1.0471975803375244f, 1.2217304706573486f})
                             .u32(6);
    EXPECT_EQ(kst::testing::saved_record(light), record);
    EXPECT_EQ(record.size(), object_record("lamp").get().size() + 41);

    Light loaded;
    kst::testing::load_record(loaded, record);
    EXPECT_EQ(loaded.light_type(), 2u);
    EXPECT_EQ(loaded.flags(), 6u);
    EXPECT_FALSE(loaded.enable());
    // The squared range is already right before update() runs, so loading derives it from the
    // stored range. The final colour, by contrast, has to wait for update().
    EXPECT_EQ(loaded.range_squared(), 750.0f * 750.0f);
    EXPECT_EQ(loaded.brightness(), 0.0f) << "from the final colour (0, 0, 0, 1) of a new light";
    loaded.update();
    EXPECT_EQ(loaded.final_rgba(), (Color{0.5f, 0.25f, 0, 0})) << "the loaded colour, dark while disabled";

    // Dropping one byte cuts into the last field, the flags, so loading must throw instead of
    // accepting a partial value.
    Bytes shorter = record;
    shorter.pop_back();
    Light truncated;
    Archive archive = kst::testing::archive_over(shorter);
    ReferenceMap references;
    EXPECT_THROW(truncated.load(archive, references), std::range_error);
}

TEST(LightRecord, PostLoadResetsTheFlagsAndSetsKeepTheirLights) {
    Light shadow;
    shadow.set_flags(Light::shadow_caster);
    Light other;
    LightSet set;
    set.set_name(script::idstring("set"));
    set.lights = {&shadow, nullptr, &other};

    ReferenceMap references;
    // Registration order decides the numbers written for the lights: shadow becomes 1 and other
    // becomes 2. Null is written as 0, so the three slots are saved as 1, 0, 2.
    references.register_object(&shadow);
    references.register_object(&other);
    EXPECT_EQ(kst::testing::saved_record(set, references),
              Bytes(RecordBytes().name("set").u32(3).u32(1).u32(0).u32(2)));

    kst::testing::SceneRegistry types;
    // The set comes after its lights in the list and is found at index 2 after loading, with the
    // lights at 0 and 1.
    auto loaded = kst::testing::load_database(kst::testing::save_database({&shadow, &other, &set}));
    ASSERT_EQ(loaded.size(), 3u);
    // Loading through the database replaces the saved flags with 4. The plain load_record call in
    // the previous test keeps the stored 6.
    EXPECT_EQ(dynamic_cast<Light&>(*loaded[0]).flags(), 4u);
    const auto& copy = dynamic_cast<LightSet&>(*loaded[2]);
    EXPECT_EQ(copy.light_list(), (std::vector<Light*>{dynamic_cast<Light*>(loaded[0].get()), nullptr,
                                                      dynamic_cast<Light*>(loaded[1].get())}));
    EXPECT_EQ(copy.version(), 0u);
    EXPECT_TRUE(copy.is_a(type_ids::light_set));
    EXPECT_TRUE(copy.is_a(0x2eb43c77));
    EXPECT_TRUE(copy.is_a(0x63be3013));
    EXPECT_FALSE(copy.is_a(type_ids::object3d));
}

TEST(LightRecord, LightSetCountsAndUnknownLights) {
    LightSet empty;
    kst::testing::load_record(empty, RecordBytes().name("e").u32(0));
    EXPECT_TRUE(empty.lights.empty());

    LightSet hostile;
    // The count promises 0x40000000 references but only one follows. At 4 bytes each that is 2^32
    // bytes, which wraps to 0 in 32-bit arithmetic, so a size check done that way would let the
    // count through.
    Archive archive = kst::testing::archive_over(RecordBytes().name("h").u32(0x40000000).u32(1));
    ReferenceMap references;
    EXPECT_THROW(hostile.load(archive, references), std::range_error);

    Light stranger;
    LightSet set;
    set.lights = {&stranger};
    // No reference map with this light is passed in, so the set has no number to write for it and
    // saving throws.
    EXPECT_THROW(kst::testing::saved_record(set), UnkownReferenceError);

    // Deep copies share the set.
    EXPECT_EQ(set.clone(), nullptr);
}

// ---- lifetime and copies

class RecordingDevice : public RenderDevice {
public:
    // Holds each light's address and its range at the time of the call. The light is gone
    // afterwards, so the pointer may be compared but not followed.
    std::vector<std::pair<const Light*, float>> destroyed;

    void index_producer_loaded(IndexProducer*) override {}
    void geometry_producer_loaded(GeometryProducer*) override {}
    void video_texture_added(VideoTexture*) override {}
    void batch_released(RenderBatch*) override {}
    void index_producer_destroyed(IndexProducer*) override {}
    void geometry_producer_destroyed(GeometryProducer*) override {}
    void texture_destroyed(Texture*) override {}
    // The light is still whole: its range can be read.
    void light_destroyed(Light* light) override { destroyed.emplace_back(light, light->far_range()); }
    ProducedMesh* produced_mesh(GeometryProducer*, IndexProducer*) override { return nullptr; }
    void render_methods_changed() override {}
    void shadow_update_started() override {}
    bool skips_sorting() override { return false; }
    void object_transform(Matrix4*, const Matrix4*) override {}
    void submit_sorted(RenderBatch*) override {}
    void submit(RenderBatch*) override {}
};

TEST(LightLifetime, DestructionIsAnnouncedOnlyWhileAHolderExists) {
    RecordingDevice device;
    {
        // The holder lives only for this block, while the device is declared outside it and so
        // outlives it. The light created after the block is destroyed with no holder present and
        // adds no entry.
        RenderDeviceHolder holder;
        holder.device = &device;
        auto light = std::make_unique<Light>();
        light->set_far_range(12);
        // The address is saved first because reset() leaves the unique_ptr null.
        const Light* address = light.get();
        light.reset();
        ASSERT_EQ(device.destroyed.size(), 1u);
        EXPECT_EQ(device.destroyed[0].first, address);
        EXPECT_EQ(device.destroyed[0].second, 12.0f);
    }
    { Light unnoticed; }
    EXPECT_EQ(device.destroyed.size(), 1u);
}

TEST(LightLifetime, ClonesCopyEveryFieldAndLeaveTheParent) {
    Object3D parent;
    Light light;
    light.set_parent(&parent);
    light.set_properties("directional|specular");
    light.set_ambient_cube_side(5, {0.1f, 0.2f, 0.3f});
    light.set_color({0.3f, 0.3f, 0.3f});
    light.aux_word = 99;
    light.aux_matrix.m[3] = 2;
    light.update();
    // clone() returns a base pointer that the caller must free, hence the unique_ptr around the
    // cast.
    std::unique_ptr<Light> copy(dynamic_cast<Light*>(light.clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->type_id(), type_ids::light);
    EXPECT_EQ(copy->properties(), "directional|specular");
    EXPECT_EQ(copy->ambient_cube_color(5), (Color{0.1f, 0.2f, 0.3f, 1}));
    EXPECT_EQ(copy->final_rgba(), light.final_rgba());
    // Both stamps are copied along with the derived values, so the copy is as up to date as its
    // source.
    EXPECT_EQ(copy->change_stamp(), light.change_stamp());
    EXPECT_EQ(copy->evaluated_stamp(), light.evaluated_stamp());
    EXPECT_TRUE(copy->color_overridden());
    EXPECT_EQ(copy->aux_word, 99u);
    EXPECT_EQ(copy->aux_matrix, light.aux_matrix);
}

// ---- script interface, through compiled scripts

TEST(LightScript, PropertiesColourAnglesAndAmbientCube) {
    Light light;
    script::testing::ScriptRunner script(
        "get(l, name) { return l.properties; }\n"
        "set(l, text) { l.properties := text; return l.properties; }\n"
        "range(l) { return l.far_range; }\n"
        "start(l) { return l.spot_angle_start; }\n"
        "end(l) { return l.spot_angle_end; }\n"
        "colour(l, c) { l.color := c; return l.color; }\n"
        "final(l) { return l.final_color(); }\n"
        "side(l, i, c) { l.set_ambient_cube_side(i, c); return l.ambient_cube_side(i); }\n"
        "angle(l, a) { l.spot_angle_start := a; return l.spot_angle_start; }\n"
        "switch(l, on) { l.enable := on; return l.enable; }\n");
    const script::ScriptValue value = light.to_script_value();
    const auto text = [](const char* t) { return script::ClassString::make_value(t); };
    const auto vec = [](float x, float y, float z) { return script::make_value<Vector3>(Vector3(x, y, z)); };
    EXPECT_EQ(value.type_name(), "<Light>");

    EXPECT_EQ(script.call("get", {value}).to_string(), "omni");
    EXPECT_EQ(script.call("set", {value, text("spot|specular|shadow_caster")}).to_string(),
              "spot|specular|shadow_caster");
    // A type word replaces the type, but flag words only add. Setting "omni" therefore leaves
    // specular and shadow_caster in place.
    EXPECT_EQ(script.call("set", {value, text("omni")}).to_string(), "omni|specular|shadow_caster");
    // Words must match exactly: "Spot" fails on its capital and " directional" on its leading
    // space, so the type stays omni. Empty pieces are skipped, and soft_shadow_caster is added.
    EXPECT_EQ(script.call("set", {value, text("Spot| directional||soft_shadow_caster|")}).to_string(),
              "omni|specular|shadow_caster|soft_shadow_caster");
    Light bare;
    // Clearing the flags first lets the next check see just the bit that the spelling without an
    // underscore sets.
    bare.set_flags(0);
    bare.set_properties("shadowcaster");
    EXPECT_EQ(bare.flags(), 2u);

    EXPECT_EQ(script.call("range", {value}).to_number(), 5000.0f);
    EXPECT_EQ(script.call("start", {value}).to_number(), 60.0f);
    // Angles are kept in radians, so the default 70 degrees comes back slightly low after
    // rounding.
    EXPECT_NEAR(script.call("end", {value}).to_number(), 69.99999f, 1e-5f);
    EXPECT_NEAR(script.call("angle", {value, script::ClassNumber::make_value(45)}).to_number(), 45.0f, 1e-4f);

    // Script colours are clamped to 0 to 1 per channel: 2 becomes 1, -1 becomes 0 and 0.5 stays.
    EXPECT_EQ(script::value_cast<Vector3>(script.call("colour", {value, vec(2, -1, 0.5f)})), Vector3(1, 0, 0.5f));
    EXPECT_EQ(light.base_color().a, 1.0f);
    EXPECT_EQ(script::value_cast<Vector3>(script.call("final", {value})), Vector3(0, 0, 0));
    light.update();
    EXPECT_EQ(script::value_cast<Vector3>(script.call("final", {value})), Vector3(1, 0, 0.5f));

    // A fractional side index is cut down, not rounded, so 2.9 selects side 2, as the C++ getter
    // confirms below.
    EXPECT_EQ(script::value_cast<Vector3>(
                  script.call("side", {value, script::ClassNumber::make_value(2.9f), vec(0.1f, 0.2f, 0.3f)})),
              Vector3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(light.ambient_cube_color(2), (Color{0.1f, 0.2f, 0.3f, 1}));
    // Both the index and the colour have the wrong type here. The message names the vector, so the
    // colour is the argument reported first.
    EXPECT_EQ(script.error_of("side", {value, text("x"), script::ClassNumber::make_value(1)}),
              "test.ksf(8): Value is not of type <vector3>, it is of type<number>");
    EXPECT_EQ(script.error_of("colour", {value, script::ClassNumber::make_value(1)}),
              "test.ksf(6): Value is not of type <vector3>, it is of type<number>");

    EXPECT_FALSE(script.call("switch", {value, script::ClassBoolean::make_value(false)}).to_bool());
    EXPECT_FALSE(light.enable());
}

TEST(LightScript, MembersFollowTheSceneObjectMembers) {
    // A table of its own, kept like every member table: lookups may sort the entries of a table in use.
    static const script::IdIndex& table = *script::StaticMemberSet<Light>::create_member_table();
    const char* own[] = {"color",  "far_range",  "spot_angle_start",      "spot_angle_end",
                         "enable", "properties", "set_ambient_cube_side", "ambient_cube_side"};
    // The first 17 entries are the scene object members, so the light's own nine take indexes 17
    // to 25.
    ASSERT_EQ(table.size(), 17u + 9u);
    EXPECT_EQ(table.entries()[17].id, script::idstring("color").id());
    EXPECT_EQ(table.entries()[18].id, script::idstring("final_color").id());
    // The own list leaves out final_color, which sits at index 18. That shifts the rest by one:
    // far_range, at i = 1, is entry 19, and ambient_cube_side, at i = 7, is entry 25.
    for (size_t i = 1; i < std::size(own); ++i) EXPECT_EQ(table.entries()[18 + i].id, script::idstring(own[i]).id());

    Light light;
    const auto signature = [&](const char* name) { return kst::testing::member_type_name(light, name); };
    EXPECT_EQ(signature("color"), "<Light>.<Vector3 property>");
    EXPECT_EQ(signature("final_color"), "<Light>.<member():Vector3>");
    EXPECT_EQ(signature("enable"), "<Light>.<object property>");
    EXPECT_EQ(signature("properties"), "<Light>.<string property>");
    // A member that returns nothing has no type after the closing bracket, unlike
    // ambient_cube_side below.
    EXPECT_EQ(signature("set_ambient_cube_side"), "<Light>.<member(number, Vector3)>");
    EXPECT_EQ(signature("ambient_cube_side"), "<Light>.<member(number):Vector3>");
    EXPECT_TRUE(light.is_type(type_ids::light));
    EXPECT_TRUE(light.is_type(type_ids::animatable));
    // Asking for an interface the light does not have gives null, not an error.
    EXPECT_EQ(light.get_interface(type_ids::camera), nullptr);
}

}  // namespace
