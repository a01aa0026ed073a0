/*
 * Checks geometry producers that derive vertex channels from a source geometry: normals, tangent
 * frames, remapped texture coordinates and skinned vertices. A test fills a small mesh, points a
 * producer at its geometry and topology, asks for the layout and vertex count, then has the
 * vertices written to a byte buffer and reads them back through channel views. Expected values are
 * worked out by hand or follow from the shape, such as a cube, sphere, flat quad or folded sheet.
 * The producers hold pointers to their sources, so both must be in place and alive before vertices
 * are produced. The last tests cover channels of an unusable type, and the saved record with the
 * use count of the geometry.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "mesh_fixtures.h"
#include "render/bones.h"
#include "render/normal_producers.h"
#include "render/skinning_producers.h"
#include "scene/object3d.h"
#include "scene_records.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using testing::RecordBytes;

// The produced vertices of a producer, whole; the views point into the returned bytes.
[[nodiscard]] std::vector<uint8_t> produced(GeometryProducer& producer, VertexChannelViews& views) {
    // The layout call also fills count, so it has to run before the buffer can be sized. Returning
    // the vector moves or elides it and keeps its heap block, which is why views taken here stay
    // valid. The caller must hold on to the returned bytes for as long as it reads the views, even
    // where it never names them again.
    uint32_t count = 0;
    const VertexChannels layout = producer.vertex_layout(count);
    std::vector<uint8_t> bytes(size_t(count) * vertex_size_of(layout));
    producer.produce(bytes.data(), 0, count);
    views = interleaved_views(layout, bytes.data(), count);
    return bytes;
}

// One source layout and the layout derived from it. tangent_space picks the producer:
// TextureSpaceGP when true, NormalManagingGP when false.
struct LayoutCase {
    bool tangent_space;
    VertexChannels source;
    VertexChannels expected;
};

TEST(NormalProducers, LayoutsPlaceTheDerivedChannels) {
    // In the first three cases the new normal stands just before the last source channel: weights,
    // position becomes weights, normal, position, and a lone coordinate set gets it in front. The
    // tangent cases append tangent_u, tangent_v and normal at the end instead. A normal already in
    // the source is kept in both, so the layout then holds two channels of that usage.
    const LayoutCase cases[] = {
        {false,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float2, channel_usage::texture_coordinates + 1}},
         {{channel_type::float3, channel_usage::position},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float2, channel_usage::texture_coordinates + 1}}},
        {false,
         {{channel_type::float4, channel_usage::blend_weights}, {channel_type::float3, channel_usage::position}},
         {{channel_type::float4, channel_usage::blend_weights},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float3, channel_usage::position}}},
        {false,
         {{channel_type::float2, channel_usage::texture_coordinates + 1}},
         {{channel_type::float3, channel_usage::normal},
          {channel_type::float2, channel_usage::texture_coordinates + 1}}},
        {true,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float2, channel_usage::texture_coordinates + 1}},
         {{channel_type::float3, channel_usage::position},
          {channel_type::float2, channel_usage::texture_coordinates + 1},
          {channel_type::float3, channel_usage::tangent_u},
          {channel_type::float3, channel_usage::tangent_v},
          {channel_type::float3, channel_usage::normal}}},
        {true,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float2, channel_usage::texture_coordinates + 1}},
         {{channel_type::float3, channel_usage::position},
          {channel_type::float3, channel_usage::normal},
          {channel_type::float2, channel_usage::texture_coordinates + 1},
          {channel_type::float3, channel_usage::tangent_u},
          {channel_type::float3, channel_usage::tangent_v},
          {channel_type::float3, channel_usage::normal}}},
    };
    for (const LayoutCase& c : cases) {
        Geometry geometry;
        // Only layouts are asked for here, so the three vertices need no contents and the
        // producers no topology. The count is there to show that it passes through unchanged.
        geometry.set_layout(3, c.source);
        NormalManagingGP normals;
        TextureSpaceGP tangents;
        // The cast gives both arms of the conditional one type, so the reference binds to the
        // chosen producer itself and no copy is made.
        UVScaleOffsetBase& producer = c.tangent_space ? static_cast<UVScaleOffsetBase&>(tangents) : normals;
        producer.set_geometry(&geometry);
        uint32_t count = 0;
        EXPECT_EQ(producer.vertex_layout(count), c.expected);
        EXPECT_EQ(count, 3u);
    }
    TextureSpaceGP tangents;
    Geometry geometry;
    geometry.set_layout(1, {{channel_type::float3, channel_usage::position},
                            {channel_type::float2, channel_usage::texture_coordinates + 1}});
    tangents.set_geometry(&geometry);
    uint32_t count = 0;
    // Position 12 and coordinates 8 bytes, plus three derived float3 channels of 12 each: 20 + 36
    // = 56.
    EXPECT_EQ(vertex_size_of(tangents.vertex_layout(count)), 56u);
}

TEST(NormalProducers, CubeNormalsAreTheFaceNormalsAndSphereNormalsPointOutward) {
    const testing::TestMesh cube = testing::cube_mesh();
    Geometry cube_geometry = testing::geometry_of(cube);
    Topology cube_topology = testing::topology_of(cube);
    NormalManagingGP producer;
    producer.set_geometry(&cube_geometry);
    producer.set_topology(&cube_topology);
    VertexChannelViews views;
    const auto bytes = produced(producer, views);
    const VertexChannelView normals = views.find(channel_usage::normal);
    const VertexChannelView coordinates = views.find(8);
    // The cube has 24 vertices, four for each of its six faces, so no corner is shared between
    // faces and no normal is averaged across an edge.
    for (uint32_t v = 0; v < 24; ++v) {
        const Vector3 p = cube.positions[v];
        const Vector3 n = normals.get<Vector3>(v);
        // Length one together with a dot product of one fixes the direction. For a corner (1, y,
        // z) on the +x face the normal (1, 0, 0) gives 1 whatever y and z are, while an inward
        // normal would give -1.
        EXPECT_NEAR(n.length(), 1.0f, 1e-6f);
        // Each face's corners are its own run: the normal is the face's axis.
        EXPECT_NEAR(dot(n, p), 1.0f, 1e-6f) << v;
        // Source coordinates are passed through rather than computed, hence the exact comparison.
        EXPECT_EQ(coordinates.get<Vector2>(v).x, cube.coordinates[v].x);
    }
    // A part of the range is the same part of the whole.
    const uint32_t size = uint32_t(bytes.size() / 24);
    std::vector<uint8_t> part(size_t(3) * size);
    // Asks for three vertices starting at vertex 5. They are written from the start of the
    // destination, not at their offset in the whole, so part needs room for three only and is
    // compared with the whole from byte 5 * size on.
    producer.produce(part.data(), 5, 3);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 5 * size));

    const testing::TestMesh sphere = testing::sphere_mesh(12, 16);
    Geometry sphere_geometry = testing::geometry_of(sphere);
    Topology sphere_topology = testing::topology_of(sphere);
    // The same producer is pointed at another mesh after it has already produced, so results
    // derived for the cube must not survive the change of sources.
    producer.set_geometry(&sphere_geometry);
    producer.set_topology(&sphere_topology);
    const auto sphere_bytes = produced(producer, views);
    const VertexChannelView sphere_normals = views.find(channel_usage::normal);
    for (uint32_t v = 0; v < sphere.positions.size(); ++v) {
        const Vector3 n = sphere_normals.get<Vector3>(v);
        // A pole vertex that only degenerate triangles use gets the zero fallback.
        if (n == Vector3{} && std::abs(sphere.positions[v].y) > 0.999f) continue;
        // Stops the test at a normal of the wrong length, since the direction check below means
        // nothing without a unit normal.
        ASSERT_NEAR(n.length(), 1.0f, 1e-5f) << v;
        // For positions about one unit from the centre this is the cosine between normal and
        // radius: 0.95 leaves room for roughly 18 degrees of faceting, while a normal turned
        // inward comes out negative.
        EXPECT_GT(dot(n, sphere.positions[v]), 0.95f) << v;
    }
}

TEST(NormalProducers, AFlatQuadGetsItsTangentFrameAndDegenerateTrianglesGiveZeros) {
    testing::TestMesh quad;
    // Coordinates equal x and y of the positions, so u grows along x and v along y. Both triangles
    // wind the same way: for 0, 1, 2 the edges (1, 0, 0) and (0, 1, 0) have the cross product (0,
    // 0, 1), and 2, 1, 3 gives the same.
    quad.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    quad.coordinates = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    quad.indices = {0, 1, 2, 2, 1, 3};
    // One entry for each of the four vertices, not for each index or triangle.
    quad.groups = {0, 0, 0, 0};
    Geometry geometry = testing::geometry_of(quad);
    Topology topology = testing::topology_of(quad);
    TextureSpaceGP producer;
    producer.set_geometry(&geometry);
    producer.set_topology(&topology);
    VertexChannelViews views;
    const auto bytes = produced(producer, views);
    for (uint32_t v = 0; v < 4; ++v) {
        EXPECT_EQ(views.find(channel_usage::tangent_u).get<Vector3>(v), (Vector3{1, 0, 0}));
        EXPECT_EQ(views.find(channel_usage::tangent_v).get<Vector3>(v), (Vector3{0, 1, 0}));
        EXPECT_EQ(views.find(channel_usage::normal).get<Vector3>(v), (Vector3{0, 0, 1}));
    }

    // All three corners on one point and one coordinate: zero, never NaN.
    quad.positions = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    // With equal corners all edges and their cross products are zero, and plain normalising would
    // divide zero by zero. The coordinate differences vanish too, so the tangents have no
    // direction either.
    quad.coordinates = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    Geometry flat = testing::geometry_of(quad);
    // Only the geometry is replaced. The indices have not changed, so the topology set earlier
    // still fits.
    producer.set_geometry(&flat);
    const auto flat_bytes = produced(producer, views);
    for (uint32_t v = 0; v < 4; ++v) {
        // NaN compares unequal to everything, so the equality with a zero vector rejects it as
        // well as any leftover direction.
        for (uint32_t usage : {2u, 20u, 21u}) EXPECT_EQ(views.find(usage).get<Vector3>(v), Vector3{}) << usage;
    }
}

TEST(NormalProducers, SphereTangentsAreUnitAndOrthogonalToTheNormals) {
    const testing::TestMesh sphere = testing::sphere_mesh(12, 16);
    Geometry geometry = testing::geometry_of(sphere);
    Topology topology = testing::topology_of(sphere);
    TextureSpaceGP producer;
    producer.set_geometry(&geometry);
    producer.set_topology(&topology);
    VertexChannelViews views;
    const auto bytes = produced(producer, views);
    // Away from the poles, where a ring's tangents meet.
    for (uint32_t v = 17 * 2; v < sphere.positions.size() - 17 * 2; ++v) {
        const Vector3 n = views.find(channel_usage::normal).get<Vector3>(v);
        const Vector3 t = views.find(channel_usage::tangent_u).get<Vector3>(v);
        const Vector3 b = views.find(channel_usage::tangent_v).get<Vector3>(v);
        EXPECT_NEAR(n.length(), 1.0f, 1e-5f) << v;
        EXPECT_NEAR(t.length(), 1.0f, 1e-5f) << v;
        EXPECT_NEAR(b.length(), 1.0f, 1e-5f) << v;
        // For unit vectors a dot product within 0.1 of zero means less than 6 degrees away from a
        // right angle. The tolerance is far wider than that of the lengths because the sphere is
        // coarse.
        EXPECT_NEAR(dot(t, n), 0.0f, 0.1f) << v;
        EXPECT_GT(dot(n, sphere.positions[v]), 0.95f) << v;
    }
}

TEST(NormalProducers, RemapsWrapScaleAndFollowTheirGroups) {
    testing::TestMesh mesh;
    // All positions coincide because this test looks at coordinates only; the normals derived on
    // the way are not read.
    mesh.positions.assign(12, Vector3{});
    mesh.coordinates = {{2.2f, -0.5f}, {2.8f, 0.3f}, {3.4f, 0.6f}};
    // Keeps the three coordinates above and fills vertices 3 to 11 with the same pair, so the two
    // groups start from equal input and differ only by their remap.
    mesh.coordinates.resize(12, Vector2{0.25f, -0.25f});
    // Each vertex is used once and in order, so a position in the index list and a vertex number
    // are the same here.
    mesh.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    mesh.groups.assign(12, 0);
    Geometry geometry = testing::geometry_of(mesh);
    Topology topology = testing::topology_of(mesh);
    NormalManagingGP producer;
    producer.set_geometry(&geometry);
    producer.set_topology(&topology);
    UVRemap wrap{8, 7, 0.0f, 0.0f, 1.0f, 1.0f, false, false, 45, {}, {}};
    // This remap multiplies by (2, 4) and then adds (10, 20), and both of its flags turn wrapping
    // off. The one above has neutral offset and scale, so what it changes comes from wrapping
    // alone.
    UVRemap scaled{8, 7, 10.0f, 20.0f, 2.0f, 4.0f, true, true, 0, {}, {}};
    // The bounds of a group are inclusive: 0 to 5 is the first two triangles, 6 to 11 the other
    // two.
    producer.uv_remap_groups = {{0, 5, {wrap}}, {6, 11, {scaled}}};
    VertexChannelViews views;
    const auto bytes = produced(producer, views);
    const VertexChannelView target = views.find(channel_usage::texture_coordinates);
    // The triangle is shifted as one by whole units and then clamped. In x it moves by -2, giving
    // 0.2, 0.8 and 1.4, the last held at 1. In y it moves by -1, giving -1.5, -0.7 and -0.4, the
    // first held at -1. Wrapping each vertex alone would turn 3.4 into 0.4 and tear the triangle.
    const Vector2 expected[] = {{0.2f, -1.0f}, {0.8f, -0.7f}, {1.0f, -0.4f}};
    for (uint32_t v = 0; v < 3; ++v) {
        EXPECT_NEAR(target.get<Vector2>(v).x, expected[v].x, 1e-5f) << v;
        EXPECT_NEAR(target.get<Vector2>(v).y, expected[v].y, 1e-5f) << v;
    }
    EXPECT_EQ(target.get<Vector2>(5).x, 0.25f);  // still the first group: wrapped, not scaled
    // 0.25 * 2 + 10 = 10.5 and below -0.25 * 4 + 20 = 19, both exact in binary. Adding the offset
    // before scaling would give 20.5 instead, and wrapping would never leave a value this large.
    EXPECT_EQ(target.get<Vector2>(6).x, 10.5f);
    EXPECT_EQ(target.get<Vector2>(6).y, 19.0f);
    // The source set stays as it was.
    EXPECT_EQ(views.find(channel_usage::texture_coordinates + 1).get<Vector2>(0).x, 2.2f);
}

TEST(NormalProducers, TangentRunsNestInPositionRunsAndEachTakesTheSideOfItsFaces) {
    const testing::TestMesh sheet = testing::folded_sheet();
    Geometry geometry = testing::geometry_of(sheet);
    Topology topology = testing::topology_of(sheet);
    TextureSpaceGP producer;
    producer.set_geometry(&geometry);
    producer.set_topology(&topology);
    VertexChannelViews views;
    const auto bytes = produced(producer, views);

    // The tangent runs {0, 1} and {2} give u x v = (0, 0, 1); {3} gives (-s, 0, s), turned to (s, 0, -s) by
    // the face of its first vertex. Their sum (s, 0, 2 - s), along (1, 0, 2 sqrt 2 - 1), is the normal of the
    // position run {0, 1, 2, 3}, which vertex 3 takes turned to the side of its own face. The run {4, 5}
    // gives (s, 0, -s).
    const float s = std::sqrt(0.5f);
    // Vertex 3 lies in the position run of vertices 0 to 2 yet has the tangents of 4 and 5, so
    // sharing a position must not merge tangent runs.
    const Vector3 tangents[] = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}};
    const Vector3 bitangents[] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {s, 0, s}, {s, 0, s}, {s, 0, s}};
    const float z = 2 * std::sqrt(2.0f) - 1;
    // Normalised this is about (0.48, 0, 0.88). Its dot product with (s, 0, -s), the side of
    // vertex 3's face, is about -0.28, and that negative sign is why vertex 3 expects the negated
    // vector below.
    const Vector3 shared = Vector3{1, 0, z} * (1 / std::sqrt(1 + z * z));
    const Vector3 normals[] = {shared, shared, shared, -shared, {s, 0, -s}, {s, 0, -s}};
    for (uint32_t v = 0; v < 6; ++v) {
        SCOPED_TRACE(v);
        testing::expect_near(views.find(channel_usage::tangent_u).get<Vector3>(v), tangents[v], 1e-6f);
        testing::expect_near(views.find(channel_usage::tangent_v).get<Vector3>(v), bitangents[v], 1e-6f);
        testing::expect_near(views.find(channel_usage::normal).get<Vector3>(v), normals[v], 1e-6f);
    }
}

// Every derived producer over channels of types it cannot use, each lying last, where reading or writing a
// whole element of the expected type would leave the buffer.
TEST(DerivedProducers, ChannelsOfAnotherTypeAreSkippedNeverOverrun) {
    // Fills the output before producing, so that a channel nobody wrote can be told from one
    // written with zeros. It is static so that the lambdas below can pass it by reference without
    // capturing it.
    static constexpr float marker = -7.0f;
    const Vector3 corners[] = {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}};
    Object3D bone;
    bone.local.set_translation({1, 0, 0});
    // Has to follow the change of the local translation, so that the world transform carries it.
    bone.update_world_transform();
    PhysiqueBones bones;
    bones.set_skeleton(nullptr, {&bone}, {Matrix4()});
    bones.post_load();

    NormalManagingGP normals;
    TextureSpaceGP tangents;
    NormalManagingGP remapped;
    // The offset of 0.5 makes a remap that does run leave a visible value, and the range covers
    // all three vertices.
    remapped.uv_remap_groups = {{0, 2, {UVRemap{8, 7, 0.5f, 0.5f, 1.0f, 1.0f, true, true, 0, {}, {}}}}};
    BoneBlendingGP skinned;
    BoneBlendingTSGP skinned_tangents;
    // The list type is spelled out because two different pointer types in braces give no common
    // type to deduce.
    for (SkinningProducer* producer : std::initializer_list<SkinningProducer*>{&skinned, &skinned_tangents}) {
        producer->bones = &bones;
    }
    // Expects a derived channel that was written, with zeros, since the marker would fail the
    // comparison. The usage is captured by value because the parameter is gone by the time the
    // check runs.
    const auto zero_at = [](uint32_t usage) {
        return [usage](const VertexChannelViews& out) {
            for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(out.find(usage).get<Vector3>(v), Vector3{}) << usage;
        };
    };
    // Expects the channel to keep the marker. Only its first float is read, as in one case the
    // target is a single float at the end of the vertex, where a wider read would itself leave the
    // buffer.
    const auto untouched_at = [](uint32_t usage) {
        return [usage](const VertexChannelViews& out) {
            for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(out.find(usage).get<float>(v), marker) << usage;
        };
    };
    // Without usable bone indices every vertex follows bone 0, which moves it by +x.
    const auto on_bone_0 = [&](const VertexChannelViews& out) {
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(out.find(channel_usage::position).get<Vector3>(v), (corners[v] + Vector3{1, 0, 0}));
    };
    // Producers are held by reference and several cases share one, so whatever a case sets on its
    // producer is still there when the next begins.
    const struct {
        const char* name;
        GeometryProducer& producer;
        VertexChannels channels;
        std::function<void(const VertexChannelViews&)> check;
    } cases[] = {
        {"normals of a one-float position",
         normals,
         {{channel_type::float1, channel_usage::position}},
         zero_at(channel_usage::normal)},
        {"tangents of a one-float position",
         tangents,
         {{channel_type::float1, channel_usage::position},
          {channel_type::float2, channel_usage::texture_coordinates + 1}},
         zero_at(channel_usage::normal)},
        {"tangents of one-float coordinates",
         tangents,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float1, channel_usage::texture_coordinates + 1}},
         zero_at(channel_usage::tangent_u)},
        {"a remap from one-float coordinates",
         remapped,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float1, channel_usage::texture_coordinates + 1}},
         untouched_at(channel_usage::texture_coordinates)},
        {"a remap into one-float coordinates",
         remapped,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float2, channel_usage::texture_coordinates + 1},
          {channel_type::float1, channel_usage::texture_coordinates}},
         untouched_at(channel_usage::texture_coordinates)},
        {"skinning a one-float position",
         skinned,
         {{channel_type::float1, channel_usage::position}},
         zero_at(channel_usage::normal)},
        {"skinning with bone indices of no width",
         skinned,
         {{channel_type::float3, channel_usage::position}, {channel_type::none, channel_usage::bone_indices}},
         on_bone_0},
        {"tangent skinning with bone indices of no width",
         skinned_tangents,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float2, channel_usage::texture_coordinates + 1},
          {channel_type::none, channel_usage::bone_indices}},
         on_bone_0},
        {"tangent skinning of one-float coordinates",
         skinned_tangents,
         {{channel_type::float3, channel_usage::position},
          {channel_type::float1, channel_usage::texture_coordinates + 1}},
         zero_at(channel_usage::tangent_v)},
    };
    Topology topology(Topology::triangle_list, 3);
    topology.indices() = {0, 1, 2};
    topology.vertex_groups() = {0, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry geometry;
        geometry.set_layout(3, c.channels);
        const VertexChannelViews source = views_of(geometry);
        // Writes the corners only where a whole Vector3 fits. Three one-float positions take 12
        // bytes, and a Vector3 at vertex 1 would already cover bytes 4 to 15.
        if (source.find(channel_usage::position).type == channel_type::float3) {
            for (uint32_t v = 0; v < 3; ++v) source.find(channel_usage::position).set(v, corners[v]);
        }
        // The producers take their sources in two ways, through setters or as plain members. The
        // pointer cast answers null for the second kind, and the reference cast below throws if a
        // producer is of neither. Sources are replaced on each pass, before the layout is asked,
        // because the geometry of the pass before no longer exists.
        if (auto* derived = dynamic_cast<UVScaleOffsetBase*>(&c.producer)) {
            derived->set_geometry(&geometry);
            derived->set_topology(&topology);
        } else {
            auto& skinning = dynamic_cast<SkinningProducer&>(c.producer);
            skinning.source_geometry = &geometry;
            skinning.source_topology = &topology;
        }
        uint32_t count = 0;
        const VertexChannels layout = c.producer.vertex_layout(count);
        // The buffer is exactly as large as the produced vertices, with no slack to hide a write
        // past the last one. Counting in floats works because the channels used here are whole
        // floats wide or have no width.
        std::vector<float> out(size_t{count} * vertex_size_of(layout) / sizeof(float), marker);
        c.producer.produce(reinterpret_cast<uint8_t*>(out.data()), 0, count);
        c.check(interleaved_views(layout, reinterpret_cast<uint8_t*>(out.data()), count));
    }
}

// Reference ids follow the order of registration, so the geometry is 1 and the topology 2, while 0
// stands for no object. The tangent producer's record adds one byte for its uv_set; the normal
// producer's ends after the two ids.
TEST(NormalProducers, RecordsHoldTheTwoSourcesAndTheSetAndUseTheGeometry) {
    Geometry geometry;
    Topology topology(3, 0);
    ReferenceMap references;
    references.register_object(&geometry);
    references.register_object(&topology);
    TextureSpaceGP producer;
    producer.set_geometry(&geometry);
    producer.set_topology(&topology);
    producer.uv_set = 2;
    EXPECT_EQ(testing::saved_record(producer, references), RecordBytes().u32(1).u32(2).u8(2).get());
    NormalManagingGP normals;
    normals.set_geometry(&geometry);
    EXPECT_EQ(testing::saved_record(normals, references), RecordBytes().u32(1).u32(0).get());
    // The use is taken here and not by set_geometry: the tangent producer points at the same
    // geometry without having run post_load, and the count is still one. release_source gives that
    // use back.
    normals.post_load();
    EXPECT_EQ(geometry.use_count, 1u);
    normals.release_source();
    EXPECT_EQ(geometry.use_count, 0u);
}

}  // namespace
}  // namespace kst
