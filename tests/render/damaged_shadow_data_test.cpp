#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "image/image_producer.h"
#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/bones.h"
#include "render/custom_sp.h"
#include "render/edge_quads.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/halo.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/silhouette_shadow.h"
#include "render/silhouette_volume.h"
#include "render/skinned_edge_quads.h"
#include "render/skinning_producers.h"
#include "render/texture.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "scene/light_set.h"
#include "scene/reference_controllers.h"
#include "scene_records.h"
#include "uploading_device.h"
#include "utility/clone_manager.h"
#include "utility/persistent_type_registry.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::Bytes;

const std::vector<uint16_t> tetrahedron = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
const std::vector<Vector3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The position types narrower than the three floats the shadow paths read from each vertex.
const uint32_t narrow_position_types[] = {channel_type::none,   channel_type::float1,        channel_type::float2,
                                          channel_type::bytes4, channel_type::packed_colour, channel_type::bytes8};

// What a stored caster is made of, and the parts a test spoils.
struct StoredCaster {
    uint32_t position_type = channel_type::float3;
    bool skinned = false;
    // The skinned vertices' bone indices and weights.
    bool bone_channels = true;
    bool caster_has_model = true;
    bool normals_have_producers = true;
    std::vector<uint16_t> indices = tetrahedron;
    // The vertices the model's draw says it uses; without, its indices' largest tells (unknown when not pulled).
    uint32_t draw_vertex_count = 0;
};

// The four corners' interleaved vertices: the position as its type holds it (the corner's coordinates as far as
// they fit; any other element counts up, so that reading past it finds no plane), a colour (so that every
// vertex has bytes), then two bone indices and two weights.
struct CornerVertices {
    VertexChannels channels;
    std::vector<uint8_t> bytes;
};
CornerVertices corner_vertices(uint32_t position_type, bool bone_channels) {
    CornerVertices vertices{
        {{position_type, channel_usage::position}, {channel_type::packed_colour, channel_usage::colour}}, {}};
    if (bone_channels)
        vertices.channels.insert(vertices.channels.end(), {{channel_type::bytes8, channel_usage::bone_indices},
                                                           {channel_type::float2, channel_usage::blend_weights}});
    const auto append = [&](const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        vertices.bytes.insert(vertices.bytes.end(), bytes, bytes + size);
    };
    float counter = 7.0f;
    for (const Vector3& corner : corners) {
        const float coordinates[4] = {corner.x, corner.y, corner.z, counter++};
        append(coordinates, channel_type_size(position_type));
        const uint32_t colour = 0xFF808080u;
        append(&colour, sizeof colour);
        if (!bone_channels) continue;
        const uint16_t bones[4] = {0, 0, 0, 0};
        const float weights[2] = {0.75f, 0.25f};
        append(bones, sizeof bones);
        append(weights, sizeof weights);
    }
    return vertices;
}

InterleavedArchiveGP* stored_vertices(uint32_t position_type, bool bone_channels) {
    CornerVertices data = corner_vertices(position_type, bone_channels);
    auto* vertices = new InterleavedArchiveGP;
    vertices->set_vertices(data.channels, uint32_t(corners.size()), std::move(data.bytes));
    return vertices;
}

// The reference id (its place in the stream, counted from 1) and payload offset of each record.
struct StoredRecord {
    uint32_t type_id;
    uint32_t id;
    size_t payload;
    uint32_t size;
};
std::vector<StoredRecord> records_of(const Bytes& stream) {
    const auto u32 = [&](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, stream.data() + at, sizeof value);
        return value;
    };
    std::vector<StoredRecord> records;
    size_t at = 4;
    for (uint32_t i = 0; i < u32(0); ++i) {
        records.push_back({u32(at), u32(at + 4), at + 12, u32(at + 8)});
        at += 12 + records.back().size;
    }
    return records;
}
const StoredRecord& record_of_type(const std::vector<StoredRecord>& records, uint32_t type_id) {
    for (const StoredRecord& record : records) {
        if (record.type_id == type_id) return record;
    }
    throw std::logic_error("no record of that type");
}
void set_u32(Bytes& stream, size_t at, uint32_t value) { std::memcpy(stream.data() + at, &value, sizeof value); }

// A rigid or skinned tetrahedron model at depth 50 in front of the camera, with its shadow caster, mesh,
// edges and triangle normals, stored as one object database; the light at (5, 5, -45) faces its slanted side.
class DamagedShadowDataTest : public testing::CameraContextTest {
protected:
    void SetUp() override {
        CameraContextTest::SetUp();
        context.shadow_lights[0] = &light;
        light.local.set_translation({5, 5, -45});
        light.update_world_transform();
    }
    void TearDown() override {
        loaded.clear();
        CameraContextTest::TearDown();
    }

    Bytes stream_of(const StoredCaster& parts) {
        Object3D bone;
        std::unique_ptr<InterleavedArchiveGP> vertices(
            stored_vertices(parts.position_type, parts.skinned && parts.bone_channels));
        // Vertices a set-up again may be pointed at: positions alone.
        std::unique_ptr<InterleavedArchiveGP> plain(stored_vertices(channel_type::float3, false));
        TopologyArchiveIP indices;
        indices.set_indices(Topology::triangle_list, parts.indices);
        Material material;
        MaterialGroup group(1);
        group.materials = {&material};
        SkinBones skin;
        skin.set_skeleton(nullptr, {&bone}, {Matrix4()});
        skin.palettes = {{0}};
        Model model;
        model.material_group = &group;
        ModelBatch record;
        record.producers = {vertices.get()};
        record.index_producer = &indices;
        record.count = 4;
        record.vertex_count = parts.draw_vertex_count;
        model.set_batches({record}, {&material});
        if (parts.skinned) model.bones = &skin;
        model.bounding_volume_.radius = 2;
        model.bounding_volume_.flags = BoundingVolume::sphere_valid;
        model.local.set_translation({0, 0, -50});
        Edges edges = testing::edges_of(tetrahedron);
        TriangleNormals normals(parts.normals_have_producers ? vertices.get() : nullptr,
                                parts.normals_have_producers ? &indices : nullptr);
        ShadowCaster caster;
        caster.model = parts.caster_has_model ? &model : nullptr;
        caster.edges = &edges;
        caster.normals = &normals;
        caster.geometry = vertices.get();
        caster.indices = &indices;
        // Scene objects first: post-loads run in stored order and the bones need their object's matrix.
        return testing::save_database({&bone, vertices.get(), plain.get(), &indices, &material, &group, &skin, &model,
                                       &edges, &normals, &caster});
    }

    ShadowCaster& load(const Bytes& stream) {
        loaded = testing::load_database(stream);
        for (const auto& object : loaded) {
            if (auto* caster = dynamic_cast<ShadowCaster*>(object.get())) return *caster;
        }
        throw std::logic_error("no caster loaded");
    }
    ShadowCaster& load(const StoredCaster& parts) { return load(stream_of(parts)); }

    template <class T>
    T& loaded_at(size_t i) {
        return dynamic_cast<T&>(*loaded[i]);
    }

    // A deep copy of the caster, rendered; whether it was ready and how many batches it submitted.
    std::pair<bool, size_t> render_a_copy(ShadowCaster& caster) {
        CloneManager manager;
        const uint32_t id = manager.clone({&caster});
        auto results = manager.take(id);
        auto* copy = static_cast<ShadowCaster*>(results[0].object);
        const size_t before = device.submissions().size();
        copy->render(device);
        const std::pair<bool, size_t> seen{copy->ready, device.submissions().size() - before};
        // The caster first: it refers to the copies of its model and bones.
        for (const auto& result : results) {
            if (result.owned) delete result.object;
        }
        return seen;
    }

    Light light;
    std::vector<std::unique_ptr<PersistentObject>> loaded;
};

TEST_F(DamagedShadowDataTest, ACopyOfACasterThatIsNotReadyIsNotReady) {
    StoredCaster without_model;
    without_model.caster_has_model = false;
    StoredCaster without_bone_channels;
    without_bone_channels.skinned = true;
    without_bone_channels.bone_channels = false;
    const Bytes wrong_model = [&] {
        Bytes stream = stream_of({});
        const auto records = records_of(stream);
        // The caster's record ends with the ids of geometry, indices, model, edges and normals.
        const StoredRecord& caster = record_of_type(records, ShadowCaster::class_type_id);
        set_u32(stream, caster.payload + caster.size - 12, record_of_type(records, Edges::class_type_id).id);
        return stream;
    }();
    const struct {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"a caster without a model", stream_of(without_model)},
        {"a model of the wrong type", wrong_model},
        {"skinned vertices without bone channels", stream_of(without_bone_channels)},
    };
    for (const auto& c : cases) {
        ShadowCaster& caster = load(c.stream);
        caster.select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_FALSE(caster.ready) << c.what;
        EXPECT_EQ(render_a_copy(caster), (std::pair<bool, size_t>{false, 0})) << c.what;
        loaded.clear();
    }
}

TEST_F(DamagedShadowDataTest, ACopyOfASkinnedCasterWhoseSecondSetUpWasRefusedIsNotReady) {
    StoredCaster parts;
    parts.skinned = true;
    ShadowCaster& caster = load(parts);
    caster.select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster.ready);
    EXPECT_EQ(render_a_copy(caster), (std::pair<bool, size_t>{true, 1}));
    // Set up again over vertices without bone channels.
    caster.geometry = &loaded_at<InterleavedArchiveGP>(2);
    caster.select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_FALSE(caster.ready);
    EXPECT_EQ(render_a_copy(caster), (std::pair<bool, size_t>{false, 0}));
}

