/*
 * Keeps the table of edges between triangles and works out from it where a mesh turns from lit to
 * unlit. A loaded table is sorted after loading, and its edges name triangles by their place in
 * the mesh's index list. The finder classifies the triangles against the light once, collects
 * those turned away as caps, then compares the two flags of an edge to decide whether it belongs
 * to the silhouette.
 */
#include "render/edges.h"

#include <algorithm>
#include <tuple>

#include "render/api/render_device.h"
#include "render/geometry.h"
#include "render/produced_mesh.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "render/triangle_normals.h"
#include "utility/archive.h"

namespace kst {

bool Edges::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }
uint32_t Edges::type_id() const { return class_type_id; }

void Edges::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint32_t count = 0;
    archive.read(count);
    // Called for its check alone: a count the record cannot hold is refused before the table is
    // sized from it.
    stored_byte_count(archive, count, stored_edge_size);
    edges.assign(count, Edge{});
    for (Edge& edge : edges) {
        archive.read(edge.triangle0);
        archive.read(edge.triangle1);
        archive.read(edge.vertex0);
        archive.read(edge.vertex1);
    }
}

void Edges::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(uint32_t(edges.size()));
    for (const Edge& edge : edges) {
        archive.write(edge.triangle0);
        archive.write(edge.triangle1);
        archive.write(edge.vertex0);
        archive.write(edge.vertex1);
    }
}

void Edges::sort() {
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return std::tie(a.triangle0, a.triangle1, a.vertex0, a.vertex1) <
               std::tie(b.triangle0, b.triangle1, b.vertex0, b.vertex1);
    });
}

void Edges::clear() { edges = {}; }

void SilhouetteFinder::find_silhouette(Edges& silhouette, Vector3* centroid, std::vector<uint16_t>& caps,
                                       const Vector3& light) {
    // The result is emptied before the sources are read, so it must not be the finder's own edge
    // table.
    silhouette.clear();
    caps = {};
    if (edges == nullptr || geometry == nullptr || indices == nullptr || normals == nullptr) return;
    uint32_t kind = 0;
    uint32_t index_count = 0;
    indices->describe(kind, index_count);
    const std::vector<Vector3>& triangle_normals = normals->normals();
    ProducedMesh& mesh = *RenderSystem::instance()->require_device().produced_mesh(geometry, indices);
    const VertexChannelView positions = mesh.vertex_channels().positions();
    const IndexList& list = *mesh.indices();
    // Only triangles that every source has take part.
    const uint32_t triangles = std::min({index_count / 3, list.count / 3, uint32_t(triangle_normals.size())});

    caps.reserve(size_t(triangles) * 3);
    // Despite its name, 1 marks a triangle turned away from the light; 0 stands for lit or
    // skipped.
    std::vector<float> facing(triangles, 0.0f);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint16_t* corner = list.indices + 3 * t;
        if (std::any_of(corner, corner + 3, [&](uint16_t v) { return v >= positions.count; })) continue;
        // Any corner serves, since all three lie in the triangle's plane. With a corner at the
        // origin, normal (0,0,1) and light (0,0,-5), d is -5 and the triangle becomes a cap; a
        // light in the plane gives 0 and counts as lit.
        const float d = dot(light - positions.get<Vector3>(corner[0]), triangle_normals[t]);
        if (d < 0.0f) {
            facing[t] = 1.0f;
            caps.insert(caps.end(), corner, corner + 3);
        }
    }
    for (const Edges::Edge& edge : edges->edges) {
        if (edge.triangle0 >= triangles || edge.triangle1 >= triangles) continue;
        const bool a = facing[edge.triangle0] > 0.0f;
        const bool b = facing[edge.triangle1] > 0.0f;
        if (a == b) continue;
        Edges::Edge found = edge;
        found.first_lit = a ? 0 : 1;
        silhouette.edges.push_back(found);
    }
    // Returning on an empty silhouette also keeps the division below from dividing by zero.
    if (centroid == nullptr || silhouette.edges.empty()) return;
    Vector3 sum;
    for (const Edges::Edge& edge : silhouette.edges) {
        if (edge.vertex0 < positions.count) sum += positions.get<Vector3>(edge.vertex0);
    }
    const float scale = 1.0f / float(silhouette.edges.size());
    *centroid = {sum.x * scale, sum.y * scale, sum.z * scale};
}

}  // namespace kst
