#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "host_code_device.h"
#include "mesh_fixtures.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/model.h"
#include "render/produced_mesh.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/skinned_edge_quads.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/light.h"
#include "scene/object3d.h"
#include "utility/clone_manager.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using testing::MemoryVertices;

TEST(DominantBones, TheTwoHeaviestInBoneOrderWithWeightsSummingToOne) {
    struct Case {
        const char* what;
        std::map<uint8_t, float> sums;
        FaceInfluence expected;
    };
    const Case cases[] = {
        // Bone 3 is lost when 9 replaces it as the best: it does not move to second place.
        {"replaced best is dropped", {{3, 0.5f}, {7, 0.3f}, {9, 0.8f}}, {9, 7, 0.8f / 1.1f, 0.3f / 1.1f}},
        {"one bone stands twice", {{4, 2.0f}}, {4, 4, 0.5f, 0.5f}},
        {"no weight, no bone", {{4, 0.0f}, {6, 0.0f}}, {255, 255, 0.0f, 0.0f}},
        {"nothing", {}, {255, 255, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const FaceInfluence got = dominant_bones(c.sums);
        EXPECT_EQ(got.bone0, c.expected.bone0) << c.what;
        EXPECT_EQ(got.bone1, c.expected.bone1) << c.what;
        EXPECT_FLOAT_EQ(got.weight0, c.expected.weight0) << c.what;
        EXPECT_FLOAT_EQ(got.weight1, c.expected.weight1) << c.what;
    }
}

TEST(SkinnedEdgeQuads, SourceBoneIndicesAreLocalToTheBatchOfTheirTriangle) {
    SkinBones bones;
    bones.palettes = {{5, 6}, {7, 300}};
    SkinnedEdgeGP gp;
    gp.source.tables = std::make_shared<EdgeQuadTables>();
    MemoryVertices no_weights(
        {{channel_type::float3, channel_usage::position}, {channel_type::bytes8, channel_usage::bone_indices}}, 0, {});
    gp.source.geometry = &no_weights;
    Edges edges;
    // The source lacks weights, so the build fails; the batches are taken all the same.
    EXPECT_FALSE(gp.build(bones, {2, 3}, edges));
    const struct {
        uint32_t triangle;
        uint8_t local;
        uint8_t global;
    } cases[] = {{0, 1, 6}, {2, 0, 7}, {4, 1, 300 & 0xFF}, {5, 0, 255}, {0, 2, 255}};
    for (const auto& c : cases) EXPECT_EQ(gp.global_bone(c.triangle, c.local), c.global) << c.triangle;
}

// A strip of 40 quads along x, two triangles each; the vertices of column c follow bone c with weights
// 0.75 and 0.25. Triangle t touches the columns t/2 and t/2 + 1, and edge record k joins triangles k and k + 1.
// A deep copy copies its vertices and indices.
struct SkinnedStrip {
    static constexpr uint32_t quads = 40;
    static constexpr uint32_t records = 2 * quads - 1;

    std::vector<Object3D> bone_objects{quads + 1};
    SkinBones bones;
    std::unique_ptr<MemoryVertices> vertices;
    Topology topology{Topology::triangle_list, 6 * quads};
    testing::CopiedIndices indices{&topology};
    std::unique_ptr<TriangleNormals> normals;
    Edges edges;
    // The tables the producers share, as the method makes them.
    std::shared_ptr<EdgeQuadTables> tables = std::make_shared<EdgeQuadTables>();
    VertexLookup& lookup = tables->lookup;
    std::vector<uint32_t>& group_edge_ends = tables->group_edge_ends;
    Material material;
    SkinnedEdgeGP* gp = new SkinnedEdgeGP;
    EdgeIP* ip = new EdgeIP;

    struct SourceVertex {
        Vector3 position;
        uint16_t bones[2];
        uint32_t unused;
        float weights[2];
    };

    SkinnedStrip() {
        std::vector<Object3D*> pointers;
        for (Object3D& bone : bone_objects) pointers.push_back(&bone);
        bones.set_skeleton(nullptr, pointers, std::vector<Matrix4>(quads + 1));
        bones.palettes = {{}};
        for (uint32_t b = 0; b <= quads; ++b) bones.palettes[0].push_back(b);
        bones.post_load();

        std::vector<SourceVertex> source;
        for (uint32_t c = 0; c <= quads; ++c) {
            for (uint32_t row = 0; row < 2; ++row) {
                source.push_back({{float(c), float(row), float(c % 2)}, {uint16_t(c), uint16_t(c)}, 0, {0.75f, 0.25f}});
            }
        }
        std::vector<uint8_t> bytes(source.size() * sizeof(SourceVertex));
        std::memcpy(bytes.data(), source.data(), bytes.size());
        vertices = std::make_unique<testing::CopiedVertices>(
            VertexChannels{{channel_type::float3, channel_usage::position},
                           {channel_type::bytes8, channel_usage::bone_indices},
                           {channel_type::float2, channel_usage::blend_weights}},
            uint32_t(source.size()), std::move(bytes));
        static_assert(sizeof(SourceVertex) == 28);

        std::vector<uint16_t>& list = topology.indices();
        list.clear();
        for (uint16_t i = 0; i < quads; ++i) {
            const uint16_t a = uint16_t(2 * i);
            list.insert(list.end(),
                        {a, uint16_t(a + 1), uint16_t(a + 2), uint16_t(a + 1), uint16_t(a + 3), uint16_t(a + 2)});
        }
        for (uint32_t k = 0; k < records; ++k) edges.edges.push_back({k, k + 1, uint16_t(k + 1), uint16_t(k + 2), 0});
        normals = std::make_unique<TriangleNormals>(vertices.get(), &indices);

        gp->source = {normals.get(), vertices.get(), &indices, tables};
        ip->source = gp->source;
        ip->edges = &edges;
        ip->index_count = 6 * quads + 6 * records;
        gp->add_reference();
        ip->add_reference();
    }
    // The model draws the whole strip with the bones; the caster casts its shadow from the strip's mesh.
    void cast(Model& model, Bones& skin, ShadowCaster& caster) {
        ModelBatch record;
        record.producers = {vertices.get()};
        record.index_producer = &indices;
        record.count = 2 * quads;
        model.set_batches({record}, {&material});
        model.bones = &skin;
        caster.model = &model;
        caster.edges = &edges;
        caster.normals = normals.get();
        caster.geometry = vertices.get();
        caster.indices = &indices;
    }
    ~SkinnedStrip() {
        gp->release();
        ip->release();
    }
};

using SkinnedEdgeQuadsTest = testing::RenderSystemTest;

TEST_F(SkinnedEdgeQuadsTest, GroupsHoldAtMost29BonesAndTheRecordThatWouldExceedThemStartsTheNext) {
    SkinnedStrip strip;
    ASSERT_TRUE(strip.gp->build(strip.bones, {2 * SkinnedStrip::quads}, strip.edges));
    // Record k brings the bones up to k / 2 + 1 (rounded up): record 55 would need the thirtieth.
    EXPECT_EQ(strip.group_edge_ends, (std::vector<uint32_t>{55, SkinnedStrip::records}));
    // Group 0: triangles 0 to 55 and 55 quads; group 1: triangles 56 to 79 and 24 quads.
    EXPECT_EQ(strip.gp->group_index_ends(), (std::vector<uint32_t>{3 * (56 + 110), 3 * (56 + 110) + 3 * (24 + 48)}));
    ASSERT_EQ(strip.gp->group_palettes().size(), 2u);
    std::vector<uint8_t> first(29);
    std::vector<uint8_t> second(14);
    for (uint8_t b = 0; b < 29; ++b) first[b] = b;
    for (uint8_t b = 0; b < 14; ++b) second[b] = uint8_t(27 + b);
    EXPECT_EQ(strip.gp->group_palettes()[0], first);
    EXPECT_EQ(strip.gp->group_palettes()[1], second);

    // One output vertex per corner of a triangle within a group, whether listed for the triangle or a quad.
    for (uint32_t g = 0; g < 2; ++g) {
        size_t corners = 0;
        for (const auto& [triangle, vertices] : strip.lookup[g]) corners += vertices.size();
        EXPECT_EQ(strip.gp->group_vertices()[g].size(), corners) << g;
    }
    // Triangle 55 is listed in group 0; the quad of record 55 gives its corners new vertices in group 1.
    const uint16_t in_first = lookup_output_vertex(strip.lookup, 0, 55, 56);
    const uint16_t in_second = lookup_output_vertex(strip.lookup, 1, 55, 56);
    EXPECT_LT(in_first, strip.gp->group_vertices()[0].size());
    EXPECT_GE(in_second, strip.gp->group_vertices()[0].size());

    std::vector<std::vector<const Matrix4*>> matrices;
    strip.gp->bind_bone_matrices(matrices, strip.bones);
    ASSERT_EQ(matrices.size(), 2u);
    ASSERT_EQ(matrices[1].size(), 14u);
    for (uint32_t j = 0; j < 14; ++j) EXPECT_EQ(matrices[1][j], &strip.bones.matrices()[27 + j]);
}

TEST_F(SkinnedEdgeQuadsTest, TheDevicePullsGroupedVerticesAndIndices) {
    SkinnedStrip strip;
    ASSERT_TRUE(strip.gp->build(strip.bones, {2 * SkinnedStrip::quads}, strip.edges));
    uint32_t vertex_count = 0;
    const VertexChannels layout = strip.gp->vertex_layout(vertex_count);
    EXPECT_EQ(vertex_size_of(layout), 56u);
    const uint32_t group0 = uint32_t(strip.gp->group_vertices()[0].size());
    EXPECT_EQ(vertex_count, group0 + strip.gp->group_vertices()[1].size());

    ProducedMesh& mesh = *device.produced_mesh(strip.gp, strip.ip);
    const IndexList& list = *mesh.indices();
    ASSERT_EQ(list.count, strip.gp->group_index_ends()[1]);
    for (uint32_t i = 0; i < list.count; ++i) {
        ASSERT_LT(list.indices[i], vertex_count) << i;
        EXPECT_EQ(list.indices[i] >= group0, i >= strip.gp->group_index_ends()[0]) << i;
    }

    // Triangle 56 (columns 28, 28, 29) at its corner of column 29, in group 1 whose palette starts at bone 27.
    const uint16_t v = lookup_output_vertex(strip.lookup, 1, 56, 58);
    std::array<uint8_t, 56> bytes;
    strip.gp->produce(bytes.data(), v, 1);
    struct {
        Vector3 position, normal;
        uint16_t bones[2];
        uint32_t gap0;
        float weights[2];
        uint16_t face_bones[2];
        uint32_t gap1;
        float face_weights[2];
    } vertex;
    std::memcpy(&vertex, bytes.data(), sizeof vertex);
    EXPECT_EQ(vertex.position, (Vector3{29, 0, 1}));
    EXPECT_NEAR(vertex.normal.length(), 1.0f, 1e-6f);
    EXPECT_EQ(vertex.bones[0], 2);
    EXPECT_EQ(vertex.bones[1], 2);
    EXPECT_EQ(vertex.gap0, 0u);
    EXPECT_EQ(vertex.weights[0], 0.75f);
    EXPECT_EQ(vertex.weights[1], 0.25f);
    EXPECT_EQ(vertex.face_bones[0], 1);
    EXPECT_EQ(vertex.face_bones[1], 2);
    EXPECT_EQ(vertex.gap1, 0u);
    EXPECT_FLOAT_EQ(vertex.face_weights[0], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(vertex.face_weights[1], 1.0f / 3.0f);

    // After the upload the records and index ends are given up; the palettes stay for copies.
    strip.gp->release_source();
    strip.gp->vertex_layout(vertex_count);
    EXPECT_EQ(vertex_count, 0u);
    EXPECT_TRUE(strip.gp->group_index_ends().empty());
    EXPECT_EQ(strip.gp->group_palettes().size(), 2u);
}

TEST_F(SkinnedEdgeQuadsTest, ASourceWithoutBoneWeightsCannotBeBuilt) {
    SkinnedStrip strip;
    strip.lookup[3][0][0] = 1;
    strip.group_edge_ends = {9};
    MemoryVertices positions({{0, 0, 0}});
    strip.gp->source.geometry = &positions;
    EXPECT_FALSE(strip.gp->build(strip.bones, {80}, strip.edges));
    EXPECT_TRUE(strip.lookup.empty());
    EXPECT_TRUE(strip.group_edge_ends.empty());
    EXPECT_TRUE(strip.gp->group_palettes().empty());
}

TEST_F(SkinnedEdgeQuadsTest, AShaderShadowOfASkinnedModelDrawsOneBatchPerBoneGroup) {
    SkinnedStrip strip;
    Model model;
    {
        ShadowCaster caster;
        strip.cast(model, strip.bones, caster);
        caster.select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_TRUE(caster.ready);
        const auto& method = static_cast<const ShaderShadowMethod&>(*caster.method());
        ASSERT_EQ(method.batches().size(), 2u);
        EXPECT_EQ(method.group_edge_ends(), (std::vector<uint32_t>{55, SkinnedStrip::records}));
        const ModelBatch& first = *method.batches()[0];
        const ModelBatch& second = *method.batches()[1];
        EXPECT_EQ(first.start_index, 0u);
        EXPECT_EQ(first.count, 498u / 3);
        EXPECT_EQ(second.start_index, 498u);
        EXPECT_EQ(second.count, (714u - 498u) / 3);
        EXPECT_EQ(method.volume_indices()->index_count, 714u);
        EXPECT_FALSE(method.volume_indices()->skip_flat_edges);
        const auto* palette = static_cast<const std::vector<const Matrix4*>*>(method.parameters()[1]->matrices());
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(palette->size(), 14u);
        EXPECT_EQ((*palette)[0], &strip.bones.matrices()[27]);
    }
}

// Skin bones that count their updates.
class CountingBones : public SkinBones {
public:
    explicit CountingBones(const SkinBones& bones) : SkinBones(bones) {}
    void update() override {
        ++updates;
        SkinBones::update();
    }
    int updates = 0;
};

class SkinnedShadowTest : public testing::CameraContextTest {
protected:
    void SetUp() override {
        CameraContextTest::SetUp();
        context.shadow_lights[0] = &light;
    }
    Light light;
};

TEST_F(SkinnedShadowTest, TheShaderShadowOfAnInvisibleSkinnedModelUpdatesItsBonesOnce) {
    SkinnedStrip strip;
    CountingBones bones(strip.bones);
    Model model;
    ShadowCaster caster;
    strip.cast(model, bones, caster);
    caster.select_shadow_method(ShadowCaster::shader_extruded);
    ASSERT_TRUE(caster.ready);

    model.set_visible(false);
    caster.render(device);
    EXPECT_EQ(bones.updates, 1);
    EXPECT_EQ(device.submissions().size(), 2u);
    // A visible model's own render updates them.
    model.set_visible(true);
    caster.render(device);
    EXPECT_EQ(bones.updates, 1);
    EXPECT_EQ(device.submissions().size(), 4u);
}

// The device's code, run as it takes the first bone group's batch, deletes the model or the caster: the update
// ends there, reading neither.
TEST_F(SkinnedShadowTest, WhatTheHostDeletesWhileTheShaderShadowIsSubmittedEndsTheUpdate) {
    for (const bool caster_deleted : {false, true}) {
        SCOPED_TRACE(caster_deleted ? "caster deleted" : "model deleted");
        SkinnedStrip strip;
        auto model = std::make_unique<Model>();
        auto caster = std::make_unique<ShadowCaster>();
        strip.cast(*model, strip.bones, *caster);
        caster->select_shadow_method(ShadowCaster::shader_extruded);
        ASSERT_TRUE(caster->ready);
        ShadowCaster* const drawn = caster.get();
        testing::expect_the_draw_ended_by_a_deletion(
            system->holder(), [drawn](RenderDevice& host) { drawn->render(host); },
            [&] { caster_deleted ? caster.reset() : model.reset(); }, [&] { caster.reset(); });
    }
}

TEST_F(SkinnedShadowTest, SettingUpWithFewerBoneGroupsReleasesTheSurplusBatches) {
    SkinnedStrip strip;
    Model model;
    auto caster = std::make_unique<ShadowCaster>();
    strip.cast(model, strip.bones, *caster);
    caster->select_shadow_method(ShadowCaster::shader_extruded);
    const auto& method = static_cast<const ShaderShadowMethod&>(*caster->method());
    ASSERT_EQ(method.batches().size(), 2u);
    const void* surplus = method.batches()[1].get();
    // The first twenty edge records reach bones 0 to 11 only: one group.
    strip.edges.edges.resize(20);

    // A copy with vertices and indices of its own sets itself up afresh, dropping the second batch it copied.
    CloneManager manager;
    auto results = manager.take(manager.clone({caster.get()}));
    std::unique_ptr<ShadowCaster> copy(static_cast<ShadowCaster*>(results[0].object));
    EXPECT_TRUE(copy->ready);
    const auto& copied = static_cast<const ShaderShadowMethod&>(*copy->method());
    ASSERT_NE(&copied, &method);
    ASSERT_EQ(copied.batches().size(), 1u);
    EXPECT_EQ(copied.parameters().size(), 1u);
    EXPECT_EQ(copied.batches()[0]->parameters, copied.parameters()[0].get());

    // Code 2 names no method: the present one is set up again.
    // The recording device knows producers by address: the first volume is kept until the end, so that the
    // next one cannot take its place.
    ShaderShadowMethod::ShadowGP* first_volume = method.volume_geometry();
    first_volume->add_reference();
    device.clear();
    caster->select_shadow_method(2);
    ASSERT_TRUE(caster->ready);
    ASSERT_EQ(method.batches().size(), 1u);
    EXPECT_EQ(method.parameters().size(), 1u);
    EXPECT_EQ(device.objects(Op::batch_released), std::vector<const void*>{surplus});

    caster->render(device);
    caster.reset();
    copy->render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1].producers, std::vector<GeometryProducer*>{copied.volume_geometry()});
    EXPECT_EQ(submitted[1].parameters, copied.parameters()[0].get());
    copy.reset();
    first_volume->release();
    for (auto& result : results) {
        if (result.owned && result.object != results[0].object) delete result.object;
    }
}

}  // namespace
}  // namespace kst