// A set-up builds a rigid or a skinned volume for the references it was given. When the caster is pointed at
// another model, or its model gains or loses bones, neither the caster nor a deep copy of it draws that volume
// again (a copy is not ready, as its source draws nothing) until the caster is set up again. A copy draws with
// the kind of volume its model has.
TEST_F(DamagedShadowDataTest, ACopyKeepsItsSourcesVolumeOnlyWhileTheSetUpsReferencesAndKindHold) {
    struct Drawn {
        bool ready;
        size_t batches;
        size_t skinned_batches;
        bool operator==(const Drawn&) const = default;
    };
    // A deep copy of the caster, rendered: whether it was ready, the batches it submitted and how many of them
    // drew a skinned volume.
    const auto render_copy = [&](ShadowCaster& caster) {
        CloneManager manager;
        const uint32_t id = manager.clone({&caster});
        auto results = manager.take(id);
        auto* copy = static_cast<ShadowCaster*>(results[0].object);
        device.clear();
        copy->render(device);
        Drawn drawn{copy->ready, device.submissions().size(), 0};
        for (const auto& batch : device.submissions()) {
            for (GeometryProducer* producer : batch.producers)
                drawn.skinned_batches += dynamic_cast<SkinnedEdgeGP*>(producer) != nullptr;
        }
        for (const auto& result : results) {
            if (result.owned) delete result.object;
        }
        return drawn;
    };
    const struct {
        const char* what;
        bool skinned_at_set_up;
        // Changes the caster's references; whether its model has bones afterwards.
        std::function<void(ShadowCaster&, Model& other)> change;
        bool skinned_after;
    } changes[] = {
        {"a rigid model replaced by a skinned one", false, [](ShadowCaster& c, Model& other) { c.model = &other; },
         true},
        {"a rigid model that gained bones", false,
         [this](ShadowCaster& c, Model&) { c.model->bones = &loaded_at<SkinBones>(6); }, true},
        {"a skinned model that lost its bones", true, [](ShadowCaster& c, Model&) { c.model->bones = nullptr; }, false},
        {"a skinned model replaced by a rigid one", true,
         [](ShadowCaster& c, Model& other) {
             other.bones = nullptr;
             c.model = &other;
         },
         false},
    };
    for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
        const bool shader = code == ShadowCaster::shader_extruded;
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(c.what) + (shader ? ", shader extruded" : ", silhouettes"));
            StoredCaster parts;
            parts.skinned = true;
            ShadowCaster& caster = load(parts);
            Model& model = loaded_at<Model>(7);
            Model other;
            other.material_group = model.material_group;
            other.set_batches({*model.batches().front()}, {&loaded_at<Material>(4)});
            other.bones = model.bones;
            other.bounding_volume_ = model.bounding_volume_;
            other.local = model.local;
            other.update_world_transform();
            if (!c.skinned_at_set_up) model.bones = nullptr;
            caster.select_shadow_method(code);
            ASSERT_TRUE(caster.ready);
            // A silhouette method is shared by the copy, which leaves it to its creator.
            const Drawn before = render_copy(caster);
            EXPECT_EQ(before, (shader ? Drawn{true, 1, c.skinned_at_set_up ? 1u : 0u} : Drawn{false, 0, 0}));

            c.change(caster, other);
            device.clear();
            caster.render(device);
            // Silhouettes are found on the caster's own vertices, whatever bones the model has.
            const bool model_replaced = caster.model == &other;
            EXPECT_EQ(device.submissions().empty(), shader || model_replaced);
            EXPECT_EQ(render_copy(caster), (Drawn{false, 0, 0}));

            caster.select_shadow_method(code);
            ASSERT_TRUE(caster.ready);
            device.clear();
            caster.render(device);
            EXPECT_FALSE(device.submissions().empty());
            EXPECT_EQ(render_copy(caster), (shader ? Drawn{true, 1, c.skinned_after ? 1u : 0u} : Drawn{false, 0, 0}));
            EXPECT_TRUE(device.violations().empty());
            loaded.clear();
        }
    }
}

TEST_F(DamagedShadowDataTest, PositionsNarrowerThanThreeFloatsAreNeverRead) {
    for (const bool skinned : {false, true}) {
        for (const uint32_t type : narrow_position_types) {
            const std::string what = std::string(skinned ? "skinned" : "rigid") + ", type " + std::to_string(type);
            StoredCaster parts;
            parts.position_type = type;
            parts.skinned = skinned;
            ShadowCaster& caster = load(parts);
            // Normals: none from positions that cannot be read.
            for (const Vector3& normal : caster.normals->normals()) EXPECT_EQ(normal, Vector3{}) << what;
            // Silhouettes: without positions no triangle is turned away, so there is nothing to draw.
            caster.select_shadow_method(ShadowCaster::silhouette_finding);
            EXPECT_TRUE(caster.ready) << what;
            caster.render(device);
            EXPECT_EQ(device.submissions().size(), 0u) << what;
            // Shader-extruded: the volume's corners lie at the positions; without them it is refused.
            caster.select_shadow_method(ShadowCaster::shader_extruded);
            EXPECT_FALSE(caster.ready) << what;
            caster.render(device);
            EXPECT_EQ(device.submissions().size(), 0u) << what;
            loaded.clear();
            device.clear();
        }
    }
}

TEST_F(DamagedShadowDataTest, TriangleNormalsWithoutTheirProducersRefuseEitherSetUp) {
    StoredCaster without_producers;
    without_producers.normals_have_producers = false;
    const Bytes wrong_types = [&] {
        Bytes stream = stream_of({});
        const auto records = records_of(stream);
        // The normals' record is the ids of their geometry and index producers: here an Edges and a Model.
        const StoredRecord& normals = record_of_type(records, TriangleNormals::class_type_id);
        set_u32(stream, normals.payload, record_of_type(records, Edges::class_type_id).id);
        set_u32(stream, normals.payload + 4, record_of_type(records, Model::class_type_id).id);
        return stream;
    }();
    const struct {
        const char* what;
        Bytes stream;
    } cases[] = {{"stored ids 0", stream_of(without_producers)}, {"ids of the wrong type", wrong_types}};
    for (const auto& c : cases) {
        for (const uint32_t method : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
            ShadowCaster& caster = load(c.stream);
            ASSERT_EQ(caster.normals->geometry_producer, nullptr) << c.what;
            EXPECT_TRUE(caster.normals->normals().empty()) << c.what;
            caster.select_shadow_method(method);
            EXPECT_FALSE(caster.ready) << c.what << ", method " << method;
            caster.render(device);
            EXPECT_EQ(device.submissions().size(), 0u) << c.what << ", method " << method;
            loaded.clear();
        }
    }
}

TEST_F(DamagedShadowDataTest, ASetUpThatThrowsLeavesTheCasterNotReady) {
    // Loaded vertices that nobody pulled while they loaded cannot be produced afterwards.
    device.pull_on_load = false;
    for (const bool skinned : {false, true}) {
        StoredCaster parts;
        parts.skinned = skinned;
        // The model's draw holds without its indices known: a model drawing nothing casts nothing to set up.
        parts.draw_vertex_count = uint32_t(corners.size());
        ShadowCaster& caster = load(parts);
        caster.select_shadow_method(ShadowCaster::silhouette_finding);
        ASSERT_TRUE(caster.ready);
        EXPECT_THROW(caster.select_shadow_method(ShadowCaster::shader_extruded), ErrorWithCStack);
        EXPECT_FALSE(caster.ready) << skinned;
        caster.render(device);
        EXPECT_EQ(device.submissions().size(), 0u) << skinned;
        EXPECT_EQ(render_a_copy(caster), (std::pair<bool, size_t>{false, 0})) << skinned;
        loaded.clear();
    }
}

