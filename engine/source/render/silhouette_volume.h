#pragma once

#include <cstdint>
#include <vector>

#include "core/vector_math.h"
#include "render/edges.h"
#include "render/producers.h"
#include "render/render_batch.h"

namespace kst {

// The side and near-cap triangles of a silhouette shadow volume: nine vertices per silhouette edge (x, y, z
// and w; w 0 marks the copy that the device's vertex program extrudes away from the light). For an edge from A
// to B (exchanged when its first triangle faces the light) and the silhouette's centroid C: the side quad
// (A 0, B 1, B 0), (A 0, A 1, B 1), then the triangle (A 1, C 1, B 1) of the fan over the silhouette.
class SilhouetteVolumeGeometry : public GeometryProducer {
public:
    static constexpr uint32_t vertices_per_edge = 9;

    // Follows the light: rebuilt whenever it moves relative to the model.
    uint32_t production_mode() const override { return 2; }
    // (4, position): 16 bytes a vertex, nine per silhouette edge.
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    // Writes the vertices first to first + count - 1 of the sequence. Needs the render system with an
    // installed device; an edge end beyond the source positions is written as the origin.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;

    Edges silhouette;
    Vector3 centroid;
    // The model's vertices; none (the host deleted them) produces the origin for every vertex.
    KeptReference<GeometryProducer> source_geometry;
};

// The indices of the far caps: the model's triangles turned away from the light.
class SilhouetteCapIndices : public IndexProducer {
public:
    uint32_t production_mode() const override { return 2; }
    // A triangle list of every index held.
    void describe(uint32_t& kind, uint32_t& index_count) const override;
    // Indices beyond the list are left unwritten.
    void produce(uint16_t* destination, uint32_t first, uint32_t count) override;
    bool largest_index(uint16_t& largest) const override;

    std::vector<uint16_t> indices;
};

// One silhouette shadow volume: the unindexed batch of its side and near-cap triangles with their vertices,
// and the far caps' indices, rebuilt from the light position in the model's object space.
struct SilhouetteVolumeRecord {
    SilhouetteVolumeRecord() { side_batch.mode = RenderBatch::shadow_volume_mode; }
    SilhouetteVolumeRecord(const SilhouetteVolumeRecord&) = delete;
    SilhouetteVolumeRecord& operator=(const SilhouetteVolumeRecord&) = delete;

    // Searches the silhouette again when the light moved (exactly; a light position that is not a number
    // always moved) or the mesh changed, and then gives the device new versions of both producers. Whether
    // the volume has any side.
    bool refresh(SilhouetteFinder& finder, const Vector3& light, bool mesh_changed);

    // The light position of the last search.
    Vector3 light_position;
    // Destroyed last: the producers first tell the device they are gone, then the batch.
    RenderBatch side_batch;
    SilhouetteVolumeGeometry geometry;
    SilhouetteCapIndices caps;
};

}  // namespace kst
