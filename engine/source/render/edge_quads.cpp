/*
 * Builds a mesh in which each source triangle has three vertices of its own, carrying its face
 * normal, and edges between two triangles are bridged by quads. EdgeGP writes the vertices and
 * records in the source's tables which output vertex stands for each triangle's source vertex.
 * EdgeIP turns the edges into indices by reading that lookup, which it never fills itself, so the
 * vertices have to be produced before the indices. Both read the source mesh through views of the
 * device's produced copy.
 */
#include "render/edge_quads.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "render/api/render_device.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/produced_mesh.h"
#include "render/render_system.h"
#include "render/triangle_normals.h"

namespace kst {

// Goes from group to triangle to source vertex with find, so a miss at any level adds no entry and
// gives missing_output_vertex.
uint16_t lookup_output_vertex(const VertexLookup& lookup, uint32_t group, uint32_t triangle, uint32_t vertex) {
    const auto in_group = lookup.find(group);
    if (in_group == lookup.end()) return missing_output_vertex;
    const auto in_triangle = in_group->second.find(triangle);
    if (in_triangle == in_group->second.end()) return missing_output_vertex;
    const auto found = in_triangle->second.find(vertex);
    if (found == in_triangle->second.end()) return missing_output_vertex;
    return uint16_t(found->second);
}

void RefCnt::release() {
    assert(reference_count_ > 0 && "released more often than referenced");
    // Where asserts are compiled out, this keeps a count of zero from being decremented. The last
    // release deletes the object, so the caller must not touch it afterwards.
    if (reference_count_ == 0) return;
    if (--reference_count_ == 0) delete this;
}

// The triangle number is tested before its indices are read, since corner() itself checks nothing.
bool SourceMesh::has_triangle(uint32_t t) const {
    if (t >= triangles) return false;
    const uint16_t* corners = indices->indices + 3 * size_t(t);
    return corners[0] < positions.count && corners[1] < positions.count && corners[2] < positions.count;
}

uint16_t SourceMesh::corner(uint32_t t, uint32_t c) const { return indices->indices[3 * size_t(t) + c]; }

SourceMesh produced_source_mesh(GeometryProducer* geometry, IndexProducer* indices) {
    ProducedMesh& mesh = *RenderSystem::instance()->require_device().produced_mesh(geometry, indices);
    SourceMesh source;
    source.indices = mesh.indices();
    source.channels = &mesh.vertex_channels();
    source.positions = mesh.vertex_channels().positions();
    // The device's copy of a streamed source keeps what was loaded when the host gives the producer other indices
    // later: only the triangles that the copy holds and the producer describes now are the mesh's, so that what
    // is counted by the description (the volume's vertices and indices) and what is read from the copy agree.
    uint32_t kind = 0;
    // Stays 0 without an index producer, which leaves the mesh no triangles. With 12 indices in
    // the copy and 10 described, 10 / 3 gives 3 whole triangles.
    uint32_t described = 0;
    if (indices != nullptr) indices->describe(kind, described);
    source.triangles = std::min(source.indices->count, described) / 3;
    return source;
}

// Finds the second triangle's own vertices for an edge by position, not by index, because two
// triangles may meet at equal positions through different vertices. An end without a match stays
// no_source_vertex.
std::pair<uint32_t, uint32_t> matching_corners(const SourceMesh& mesh, uint32_t triangle1, uint16_t vertex0,
                                               uint16_t vertex1) {
    std::pair<uint32_t, uint32_t> found{no_source_vertex, no_source_vertex};
    if (!mesh.has_triangle(triangle1)) return found;
    const bool has0 = vertex0 < mesh.positions.count;
    const bool has1 = vertex1 < mesh.positions.count;
    const Vector3 p0 = has0 ? mesh.positions.get<Vector3>(vertex0) : Vector3{};
    const Vector3 p1 = has1 ? mesh.positions.get<Vector3>(vertex1) : Vector3{};
    for (uint32_t c = 0; c < 3; ++c) {
        const uint16_t v = mesh.corner(triangle1, c);
        const Vector3 p = mesh.positions.get<Vector3>(v);
        if (has0 && p == p0) {
            found.first = v;
        } else if (has1 && p == p1) {
            found.second = v;
        }
    }
    return found;
}

Vector3 unit_face_normal(const std::vector<Vector3>& normals, uint32_t t) {
    if (t >= normals.size()) return {};
    const float length = normals[t].length();
    // A triangle with almost no area has no usable direction; the zero vector avoids dividing by a
    // length near zero.
    if (length < 0.0001f) return {};
    return normals[t] * (1.0f / length);
}

namespace {

struct EdgeVertex {
    Vector3 position;
    Vector3 normal;
};
// The producer strides and copies by this size, so it must equal the 12 + 12 bytes that
// vertex_layout declares.
static_assert(sizeof(EdgeVertex) == 24);

}  // namespace

bool EdgeQuadSource::present() const { return normals != nullptr && geometry != nullptr && indices != nullptr; }

VertexChannels EdgeGP::vertex_layout(uint32_t& vertex_count) const {
    uint32_t kind = 0;
    vertex_count = 0;
    // One vertex per source index, as no corner is shared between triangles.
    if (IndexProducer* source_indices = source.indices.get()) source_indices->describe(kind, vertex_count);
    return {{channel_type::float3, channel_usage::position}, {channel_type::bytes12, channel_usage::normal}};
}

void EdgeGP::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    VertexLookup& lookup = source.tables->lookup;
    lookup.clear();
    // Vertices that no triangle reaches, or all of them when the source is incomplete, are left
    // zero.
    std::memset(destination, 0, size_t(count) * sizeof(EdgeVertex));
    if (!source.present()) return;
    const std::vector<Vector3>& normals = source.normals->normals();
    const SourceMesh mesh = produced_source_mesh(source.geometry, source.indices);
    auto& table = lookup[0];
    for (uint32_t t = 0; t < mesh.triangles; ++t) {
        const Vector3 normal = unit_face_normal(normals, t);
        for (uint32_t c = 0; c < 3; ++c) {
            // Corner 1 of triangle 2 becomes vertex 3 * 2 + 1 = 7, whatever source vertex it uses.
            const uint32_t output = 3 * t + c;
            const uint16_t v = mesh.corner(t, c);
            // Recorded before the range test below, because the indices need the whole mesh even
            // when only some vertices are asked for.
            table[t][v] = output;
            // Testing output < first beforehand keeps the unsigned subtraction from wrapping.
            if (output < first || output - first >= count) continue;
            EdgeVertex vertex{{}, normal};
            if (v < mesh.positions.count) vertex.position = mesh.positions.get<Vector3>(v);
            std::memcpy(destination + size_t(output - first) * sizeof(EdgeVertex), &vertex, sizeof vertex);
        }
    }
}