// Each reader of the shadow paths, over vertices whose position channel is too narrow to read three floats
// from: every one takes the mesh as having no positions.
TEST_F(DamagedShadowDataTest, EveryShadowReaderSkipsNarrowPositions) {
    for (const uint32_t type : narrow_position_types) {
        const std::string what = "type " + std::to_string(type);
        CornerVertices data = corner_vertices(type, true);
        testing::MemoryVertices vertices(data.channels, uint32_t(corners.size()), std::move(data.bytes));
        Topology topology(Topology::triangle_list, uint32_t(tetrahedron.size()));
        topology.indices() = tetrahedron;
        TopologyIP indices(&topology);
        TriangleNormals normals(&vertices, &indices);
        Edges edges = testing::edges_of(tetrahedron);

        SilhouetteFinder finder{&edges, &vertices, &indices, &normals};
        Edges silhouette;
        Vector3 centroid{9, 9, 9};
        std::vector<uint16_t> caps;
        finder.find_silhouette(silhouette, &centroid, caps, {5, 5, 5});
        EXPECT_TRUE(silhouette.edges.empty()) << what;
        EXPECT_TRUE(caps.empty()) << what;

        // The volume over a silhouette found elsewhere: its edge ends lie at the origin.
        SilhouetteVolumeGeometry volume;
        volume.source_geometry = &vertices;
        volume.silhouette.edges = {{0, 1, 1, 2, 0}};
        volume.centroid = {1, 1, 1};
        std::vector<float> volume_vertices(4 * SilhouetteVolumeGeometry::vertices_per_edge, -1.0f);
        volume.produce(reinterpret_cast<uint8_t*>(volume_vertices.data()), 0,
                       SilhouetteVolumeGeometry::vertices_per_edge);
        for (uint32_t v = 0; v < SilhouetteVolumeGeometry::vertices_per_edge; ++v) {
            const Vector3 expected = v == 7 ? Vector3{1, 1, 1} : Vector3{};
            EXPECT_EQ((Vector3{volume_vertices[4 * v], volume_vertices[4 * v + 1], volume_vertices[4 * v + 2]}),
                      expected)
                << what << ", vertex " << v;
        }

        // Edge quads: corners at the origin, and no corner of one triangle matched to another's.
        auto tables = std::make_shared<EdgeQuadTables>();
        tables->group_edge_ends = {uint32_t(edges.edges.size())};
        EdgeGP* gp = new EdgeGP;
        gp->add_reference();
        gp->source = {&normals, &vertices, &indices, tables};
        std::vector<float> quad_vertices(6 * tetrahedron.size(), -1.0f);
        gp->produce(reinterpret_cast<uint8_t*>(quad_vertices.data()), 0, uint32_t(tetrahedron.size()));
        for (size_t v = 0; v < tetrahedron.size(); ++v) {
            EXPECT_EQ((Vector3{quad_vertices[6 * v], quad_vertices[6 * v + 1], quad_vertices[6 * v + 2]}), Vector3{})
                << what << ", vertex " << v;
        }
        const SourceMesh mesh = produced_source_mesh(&vertices, &indices);
        EXPECT_EQ(matching_corners(mesh, 1, 0, 1), (std::pair<uint32_t, uint32_t>{no_source_vertex, no_source_vertex}))
            << what;
        gp->release();

        // Skinned edge quads: no triangle with positions to take part.
        SkinBones bones;
        bones.palettes = {{0}};
        SkinnedEdgeGP skinned;
        skinned.source = {&normals, &vertices, &indices, tables};
        EXPECT_TRUE(skinned.build(bones, {4}, edges)) << what;
        uint32_t skinned_vertices = 0;
        skinned.vertex_layout(skinned_vertices);
        EXPECT_EQ(skinned_vertices, 0u) << what;
    }
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// An image producer that object databases hold (the tree's own images are files, not stored objects); its
// record is its name.
class StoredImage : public PersistentObject, public ImageProducer {
public:
    static constexpr uint32_t class_type_id = 0x51A6E001;
    static PersistentObject* create() { return new StoredImage; }

    bool is_a(uint32_t type_id) const override {
        return type_id == class_type_id || type_id == ImageProducer::class_type_id || PersistentObject::is_a(type_id);
    }
    uint32_t type_id() const override { return class_type_id; }
    bool producer_flag() const override { return false; }
    ImageInfo image_info() const override { return {10, 64, 32}; }
    uint32_t level_count() const override { return 1; }

protected:
    void read_into(const ImageReadTarget&, const ImageInfo&) override {}
};

// What a caster keeps of what the host may rebuild, replace or destroy through the public API: the bones'
// skeleton, the model's draws and materials, the methods and producers it shares with copies.
class CasterKeepsTest : public DamagedShadowDataTest {
protected:
    Model& model() { return loaded_at<Model>(7); }
    SkinBones& skin() { return loaded_at<SkinBones>(6); }
    Material& material() { return loaded_at<Material>(4); }
    MaterialGroup& group() { return loaded_at<MaterialGroup>(5); }

    // The caster drawn on the recording device: the batches it submitted.
    std::vector<RecordingDevice::BatchSnapshot> draw(ShadowCaster& caster) {
        device.clear();
        caster.render(device);
        return device.submissions();
    }

    // Loads the stored caster, runs the host's step (if any), sets the caster up with the method and draws it:
    // it must then be ready and draw.
    ::testing::AssertionResult load_drawn(const StoredCaster& parts, uint32_t method, ShadowCaster*& caster,
                                          const std::function<void()>& after_load = {}) {
        caster = &load(parts);
        if (after_load) after_load();
        caster->select_shadow_method(method);
        if (!caster->ready) return ::testing::AssertionFailure() << "not ready after set-up " << method;
        if (draw(*caster).empty()) return ::testing::AssertionFailure() << "nothing drawn after set-up " << method;
        return ::testing::AssertionSuccess();
    }

    // The submissions the device recorded of the given records, each with the record it took.
    std::vector<std::pair<const ModelBatch*, RecordingDevice::BatchSnapshot>> submitted(
        const std::vector<const ModelBatch*>& records) const {
        std::vector<std::pair<const ModelBatch*, RecordingDevice::BatchSnapshot>> found;
        for (const auto& event : device.events()) {
            if (event.op != Op::submit && event.op != Op::submit_sorted) continue;
            const auto record = std::find(records.begin(), records.end(), event.object);
            if (record != records.end()) found.emplace_back(*record, event.batch);
        }
        return found;
    }
};

// A skinned volume points into the matrices of the skeleton it was built for: once the host rebuilds the
// skeleton of the same bones, the caster draws nothing until it is set up again, then with the new matrices.
TEST_F(CasterKeepsTest, ARebuiltSkeletonIsDrawnOnlyAfterANewSetUp) {
    for (const size_t bone_count : {40u, 1u}) {
        SCOPED_TRACE(std::to_string(bone_count) + " bones");
        StoredCaster parts;
        parts.skinned = true;
        ShadowCaster* set_up = nullptr;
        ASSERT_TRUE(load_drawn(parts, ShadowCaster::shader_extruded, set_up));
        ShadowCaster& caster = *set_up;
        ASSERT_EQ(draw(caster).size(), 1u);

        std::vector<Object3D*> bones(bone_count, &loaded_at<Object3D>(0));
        skin().set_skeleton(nullptr, bones, std::vector<Matrix4>(bone_count));
        skin().post_load();
        EXPECT_TRUE(draw(caster).empty());

        caster.select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_TRUE(caster.ready);
        const auto drawn = draw(caster);
        ASSERT_EQ(drawn.size(), 1u);
        const auto& shader = static_cast<const ShaderShadowMethod&>(*caster.method());
        const auto* matrices = static_cast<const std::vector<const Matrix4*>*>(
            static_cast<ShaderShadowMethod::ShaderParameters*>(drawn[0].parameters)->matrices());
        ASSERT_NE(matrices, nullptr);
        for (const Matrix4* matrix : *matrices) EXPECT_EQ(matrix, &skin().matrices()[0]);
        EXPECT_EQ(shader.batches().size(), 1u);
        loaded.clear();
    }
}

// A set-up keeps the model, edges, normals and bones it built on with their identities: when the host
// destroys one and makes another at its address, the caster draws nothing until it is set up again (the
// volume was built for the former one), then draws for the new one once the host names it.
TEST_F(CasterKeepsTest, ANewObjectAtAFormerOnesAddressIsDrawnOnlyAfterANewSetUp) {
    const auto renew_model = [&](ShadowCaster& caster) {
        Model& former = model();
        const ModelBatch record = *former.batches().front();
        const BoundingVolume bounds = former.bounding_volume_;
        const Matrix4 local = former.local;
        Bones* bones = former.bones;
        former.~Model();
        Model& made = *new (&former) Model;
        made.material_group = &group();
        made.set_batches({record}, {&material()});
        made.bones = bones;
        made.bounding_volume_ = bounds;
        made.local = local;
        made.update_world_transform();
        caster.model = &made;
    };
    const auto renew_edges = [&](ShadowCaster& caster) {
        Edges& former = loaded_at<Edges>(8);
        std::vector<Edges::Edge> table = former.edges;
        former.~Edges();
        new (&former) Edges;
        former.edges = std::move(table);
        caster.edges = &former;
    };
    const auto renew_normals = [&](ShadowCaster& caster) {
        auto& former = loaded_at<TriangleNormals>(9);
        GeometryProducer* geometry = former.geometry_producer;
        IndexProducer* indices = former.index_producer;
        former.~TriangleNormals();
        caster.normals = new (&former) TriangleNormals(geometry, indices);
    };
    const auto renew_bones = [&](ShadowCaster&) {
        SkinBones& former = skin();
        former.~SkinBones();
        SkinBones& made = *new (&former) SkinBones;
        made.set_skeleton(nullptr, {&loaded_at<Object3D>(0)}, {Matrix4()});
        made.palettes = {{0}};
        made.post_load();
        model().bones = &made;
    };
    const struct {
        const char* name;
        uint32_t code;
        bool skinned;
        std::function<void(ShadowCaster&)> renew;
    } renewals[] = {
        {"model, silhouettes", ShadowCaster::silhouette_finding, false, renew_model},
        {"model, shader", ShadowCaster::shader_extruded, false, renew_model},
        {"skinned model, shader", ShadowCaster::shader_extruded, true, renew_model},
        {"edges, silhouettes", ShadowCaster::silhouette_finding, false, renew_edges},
        {"edges, shader", ShadowCaster::shader_extruded, false, renew_edges},
        {"normals, silhouettes", ShadowCaster::silhouette_finding, false, renew_normals},
        {"normals, shader", ShadowCaster::shader_extruded, false, renew_normals},
        {"bones, shader", ShadowCaster::shader_extruded, true, renew_bones},
    };
    for (const auto& r : renewals) {
        SCOPED_TRACE(r.name);
        StoredCaster parts;
        parts.skinned = r.skinned;
        ShadowCaster* set_up = nullptr;
        ASSERT_TRUE(load_drawn(parts, r.code, set_up));
        ShadowCaster& caster = *set_up;

        r.renew(caster);
        EXPECT_TRUE(draw(caster).empty());
        caster.select_shadow_method(r.code);
        ASSERT_TRUE(caster.ready);
        EXPECT_FALSE(draw(caster).empty());
        loaded.clear();
    }
}

// Every reference a loaded object keeps to another object of the database, which the host may delete on its
// own: once deleted it reads as none, and the holder's next update, draw, evaluation or copy reads nothing of
// it. What is left then saves and loads back, or its save is refused with the row's error.
TEST_F(CasterKeepsTest, AnObjectTheHostDeletesReadsAsNoneInEveryHolder) {
    // A second database for the holders a caster has none of: look-at and XYZ controllers, a skinning producer
    // and a model's light set.
    const auto scene_stream = [] {
        Object3D target;
        Object3D object;
        target.local.set_translation({0, 0, 5});
        ConstFloatController roll(0.5f);
        LookAtRotationController look_at;
        look_at.target = &target;
        look_at.object = &object;
        look_at.roll_controller = &roll;
        XYZVector3Controller xyz;
        xyz.x_controller = &roll;
        xyz.y_controller = &roll;
        xyz.z_controller = &roll;
        // A light driven by the shared float controller, listed in the model's light set.
        Light lamp;
        lamp.controllers().set_controller(3, &roll);
        LightSet lights;
        lights.lights = {&lamp};
        SkinBones skin;
        skin.set_skeleton(nullptr, {&target}, {Matrix4()});
        BoneBlendingGP skinning;
        skinning.bones = &skin;
        Model lit;
        lit.light_set = &lights;
        Topology topology(Topology::triangle_list, 3);
        TopologyIP topology_indices(&topology);
        return testing::save_database({&target, &object, &roll, &look_at, &xyz, &lights, &skin, &skinning, &lit, &lamp,
                                       &topology, &topology_indices});
    };
    // A third for textures and what holds them: an image in every kind of texture, a material and a halo.
    const auto texture_stream = [] {
        StoredImage image;
        SimpleTexture simple(&image);
        CubicTexture cubic;
        for (auto& face : cubic.faces) face = &image;
        VolumetricTexture volume;
        volume.slices = {&image, &image};
        Material material;
        material.textures[Material::diffuse_slot] = &simple;
        material.textures[Material::reflection_slot] = &cubic;
        material.textures[Material::slot_count - 1] = &volume;
        MaterialGroup group(1);
        group.materials = {&material};
        Halo halo;
        halo.texture = &simple;
        halo.size = 1;
        halo.set_local_pos({0, 0, -50});
        return testing::save_database({&image, &simple, &cubic, &volume, &material, &group, &halo});
    };
    enum Database {
        caster_database,
        // Rigid, not set up: the row sets the caster up itself.
        silhouette_caster_database,
        scene_database,
        texture_database
    };
    // Built by the host over the texture database's image and simple texture; no database holds them.
    std::unique_ptr<AtlasSubTexture> atlas_part;
    std::unique_ptr<UpdatableTexture> updatable;
    // A custom source the host keeps alive over the row.
    std::unique_ptr<CustomShaderParameterSource> kept_source;
    // The host-made object that the row deletes, kept with the loaded objects (at 11 of the caster database).
    const auto keep_made = [&](PersistentObject* made) {
        ASSERT_EQ(loaded.size(), 11u);
        loaded.emplace_back(made);
    };
    static const script::idstring time("time");
    const auto block = [&]() -> Model::ShaderParameters& { return *model().parameters()[0]; };
    const auto combined = [&] {
        return block().combiner() != nullptr ? block().combiner()->sources() : std::vector<CustomSP*>{};
    };
    const auto simple = [&]() -> SimpleTexture& { return loaded_at<SimpleTexture>(1); };
    const auto cubic = [&]() -> CubicTexture& { return loaded_at<CubicTexture>(2); };
    const auto volume = [&]() -> VolumetricTexture& { return loaded_at<VolumetricTexture>(3); };
    const auto textured = [&]() -> Material& { return loaded_at<Material>(4); };
    const auto halo = [&]() -> Halo& { return loaded_at<Halo>(6); };
    const auto caster = [&]() -> ShadowCaster& { return loaded_at<ShadowCaster>(10); };
    const auto drawn_batches = [&] {
        device.clear();
        model().render(device);
        caster().render(device);
        return device.submissions().size();
    };
    // The model alone drawn: how many records it submitted, none of them naming a producer that is gone.
    const auto model_draws = [&] {
        device.clear();
        model().render(device);
        EXPECT_TRUE(device.violations().empty());
        return device.submissions().size();
    };
    // The model given a second record on the database's other vertices (positions alone), or on indices of its
    // own kept with the loaded objects (at 11): either may be deleted while the first record's stay.
    const auto add_record = [&](bool own_indices) {
        std::vector<ModelBatch> records{*model().batches().front()};
        ModelBatch other = records.front();
        if (own_indices) {
            auto* indices = new TopologyArchiveIP;
            loaded.emplace_back(indices);
            indices->set_indices(Topology::triangle_list, tetrahedron);
            other.index_producer = indices;
        } else {
            other.producers = {&loaded_at<GeometryProducer>(2)};
        }
        records.push_back(other);
        model().set_batches(records, {&material(), &material()});
        ASSERT_EQ(model_draws(), 2u);
    };
    const auto evaluate_controllers = [&] {
        Matrix4 turned;
        loaded_at<LookAtRotationController>(3).evaluate_matrix(0.0f, turned);
        Vector3 moved;
        loaded_at<XYZVector3Controller>(4).evaluate(0.0f, moved);
        loaded_at<Light>(9).update();
    };
    // The model given a light set of its own (at 12) holding one light (at 11).
    const auto light_the_model = [&] {
        auto* light = new Light;
        loaded.emplace_back(light);
        auto* set = new LightSet;
        loaded.emplace_back(set);
        set->lights = {light};
        model().light_set = set;
        ASSERT_EQ(model_draws(), 1u);
    };
    // The shadow volumes and a deep copy drawn: nothing gone reaches the device.
    const auto draw_caster_and_copy = [&] {
        device.clear();
        caster().render(device);
        render_a_copy(caster());
        EXPECT_TRUE(device.violations().empty());
    };
    const struct {
        const char* name;
        Database database;
        // The object the host deletes.
        size_t deleted;
        // A part of the error that refuses the save of what is left; null: it saves and loads back.
        const char* refusal;
        // Whether every reference to it reads as none.
        std::function<bool()> reads_none;
        // What the holders do next.
        std::function<void()> use;
        // What the row changes once the database is loaded.
        std::function<void()> prepare = [] {};
    } rows[] = {
        {"model's bones", caster_database, 6, nullptr, [&] { return model().bones == nullptr; },
         [&] { drawn_batches(); }},
        {"model's material group", caster_database, 5, "has draws but no material group",
         [&] { return model().material_group == nullptr; }, [&] { model().relink_materials(); }},
        {"vertices of the model, caster and normals", caster_database, 1, "not one vertex producer",
         [&] {
             return model().batches()[0]->producers[0] == nullptr && caster().geometry == nullptr &&
                    loaded_at<TriangleNormals>(9).geometry_producer == nullptr;
         },
         [&] {
             EXPECT_EQ(drawn_batches(), 0u);
             loaded_at<TriangleNormals>(9).release_normals();
             EXPECT_TRUE(loaded_at<TriangleNormals>(9).normals().empty());
         }},
        {"indices of the model, caster and normals", caster_database, 3, "no index producer",
         [&] {
             return model().batches()[0]->index_producer == nullptr && caster().indices == nullptr &&
                    loaded_at<TriangleNormals>(9).index_producer == nullptr;
         },
         [&] {
             EXPECT_EQ(drawn_batches(), 0u);
             EXPECT_EQ(model().triangle_count(), 0);
         }},
        {"vertices of a record other than the first", caster_database, 2, "draws other producers",
         [&] { return model().batches()[1]->producers[0] == nullptr; }, [&] { EXPECT_EQ(model_draws(), 0u); },
         [&] { add_record(false); }},
        {"second vertices of a record", caster_database, 2, "not one vertex producer",
         [&] { return model().batches()[0]->producers[1] == nullptr; }, [&] { EXPECT_EQ(model_draws(), 0u); },
         [&] {
             ModelBatch record = *model().batches().front();
             record.producers.push_back(&loaded_at<GeometryProducer>(2));
             model().set_batches({record}, {&material()});
             ASSERT_EQ(model_draws(), 1u);
         }},
        {"indices of a record other than the first", caster_database, 11, "draws other producers",
         [&] { return model().batches()[1]->index_producer == nullptr; }, [&] { EXPECT_EQ(model_draws(), 0u); },
         [&] { add_record(true); }},
        {"model's vertices under a caster drawing vertices of its own", silhouette_caster_database, 1,
         "not one vertex producer",
         [&] { return model().batches()[0]->producers[0] == nullptr && caster().geometry != nullptr; },
         [&] { EXPECT_EQ(drawn_batches(), 0u); },
         [&] {
             // The caster and its normals on the other (equal) vertices: its caps still name the model's.
             caster().geometry = &loaded_at<GeometryProducer>(2);
             loaded_at<TriangleNormals>(9).geometry_producer = caster().geometry;
             caster().select_shadow_method(ShadowCaster::silhouette_finding);
             ASSERT_TRUE(caster().ready);
             ASSERT_EQ(drawn_batches(), 3u);
         }},
        {"caster's model", caster_database, 7, nullptr, [&] { return caster().model == nullptr; },
         [&] { EXPECT_TRUE(draw(caster()).empty()); }},
        {"caster's edges", caster_database, 8, nullptr, [&] { return caster().edges == nullptr; },
         [&] { EXPECT_TRUE(draw(caster()).empty()); }},
        {"caster's normals", caster_database, 9, nullptr, [&] { return caster().normals == nullptr; },
         [&] { EXPECT_TRUE(draw(caster()).empty()); }},
        {"look-at target and skeleton's bone", scene_database, 0, nullptr,
         [&] {
             return loaded_at<LookAtRotationController>(3).target == nullptr &&
                    loaded_at<SkinBones>(6).bone(0) == nullptr;
         },
         [&] {
             evaluate_controllers();
             loaded_at<SkinBones>(6).update();
         }},
        {"look-at object", scene_database, 1, nullptr,
         [&] { return loaded_at<LookAtRotationController>(3).object == nullptr; }, evaluate_controllers},
        {"look-at roll, XYZ and light's float controllers", scene_database, 2, "channel presence mask",
         [&] {
             const auto& xyz = loaded_at<XYZVector3Controller>(4);
             return loaded_at<LookAtRotationController>(3).roll_controller == nullptr && xyz.x_controller == nullptr &&
                    xyz.y_controller == nullptr && xyz.z_controller == nullptr &&
                    loaded_at<Light>(9).controllers().controller(3) == nullptr;
         },
         evaluate_controllers},
        {"light of a light set", scene_database, 9, nullptr,
         [&] { return loaded_at<LightSet>(5).lights[0] == nullptr; }, [] {}},
        {"light of the model's light set, drawn", caster_database, 11, nullptr,
         [&] { return model().light_set->lights[0] == nullptr; }, [&] { EXPECT_EQ(model_draws(), 1u); },
         light_the_model},
        {"topology of topology indices", scene_database, 10, nullptr,
         [&] { return loaded_at<TopologyIP>(11).topology() == nullptr; },
         [&] {
             uint32_t kind = 1, count = 1;
             loaded_at<TopologyIP>(11).describe(kind, count);
             EXPECT_EQ(kind + count, 0u);
             uint16_t written[3] = {7, 7, 7};
             loaded_at<TopologyIP>(11).produce(written, 0, 3);
             EXPECT_EQ(written[0], 7);
             loaded_at<TopologyIP>(11).release_source();
         }},
        {"model's light set", scene_database, 5, nullptr, [&] { return loaded_at<Model>(8).light_set == nullptr; },
         [] {}},
        {"skinning producer's bones", scene_database, 6, nullptr,
         [&] { return loaded_at<BoneBlendingGP>(7).bones == nullptr; },
         [&] {
             uint32_t count = 0;
             loaded_at<BoneBlendingGP>(7).vertex_layout(count);
         }},
        {"model's material, in its records, blocks and group", caster_database, 4, "a material that no longer exists",
         [&] {
             return model().materials()[0] == nullptr && model().parameters()[0]->material == nullptr &&
                    group().materials[0] == nullptr;
         },
         [&] {
             EXPECT_EQ(model_draws(), 0u);
             model().relink_materials();
             EXPECT_EQ(model().batches()[0]->template_entry, nullptr);
             EXPECT_EQ(model().parameters()[0]->texture(Material::diffuse_slot), nullptr);
             EXPECT_EQ(model().parameters()[0]->custom(), nullptr);
             draw_caster_and_copy();
         }},
        {"model's material, its block having an extra custom source", caster_database, 4,
         "a material that no longer exists", [&] { return block().material == nullptr; },
         [&] {
             // The combiner lists the extra source alone, then the one added after the material went.
             ASSERT_EQ(combined(), std::vector<CustomSP*>{kept_source.get()});
             EXPECT_EQ(block().custom()->variable_kind(time), CustomSP::float_kind);
             EXPECT_EQ(block().custom()->get_float(time), kept_source->get_float(time));
             CustomShaderParameterSource later;
             model().add_custom_source(&later, script::idstring());
             EXPECT_EQ(combined(), (std::vector<CustomSP*>{kept_source.get(), &later}));
             model().remove_custom_source(kept_source.get(), script::idstring());
             EXPECT_EQ(combined(), std::vector<CustomSP*>{&later});
             EXPECT_EQ(block().custom()->variable_kind(time), CustomSP::float_kind);
             // A material set again answers first.
             Material again;
             block().set_material(&again);
             EXPECT_EQ(combined(), (std::vector<CustomSP*>{&again, &later}));
             model().remove_custom_source(&later, script::idstring());
             EXPECT_EQ(block().combiner(), nullptr);
             EXPECT_EQ(block().custom(), &again);
         },
         [&] {
             kept_source = std::make_unique<CustomShaderParameterSource>();
             model().add_custom_source(kept_source.get(), script::idstring());
             ASSERT_EQ(model_draws(), 1u);
         }},
        {"model's material, an extra custom source added after", caster_database, 4, "a material that no longer exists",
         [&] { return block().material == nullptr; },
         [&] {
             kept_source = std::make_unique<CustomShaderParameterSource>();
             model().add_custom_source(kept_source.get(), script::idstring());
             EXPECT_EQ(combined(), std::vector<CustomSP*>{kept_source.get()});
             EXPECT_EQ(block().custom()->get_float(time), kept_source->get_float(time));
         }},
        {"material given to a model's block as an extra custom source", caster_database, 11, nullptr,
         [&] { return combined() == std::vector<CustomSP*>{&material()}; },
         [&] {
             EXPECT_EQ(model_draws(), 1u);
             EXPECT_EQ(block().custom()->variable_kind(time), CustomSP::float_kind);
             draw_caster_and_copy();
         },
         [&] {
             auto* extra = new Material;
             keep_made(extra);
             model().add_custom_source(extra, script::idstring());
             ASSERT_EQ(combined(), (std::vector<CustomSP*>{&material(), extra}));
             ASSERT_EQ(model_draws(), 1u);
         }},
        {"custom source of a material", caster_database, 11, nullptr,
         [&] { return material().custom_source == nullptr; },
         [&] {
             // The material answers for itself again.
             EXPECT_EQ(block().custom(), &material());
             EXPECT_EQ(model_draws(), 1u);
             draw_caster_and_copy();
         },
         [&] {
             auto* source = new CustomShaderParameterSource;
             keep_made(source);
             material().custom_source = source;
             ASSERT_EQ(block().custom(), source);
             ASSERT_EQ(model_draws(), 1u);
         }},
        {"image of every kind of texture", texture_database, 0, nullptr,
         [&] {
             bool none = simple().producer == nullptr && updatable->producer == nullptr;
             for (const auto& face : cubic().faces) none = none && face == nullptr;
             for (const auto& slice : volume().slices) none = none && slice == nullptr;
             return none;
         },
         [&] {
             // What the textures learnt of the image before, unchanged.
             for (Texture* texture : {static_cast<Texture*>(&simple()), static_cast<Texture*>(&cubic()),
                                      static_cast<Texture*>(&volume()), static_cast<Texture*>(updatable.get())}) {
                 EXPECT_EQ(*texture->image_info(), (ImageInfo{10, 64, 32}));
             }
         },
         [&] {
             for (Texture* texture : {static_cast<Texture*>(&simple()), static_cast<Texture*>(&cubic()),
                                      static_cast<Texture*>(&volume()), static_cast<Texture*>(updatable.get())}) {
                 ASSERT_EQ(*texture->image_info(), (ImageInfo{10, 64, 32}));
             }
         }},
        {"texture of a material, a halo and an atlas part", texture_database, 1, nullptr,
         [&] {
             return textured().textures[Material::diffuse_slot] == nullptr && halo().texture == nullptr &&
                    atlas_part->parent == nullptr;
         },
         [&] {
             device.clear();
             halo().render(device);
             ASSERT_EQ(device.submissions().size(), 1u);
             EXPECT_EQ(halo().parameters().texture(0), nullptr);
             EXPECT_EQ(Material::Shader(&textured()).texture(Material::diffuse_slot), nullptr);
             // The reflection alone is left to choose the template.
             EXPECT_EQ(textured().resolve_render_template(), system->registry().find_template("Reflection"));
             EXPECT_EQ(atlas_part->image_info(), nullptr);
             const testing::DeepCopy copy = testing::deep_copy(halo());
             EXPECT_EQ(dynamic_cast<Halo&>(*copy.results.at(0).object).texture, nullptr);
         }},
    };
    // Loaded streams hand their vertices and indices to the device and keep none to save: given them again,
    // as their host would, so that a save reaches every object of the caster database.
    const auto give_streams_their_data = [&](bool skinned) {
        for (const auto& [at, bone_channels] : {std::pair<size_t, bool>{1, skinned}, {2, false}}) {
            CornerVertices data = corner_vertices(channel_type::float3, bone_channels);
            loaded_at<InterleavedArchiveGP>(at).set_vertices(data.channels, uint32_t(corners.size()),
                                                             std::move(data.bytes));
        }
        loaded_at<TopologyArchiveIP>(3).set_indices(Topology::triangle_list, tetrahedron);
    };
    PersistentTypeRegistry::instance()->add(StoredImage::class_type_id, &StoredImage::create);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.database == caster_database) {
            StoredCaster parts;
            parts.skinned = true;
            ShadowCaster* set_up = nullptr;
            ASSERT_TRUE(
                load_drawn(parts, ShadowCaster::shader_extruded, set_up, [&] { give_streams_their_data(true); }));
        } else if (row.database == silhouette_caster_database) {
            load(StoredCaster{});
            give_streams_their_data(false);
        } else if (row.database == scene_database) {
            loaded = testing::load_database(scene_stream());
            evaluate_controllers();
        } else {
            loaded = testing::load_database(texture_stream());
            halo().update();
            atlas_part = std::make_unique<AtlasSubTexture>(&simple(), Vector2{0.5f, 0}, Vector2{0.5f, 1}, 1, 1, 0);
            updatable = std::make_unique<UpdatableTexture>(&loaded_at<StoredImage>(0));
        }
        row.prepare();
        if (::testing::Test::HasFatalFailure()) return;
        loaded[row.deleted].reset();
        EXPECT_TRUE(row.reads_none());
        row.use();
        std::vector<PersistentObject*> left;
        std::vector<Clonable*> roots;
        for (const auto& object : loaded) {
            if (object != nullptr) left.push_back(object.get());
            if (object != nullptr) roots.push_back(object.get());
        }
        try {
            const Bytes saved = testing::save_database(left);
            EXPECT_EQ(row.refusal, nullptr) << "saved";
            EXPECT_EQ(testing::load_database(saved).size(), left.size());
        } catch (const ErrorWithCStack& error) {
            ASSERT_NE(row.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.refusal), std::string::npos) << error.what();
        }
        // A deep copy of what is left reaches nothing of the deleted object.
        CloneManager copies;
        copies.clone(roots);
        device.clear();
        atlas_part.reset();
        updatable.reset();
        loaded.clear();
        kept_source.reset();
    }
}

