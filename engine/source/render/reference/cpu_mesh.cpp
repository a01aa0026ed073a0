/*
 * Builds a mesh in processor memory, either by asking the producers for their counts, sizing the
 * buffers and having them filled, or by taking over finished bytes. Both constructors end in
 * build_views, which points the index list and channel views into those buffers.
 */
#include "render/reference/cpu_mesh.h"

#include "render/producers.h"

namespace kst {

CpuMesh::CpuMesh(GeometryProducer& geometry, IndexProducer* indices) {
    const VertexChannels channels = geometry.vertex_layout(vertex_count_);
    vertices_.resize(size_t(vertex_count_) * vertex_size_of(channels));
    if (vertex_count_ != 0) geometry.produce(vertices_.data(), 0, vertex_count_);
    if (indices != nullptr) {
        uint32_t kind = 0;
        uint32_t count = 0;
        indices->describe(kind, count);
        index_data_.resize(count);
        if (count != 0) indices->produce(index_data_.data(), 0, count);
    }
    build_views(channels);
}

CpuMesh::CpuMesh(const VertexChannels& channels, uint32_t vertex_count, std::vector<uint8_t> vertices,
                 std::vector<uint16_t> indices)
    : vertex_count_(vertex_count), vertices_(std::move(vertices)), index_data_(std::move(indices)) {
    build_views(channels);
}

void CpuMesh::build_views(const VertexChannels& channels) {
    // Runs last, as resizing either vector afterwards could move its storage and leave these
    // pointers dangling.
    index_list_ = {uint32_t(index_data_.size()), index_data_.data()};
    views_ = interleaved_views(channels, vertices_.data(), vertex_count_);
}

}  // namespace kst
