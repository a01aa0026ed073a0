#pragma once

#include <cstdint>
#include <vector>

#include "core/vector_math.h"
#include "render/geometry.h"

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

// Geometry channels: position (usage 1), then texture coordinates of set 1 when the mesh has them, then the
// extra channels given, filled by the caller.
Geometry geometry_of(const TestMesh& mesh, const VertexChannels& extra = {});
Topology topology_of(const TestMesh& mesh);

}  // namespace kst::testing