// The producers a shadow set-up makes, and the finder it searches silhouettes with, keep the caster's source
// parts without owning them: once the host deletes one, they read it as none and produce empty meshes.
TEST_F(CasterKeepsTest, ShadowProducersReadASourcePartTheHostDeletedAsNone) {
    const struct {
        const char* name;
        size_t deleted;
    } rows[] = {{"vertices", 1}, {"indices", 3}, {"edges", 8}, {"triangle normals", 9}};
    for (size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.name);
        load(StoredCaster{});
        auto& vertices = loaded_at<GeometryProducer>(1);
        auto& indices = loaded_at<IndexProducer>(3);
        auto& edges = loaded_at<Edges>(8);
        auto& normals = loaded_at<TriangleNormals>(9);
        const EdgeQuadSource source{&normals, &vertices, &indices, std::make_shared<EdgeQuadTables>()};
        EdgeGP quad_vertices;
        quad_vertices.source = source;
        EdgeIP quad_indices;
        quad_indices.source = source;
        quad_indices.edges = &edges;
        SkinnedEdgeGP skinned;
        skinned.source = source;
        SilhouetteVolumeGeometry volume;
        volume.source_geometry = &vertices;
        volume.silhouette.edges = edges.edges;
        SilhouetteFinder finder{&edges, &vertices, &indices, &normals};
        Edges silhouette;
        std::vector<uint16_t> caps;
        finder.find_silhouette(silhouette, nullptr, caps, {0, 0, 0});
        ASSERT_FALSE(quad_indices.indices().empty());
        ASSERT_FALSE(caps.empty());

        loaded[row.deleted].reset();
        const auto is_none = [](const auto& reference) { return reference == nullptr; };
        // Per row: every holder of the deleted part reads it as none.
        const bool none[] = {
            is_none(quad_vertices.source.geometry) && is_none(quad_indices.source.geometry) &&
                is_none(skinned.source.geometry) && is_none(volume.source_geometry) && is_none(finder.geometry),
            is_none(quad_vertices.source.indices) && is_none(finder.indices),
            is_none(quad_indices.edges) && is_none(finder.edges),
            is_none(quad_vertices.source.normals) && is_none(skinned.source.normals) && is_none(finder.normals)};
        EXPECT_TRUE(none[r]);

        // What the device would pull: nothing of the deleted part is read.
        uint32_t count = 0;
        quad_vertices.vertex_layout(count);
        std::vector<uint8_t> bytes(size_t(std::max<uint32_t>(count, 12)) * SkinnedEdgeGP::skinned_vertex_size);
        quad_vertices.produce(bytes.data(), 0, count);
        std::vector<uint16_t> produced(12);
        quad_indices.produce(produced.data(), 0, 12);
        skinned.produce(bytes.data(), 0, 1);
        volume.produce(bytes.data(), 0, SilhouetteVolumeGeometry::vertices_per_edge);
        finder.find_silhouette(silhouette, nullptr, caps, {0, 0, 0});
        EXPECT_TRUE(caps.empty());
        EXPECT_TRUE(silhouette.edges.empty());
        EXPECT_TRUE(quad_indices.indices().empty());
        quad_vertices.release_source();
        skinned.release_source();
        quad_indices.release_source();
        EXPECT_TRUE(device.violations().empty());
        loaded.clear();
    }
}

