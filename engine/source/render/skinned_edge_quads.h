#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/matrix.h"
#include "render/edge_quads.h"

namespace kst {

class Bones;

// The two bones that weigh most in a triangle, with weights scaled to sum 1. Bone number 255 means none.
struct FaceInfluence {
    static constexpr uint8_t no_bone = 255;
    uint8_t bone0 = no_bone;
    uint8_t bone1 = no_bone;
    float weight0 = 0.0f;
    float weight1 = 0.0f;
};

// From per-bone weight sums, walked in bone order: a weight above the best replaces it (the former best is
// dropped), one above the second replaces the second; with no second the best stands twice. Without any bone
// of positive weight the answer is no bone with weights 0.
FaceInfluence dominant_bones(const std::map<uint8_t, float>& sums);

// One vertex of a skinned edge-quad mesh before it is expanded for the device.
struct SkinnedEdgeVertex {
    uint32_t source_vertex = 0;
    uint32_t triangle = 0;
    // Local indices in the group's palette.
    uint8_t bones[2] = {};
    float weights[2] = {};
    uint8_t face_bones[2] = {};
    float face_weights[2] = {};
};
// Orders records by their fields, floats by bit pattern (so weights that are not numbers still order).
struct SkinnedEdgeVertexLess {
    bool operator()(const SkinnedEdgeVertex& a, const SkinnedEdgeVertex& b) const;
};

// The edge-quad mesh of a skinned model, built once and cut into bone groups of at most
// max_group_bones bones, so that one draw needs only its group's matrices. Every vertex carries its own two
// bones and weights and the two dominant bones of its triangle. Building fills the method's lookup table and
// group edge ends, which the EdgeIP then reads group by group.
//
// Vertex (56 bytes): position, the triangle's unit normal, the vertex's bones (two 16-bit local indices,
// usage 15), 4 zero bytes, its weights (two floats, usage 17), the face bones (usage 16), 4 zero bytes, the
// face weights (two floats, usage 18).
class SkinnedEdgeGP : public ShadowGP {
public:
    static constexpr uint32_t max_group_bones = 29;
    static constexpr uint32_t skinned_vertex_size = 56;

    uint32_t production_mode() const override { return 0; }
    VertexChannels vertex_layout(uint32_t& vertex_count) const override;
    // Writes the vertices first to first + count - 1, group after group.
    void produce(uint8_t* destination, uint32_t first, uint32_t count) override;
    // Gives up the vertex records, the index ends and the triangle normals; the palettes stay for copies.
    void release_source() override;

    // Builds the groups from the edge records. The source bone indices of a triangle are local to the model
    // batch that holds it: batch b covers the next batch_triangles[b] triangles and uses palette b of the
    // bones. False, with the tables emptied, when the source lacks bone indices (usage 15) or two weights
    // (usage 17). Needs the render system with an installed device.
    bool build(const Bones& bones, std::vector<uint32_t> batch_triangles, Edges& edges);
    // Entry g, j: the matrix of the bone that local index j of group g stands for, as the bones keep it
    // current.
    void bind_bone_matrices(std::vector<std::vector<const Matrix4*>>& out, const Bones& bones) const;
    // The bone a source bone index of a triangle stands for; FaceInfluence::no_bone beyond the batches or the
    // palette.
    uint8_t global_bone(uint32_t triangle, uint8_t local_index) const;

    const std::vector<uint32_t>& group_index_ends() const { return group_index_ends_; }
    const std::vector<std::vector<SkinnedEdgeVertex>>& group_vertices() const { return group_vertices_; }
    const std::vector<std::vector<uint8_t>>& group_palettes() const { return group_palettes_; }

    // The tables' group edge ends are filled by build.
    EdgeQuadSource source;

private:
    // The bones' palettes as build found them: the bones may be rebuilt or destroyed after.
    std::vector<std::vector<uint32_t>> batch_palettes_;
    std::vector<uint32_t> batch_triangles_;
    std::vector<uint32_t> group_index_ends_;
    std::vector<std::vector<SkinnedEdgeVertex>> group_vertices_;
    std::vector<std::vector<uint8_t>> group_palettes_;
};

}  // namespace kst
