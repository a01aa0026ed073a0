#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/vector_math.h"
#include "render/producers.h"

namespace kst {

class Edges;
class TriangleNormals;
struct IndexList;

// Which output vertex stands for a source vertex as a corner of one triangle, per bone group:
// group -> triangle -> source vertex -> output vertex. Rigid meshes use group 0 only.
using VertexLookup = std::map<uint32_t, std::map<uint32_t, std::map<uint32_t, uint32_t>>>;
inline constexpr uint16_t missing_output_vertex = 0xFFFF;
// A source vertex number no mesh has: looking it up always misses.
inline constexpr uint32_t no_source_vertex = 0xFFFFFFFF;

// The output vertex for (group, triangle, source vertex) as a 16-bit index; missing_output_vertex when any
// key is missing.
uint16_t lookup_output_vertex(const VertexLookup& lookup, uint32_t group, uint32_t triangle, uint32_t vertex);

// The unit normal of triangle t; zero when shorter than 0.0001 or missing from the list.
Vector3 unit_face_normal(const std::vector<Vector3>& normals, uint32_t t);

// A use count for producers that a shadow method and its copies share. A new object has no use; whoever keeps
// it adds one, and the last release destroys it.
class RefCnt {
public:
    RefCnt() = default;
    RefCnt(const RefCnt&) = delete;
    RefCnt& operator=(const RefCnt&) = delete;
    virtual ~RefCnt() = default;

    void add_reference() { ++reference_count_; }
    // Releasing an object nobody uses is a programming error.
    void release();
    uint32_t reference_count() const { return reference_count_; }

private:
    uint32_t reference_count_ = 0;
};

// Producers of shadow meshes, shared by use count. A deep copy keeps using the same producer object.
class ShadowGP : public GeometryProducer, public RefCnt {};
class ShadowIP : public IndexProducer, public RefCnt {};

// The tables that the producers of one edge-quad mesh fill and read. Each producer holds them, so they last as
// long as any producer that a method or its copies still share, whatever became of the method that made them.
struct EdgeQuadTables {
    VertexLookup lookup;
    // Entry g is the number of edge records that belong to bone groups 0 to g (one entry for a rigid mesh).
    std::vector<uint32_t> group_edge_ends;
};

// The source mesh that edge-quad meshes are made from, with the tables they fill or read. A source part the
// host deletes reads as none: the meshes made from it are then empty.
struct EdgeQuadSource {
    // Whether normals, geometry and indices are all there.
    bool present() const;

    KeptReference<TriangleNormals> normals;
    KeptReference<GeometryProducer> geometry;
    KeptReference<IndexProducer> indices;
    std::shared_ptr<EdgeQuadTables> tables;
};

// The source positions and indices as the installed device produces them; `triangles` counts the whole
// triangles of the index list that the index producer also describes now.
struct SourceMesh {
    const IndexList* indices = nullptr;
    const VertexChannelViews* channels = nullptr;
    VertexChannelView positions;
    uint32_t triangles = 0;
    // Whether triangle t exists and its three corners lie within the positions.
    bool has_triangle(uint32_t t) const;
    uint16_t corner(uint32_t t, uint32_t c) const;
};
// Needs the render system with an installed device.
SourceMesh produced_source_mesh(GeometryProducer* geometry, IndexProducer* indices);

// The corners of triangle1 that lie at the positions of the edge's vertex0 and vertex1 (a corner matching
// vertex0 is not tested against vertex1; a later match replaces an earlier one). A corner that is not found is
// no_source_vertex.
std::pair<uint32_t, uint32_t> matching_corners(const SourceMesh& mesh, uint32_t triangle1, uint16_t vertex0,
                                               uint16_t vertex1);

// The vertices of a rigid edge-quad mesh: one per corner of every source triangle (vertex 3t+c is corner c of
// triangle t), with the position and the triangle's unit normal (zero for a normal shorter than 0.0001).
// Producing fills group 0 of the lookup table, so the device must pull it before the EdgeIP.
class EdgeGP : public ShadowGP {
public:
    uint32_t production_mode() const override { return 0; }
    // (3, position), (8, normal): 24 bytes a vertex; as many vertices as the source describes indices.
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    // Fills the whole lookup table and writes the vertices first to first + count - 1 of the sequence.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;
    // Gives up the triangle normals (computed again on the next use).
    void release_source() override;

    EdgeQuadSource source;
};

// The indices of an edge-quad mesh, rigid or skinned: per edge record, in order, each of its two triangles
// the first time a record names it, then a quad of two triangles joining the edge as it lies in triangle0 to
// the edge as it lies in triangle1. Edge records of group g are those below entry g of the tables' group edge
// ends.
class EdgeIP : public ShadowIP {
public:
    uint32_t production_mode() const override { return 0; }
    // A triangle list of index_count indices.
    void describe(uint32_t& kind, uint32_t& index_count) const override;
    // Writes the indices first to first + count - 1 of the sequence (missing ones as missing_output_vertex).
    void produce(uint16_t* destination, uint32_t first, uint32_t count) override;
    // Empties the lookup table and the Edges' edge list: neither can be produced again.
    void release_source() override;

    // The whole index sequence. Edge records naming a triangle beyond the source mesh write nothing.
    std::vector<uint16_t> indices() const;

    EdgeQuadSource source;
    KeptReference<Edges> edges;
    uint32_t index_count = 0;
    // Set for rigid meshes: an edge between triangles of equal normals gets no quad.
    bool skip_flat_edges = false;
};

}  // namespace kst