// Once the host shrinks what the model's producers describe (the producers stay), no draw of the model or its
// caster reaches beyond it: not past the vertices its record or, without a vertex count, its indices name,
// nor past the indices its count takes by the kind it is drawn with. Checked after the shrink and after a
// new set-up.
TEST_F(CasterKeepsTest, NoDrawReachesBeyondWhatItsProducersDescribeNow) {
    struct Shrink {
        const char* name;
        bool skinned;
        uint32_t method;
        // The vertices left of the four.
        uint32_t vertices;
        // Drawn as a triangle list over indices of this kind, when not zero.
        uint32_t index_kind;
        std::vector<uint16_t> indices;
    };
    const Shrink shrinks[] = {
        {"skinned, vertices 4 to 2, indices as streamed at load", true, ShadowCaster::shader_extruded, 2, 0, {}},
        {"skinned, vertices 4 to 2, indices given again", true, ShadowCaster::shader_extruded, 2,
         Topology::triangle_list, tetrahedron},
        {"drawn as a triangle list over 4 indices of another kind",
         false,
         ShadowCaster::shader_extruded,
         4,
         1,
         {0, 1, 2, 3}},
    };
    for (const Shrink& shrink : shrinks) {
        SCOPED_TRACE(shrink.name);
        StoredCaster parts;
        parts.skinned = shrink.skinned;
        ShadowCaster* set_up = nullptr;
        ASSERT_TRUE(load_drawn(parts, shrink.method, set_up));
        ShadowCaster& caster = *set_up;
        auto& vertices = loaded_at<InterleavedArchiveGP>(1);
        auto& indices = loaded_at<TopologyArchiveIP>(3);
        // The stored indices, which a streamed producer cannot give again.
        std::vector<uint16_t> now = tetrahedron;
        if (shrink.vertices != corners.size()) {
            CornerVertices data = corner_vertices(channel_type::float3, shrink.skinned);
            data.bytes.resize(data.bytes.size() / corners.size() * shrink.vertices);
            vertices.set_vertices(data.channels, shrink.vertices, std::move(data.bytes));
        }
        if (shrink.index_kind != 0) {
            model().set_primitive_kind(Topology::triangle_list);
            indices.set_indices(shrink.index_kind, shrink.indices);
            now = shrink.indices;
        }

        for (const bool set_up_again : {false, true}) {
            SCOPED_TRACE(set_up_again ? "set up again" : "as set up");
            if (set_up_again) caster.select_shadow_method(shrink.method);
            device.clear();
            model().update();
            model().render(device);
            caster.render(device);
            EXPECT_TRUE(device.violations().empty());
            std::vector<const ModelBatch*> indexed;
            for (const auto& record : model().batches()) indexed.push_back(record.get());
            for (const auto& [record, snapshot] : submitted(indexed)) {
                const ModelBatch& batch = *record;
                uint32_t kind = 0, held = 0;
                batch.index_producer->describe(kind, held);
                const uint32_t per_primitive = batch.kind == Topology::triangle_list ? 3 : 1;
                ASSERT_LE(uint64_t{batch.start_index} + uint64_t{per_primitive} * batch.count, held);
                ASSERT_EQ(batch.index_producer.get(), &indices);
                ASSERT_LE(batch.start_index + per_primitive * batch.count, now.size());
                for (GeometryProducer* producer : snapshot.producers) {
                    uint32_t described = 0;
                    producer->vertex_layout(described);
                    EXPECT_LE(uint64_t{batch.first} + batch.vertex_count, described);
                    for (uint32_t i = 0; i < per_primitive * batch.count; ++i) {
                        EXPECT_LT(uint64_t{batch.first} + now[batch.start_index + i], described);
                    }
                }
            }
        }
        loaded.clear();
    }
}

