/*
 * Turns a silhouette search into drawable data. SilhouetteVolumeRecord::refresh runs the search,
 * which fills the edges, centroid and cap indices, and then raises both producers' versions; the
 * produce methods later write vertices or indices from those results for whatever range is asked.
 */
#include "render/silhouette_volume.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/api/render_device.h"
#include "render/geometry.h"
#include "render/produced_mesh.h"
#include "render/render_system.h"

namespace kst {

namespace {

struct VolumeVertex {
    Vector3 position;
    float w;
};
// Vertices are copied out as raw bytes, so the struct must match the float4 position channel
// exactly.
static_assert(sizeof(VolumeVertex) == 16);

}  // namespace

VertexChannels SilhouetteVolumeGeometry::vertex_layout(uint32_t& vertex_count) const {
    vertex_count = uint32_t(silhouette.edges.size()) * vertices_per_edge;
    return {{channel_type::float4, channel_usage::position}};
}

void SilhouetteVolumeGeometry::produce(uint8_t* destination, uint32_t first, uint32_t count) {
    VertexChannelView positions;
    if (GeometryProducer* source = source_geometry.get()) {
        positions =
            RenderSystem::instance()->require_device().produced_mesh(source, nullptr)->vertex_channels().positions();
    }
    const auto position_of = [&](uint16_t v) { return v < positions.count ? positions.get<Vector3>(v) : Vector3{}; };
    const size_t end = std::min<size_t>(size_t(first) + count, silhouette.edges.size() * vertices_per_edge);
    // Starts at the edge that holds the first vertex, which may be cut: first 12 and count 6 begin
    // at edge 1 and write its vertices 12 to 17 at destination 0 to 5.
    for (size_t edge = first / vertices_per_edge; edge * vertices_per_edge < end; ++edge) {
        const Edges::Edge& record = silhouette.edges[edge];
        Vector3 a = position_of(record.vertex0);
        Vector3 b = position_of(record.vertex1);
        // Swapping the ends reverses the winding of the edge's triangles, so it follows which
        // neighbour is lit.
        if (record.first_lit != 0) std::swap(a, b);
        // Two triangles span the side between the edge (w = 1) and its extruded copy (w = 0); the
        // third joins the edge to the centroid as a slice of the near cap.
        const VolumeVertex vertices[vertices_per_edge] = {
            {a, 0}, {b, 1}, {b, 0}, {a, 0}, {a, 1}, {b, 1}, {a, 1}, {centroid, 1}, {b, 1},
        };
        for (uint32_t i = 0; i < vertices_per_edge; ++i) {
            const size_t at = edge * vertices_per_edge + i;
            if (at < first || at >= end) continue;
            std::memcpy(destination + (at - first) * sizeof(VolumeVertex), &vertices[i], sizeof(VolumeVertex));
        }
    }
}

void SilhouetteCapIndices::describe(uint32_t& kind, uint32_t& index_count) const {
    kind = Topology::triangle_list;
    index_count = uint32_t(indices.size());
}

void SilhouetteCapIndices::produce(uint16_t* destination, uint32_t first, uint32_t count) {
    // Returning here also keeps the subtraction below from wrapping.
    if (first >= indices.size()) return;
    std::copy_n(indices.begin() + first, std::min<size_t>(count, indices.size() - first), destination);
}

bool SilhouetteCapIndices::largest_index(uint16_t& largest) const {
    largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
    return true;
}

bool SilhouetteVolumeRecord::refresh(SilhouetteFinder& finder, const Vector3& light, bool mesh_changed) {
    if (!(light == light_position) || mesh_changed) {
        finder.find_silhouette(geometry.silhouette, &geometry.centroid, caps.indices, light);
        side_batch.first = 0;
        // Counted in triangles, three for each edge: 4 edges give 12.
        side_batch.count = 3 * uint32_t(geometry.silhouette.edges.size());
        light_position = light;
        geometry.increment_version();
        caps.increment_version();
    }
    return !geometry.silhouette.edges.empty();
}

}  // namespace kst