void EdgeGP::release_source() {
    if (TriangleNormals* normals = source.normals.get()) normals->release_normals();
}

void EdgeIP::describe(uint32_t& kind, uint32_t& count) const {
    kind = Topology::triangle_list;
    count = index_count;
}

std::vector<uint16_t> EdgeIP::indices() const {
    const VertexLookup& lookup = source.tables->lookup;
    const std::vector<uint32_t>& group_edge_ends = source.tables->group_edge_ends;
    if (!source.present() || edges == nullptr) return {};
    const std::vector<Vector3>& normals = source.normals->normals();
    const SourceMesh mesh = produced_source_mesh(source.geometry, source.indices);
    std::vector<uint16_t> out;
    std::vector<bool> written(mesh.triangles, false);
    size_t group = 0;
    for (size_t k = 0; k < edges->edges.size(); ++k) {
        // Each end is the number of the first edge after its group: with ends 3 and 5, edges 0 to
        // 2 are group 0 and edges 3 and 4 group 1. This runs before any skip, so that skipped
        // edges still count.
        if (group < group_edge_ends.size() && k == group_edge_ends[group]) ++group;
        const Edges::Edge& edge = edges->edges[k];
        // An edge lacking a triangle on either side adds nothing, so a triangle is written only if
        // some edge joins it to another.
        if (edge.triangle0 >= mesh.triangles || edge.triangle1 >= mesh.triangles) continue;
        const uint32_t g = uint32_t(group);
        for (const uint32_t t : {edge.triangle0, edge.triangle1}) {
            // A triangle belongs to several edges but is written just once, with the first edge
            // that reaches it and under that edge's group.
            if (written[t]) continue;
            written[t] = true;
            for (uint32_t c = 0; c < 3; ++c) out.push_back(lookup_output_vertex(lookup, g, t, mesh.corner(t, c)));
        }
        const auto normal_of = [&](uint32_t t) { return t < normals.size() ? normals[t] : Vector3{}; };
        // Comes after the triangles are written, so a flat edge loses only its quad.
        if (skip_flat_edges && normal_of(edge.triangle0) == normal_of(edge.triangle1)) continue;
        const auto [a1, b1] = matching_corners(mesh, edge.triangle1, edge.vertex0, edge.vertex1);
        const uint16_t a0 = lookup_output_vertex(lookup, g, edge.triangle0, edge.vertex0);
        const uint16_t b0 = lookup_output_vertex(lookup, g, edge.triangle0, edge.vertex1);
        const uint16_t a = lookup_output_vertex(lookup, g, edge.triangle1, a1);
        const uint16_t b = lookup_output_vertex(lookup, g, edge.triangle1, b1);
        // Two triangles, a0 a b0 and b0 a b, join the first triangle's copy of the edge to the
        // second's. Matched ends share a position but carry their own face's normal.
        out.insert(out.end(), {a0, a, b0, b0, a, b});
    }
    return out;
}

void EdgeIP::produce(uint16_t* destination, uint32_t first, uint32_t count) {
    const std::vector<uint16_t> all = indices();
    // Slots past the end of the list keep missing_output_vertex: with 9 indices, first 6 and count
    // 6, three are copied and three stay filled.
    std::fill(destination, destination + count, missing_output_vertex);
    if (first >= all.size()) return;
    const size_t available = std::min<size_t>(count, all.size() - first);
    std::copy_n(all.begin() + first, available, destination);
}

void EdgeIP::release_source() {
    // Once the lookup is emptied, indices() finds no output vertex until the vertices are produced
    // again.
    source.tables->lookup.clear();
    if (Edges* source_edges = edges.get()) source_edges->clear();
}

}  // namespace kst
