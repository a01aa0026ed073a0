#include "mesh_fixtures.h"

#include <cmath>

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
            const float s = corner & 1 ? 1.0f : -1.0f;
            const float t = corner & 2 ? 1.0f : -1.0f;
            mesh.positions.push_back(n + a * s + b * t);
            mesh.coordinates.push_back({s * 0.5f + 0.5f, t * 0.5f + 0.5f});
            mesh.groups.push_back(uint8_t(f & 1));
        }
        for (uint16_t i : {0, 1, 2, 2, 1, 3}) mesh.indices.push_back(uint16_t(base + i));
    }
    return mesh;
}

namespace {

// Rings of vertices around the y axis, each ring closed by a duplicated seam vertex.
TestMesh ring_grid(uint32_t rings, uint32_t segments, Vector3 (*point)(float along, float around, float height),
                   float height) {
    TestMesh mesh;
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
            const uint16_t a = uint16_t(r * row + s);
            const uint16_t b = uint16_t(a + 1);
            const uint16_t c = uint16_t(a + row);
            const uint16_t d = uint16_t(c + 1);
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
    return ring_grid(
        rings, segments,
        [](float along, float around, float h) {
            const float phi = around * two_pi;
            return Vector3{std::cos(phi), h - along * h, -std::sin(phi)};
        },
        height);
}

Geometry geometry_of(const TestMesh& mesh, const VertexChannels& extra) {
    VertexChannels channels = {{3, channel_usage::position}};
    if (!mesh.coordinates.empty()) channels.push_back({2, channel_usage::texture_coordinates + 1});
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

}  // namespace kst::testing