// The caster's indexed batches (the silhouette method's caps over the model's vertices, the shader-extruded
// volume over its edge quads) once the host changes what the model's producers describe (the producers stay;
// the device keeps what they streamed at their load): each draws only indices its index producer holds, each
// naming a vertex its vertex producer describes now, after the change and after a new set-up.
TEST_F(CasterKeepsTest, NoShadowBatchReadsBeyondWhatItsProducersDescribeNow) {
    struct Shrink {
        const char* name;
        uint32_t method;
        // The vertices left of the four, and the triangle list given in place of the loaded one.
        uint32_t vertices;
        std::vector<uint16_t> indices;
        std::vector<uint16_t> loaded = tetrahedron;
        bool skinned = false;
    };
    const std::vector<uint16_t> three_triangles(tetrahedron.begin(), tetrahedron.begin() + 9);
    const Shrink shrinks[] = {
        {"caps, vertices 4 to 2", ShadowCaster::silhouette_finding, 2, tetrahedron},
        {"caps, vertices 4 to 3", ShadowCaster::silhouette_finding, 3, tetrahedron},
        {"volume, indices to one triangle", ShadowCaster::shader_extruded, 4, {0, 1, 2}},
        {"volume, indices to three triangles", ShadowCaster::shader_extruded, 4, three_triangles},
        {"volume, three loaded triangles given a fourth", ShadowCaster::shader_extruded, 4, tetrahedron,
         three_triangles},
        {"skinned volume, indices to three triangles", ShadowCaster::shader_extruded, 4, three_triangles, tetrahedron,
         true},
        {"volume, vertices and indices emptied", ShadowCaster::shader_extruded, 0, {}},
    };
    for (const Shrink& shrink : shrinks) {
        SCOPED_TRACE(shrink.name);
        StoredCaster parts;
        parts.indices = shrink.loaded;
        parts.skinned = shrink.skinned;
        ShadowCaster* set_up = nullptr;
        ASSERT_TRUE(load_drawn(parts, shrink.method, set_up));
        ShadowCaster& caster = *set_up;
        auto& vertices = loaded_at<InterleavedArchiveGP>(1);
        CornerVertices data = corner_vertices(channel_type::float3, shrink.skinned);
        data.bytes.resize(data.bytes.size() / corners.size() * shrink.vertices);
        vertices.set_vertices(data.channels, shrink.vertices, std::move(data.bytes));
        loaded_at<TopologyArchiveIP>(3).set_indices(Topology::triangle_list, shrink.indices);

        for (const bool set_up_again : {false, true}) {
            SCOPED_TRACE(set_up_again ? "set up again" : "as set up");
            if (set_up_again) caster.select_shadow_method(shrink.method);
            std::vector<const ModelBatch*> indexed;
            if (shrink.method == ShadowCaster::silhouette_finding) {
                indexed.push_back(&static_cast<const SilhouetteFindingShadowMethod&>(*caster.method()).cap_batch());
            } else {
                for (const auto& batch : static_cast<const ShaderShadowMethod&>(*caster.method()).batches())
                    indexed.push_back(batch.get());
            }
            draw(caster);
            EXPECT_TRUE(device.violations().empty());
            for (const auto& [record, snapshot] : submitted(indexed)) {
                const ModelBatch& batch = *record;
                uint32_t kind = 0, held = 0;
                batch.index_producer->describe(kind, held);
                const bool indices_held = uint64_t{batch.start_index} + 3 * uint64_t{batch.count} <= held;
                EXPECT_TRUE(indices_held) << batch.count << " triangles from " << batch.start_index << " of " << held;
                if (!indices_held) continue;
                std::vector<uint16_t> drawn(held);
                if (shrink.method == ShadowCaster::shader_extruded) {
                    // The volume's indices read the table its vertices fill: taken as the device makes the mesh.
                    const IndexList& list =
                        *device.produced_mesh(snapshot.producers[0], batch.index_producer)->indices();
                    std::copy_n(list.indices, std::min(list.count, held), drawn.begin());
                } else {
                    batch.index_producer->produce(drawn.data(), 0, held);
                }
                for (GeometryProducer* producer : snapshot.producers) {
                    uint32_t described = 0;
                    producer->vertex_layout(described);
                    const auto beyond = std::count_if(
                        drawn.begin() + batch.start_index, drawn.begin() + batch.start_index + 3 * batch.count,
                        [&](uint16_t index) { return uint64_t{batch.first} + index >= described; });
                    EXPECT_EQ(beyond, 0) << "of " << 3 * batch.count << " indices over " << described << " vertices";
                }
            }
        }
        loaded.clear();
    }
}

