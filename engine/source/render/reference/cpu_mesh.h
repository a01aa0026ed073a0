#pragma once

#include <cstdint>
#include <vector>

#include "render/produced_mesh.h"

namespace kst {

class GeometryProducer;
class IndexProducer;

// A produced mesh kept in processor memory: the vertices and indices pulled from a producer pair, or taken
// over from bytes a device captured earlier.
class CpuMesh : public ProducedMesh {
public:
    // Pulls everything the producers give; a null index producer gives no indices.
    CpuMesh(GeometryProducer& geometry, IndexProducer* indices);
    CpuMesh(const VertexChannels& channels, uint32_t vertex_count, std::vector<uint8_t> vertices,
            std::vector<uint16_t> indices);

    const IndexList* indices() const override { return &index_list_; }
    const VertexChannelViews& vertex_channels() const override { return views_; }
    uint32_t vertex_count() const { return vertex_count_; }

private:
    void build_views(const VertexChannels& channels);

    uint32_t vertex_count_ = 0;
    std::vector<uint8_t> vertices_;
    std::vector<uint16_t> index_data_;
    IndexList index_list_;
    VertexChannelViews views_;
};

}  // namespace kst
