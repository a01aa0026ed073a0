/*
 * Takes one skinned model from authoring to shadow: objects are built in code, saved to a byte
 * stream, loaded back, driven by a script and drawn with two shadow methods in turn. SetUp does
 * the saving and loading, and the test then works only with the loaded objects, found by their
 * position in the stored list. Each frame advances a timer that both the script and the rig's
 * animation read, and the recording device holds what was submitted. The end of the test destroys
 * the scene and checks that the device was told.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/author_tag.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/texture.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/animation_clock.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "scene_records.h"
#include "script/libraries/timer.h"
#include "script/runtime/script_rte.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using script::idstring;

// A tetrahedron skinned to one bone: position, two bone indices (with two unused) and two weights a vertex.
struct SkinVertex {
    Vector3 position;
    // Together with the unused word this fills the 8 bytes of the bone index channel.
    uint16_t bones[2];
    uint32_t unused;
    float weights[2];
};
// The vertices are copied as raw bytes under a layout of 12 + 8 + 8 bytes, so padding in the
// struct would shift the channels.
static_assert(sizeof(SkinVertex) == 28);

// Serves as the stored indices, as the source of the edge table and as the expected value after
// the load.
const std::vector<uint16_t> tetrahedron = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};

// The script that drives the scene each frame: it reads the clock and sets camera, light, model and caster
// members through their script interfaces.
const char* const scene_script =
    "frame(clock, camera, light, model, caster) {\n"
    "    camera.fov := 60;\n"
    "    camera.far_range := 1000;\n"
    "    light.far_range := 200;\n"
    "    light.enable := true;\n"
    "    model.visibility := true;\n"
    "    caster.visibility := model.has_bones();\n"
    "    return clock.time();\n"
    "}\n";

// An animated, skinned model with its shadow caster, edges, normals and author tag, stored as one object
// database in memory and loaded back.
class EndToEndTest : public testing::RenderSystemTest {
protected:
    // The base fixture is set up first and torn down last, so the loaded scene lives wholly within
    // it. The script is written into the directory mounted at the root, where the test finds it by
    // the name "scene".
    void SetUp() override {
        RenderSystemTest::SetUp();
        files_.mount_disk("", dir_.path().string());
        kst::testing::write_file(dir_.file("scene.ksf"), scene_script);
        load_scene();
    }
    void TearDown() override {
        // The test resets the context itself, but a failed ASSERT leaves the body early. The
        // context points at the loaded camera and light, so it goes before they do.
        set_render_context(nullptr);
        loaded.clear();
        RenderSystemTest::TearDown();
    }

    // All source objects are locals that die on return. What the test sees afterwards comes from
    // the stream alone, with pointers between objects restored by the load.
    void load_scene() {
        Object3D rig;
        rig.set_name(idstring("rig"));
        LinearVector3Controller path;
        path.set_key(0, {0, 0, -50});
        // The rig moves 10 units along -z in 2 seconds, so it stands at -52.5 after 0.5 seconds
        // and at -55 after 1.
        path.set_key(2, {0, 0, -60});
        rig.controllers().set_controller(0, &path);
        Object3D bone;
        bone.set_name(idstring("bone"));
        bone.set_parent(&rig);

        // Both influences name bone 0 and their weights add up to 1, so each vertex follows the
        // single bone in full.
        std::vector<SkinVertex> source;
        for (const Vector3& p : std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}})
            source.push_back({p, {0, 0}, 0, {0.75f, 0.25f}});
        std::vector<uint8_t> bytes(source.size() * sizeof(SkinVertex));
        std::memcpy(bytes.data(), source.data(), bytes.size());
        InterleavedArchiveGP vertices;
        vertices.set_vertices(VertexChannels{{channel_type::float3, channel_usage::position},
                                             {channel_type::bytes8, channel_usage::bone_indices},
                                             {channel_type::float2, channel_usage::blend_weights}},
                              uint32_t(source.size()), bytes);
        TopologyArchiveIP indices;
        indices.set_indices(Topology::triangle_list, tetrahedron);

        SimpleTexture texture(nullptr);
        Material skin_material;
        skin_material.set_name(idstring("skin"));
        skin_material.textures[Material::diffuse_slot] = &texture;
        MaterialGroup group(1);
        group.materials = {&skin_material};
        SkinBones skin;
        skin.set_skeleton(nullptr, {&bone}, {Matrix4()});
        // One palette with the one bone gives a single bone group, hence the single edge-quad
        // batch expected later.
        skin.palettes = {{0}};

        Model model;
        model.set_name(idstring("body"));
        ModelBatch record;
        record.producers = {&vertices};
        record.index_producer = &indices;
        // The model's own draw is expected to submit this same count.
        record.count = 4;
        model.material_group = &group;
        model.set_batches({record}, {&skin_material});
        model.bones = &skin;
        model.bounding_volume_.radius = 2;
        // The radius is paired with the flag that marks the sphere as valid.
        model.bounding_volume_.flags = BoundingVolume::sphere_valid;
        model.set_parent(&rig);

        Edges edges = testing::edges_of(tetrahedron);
        TriangleNormals normals(&vertices, &indices);
        ShadowCaster caster;
        caster.set_name(idstring("shadow"));
        caster.model = &model;
        caster.edges = &edges;
        caster.normals = &normals;
        caster.geometry = &vertices;
        caster.indices = &indices;
        AuthorTag tag("modelled by", "hand");
        Camera camera;
        Light light;
        // With the model at z = -52.5 in the first frame, the light stands at (5, 5, 2.5) relative
        // to it. That lights the slanted face and leaves the three axis faces dark, which gives
        // the counts checked in the test.
        light.local.set_translation({5, 5, -50});

        // Scene objects first: post-loads run in stored order and the bones need their objects' matrices.
        const testing::Bytes stream =
            testing::save_database({&rig, &bone, &path, &texture, &skin_material, &group, &vertices, &indices, &skin,
                                    &model, &edges, &normals, &caster, &tag, &camera, &light});
        loaded = testing::load_database(stream);
        // A fatal failure during SetUp keeps the test body from running, so at() is not used on a
        // list of the wrong length.
        ASSERT_EQ(loaded.size(), 16u);
    }

    // The index is the place in the list given to save_database, counted from 0: the rig is 0, the
    // model 9, the light 15. Reordering that list means changing the indices in the test. An
    // object of another type makes the cast throw std::bad_cast.
    template <class T>
    T& at(size_t i) {
        return dynamic_cast<T&>(*loaded[i]);
    }

    kst::testing::ScratchDir dir_;
    VirtualFileSystem files_;
    std::vector<std::unique_ptr<PersistentObject>> loaded;
};

// The two shadow methods run on the same loaded caster in consecutive frames, so the second also
// shows that a caster can switch methods after it has drawn.
TEST_F(EndToEndTest, AStoredAnimatedModelCastsItsShadowWithEitherMethodUnderAScript) {
    auto& rig = at<Object3D>(0);
    auto& bone = at<Object3D>(1);
    auto& vertices = at<InterleavedArchiveGP>(6);
    auto& indices = at<TopologyArchiveIP>(7);
    auto& model = at<Model>(9);
    auto& caster = at<ShadowCaster>(12);
    auto& camera = at<Camera>(14);
    auto& light = at<Light>(15);
    EXPECT_EQ(at<AuthorTag>(13).text2, "hand");
    // The addresses must be those of the loaded objects, which shows that each stored reference
    // was resolved within the new set.
    EXPECT_EQ(model.parent, &rig);
    EXPECT_EQ(bone.parent, &rig);
    EXPECT_EQ(model.bones, &at<SkinBones>(8));
    EXPECT_EQ(model.material_group, &at<MaterialGroup>(5));
    EXPECT_EQ(at<Material>(4).textures[Material::diffuse_slot], &at<Texture>(3));
    EXPECT_EQ(caster.model, &model);
    EXPECT_EQ(caster.edges, &at<Edges>(10));
    EXPECT_EQ(caster.normals, &at<TriangleNormals>(11));
    EXPECT_EQ(caster.geometry, &vertices);
    EXPECT_EQ(caster.indices, &indices);
    // The streamed producers were pulled whole while they loaded.
    const std::vector<uint8_t>* pulled = device.pulled_vertices(&vertices);
    ASSERT_NE(pulled, nullptr);
    // Four vertices of 28 bytes: 112 in all.
    EXPECT_EQ(pulled->size(), 4u * sizeof(SkinVertex));
    ASSERT_NE(device.pulled_indices(&indices), nullptr);
    EXPECT_EQ(*device.pulled_indices(&indices), tetrahedron);

    // The rig follows its path on a clock of its own.
    Timer timer;
    // The clock reads the timer that is also passed to the script, so the script's time and the
    // rig's pose agree in each frame.
    AnimationClock clock(&timer);
    rig.set_clock(&clock);
    RenderContext context;
    context.camera = &camera;
    context.shadow_lights[0] = &light;
    set_render_context(&context);

    script::ScriptRTE environment("", 0);
    script::ScriptRTE::RunningScript* running = environment.run_file("scene");
    // Plays one frame of half a second. The timer moves first, then the script sets members, then
    // the objects update and draw; the result is the time the script read.
    const auto run_frame = [&] {
        timer.advance(0.5f);
        // The arguments are matched by position with the parameters of frame in the script: clock,
        // camera, light, model, caster.
        const script::ScriptValue time = environment.call_program_function(
            running, idstring("frame"),
            {timer.to_script_value(), camera.to_script_value(), light.to_script_value(), model.to_script_value(),
             caster.to_script_value()});
        // The rig comes before the bone and the model, which take their world positions from it; a
        // child updated first would lag a frame behind.
        for (Object3D* object : {&rig, &bone, static_cast<Object3D*>(&model), static_cast<Object3D*>(&caster),
                                 static_cast<Object3D*>(&camera), static_cast<Object3D*>(&light)})
            object->update();
        camera.update();
        // Drops what the load and earlier frames recorded, so the submissions checked belong to
        // this frame alone. The model then draws first and is submission 0.
        device.clear();
        model.render(device);
        caster.render(device);
        return time.to_number();
    };

    caster.select_shadow_method(ShadowCaster::silhouette_finding);
    ASSERT_TRUE(caster.ready);
    EXPECT_FLOAT_EQ(run_frame(), 0.5f);
    EXPECT_NEAR(camera.fov_degrees(), 60.0f, 1e-3f);
    EXPECT_FLOAT_EQ(camera.far_range(), 1000.0f);
    EXPECT_FLOAT_EQ(light.far_range(), 200.0f);
    // The script sets this from model.has_bones(), so it also shows that the loaded model kept its
    // skin.
    EXPECT_TRUE(caster.is_visible());
    // -50 - 10 * 0.5 / 2 = -52.5.
    EXPECT_FLOAT_EQ(model.world_position().z, -52.5f);
    auto submitted = device.submissions();
    // The model's draw, then the silhouette's sides (three edges) and the caps (three faces turned away).
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[0].count, 4u);
    EXPECT_EQ(submitted[1].count, 9u);
    EXPECT_EQ(submitted[2].count, 3u);
    EXPECT_EQ(device.count(Op::shadow_update_started), 1u);

    caster.select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster.ready);
    // The static cast relies on the selection just made; the method object is of this type only
    // while shader extrusion is selected.
    const auto& method = static_cast<const ShaderShadowMethod&>(*caster.method());
    EXPECT_FLOAT_EQ(run_frame(), 1.0f);
    EXPECT_FLOAT_EQ(model.world_position().z, -55.0f);
    submitted = device.submissions();
    // The model's draw and one edge-quad batch for the one bone group, keyed by the model's view depth.
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].producers, std::vector<GeometryProducer*>{method.volume_geometry()});
    // The model stands at z = -55 in this frame, and the key is that depth as a positive number.
    EXPECT_EQ(submitted[1].sort_key, 55.0f);
    // The addresses are kept now because the method goes away with its caster. They are only
    // compared later, not followed.
    const void* volume_geometry = method.volume_geometry();
    const void* volume_indices = method.volume_indices();

    // Destroying the objects tells the device of every producer, texture and light that goes.
    environment.release_script(running);
    // The context holds the loaded camera and light, so it is withdrawn before they are destroyed.
    // Clearing the device next leaves only the destruction notices to search.
    set_render_context(nullptr);
    device.clear();
    const void* texture = &at<Texture>(3);
    loaded.clear();
    // Looks for an address among the notices of one kind. The objects are gone by then, so the
    // references taken at the start of the test serve only for their addresses.
    const auto has = [&](Op op, const void* object) {
        const auto objects = device.objects(op);
        return std::find(objects.begin(), objects.end(), object) != objects.end();
    };
    EXPECT_TRUE(has(Op::geometry_producer_destroyed, &vertices));
    EXPECT_TRUE(has(Op::geometry_producer_destroyed, volume_geometry));
    EXPECT_TRUE(has(Op::index_producer_destroyed, &indices));
    EXPECT_TRUE(has(Op::index_producer_destroyed, volume_indices));
    EXPECT_TRUE(has(Op::texture_destroyed, texture));
    EXPECT_TRUE(has(Op::light_destroyed, &light));
}

}  // namespace
}  // namespace kst