// A drawn model's record draws the template its material's slots choose now: after the host deletes a texture
// of the material, empties or fills a slot by hand, or names a template on the material, as after no change.
TEST_F(CasterKeepsTest, AModelDrawsTheTemplateItsMaterialsSlotsChooseNow) {
    struct Change {
        const char* name;
        std::function<void(SimpleTexture*& diffuse, SimpleTexture& reflection)> make;
        const char* expected;
    };
    const Change changes[] = {
        {"no change", [](SimpleTexture*&, SimpleTexture&) {}, "DiffuseEnvironmentalReflection"},
        {"the diffuse texture deleted",
         [](SimpleTexture*& diffuse, SimpleTexture&) {
             delete diffuse;
             diffuse = nullptr;
         },
         "Reflection"},
        {"the reflection slot emptied by hand",
         [this](SimpleTexture*&, SimpleTexture&) { material().textures[Material::reflection_slot] = nullptr; },
         "Diffuse"},
        {"the self-illumination slot filled by hand",
         [this](SimpleTexture*&, SimpleTexture& reflection) {
             material().textures[Material::self_illumination_slot] = &reflection;
         },
         "DiffuseSelfIllumination"},
        {"a template named on the material",
         [this](SimpleTexture*&, SimpleTexture&) { material().set_render_template(script::idstring("Gouraud")); },
         "Gouraud"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        load(StoredCaster{});
        auto* diffuse = new SimpleTexture(nullptr);
        SimpleTexture reflection(nullptr);
        material().textures[Material::diffuse_slot] = diffuse;
        material().textures[Material::reflection_slot] = &reflection;
        const auto drawn_template = [&] {
            device.clear();
            model().update();
            model().render(device);
            return device.submissions().empty() ? nullptr : device.submissions().front().template_entry;
        };
        ASSERT_EQ(drawn_template(), system->registry().find_template("DiffuseEnvironmentalReflection"));
        change.make(diffuse, reflection);
        const RenderTemplate* expected = system->registry().find_template(change.expected);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(material().resolve_render_template(), expected);
        EXPECT_EQ(drawn_template(), expected);
        loaded.clear();
        delete diffuse;
    }
}

// The silhouette method's cap batch draws the vertices of the model's first draw as they were at its set-up;
// once the host gives the model a draw on other vertices and destroys the former ones, the caster draws
// nothing until set up again, and then its caps name the new vertices.
TEST_F(CasterKeepsTest, CapsNeverNameVerticesTheModelGaveUp) {
    ShadowCaster& caster = load(StoredCaster{});
    ModelBatch record = *model().batches().front();
    // Destroyed in place later, its storage kept to the end: nothing made after it takes its address and is
    // mistaken for it by the device.
    std::optional<InterleavedArchiveGP> former_storage;
    {
        CornerVertices data = corner_vertices(channel_type::float3, false);
        former_storage.emplace().set_vertices(data.channels, uint32_t(corners.size()), std::move(data.bytes));
    }
    InterleavedArchiveGP* former = &*former_storage;
    record.producers = {former};
    model().set_batches({record}, {&material()});
    caster.select_shadow_method(ShadowCaster::silhouette_finding);
    ASSERT_TRUE(caster.ready);
    auto drawn = draw(caster);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].producers, std::vector<GeometryProducer*>{former});

    std::unique_ptr<InterleavedArchiveGP> replacement(stored_vertices(channel_type::float3, false));
    record.producers = {replacement.get()};
    model().set_batches({record}, {&material()});
    former_storage.reset();
    EXPECT_TRUE(draw(caster).empty());

    caster.select_shadow_method(ShadowCaster::silhouette_finding);
    drawn = draw(caster);
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].producers, std::vector<GeometryProducer*>{replacement.get()});
    loaded.clear();
}

// The shader-extruded method draws with the material the model holds now, whether its set-up took it from the
// model's group or a copy took it from the model's blocks: the host may replace it and destroy the former one.
TEST_F(CasterKeepsTest, VolumesDrawWithTheMaterialTheModelHoldsNow) {
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "a deep copy keeping its source's volume" : "a caster set up");
        ShadowCaster& source = load(StoredCaster{});
        source.select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_TRUE(source.ready);
        CloneManager manager;
        std::vector<CloneManager::Result> results;
        if (copied) results = manager.take(manager.clone({&source}));
        ShadowCaster& caster = copied ? *static_cast<ShadowCaster*>(results[0].object) : source;
        ASSERT_TRUE(caster.ready);
        Model& drawn_model = *caster.model;
        auto& method = static_cast<ShaderShadowMethod&>(*caster.method());
        ASSERT_EQ(draw(caster).size(), 1u);
        EXPECT_EQ(method.parameters()[0]->material, &material());

        Material fresh;
        group().materials[0] = &fresh;
        ModelBatch record = *drawn_model.batches().front();
        drawn_model.set_batches({record}, {&fresh});
        loaded[4].reset();
        const auto drawn = draw(caster);
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(method.parameters()[0]->material, &fresh);
        EXPECT_EQ(static_cast<Material::Shader*>(drawn[0].parameters)->custom(), &fresh);
        for (const auto& result : results) {
            if (result.owned) delete result.object;
        }
        loaded.clear();
    }
}

