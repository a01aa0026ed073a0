/*
 * Exercises ShadowCaster and its two methods, silhouette finding and shader extrusion, through a
 * recording device. The usual order is to give the caster a model, edges, normals, geometry and
 * indices, select a method, which sets it up and decides ready, and then render. The tests change,
 * replace, copy or delete one of those parts and check that the caster draws the right shadow or
 * none. Others cover saved records, parent links, clones and template lookup after the registry or
 * the render system changed.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/errors.h"
#include "host_code_device.h"
#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/halo.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/silhouette_shadow.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene_records.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::CopiedIndices;
using testing::CopiedVertices;
using testing::MemoryVertices;

// Places an object at once, world transform included, without going through its update().
void move_to(Object3D& object, const Vector3& position) {
    object.local.set_translation(position);
    object.update_world_transform();
}

// A closed tetrahedron model at depth 50 in front of a camera at the origin, with its shadow caster; the
// light at (5, 5, -45) faces only its slanted side.
class ShadowCasterTest : public testing::RenderSystemTest {
protected:
    // The caster is left without a method: each test selects the one it needs, and may change the
    // references before.
    void SetUp() override {
        RenderSystemTest::SetUp();
        camera.update();
        context.camera = &camera;
        context.shadow_lights[0] = &light;
        set_render_context(&context);
        move_to(light, {5, 5, -45});

        topology.indices() = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
        // Derived from the same index list as the topology, so a test that changes the winding has
        // to rebuild the edges too.
        edges = testing::edges_of(topology.indices());
        ModelBatch record;
        record.producers = {&vertices};
        record.index_producer = &indices;
        // Triangles, not indices: 12 / 3 = 4.
        record.count = 4;
        model.set_batches({record}, {&material});
        model.bounding_volume_.radius = 2;
        model.bounding_volume_.flags = BoundingVolume::sphere_valid;
        // Seen from the model, at depth 50, the light lies at (5, 5, 5). The slanted face's plane
        // is x + y + z = 1, and the light's sum of 15 lies beyond it; the other three faces look
        // the other way.
        move_to(model, {0, 0, -50});

        caster = std::make_unique<ShadowCaster>();
        caster->model = &model;
        caster->edges = &edges;
        caster->normals = &normals;
        caster->geometry = &vertices;
        caster->indices = &indices;
    }
    void TearDown() override {
        // The caster goes before the model it draws, and both go while the render context is still
        // set and before the base fixture's TearDown.
        caster.reset();
        owned_model.reset();
        set_render_context(nullptr);
        RenderSystemTest::TearDown();
    }

    Camera camera;
    Light light;
    RenderContext context;
    MemoryVertices vertices{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Topology topology{Topology::triangle_list, 12};
    TopologyIP indices{&topology};
    TriangleNormals normals{&vertices, &indices};
    Edges edges;
    Material material;
    // Held by pointer so that a test can delete the model in the middle of a draw; the reference
    // below must not be used after that.
    std::unique_ptr<Model> owned_model = std::make_unique<Model>();
    Model& model = *owned_model;
    std::unique_ptr<ShadowCaster> caster;
};

TEST_F(ShadowCasterTest, ARecordHoldsTheSceneObjectAndFiveReferences) {
    ShadowCaster empty;
    const testing::Bytes scene_part = testing::saved_record(Object3D());
    testing::Bytes record = testing::saved_record(empty);
    // Five references of 4 bytes each make the 20; the class between Object3D and the caster adds
    // nothing to the record.
    ASSERT_EQ(record.size(), scene_part.size() + 20);
    // A null reference is stored as zero.
    EXPECT_EQ(testing::Bytes(record.end() - 20, record.end()), testing::Bytes(20, 0));

    ShadowCaster loaded;
    // Set beforehand, so that the null checked below shows that loading replaced it.
    loaded.model = &model;
    testing::load_record(loaded, record);
    EXPECT_EQ(loaded.model, nullptr);
    EXPECT_EQ(loaded.method(), nullptr);
    EXPECT_FALSE(loaded.ready);
    EXPECT_FALSE(loaded.owns_method);
    EXPECT_TRUE(loaded.is_a(0x21421908) && loaded.is_a(0x3a6e0f0d) && loaded.is_a(0x0ffcd100) &&
                loaded.is_a(0x22e21827) && loaded.is_a(0x01392443));
    ReferenceMap references;
    // Ids 1 to 5 in the order the record keeps them.
    references.register_object(&vertices);
    references.register_object(&indices);
    references.register_object(&model);
    references.register_object(&edges);
    references.register_object(&normals);
    record = testing::saved_record(*caster, references);
    EXPECT_EQ(testing::Bytes(record.end() - 20, record.end()),
              testing::RecordBytes().u32(1).u32(2).u32(3).u32(4).u32(5).get());

    std::vector<Object3D*> dependencies;
    caster->dependencies(dependencies);
    // Of the five references only the model is named as a dependency.
    EXPECT_EQ(dependencies, std::vector<Object3D*>{&model});
}

TEST_F(ShadowCasterTest, TheSilhouetteMethodDrawsSidesAndCapsAndSearchesOnlyWhenTheLightMoves) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    ASSERT_TRUE(caster->ready);
    EXPECT_TRUE(caster->owns_method);
    // The light faces one face out of four. Its three edges form the silhouette, giving 3 x 3 = 9
    // side triangles, and the other three faces are the caps.
    caster->render(device);
    auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].count, 9u);  // three silhouette edges, three triangles each
    EXPECT_EQ(submitted[0].kind, 5u);
    EXPECT_EQ(submitted[0].mode, 3u);
    EXPECT_EQ(submitted[1].count, 3u);  // the three faces turned away
    EXPECT_EQ(device.count(Op::shadow_update_started), 1u);

    // The light has not moved since, so the second render submits both batches again without
    // asking for new meshes.
    const size_t meshes = device.count(Op::produced_mesh);
    caster->render(device);
    EXPECT_EQ(device.count(Op::produced_mesh), meshes);
    EXPECT_EQ(device.submissions().size(), 4u);

    // Invisible: nothing at all; no light: the update starts and draws nothing.
    caster->set_visible(false);
    caster->render(device);
    // Still the two updates of the two visible renders: an invisible caster does not even start
    // one.
    EXPECT_EQ(device.count(Op::shadow_update_started), 2u);
    caster->set_visible(true);
    context.shadow_lights[0] = nullptr;
    caster->render(device);
    EXPECT_EQ(device.count(Op::shadow_update_started), 3u);
    EXPECT_EQ(device.submissions().size(), 4u);

    // A light in view of the caster's selection, far beside the view: sides without caps.
    LightSelection selection;
    // The context's slot 0 is empty by now, so the light can only come from this selection.
    selection.group0[0] = &light;
    selection.group0_count = 1;
    caster->set_light_selection(&selection);
    move_to(light, {-900, 0, -50});
    caster->render(device);
    submitted = device.submissions();
    // One more than the four before: the sides alone.
    ASSERT_EQ(submitted.size(), 5u);
    // The selection is a local, while the caster lives until TearDown.
    caster->set_light_selection(nullptr);
}

// The device's code, run as it takes the silhouette's sides, deletes the model or the caster: the update ends
// there, without the caps, reading neither.
TEST_F(ShadowCasterTest, WhatTheHostDeletesWhileTheSilhouetteIsSubmittedEndsTheUpdate) {
    // Copied before any method is selected, so each round builds a fresh caster from plain
    // references.
    const ShadowCaster kept(*caster);
    // The caster's deletion comes first, because the second round takes the fixture's model away
    // for good.
    for (const bool caster_deleted : {true, false}) {
        SCOPED_TRACE(caster_deleted ? "caster deleted" : "model deleted");
        caster = std::make_unique<ShadowCaster>(kept);
        caster->select_shadow_method(ShadowCaster::silhouette_finding);
        ASSERT_TRUE(caster->ready);
        // The draw needs a plain pointer: by the time it returns, caster may have been reset and
        // be null.
        ShadowCaster* const drawn = caster.get();
        // The first callback draws, the second is the deletion, and the third lets the caster go;
        // resetting one already gone does nothing.
        testing::expect_the_draw_ended_by_a_deletion(
            system->holder(), [drawn](RenderDevice& host) { drawn->render(host); },
            [&] { caster_deleted ? caster.reset() : owned_model.reset(); }, [&] { caster.reset(); });
    }
}

TEST_F(ShadowCasterTest, AModelWithNoTriangleTurnedAwaySubmitsNothing) {
    // Faces wound inwards, the light inside: every face looks at the light.
    topology.indices() = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
    edges = testing::edges_of(topology.indices());
    // In the model's own space this is (0.25, 0.25, 0.25), whose sum of 0.75 is less than 1, so
    // the light is inside the tetrahedron.
    move_to(light, {0.25f, 0.25f, -49.75f});
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    ASSERT_TRUE(caster->ready);
    caster->render(device);
    // Finding out that there is nothing to draw did take a search. Its result is kept, empty as it
    // is, so the second render starts an update but adds no mesh.
    const size_t meshes = device.count(Op::produced_mesh);
    EXPECT_GT(meshes, 0u);
    // The light stands still: no search again, and still nothing to draw.
    caster->render(device);
    EXPECT_EQ(device.count(Op::shadow_update_started), 2u);
    EXPECT_EQ(device.count(Op::produced_mesh), meshes);
    EXPECT_TRUE(device.submissions().empty());
}

TEST_F(ShadowCasterTest, TheShaderMethodSubmitsEdgeQuadsSortedByDepth) {
    caster->select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster->ready);
    // The selected code fixes the method's type, so the static_cast holds.
    auto& method = static_cast<ShaderShadowMethod&>(*caster->method());
    ASSERT_EQ(method.batches().size(), 1u);
    // Twelve source indices and a quad for each of the six folded edges.
    EXPECT_EQ(method.batches()[0]->count, (12u + 36u) / 3);
    caster->render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 1u);
    // The view depth of the model's origin.
    const float* view = camera.view_matrix().m;
    // The model sits at (0, 0, -50), so x and y drop out and only the view's z scale and z offset
    // remain: depth 50 ahead of the camera.
    EXPECT_EQ(submitted[0].sort_key, -50.0f * view[10] + view[14]);
    EXPECT_EQ(submitted[0].sort_key, 50.0f);

    ProducedMesh& mesh = *device.produced_mesh(method.volume_geometry(), method.volume_indices());
    ASSERT_EQ(mesh.indices()->count, 48u);
    // The bound is the number of triangle corners, 12, rather than the 4 shared positions.
    for (uint32_t i = 0; i < 48; ++i) EXPECT_LT(mesh.indices()->indices[i], 12u);
}

TEST_F(ShadowCasterTest, BothMethodsLookTheirTemplatesUpAgainAfterTheRegistryChanged) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    // Starts as a copy and then selects the other method, which leaves the original's silhouette
    // method as it was; the two draw side by side from here on.
    ShadowCaster rigid(*caster);
    rigid.select_shadow_method(ShadowCaster::shader_extruded);
    caster->render(device);
    rigid.render(device);
    // None of the shadow templates is defined yet, so the entries are null.
    for (const auto& submitted : device.submissions()) EXPECT_EQ(submitted.template_entry, nullptr);

    const std::string shadow_templates =
        testing::template_definition("silhouette_shadow_volume", testing::reference("Gouraud")) +
        testing::template_definition("cap_shadow_volume", testing::reference("Gouraud")) +
        testing::template_definition("shadow_volume", testing::reference("Gouraud"));
    system->registry().load_xml(testing::document("", shadow_templates), "shadows.xml", false);
    device.clear();
    // Neither caster is set up again: the methods notice the changed registry on their own during
    // the draw.
    caster->render(device);
    rigid.render(device);
    const RenderMethodRegistry& registry = system->registry();
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 3u);
    EXPECT_EQ(submitted[0].template_entry, registry.find_template("silhouette_shadow_volume"));
    EXPECT_EQ(submitted[1].template_entry, registry.find_template("cap_shadow_volume"));
    EXPECT_EQ(submitted[2].template_entry, registry.find_template("shadow_volume"));
    // Without this, two failed lookups would compare equal and pass.
    EXPECT_NE(submitted[2].template_entry, nullptr);
}

// Each registry counts its generations from the same start: what a replaced render system's registry
// resolved must never pass for the new one's.
TEST_F(ShadowCasterTest, TemplatesOfAReplacedRenderSystemAreLookedUpInTheNewOne) {
    const std::string templates =
        testing::template_definition("silhouette_shadow_volume", testing::reference("Gouraud")) +
        testing::template_definition("cap_shadow_volume", testing::reference("Gouraud")) +
        testing::template_definition("shadow_volume", testing::reference("Gouraud")) +
        testing::template_definition("Gouraud", testing::reference("Gouraud")) +
        testing::template_definition("Halo", testing::reference("Gouraud"));
    system->registry().load_xml(testing::document("", templates), "shadows.xml", false);
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    ShadowCaster rigid(*caster);
    rigid.select_shadow_method(ShadowCaster::shader_extruded);
    auto halo = std::make_unique<Halo>();
    halo->size = 1;
    move_to(*halo, {0, 0, -20});
    // Fixes the order of the submissions: the model gives 1, the silhouette caster 2, the shader
    // caster 1 and the halo 1, five in all, in the order of the names listed below.
    const auto draw_all = [&] {
        device.clear();
        model.render(device);
        caster->render(device);
        rigid.render(device);
        halo->render(device);
        return device.submissions();
    };
    ASSERT_EQ(draw_all().size(), 5u);

    // The objects outlive the system that resolved their templates. No batch may be destroyed
    // between these two lines, since releasing one without a render system stops the process.
    system.reset();
    system = std::make_unique<RenderSystem>();
    // A new holder starts without a device.
    system->holder().device = &device;
    // More templates than before, so that the new table is not where the old one was.
    const std::string others = testing::template_definition("A", testing::reference("Gouraud")) +
                               testing::template_definition("B", testing::reference("Gouraud"));
    system->registry().load_xml(testing::document("", others + templates), "shadows.xml", false);
    // A registry begins at 1 and one load makes it 2, the same number the old one had reached. The
    // generation alone therefore cannot tell the two apart.
    ASSERT_EQ(system->registry().generation(), 2u);
    const RenderMethodRegistry& registry = system->registry();
    const auto submitted = draw_all();
    const std::vector<const char*> names{"Gouraud", "silhouette_shadow_volume", "cap_shadow_volume", "shadow_volume",
                                         "Halo"};
    ASSERT_EQ(submitted.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(submitted[i].template_entry, registry.find_template(script::idstring(names[i]))) << names[i];
        EXPECT_NE(submitted[i].template_entry, nullptr) << names[i];
    }
    halo.reset();
}

// Records handed to a model that was drawn carry the templates their maker gave them: the model looks them up
// at its next draw, also when they come from a render system that is gone.
TEST_F(ShadowCasterTest, RecordsGivenToADrawnModelAreLookedUpAtItsNextDraw) {
    const std::string gouraud = testing::template_definition("Gouraud", testing::reference("Gouraud"));
    system->registry().load_xml(testing::document("", gouraud), "models.xml", false);
    const auto draw = [&] {
        device.clear();
        model.render(device);
        return device.submissions();
    };
    ASSERT_EQ(draw().size(), 1u);
    // Taken after a draw, so the copy carries the entry that the first system's registry resolved.
    const ModelBatch of_the_first_system = *model.batches().front();
    ModelBatch record = of_the_first_system;
    // Puts the record in the state of one never looked up, though the model itself has already
    // drawn under this registry.
    record.template_entry = nullptr;
    model.set_batches({record}, {&material});
    auto drawn = draw();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].template_entry, system->registry().find_template(script::idstring("Gouraud")));
    EXPECT_NE(drawn[0].template_entry, nullptr);

    system.reset();
    system = std::make_unique<RenderSystem>();
    system->holder().device = &device;
    // More templates than before, so that the new table is not where the old one was.
    const std::string others = testing::template_definition("A", testing::reference("Gouraud")) +
                               testing::template_definition("B", testing::reference("Gouraud"));
    system->registry().load_xml(testing::document("", others + gouraud), "models.xml", false);
    // This draw brings the model up to date with the new registry before the old record arrives,
    // so only set_batches() can make it look up again.
    ASSERT_EQ(draw().size(), 1u);
    // The record's entry belongs to the registry that is gone; the next draw must replace it, not
    // follow it.
    model.set_batches({of_the_first_system}, {&material});
    drawn = draw();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].template_entry, system->registry().find_template(script::idstring("Gouraud")));
    EXPECT_NE(drawn[0].template_entry, nullptr);
}

// New producers of the same versions as the old ones are another mesh: the normals are computed again, and
// a method set up again searches its volume again, as one set up on them from the start does.
TEST_F(ShadowCasterTest, NewProducersAtTheOldVersionsAreReadAfresh) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    caster->render(device);
    // This reference is read again after the second set-up, so it counts on the method object
    // staying the same one.
    const auto& method = dynamic_cast<const SilhouetteFindingShadowMethod&>(*caster->method());
    // Makes sure that the comparison at the end is not between two empty lists.
    ASSERT_FALSE(method.record().caps.indices.empty());

    // The tetrahedron turned inside out: the faces turned away from the light are the others.
    MemoryVertices flipped_vertices{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Topology flipped{Topology::triangle_list, 12};
    // Each triangle has two corners swapped, which turns its normal round. Three faces now look at
    // the light and only the slanted one is turned away.
    flipped.indices() = {0, 1, 2, 0, 3, 1, 0, 2, 3, 1, 3, 2};
    TopologyIP flipped_indices{&flipped};
    Edges flipped_edges = testing::edges_of(flipped.indices());
    // Equal versions are the point: going by the version numbers alone, nothing would seem to have
    // changed.
    ASSERT_EQ(flipped_vertices.version(), vertices.version());
    ASSERT_EQ(flipped_indices.version(), indices.version());
    ModelBatch record = *model.batches().front();
    record.producers = {&flipped_vertices};
    record.index_producer = &flipped_indices;
    model.set_batches({record}, {&material});
    // The same normals object is pointed at new producers and has to match one made for them from
    // the start.
    normals.geometry_producer = &flipped_vertices;
    normals.index_producer = &flipped_indices;
    TriangleNormals fresh_normals(&flipped_vertices, &flipped_indices);
    EXPECT_EQ(normals.normals(), fresh_normals.normals());
    caster->geometry = &flipped_vertices;
    caster->indices = &flipped_indices;
    caster->edges = &flipped_edges;
    // Code 7 names neither method, so the present one is kept and set up again on the new
    // references.
    caster->select_shadow_method(7);
    ASSERT_TRUE(caster->ready);
    caster->render(device);

    ShadowCaster fresh;
    fresh.model = &model;
    fresh.edges = &flipped_edges;
    fresh.normals = &fresh_normals;
    fresh.geometry = &flipped_vertices;
    fresh.indices = &flipped_indices;
    fresh.select_shadow_method(ShadowCaster::silhouette_finding);
    fresh.render(device);
    const auto& expected = dynamic_cast<const SilhouetteFindingShadowMethod&>(*fresh.method());
    EXPECT_EQ(method.record().caps.indices, expected.record().caps.indices);
    EXPECT_EQ(method.record().side_batch.count, expected.record().side_batch.count);
    // The caster refers to locals of this test, so it goes before they do rather than in TearDown.
    caster.reset();
}

TEST_F(ShadowCasterTest, ARefusedShaderSetUpKeepsItsProducersUntilTheMethodGoes) {
    // Same indices, but a topology of kind 4, which the shader method refuses to set up from.
    Topology quads(4, 12);
    quads.indices() = topology.indices();
    TopologyIP quad_indices(&quads);
    caster->indices = &quad_indices;
    caster->select_shadow_method(ShadowCaster::shader_extruded);
    EXPECT_FALSE(caster->ready);
    // The refused method still exists and holds its producer; the address is noted now because it
    // is only compared later.
    const void* geometry = static_cast<ShaderShadowMethod&>(*caster->method()).volume_geometry();
    caster.reset();
    EXPECT_EQ(device.objects(Op::geometry_producer_destroyed), std::vector<const void*>{geometry});
}

TEST_F(ShadowCasterTest, ACasterWhoseMethodRefusedSetUpDrawsNothing) {
    Topology quads(4, 12);
    quads.indices() = topology.indices();
    TopologyIP quad_indices(&quads);
    Model without_draws;
    const struct {
        const char* name;
        uint32_t code;
        std::function<void(ShadowCaster&)> spoil;
    } cases[] = {
        {"no model, silhouettes", ShadowCaster::silhouette_finding, [](ShadowCaster& c) { c.model = nullptr; }},
        {"no model, shader extruded", ShadowCaster::shader_extruded, [](ShadowCaster& c) { c.model = nullptr; }},
        {"a model without draws", ShadowCaster::silhouette_finding, [&](ShadowCaster& c) { c.model = &without_draws; }},
        {"indices of kind 4", ShadowCaster::shader_extruded, [&](ShadowCaster& c) { c.indices = &quad_indices; }},
    };
    for (const auto& c : cases) {
        // The fixture's caster has no method yet, so each copy is spoilt before its first set-up.
        ShadowCaster refused(*caster);
        c.spoil(refused);
        refused.select_shadow_method(c.code);
        EXPECT_FALSE(refused.ready) << c.name;
        refused.render(device);
        EXPECT_TRUE(device.submissions().empty()) << c.name;
        // Not ready means that the update does not even start.
        EXPECT_EQ(device.count(Op::shadow_update_started), 0u) << c.name;
    }
}

TEST_F(ShadowCasterTest, ACasterWhoseReferencesChangedDrawsNothingUntilSetUpAgain) {
    // The same tetrahedron from other producers: a new set-up draws it again.
    MemoryVertices other_vertices{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    TopologyIP other_indices(&topology);
    TriangleNormals other_normals(&other_vertices, &other_indices);
    Edges other_edges = testing::edges_of(topology.indices());
    Model other_model;
    // Draws the same record from the same place, so what differs is only which model the caster
    // refers to.
    other_model.set_batches({*model.batches().front()}, {&material});
    other_model.bounding_volume_ = model.bounding_volume_;
    move_to(other_model, {0, 0, -50});
    const struct {
        const char* name;
        std::function<void(ShadowCaster&)> change;
        bool drawn_after_set_up;
    } changes[] = {
        {"no geometry", [](ShadowCaster& c) { c.geometry = nullptr; }, false},
        {"no indices", [](ShadowCaster& c) { c.indices = nullptr; }, false},
        {"no model", [](ShadowCaster& c) { c.model = nullptr; }, false},
        {"no edges", [](ShadowCaster& c) { c.edges = nullptr; }, false},
        {"no normals", [](ShadowCaster& c) { c.normals = nullptr; }, false},
        {"another mesh",
         [&](ShadowCaster& c) {
             // All four change together: normals and edges have to describe the mesh that geometry
             // and indices give.
             c.geometry = &other_vertices;
             c.indices = &other_indices;
             c.normals = &other_normals;
             c.edges = &other_edges;
         },
         true},
        {"another model", [&](ShadowCaster& c) { c.model = &other_model; }, true},
    };
    for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(c.name) +
                         (code == ShadowCaster::silhouette_finding ? ", silhouettes" : ", shader"));
            ShadowCaster changed(*caster);
            changed.select_shadow_method(code);
            ASSERT_TRUE(changed.ready);
            device.clear();
            // Shows that this set-up draws, so that the silence after the change means something.
            changed.render(device);
            ASSERT_FALSE(device.submissions().empty());

            c.change(changed);
            device.clear();
            // Rendered twice, so that a first refusal followed by a draw on the second attempt
            // would show.
            changed.render(device);
            changed.render(device);
            EXPECT_TRUE(device.submissions().empty());
            EXPECT_EQ(device.count(Op::shadow_update_started), 0u);

            // A new set-up is what clears the block, provided that the references are complete
            // again.
            changed.select_shadow_method(code);
            EXPECT_EQ(changed.ready, c.drawn_after_set_up);
            device.clear();
            changed.render(device);
            EXPECT_EQ(!device.submissions().empty(), c.drawn_after_set_up);
        }
    }
}

// A caster casts the shadow of what its model draws: once the host deletes the Geometry or the Topology that the
// model's producers read (the producers stay and describe no vertices or no indices), the model draws nothing, and
// so does its caster, whichever method, set up before the loss or after it (then not ready), while the light stays
// or moves; the device is asked for no mesh of it.
TEST_F(ShadowCasterTest, ACasterWhoseModelsProducersLostTheirSourceDrawsNothing) {
    testing::TestMesh tetrahedron;
    tetrahedron.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    tetrahedron.indices = topology.indices();
    tetrahedron.groups = {0, 1, 0, 1};
    for (const bool geometry_deleted : {true, false}) {
        for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
            for (const bool set_up_before : {true, false}) {
                SCOPED_TRACE(std::string(geometry_deleted ? "geometry deleted, " : "topology deleted, ") +
                             (code == ShadowCaster::silhouette_finding ? "silhouettes" : "shader") +
                             (set_up_before ? ", set up before the loss" : ", set up after the loss"));
                // The end of each round moves the light, so it is put back first.
                move_to(light, {5, 5, -45});
                // Made anew each round and held by pointer, since the round deletes one of the two
                // while the producers live on.
                auto geometry = std::make_unique<Geometry>(testing::geometry_of(tetrahedron));
                auto mesh_topology = std::make_unique<Topology>(testing::topology_of(tetrahedron));
                NormalManagingGP produced;
                produced.set_geometry(geometry.get());
                produced.set_topology(mesh_topology.get());
                TopologyIP produced_indices(mesh_topology.get());
                TriangleNormals produced_normals(&produced, &produced_indices);
                Model drawn;
                // Borrows the fixture record for its count and other fields, and swaps in this
                // round's producers.
                ModelBatch record = *model.batches().front();
                record.producers = {&produced};
                record.index_producer = &produced_indices;
                drawn.set_batches({record}, {&material});
                drawn.bounding_volume_ = model.bounding_volume_;
                move_to(drawn, {0, 0, -50});
                ShadowCaster shadow;
                shadow.model = &drawn;
                shadow.edges = &edges;
                shadow.normals = &produced_normals;
                shadow.geometry = &produced;
                shadow.indices = &produced_indices;
                if (set_up_before) {
                    shadow.select_shadow_method(code);
                    ASSERT_TRUE(shadow.ready);
                    device.clear();
                    drawn.render(device);
                    ASSERT_EQ(device.submissions().size(), 1u);
                    device.clear();
                    shadow.render(device);
                    // Model and caster both draw before the loss, so the empty lists afterwards
                    // come from the deletion.
                    ASSERT_FALSE(device.submissions().empty());
                }

                if (geometry_deleted) {
                    geometry.reset();
                } else {
                    mesh_topology.reset();
                }
                device.clear();
                drawn.render(device);
                EXPECT_TRUE(device.submissions().empty());
                if (!set_up_before) {
                    shadow.select_shadow_method(code);
                    EXPECT_FALSE(shadow.ready);
                }
                shadow.render(device);
                // Moved, the light would call for a new silhouette search; even then no mesh is
                // requested.
                move_to(light, {-5, 5, -45});
                shadow.render(device);
                EXPECT_TRUE(device.submissions().empty());
                EXPECT_EQ(device.count(Op::produced_mesh), 0u);
                EXPECT_EQ(device.violations(), std::vector<std::string>{});
                device.clear();
            }
        }
    }
}

// A loaded caster is not in its parent's children, yet names the parent: the parent's end must not leave it
// naming freed memory, and the parent may not be put below it.
TEST_F(ShadowCasterTest, ALoadedCastersParentIsForgottenWhenItGoes) {
    Object3D holder;
    ShadowCaster child;
    child.set_parent(&holder);
    // Both are saved, holder first, so loaded[0] is the holder and the caster's reference to it
    // can be restored.
    auto loaded = testing::load_database(testing::save_database({&holder, &child}));
    ASSERT_EQ(loaded.size(), 2u);
    auto& loaded_holder = dynamic_cast<Object3D&>(*loaded[0]);
    auto& loaded_caster = dynamic_cast<ShadowCaster&>(*loaded[1]);
    EXPECT_EQ(loaded_caster.parent, &loaded_holder);
    EXPECT_EQ(loaded_holder.child_count(), 0u);
    EXPECT_EQ(loaded_caster.root(), &loaded_holder);
    // The holder's children would not show the loop this makes, since the caster is missing there;
    // the caster's parent link does.
    EXPECT_THROW(loaded_holder.set_parent(&loaded_caster), ErrorWithCStack);
    EXPECT_EQ(loaded_holder.parent, nullptr);

    loaded[0].reset();
    EXPECT_EQ(loaded_caster.parent, nullptr);
    loaded_caster.update();
    // With its parent forgotten, the caster is its own root.
    EXPECT_EQ(loaded_caster.root(), &loaded_caster);

    // Set a parent of its own, or taken over, it leaves the one of its record.
    loaded = testing::load_database(testing::save_database({&holder, &child}));
    // The assignment above destroyed the first pair, so the test needs a new reference.
    auto& second_caster = dynamic_cast<ShadowCaster&>(*loaded[1]);
    Object3D taker;
    // The taker steps into the caster's place under the parent, and the caster is left without
    // one.
    taker.take_over(second_caster);
    EXPECT_EQ(second_caster.parent, nullptr);
    EXPECT_EQ(taker.parent, dynamic_cast<Object3D*>(loaded[0].get()));
    // Both the taker and the caster now name the same parent, one by taking over and one by
    // set_parent(), and its end has to clear both.
    second_caster.set_parent(dynamic_cast<Object3D*>(loaded[0].get()));
    loaded[0].reset();
    EXPECT_EQ(taker.parent, nullptr);
    EXPECT_EQ(second_caster.parent, nullptr);
}

// A loaded caster's model is most often the parent its record names: the model's end leaves the caster without
// either, so that setting it up and drawing it afterwards read nothing of the model.
TEST_F(ShadowCasterTest, ALoadedCastersModelIsForgottenWhenItGoes) {
    Model saved_model;
    ShadowCaster saved_caster;
    saved_caster.model = &saved_model;
    saved_caster.set_parent(&saved_model);
    // One stream serves both methods, because each round deletes the model it loaded.
    const testing::Bytes stream = testing::save_database({&saved_model, &saved_caster});
    for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
        SCOPED_TRACE(code == ShadowCaster::silhouette_finding ? "silhouettes" : "shader");
        auto loaded = testing::load_database(stream);
        ASSERT_EQ(loaded.size(), 2u);
        auto& loaded_model = dynamic_cast<Model&>(*loaded[0]);
        auto& loaded_caster = dynamic_cast<ShadowCaster&>(*loaded[1]);
        ASSERT_EQ(loaded_caster.model, &loaded_model);
        ASSERT_EQ(loaded_caster.parent, &loaded_model);
        // The loaded model draws the fixture's mesh at the fixture model's place.
        ModelBatch record;
        record.producers = {&vertices};
        record.index_producer = &indices;
        record.count = 4;
        loaded_model.set_batches({record}, {&material});
        loaded_model.bounding_volume_ = model.bounding_volume_;
        move_to(loaded_model, {0, 0, -50});
        // The saved caster had just a model and a parent, so the rest is supplied by hand before
        // the set-up.
        loaded_caster.edges = &edges;
        loaded_caster.normals = &normals;
        loaded_caster.geometry = &vertices;
        loaded_caster.indices = &indices;
        loaded_caster.select_shadow_method(code);
        ASSERT_TRUE(loaded_caster.ready);
        device.clear();
        loaded_caster.render(device);
        ASSERT_FALSE(device.submissions().empty());

        // From here nothing may go through loaded_model; the caster has to have dropped both of
        // its pointers to it.
        loaded[0].reset();
        EXPECT_EQ(loaded_caster.model, nullptr);
        EXPECT_EQ(loaded_caster.parent, nullptr);
        std::vector<Object3D*> dependencies;
        loaded_caster.dependencies(dependencies);
        EXPECT_TRUE(dependencies.empty());
        device.clear();
        // Tried with the old set-up and then after selecting again: the first draws nothing, the
        // second is refused for want of a model.
        loaded_caster.render(device);
        EXPECT_TRUE(device.submissions().empty());
        loaded_caster.select_shadow_method(code);
        EXPECT_FALSE(loaded_caster.ready);
        loaded_caster.render(device);
        EXPECT_TRUE(device.submissions().empty());
    }
}

TEST_F(ShadowCasterTest, DeepCopiesShareTheSilhouetteMethodAndCopyTheShaderMethod) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    {
        CloneManager manager;
        // clone() gives an id under which take() hands over the results, the copy of the caster
        // first.
        const uint32_t id = manager.clone({caster.get()});
        auto results = manager.take(id);
        std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
        // A silhouette method is shared, not copied; the copy neither owns it nor is ready.
        EXPECT_EQ(copy->method(), caster->method());
        EXPECT_FALSE(copy->owns_method);
        EXPECT_FALSE(copy->ready);
        // Once its creator is gone the shared method draws nothing, safely.
        caster.reset();
        const size_t submitted = device.submissions().size();
        copy->render(device);
        EXPECT_EQ(device.submissions().size(), submitted);
        copy.reset();
        // The copy was already deleted through its unique_ptr, so its entry is skipped; its
        // pointer is compared but not followed.
        for (auto& result : results) {
            if (result.owned && result.object != results[0].object) delete result.object;
        }
    }
}

// A copy sharing its source's method cannot set it up again with a code that keeps the present method: the
// method would build on the source's references and the copy would draw the source's shadow.
TEST_F(ShadowCasterTest, ACopyNeverSetsUpOrDrawsTheMethodItShares) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    CloneManager manager;
    const uint32_t id = manager.clone({caster.get()});
    auto results = manager.take(id);
    std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
    ASSERT_EQ(copy->method(), caster->method());
    copy->select_shadow_method(7);
    EXPECT_FALSE(copy->ready);
    EXPECT_FALSE(copy->owns_method);
    copy->render(device);
    EXPECT_TRUE(device.submissions().empty());
    // Nor does it set the method up for its source, whose references changed since the source's set-up.
    Model other;
    other.set_batches({*model.batches().front()}, {&material});
    other.bounding_volume_ = model.bounding_volume_;
    move_to(other, {0, 0, -50});
    // The source is now due for a set-up of its own. If the copy's call did it in its stead, the
    // next render would submit something.
    caster->model = &other;
    copy->select_shadow_method(7);
    caster->render(device);
    EXPECT_TRUE(device.submissions().empty());
    // Only the owner's own selection brings the shadow back.
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    caster->render(device);
    EXPECT_FALSE(device.submissions().empty());
    copy.reset();
    for (auto& result : results) {
        if (result.owned && result.object != results[0].object) delete result.object;
    }
}

// As the other scene classes, a caster copy takes its subtree: the child copy hangs below the caster copy.
TEST_F(ShadowCasterTest, DeepCopiesTakeTheChildren) {
    caster->select_shadow_method(ShadowCaster::silhouette_finding);
    Object3D child;
    child.set_parent(caster.get());
    CloneManager manager;
    const uint32_t id = manager.clone({caster.get()});
    auto results = manager.take(id);
    std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
    ASSERT_EQ(copy->children().size(), 1u);
    Object3D* child_copy = copy->children()[0];
    EXPECT_NE(child_copy, &child);
    EXPECT_EQ(child_copy->parent, copy.get());
    // The source keeps its own child.
    EXPECT_EQ(caster->children(), std::vector<Object3D*>{&child});
    EXPECT_EQ(child.parent, caster.get());
    copy.reset();
    for (auto& result : results) {
        if (result.owned && result.object != results[0].object) delete result.object;
    }
}

TEST_F(ShadowCasterTest, ACopyDrawingTheSameMeshSharesTheShaderProducers) {
    caster->select_shadow_method(ShadowCaster::shader_extruded);
    auto& method = static_cast<ShaderShadowMethod&>(*caster->method());
    CloneManager manager;
    const uint32_t id = manager.clone({caster.get()});
    auto results = manager.take(id);
    std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
    // In contrast to silhouettes, the copy gets a shader method of its own. What the two share are
    // the volume producers, counted by reference, 2 while both live.
    ASSERT_NE(copy->method(), caster->method());
    EXPECT_TRUE(copy->owns_method);
    auto& copied = static_cast<ShaderShadowMethod&>(*copy->method());
    EXPECT_EQ(copied.volume_geometry(), method.volume_geometry());
    EXPECT_EQ(method.volume_geometry()->reference_count(), 2u);
    // The batch has to use the copy's own parameters, whose owner is the copy, not those of the
    // source that is deleted below.
    EXPECT_EQ(copied.parameters()[0]->owner, copy.get());
    EXPECT_EQ(copied.batches()[0]->parameters, copied.parameters()[0].get());
    // No method is selected on the copy first: it arrives ready to draw.
    copy->render(device);
    EXPECT_EQ(device.submissions().size(), 1u);

    // Destroying either leaves the other drawing; destroying both destroys the producers.
    caster.reset();
    EXPECT_EQ(copied.volume_geometry()->reference_count(), 1u);
    copy->render(device);
    EXPECT_EQ(device.submissions().size(), 2u);
    copy.reset();
    // One notice each, although two casters used the producers: the last one to go destroys them.
    EXPECT_EQ(device.count(Op::geometry_producer_destroyed), 1u);
    EXPECT_EQ(device.count(Op::index_producer_destroyed), 1u);
    for (auto& result : results) {
        if (result.owned && result.object != results[0].object) delete result.object;
    }
}

TEST_F(ShadowCasterTest, ACopyWithCopiedGeometryAndIndicesSetsItsShaderMethodUpAfresh) {
    // Cloning the caster clones these too, as the checks below confirm, so the copy draws from
    // other producers than its source.
    CopiedVertices copied_vertices{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    CopiedIndices copied_indices{&topology};
    TriangleNormals copied_normals{&copied_vertices, &copied_indices};
    caster->geometry = &copied_vertices;
    caster->indices = &copied_indices;
    caster->normals = &copied_normals;
    caster->select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster->ready);
    auto& method = static_cast<ShaderShadowMethod&>(*caster->method());

    CloneManager manager;
    const uint32_t id = manager.clone({caster.get()});
    auto results = manager.take(id);
    std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
    ASSERT_NE(copy->geometry, caster->geometry);
    ASSERT_NE(copy->indices, caster->indices);
    auto& copied = static_cast<ShaderShadowMethod&>(*copy->method());
    // Another mesh needs its own volume, so nothing is shared and each producer has one reference.
    EXPECT_NE(copied.volume_geometry(), method.volume_geometry());
    EXPECT_NE(copied.volume_indices(), method.volume_indices());
    EXPECT_EQ(method.volume_geometry()->reference_count(), 1u);
    EXPECT_EQ(copied.volume_geometry()->reference_count(), 1u);
    EXPECT_EQ(copied.volume_indices()->source.geometry, copy->geometry);
    EXPECT_EQ(copied.volume_indices()->source.indices, copy->indices);
    // Both come from the same four triangles, so the counts agree.
    EXPECT_EQ(copied.batches()[0]->count, method.batches()[0]->count);
    copy->render(device);
    ASSERT_EQ(device.submissions().size(), 1u);
    EXPECT_EQ(device.submissions()[0].producers, std::vector<GeometryProducer*>{copied.volume_geometry()});

    copy.reset();
    caster.reset();
    // Counted before the loop below deletes the cloned vertices, so the two are the volume
    // geometries of the source and the copy.
    EXPECT_EQ(device.count(Op::geometry_producer_destroyed), 2u);
    for (auto& result : results) {
        if (result.owned && result.object != results[0].object) delete result.object;
    }
}

}  // namespace
}  // namespace kst
