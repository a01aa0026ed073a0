#pragma once

#include <cstdint>
#include <vector>

#include "core/vector_math.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/producers.h"

namespace kst::testing {

// A mesh built in memory: per-vertex attributes, triangles and group bytes.
struct TestMesh {
    std::vector<Vector3> positions;
    std::vector<Vector2> coordinates;  // set 1 (usage 8) when not empty
    std::vector<uint16_t> indices;
    std::vector<uint8_t> groups;
};

// A cube of side 2 about the origin: 4 vertices per face, faces alternating in group bit 0, outward winding.
TestMesh cube_mesh();
// A unit sphere of `rings` x `segments` quads; every vertex its own position run (groups alternate).
TestMesh sphere_mesh(uint32_t rings, uint32_t segments);
// A cylinder of radius 1 along y from 0 to `height`, `rings` + 1 rings of `segments` vertices.
TestMesh cylinder_mesh(uint32_t rings, uint32_t segments, float height);

// Two triangles with texture coordinates: (0, 1, 2) in z = 0, facing +z, u along +x and v along +y;
// (3, 4, 5) facing (1, 0, -1), u along -y and v along (1, 0, 1), so that u x v points against its face.
// Group bytes 0, 0, 2, 0, 1, 1: runs {0, 1, 2, 3} and {4, 5} by bit 0, {0, 1}, {2}, {3} and {4, 5} by the
// whole byte.
TestMesh folded_sheet();

// Each component of the vector within the tolerance of the expected one.
void expect_near(const Vector3& actual, const Vector3& expected, float tolerance);

// Geometry channels: position (usage 1), then texture coordinates of set 1 when the mesh has them, then the
// extra channels given, filled by the caller.
Geometry geometry_of(const TestMesh& mesh, const VertexChannels& extra = {});
Topology topology_of(const TestMesh& mesh);

// Vertices produced from memory, interleaved in the order of their channels; the version can be raised to
// mark new output.
class MemoryVertices : public GeometryProducer {
public:
    // Positions only (usage 1).
    explicit MemoryVertices(const std::vector<Vector3>& positions, uint32_t mode = 0);
    MemoryVertices(VertexChannels channels, uint32_t vertex_count, std::vector<uint8_t> bytes, uint32_t mode = 0);
    uint32_t production_mode() const override { return mode_; }
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;

private:
    VertexChannels channels_;
    uint32_t vertex_count_;
    std::vector<uint8_t> bytes_;
    uint32_t mode_;
};

// Producers that a deep copy copies rather than shares.
class CopiedVertices : public MemoryVertices {
public:
    using MemoryVertices::MemoryVertices;
    Clonable* clone() const override { return new CopiedVertices(*this); }
};
class CopiedIndices : public TopologyIP {
public:
    using TopologyIP::TopologyIP;
    Clonable* clone() const override { return new CopiedIndices(*this); }
};

// The edges of a closed triangle mesh whose corners share vertices: each edge with the two triangles that
// have it, in the order of their vertex pairs.
Edges edges_of(const std::vector<uint16_t>& indices);

}  // namespace kst::testing