// B is copy-constructed from A and shares A's method. A deep copy of B copies A along; B's copy keeps sharing
// A's method as B does (not ready, owning nothing), so destroying A's copy or deep-copying B's copy again reads
// nothing that is gone.
TEST_F(CasterKeepsTest, ACopyOfACasterSharingAMethodSharesItToo) {
    for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
        SCOPED_TRACE(code == ShadowCaster::shader_extruded ? "shader extruded" : "silhouettes");
        ShadowCaster& a = load(StoredCaster{});
        a.select_shadow_method(code);
        ASSERT_TRUE(a.ready);
        auto b = std::make_unique<ShadowCaster>(a);
        EXPECT_FALSE(b->ready);

        CloneManager manager;
        auto results = manager.take(manager.clone({b.get()}));
        auto* b2 = static_cast<ShadowCaster*>(results[0].object);
        EXPECT_FALSE(b2->ready);
        EXPECT_FALSE(b2->owns_method);
        EXPECT_EQ(b2->method(), a.method());
        // A's copy, whatever became of it, is not what B's copy draws with: destroy every other copy.
        for (size_t i = 1; i < results.size(); ++i) {
            if (results[i].owned && dynamic_cast<ShadowCaster*>(results[i].object) != nullptr) {
                delete results[i].object;
                results[i].owned = false;
            }
        }
        EXPECT_TRUE(draw(*b2).empty());
        CloneManager again;
        auto copies = again.take(again.clone({b2}));
        EXPECT_FALSE(static_cast<ShadowCaster*>(copies[0].object)->ready);
        EXPECT_TRUE(draw(a).size() >= 1u);
        for (auto* list : {&copies, &results}) {
            for (const auto& result : *list) {
                if (result.owned) delete result.object;
            }
        }
        b.reset();
        loaded.clear();
    }
}

// A deep copy that keeps its source's shadow producers keeps the tables they fill and read: once the source is
// destroyed or sets up again, a device that uploads the producers when it first meets them (or again after it
// was lost) still gets the same mesh.
TEST_F(CasterKeepsTest, SharedProducersOutliveTheMethodThatMadeThem) {
    const struct {
        const char* what;
        bool skinned;
        std::function<void()> let_go;
    } cases[] = {
        {"rigid, source destroyed", false, [this] { loaded[10].reset(); }},
        {"rigid, source's method selected again", false,
         [this] { loaded_at<ShadowCaster>(10).select_shadow_method(ShadowCaster::shader_extruded); }},
        {"skinned, source destroyed", true, [this] { loaded[10].reset(); }},
        {"skinned, source's method selected again", true,
         [this] { loaded_at<ShadowCaster>(10).select_shadow_method(ShadowCaster::shader_extruded); }},
    };
    testing::UploadingDevice uploading;
    system->holder().device = &uploading;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoredCaster parts;
        parts.skinned = c.skinned;
        ShadowCaster& source = load(parts);
        source.select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_TRUE(source.ready);
        source.render(uploading);
        ASSERT_EQ(uploading.uploads.size(), 1u);
        const std::vector<uint16_t> mesh = uploading.uploads.front();

        CloneManager manager;
        auto results = manager.take(manager.clone({&source}));
        auto* copy = static_cast<ShadowCaster*>(results[0].object);
        ASSERT_TRUE(copy->ready);
        const auto& copied = static_cast<const ShaderShadowMethod&>(*copy->method());
        ASSERT_EQ(copied.volume_indices(), static_cast<const ShaderShadowMethod&>(*source.method()).volume_indices());

        c.let_go();
        uploading.lose();
        uploading.uploads.clear();
        copy->render(uploading);
        ASSERT_EQ(uploading.uploads.size(), 1u);
        EXPECT_EQ(uploading.uploads.front(), mesh);
        for (const auto& result : results) {
            if (result.owned) delete result.object;
        }
        loaded.clear();
        uploading.uploads.clear();
        uploading.lose();
    }
    EXPECT_EQ(uploading.violations(), std::vector<std::string>{});
    system->holder().device = &device;
}

// The renderer names lights, and the selection's owner, as plain pointers it assigns; one the host deletes while
// it is still named reads as none in every reader (never as freed memory): the light queries of a model's and
// of a shadow method's blocks, the caster's shadow light, the ambient blend, and the device drawing them.
TEST_F(CasterKeepsTest, ALightTheHostDeletesWhileItIsNamedReadsAsNone) {
    StoredCaster parts;
    ShadowCaster& caster = load(parts);
    caster.select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster.ready);
    for (int side = 0; side < Light::ambient_cube_sides; ++side) light.set_ambient_cube_side(side, {10, 0, 0});
    const auto model_light = [&] { return model().parameters()[0]->light(); };
    // The caster drawn (its block's lights read by the device): that block's light part, null when not drawn.
    const auto caster_light = [&]() -> LightSP* {
        const auto drawn = draw(caster);
        return drawn.empty() ? nullptr : drawn[0].parameters->light();
    };
    const struct {
        const char* name;
        std::function<void(LightSelection&, Light*)> name_it;
        std::function<void(LightSelection&)> check;
    } cases[] = {
        {"group 0",
         [&](LightSelection& selection, Light* doomed) {
             selection.group0[0] = doomed;
             selection.group0[1] = &light;
             selection.group0_count = 2;
         },
         [&](LightSelection&) {
             EXPECT_EQ(model_light()->light_at(0, false), nullptr);
             EXPECT_EQ(model_light()->light_at(1, false), &light);
             LightSP* drawn = caster_light();
             ASSERT_NE(drawn, nullptr);
             EXPECT_EQ(drawn->light_at(0, false), nullptr);
             EXPECT_EQ(drawn->light_at(1, false), &light);
         }},
        {"group 1",
         [&](LightSelection& selection, Light* doomed) {
             selection.group1[0] = doomed;
             selection.group1_count = 1;
         },
         [&](LightSelection&) {
             EXPECT_EQ(model_light()->light_at(0, true), nullptr);
             LightSP* drawn = caster_light();
             ASSERT_NE(drawn, nullptr);
             EXPECT_EQ(drawn->light_at(0, true), nullptr);
         }},
        {"the context's shadow light, group 0 naming another",
         [&](LightSelection& selection, Light* doomed) {
             context.shadow_lights[0] = doomed;
             selection.group0[0] = &light;
             selection.group0_count = 1;
         },
         [&](LightSelection&) {
             EXPECT_EQ(caster.shadow_light(), &light);
             EXPECT_EQ(draw(caster).size(), 1u);
         }},
        {"the context's shadow light alone", [&](LightSelection&, Light* doomed) { context.shadow_lights[0] = doomed; },
         [&](LightSelection&) {
             EXPECT_EQ(caster.shadow_light(), nullptr);
             EXPECT_TRUE(draw(caster).empty());
         }},
        {"an ambient source",
         [&](LightSelection& selection, Light* doomed) {
             for (int side = 0; side < Light::ambient_cube_sides; ++side)
                 doomed->set_ambient_cube_side(side, {40, 0, 0});
             selection.ambient_sources[0] = doomed;
             selection.ambient_sources[1] = &light;
             blend_ambient_cube(selection);
         },
         [&](LightSelection&) { EXPECT_FLOAT_EQ(model_light()->ambient_cube()[0], 10.0f); }},
        {"the selection's owner",
         [&](LightSelection& selection, Light* doomed) {
             selection.owner = doomed;
             selection.ambient_sources[0] = &light;
             blend_ambient_cube(selection);
         },
         // The cube the owner had: nothing is known of where the owner was.
         [&](LightSelection&) { EXPECT_FLOAT_EQ(model_light()->ambient_cube()[0], 10.0f); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LightSelection selection;
        selection.owner = &model();
        model().set_light_selection(&selection);
        caster.set_light_selection(&selection);
        auto* doomed = new Light;
        c.name_it(selection, doomed);
        delete doomed;
        c.check(selection);
        // Drawn whole by the device, which reads every light and the cube the blocks answer.
        device.clear();
        model().render(device);
        EXPECT_FALSE(device.submissions().empty());
        model().set_light_selection(nullptr);
        caster.set_light_selection(nullptr);
        context.shadow_lights[0] = &light;
    }
}

// The device asks a record's custom sources while it takes the record, and the host's code may then delete a
// producer the records still to come draw from: none of them reaches the device, drawn record by record or
// whole.
TEST_F(CasterKeepsTest, AProducerTheHostDeletesWhileTheModelDrawsIsNeverSubmitted) {
    struct DeletesWhenAsked : CustomSP {
        std::unique_ptr<PersistentObject>* doomed = nullptr;
        uint32_t variable_kind(script::idstring) override {
            if (doomed != nullptr) std::exchange(doomed, nullptr)->reset();
            return no_kind;
        }
    };
    const struct {
        const char* name;
        bool whole;
        size_t doomed;
    } rows[] = {
        {"records, the vertices", false, 1},
        {"records, the indices", false, 3},
        {"whole, the vertices", true, 1},
        {"whole, the indices", true, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StoredCaster parts;
        // Skinned: drawn whole, one draw per record.
        parts.skinned = row.whole;
        load(parts);
        const ModelBatch record = *model().batches()[0];
        model().set_batches({record, record}, {&material(), &material()});
        DeletesWhenAsked host;
        model().add_custom_source(&host, script::idstring());
        host.doomed = &loaded[row.doomed];
        device.clear();
        if (row.whole) {
            model().render_with_template(device, nullptr);
        } else {
            model().render(device);
        }
        EXPECT_EQ(host.doomed, nullptr);
        EXPECT_EQ(device.submissions().size(), 1u);
        EXPECT_TRUE(device.violations().empty()) << device.violations().front();
        model().remove_custom_source(&host, script::idstring());
        loaded.clear();
    }
}

}  // namespace
}  // namespace kst
