#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/vector_math.h"
#include "render/tangent_space.h"
#include "render/vertex_channels.h"

namespace kst {

// What the producers of derived vertex data share: they compute every vertex at once, walk whole triangles
// and smooth over runs of group bytes.

// Where a producer computes the whole vertex range: the caller's buffer when it asked for all of it, else a
// scratch buffer whose asked part deliver() copies out.
class WholeRangeOutput {
public:
    WholeRangeOutput(uint8_t* destination, uint32_t first, uint32_t count, uint32_t vertex_count, uint32_t vertex_size);
    uint8_t* data() { return out_; }
    void deliver() const;

private:
    uint8_t* destination_;
    uint32_t first_;
    uint32_t count_;
    uint32_t vertex_count_;
    uint32_t vertex_size_;
    std::vector<uint8_t> scratch_;
    uint8_t* out_;
};

inline void add_to(const VertexChannelView& view, uint32_t index, const Vector3& value) {
    view.set(index, view.get<Vector3>(index) + value);
}

// The group byte of a vertex; vertices beyond the bytes count as group 0.
inline uint8_t group_byte(const std::vector<uint8_t>& groups, uint32_t vertex) {
    return vertex < groups.size() ? groups[vertex] : 0;
}

// Calls visit(i0, i1, i2) for every whole triangle whose indices all lie below vertex_count.
template <class Visit>
void for_each_triangle(const std::vector<uint16_t>& indices, uint32_t vertex_count, Visit visit) {
    for (size_t at = 0; at + 3 <= indices.size(); at += 3) {
        const uint32_t i0 = indices[at];
        const uint32_t i1 = indices[at + 1];
        const uint32_t i2 = indices[at + 2];
        if (i0 < vertex_count && i1 < vertex_count && i2 < vertex_count) visit(i0, i1, i2);
    }
}

// The tangents of a triangle from its edges and the float2 coordinates of its corners.
inline void coordinate_tangents(const VertexChannelView& coordinates, uint32_t i0, uint32_t i1, uint32_t i2,
                                const Vector3& e1, const Vector3& e2, Vector3& tangent, Vector3& bitangent) {
    const Vector2 uv0 = coordinates.get<Vector2>(i0);
    const Vector2 uv1 = coordinates.get<Vector2>(i1);
    const Vector2 uv2 = coordinates.get<Vector2>(i2);
    triangle_tangents(e1, e2, uv1.x - uv0.x, uv1.y - uv0.y, uv2.x - uv0.x, uv2.y - uv0.y, tangent, bitangent);
}

}  // namespace kst
