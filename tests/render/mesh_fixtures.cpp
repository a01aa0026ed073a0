/*
 * Builds small meshes in memory and turns them into the renderer's own types for tests. The mesh
 * builders fill a TestMesh, whose positions, coordinates and groups run in parallel; geometry_of
 * and topology_of then copy its vertices and its triangles into separate objects. MemoryVertices
 * instead serves raw interleaved bytes as a producer, and edges_of works from bare indices, so it
 * needs corners that share vertices, which the cube's faces do not.
 */
#include "mesh_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace kst::testing {

TestMesh cube_mesh() {
    TestMesh mesh;
    // Per face: the outward normal n and two in-plane axes a, b with a x b = n.
    const Vector3 faces[6][3] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    for (int f = 0; f < 6; ++f) {
        const auto& [n, a, b] = faces[f];
        const uint16_t base = uint16_t(mesh.positions.size());
        for (int corner = 0; corner < 4; ++corner) {
            // Bit 0 of the corner picks the side along a, bit 1 the side along b. On the +x face,
            // corner 0 is (1, -1, -1) with coordinates (0, 0) and corner 3 is (1, 1, 1) with (1,
            // 1).
            const float s = corner & 1 ? 1.0f : -1.0f;
            const float t = corner & 2 ? 1.0f : -1.0f;
            mesh.positions.push_back(n + a * s + b * t);
            mesh.coordinates.push_back({s * 0.5f + 0.5f, t * 0.5f + 0.5f});
            mesh.groups.push_back(uint8_t(f & 1));
        }
        // From corner 0, corners 1 and 2 lie along a and b, whose product is n; 2, 1, 3 turns the
        // same way, so both triangles face outward.
        for (uint16_t i : {0, 1, 2, 2, 1, 3}) mesh.indices.push_back(uint16_t(base + i));
    }
    return mesh;
}

TestMesh folded_sheet() {
    TestMesh mesh;
    // Vertices 3 and 4 repeat the positions of 0 and 2, the edge of the fold, because the
    // coordinates of 2 and 4 differ: (0, 1) against (-1, 0).
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 1}};
    mesh.coordinates = {{0, 0}, {1, 0}, {0, 1}, {0, 0}, {-1, 0}, {0, 1}};
    mesh.indices = {0, 1, 2, 3, 4, 5};
    mesh.groups = {0, 0, 2, 0, 1, 1};
    return mesh;
}

void expect_near(const Vector3& actual, const Vector3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

namespace {

// Rings of vertices around the y axis, each ring closed by a duplicated seam vertex.
TestMesh ring_grid(uint32_t rings, uint32_t segments, Vector3 (*point)(float along, float around, float height),
                   float height) {
    TestMesh mesh;
    // Both bounds are inclusive: 2 rings and 4 segments give 3 x 5 = 15 vertices and 48 indices.
    // Neither count may be zero, as both divide below.
    for (uint32_t r = 0; r <= rings; ++r) {
        for (uint32_t s = 0; s <= segments; ++s) {
            const float along = float(r) / float(rings);
            const float around = float(s) / float(segments);
            mesh.positions.push_back(point(along, around, height));
            mesh.coordinates.push_back({around, along});
            mesh.groups.push_back(uint8_t(mesh.groups.size() & 1));
        }
    }
    const uint32_t row = segments + 1;
    for (uint32_t r = 0; r < rings; ++r) {
        for (uint32_t s = 0; s < segments; ++s) {
            // Indices have 16 bits, so (rings + 1) * (segments + 1) may be at most 65536; past
            // that the casts wrap.
            const uint16_t a = uint16_t(r * row + s);
            const uint16_t b = uint16_t(a + 1);
            const uint16_t c = uint16_t(a + row);
            const uint16_t d = uint16_t(c + 1);
            // This winding faces outward because the callers' rings run down the y axis and their
            // z is negated; changing either alone turns the triangles inside out.
            for (uint16_t i : {a, c, b, b, c, d}) mesh.indices.push_back(i);
        }
    }
    return mesh;
}

constexpr float two_pi = 6.2831855f;

}  // namespace

TestMesh sphere_mesh(uint32_t rings, uint32_t segments) {
    return ring_grid(
        rings, segments,
        [](float along, float around, float) {
            const float theta = along * 3.1415927f;
            const float phi = around * two_pi;
            return Vector3{std::sin(theta) * std::cos(phi), std::cos(theta), -std::sin(theta) * std::sin(phi)};
        },
        0.0f);
}

TestMesh cylinder_mesh(uint32_t rings, uint32_t segments, float height) {
    // The lambda captures nothing, so that it converts to a plain function pointer; the height
    // therefore reaches it as an argument.
    return ring_grid(
        rings, segments,
        [](float along, float around, float h) {
            const float phi = around * two_pi;
            return Vector3{std::cos(phi), h - along * h, -std::sin(phi)};
        },
        height);
}

Geometry geometry_of(const TestMesh& mesh, const VertexChannels& extra) {
    // The order here fixes the view numbers used below: positions are view 0 and coordinates view
    // 1. The extra channels start at view 2, or at 1 when the mesh has no coordinates.
    VertexChannels channels = {{channel_type::float3, channel_usage::position}};
    if (!mesh.coordinates.empty()) channels.push_back({channel_type::float2, channel_usage::texture_coordinates + 1});
    channels.insert(channels.end(), extra.begin(), extra.end());
    Geometry geometry;
    geometry.set_layout(uint32_t(mesh.positions.size()), channels);
    const VertexChannelViews views = views_of(geometry);
    for (uint32_t i = 0; i < mesh.positions.size(); ++i) {
        views.views[0].set(i, mesh.positions[i]);
        if (!mesh.coordinates.empty()) views.views[1].set(i, mesh.coordinates[i]);
    }
    return geometry;
}

Topology topology_of(const TestMesh& mesh) {
    Topology topology(Topology::triangle_list, uint32_t(mesh.indices.size()));
    topology.indices() = mesh.indices;
    topology.vertex_groups() = mesh.groups;
    return topology;
}

MemoryVertices::MemoryVertices(const std::vector<Vector3>& positions, uint32_t mode)
    : MemoryVertices({{channel_type::float3, channel_usage::position}}, uint32_t(positions.size()),
                     std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(positions.data()),
                                          reinterpret_cast<const uint8_t*>(positions.data() + positions.size())),
                     mode) {}

MemoryVertices::MemoryVertices(VertexChannels channels, uint32_t vertex_count, std::vector<uint8_t> bytes,
                               uint32_t mode)
    : channels_(std::move(channels)), vertex_count_(vertex_count), bytes_(std::move(bytes)), mode_(mode) {}

VertexChannels MemoryVertices::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = vertex_count_;
    return channels_;
}

void MemoryVertices::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    const size_t size = vertex_size_of(channels_);
    // The range must lie within the stored vertices, as nothing checks it. With 20 bytes a vertex,
    // first 2 and count 3 copy 60 bytes from offset 40.
    std::memcpy(destination, bytes_.data() + first * size, count * size);
}

Edges edges_of(const std::vector<uint16_t>& indices) {
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint32_t>> owners;
    for (uint32_t t = 0; t < indices.size() / 3; ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint16_t a = indices[3 * t + k];
            const uint16_t b = indices[3 * t + (k + 1) % 3];
            // Neighbours may run along an edge in opposite directions, so the smaller index goes
            // first: 0 to 1 and 1 to 0 both land under {0, 1}. Triangles are visited in order, so
            // each list ascends.
            owners[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    }
    Edges edges;
    for (const auto& [vertices, triangles] : owners) {
        EXPECT_EQ(triangles.size(), 2u) << "an open edge";
        edges.edges.push_back({triangles[0], triangles[1], vertices.first, vertices.second, 0});
    }
    return edges;
}

}  // namespace kst::testing
