#pragma once

#include <cstdint>
#include <type_traits>

#include "core/vector_math.h"

namespace kst {

// The points p with n . p = d; stored raw as nx, ny, nz, d. The operations expect a unit normal.
struct Plane {
    float nx = 0.0f;
    float ny = 0.0f;
    float nz = 0.0f;
    float d = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(float nx_value, float ny_value, float nz_value, float d_value)
        : nx(nx_value), ny(ny_value), nz(nz_value), d(d_value) {}

    Vector3 normal() const { return {nx, ny, nz}; }

    // Where the segment from a to b passes the plane: returns the fraction t in (0, 1] and sets `point`, or
    // returns -1 and leaves `point` alone when the segment is parallel or crosses outside that range.
    float intersect_segment(const Vector3& a, const Vector3& b, Vector3& point) const;

    // Keeps the part of the triangle in front of the plane (n . p > d) with keep_front, behind it otherwise;
    // a vertex on the plane counts as cut away. Writes one triangle to out[0..2] and returns 3, or two
    // triangles to out[0..5] and returns 6, or returns 0 when nothing is kept.
    uint32_t clip_triangle(const Vector3 triangle[3], Vector3 out[6], bool keep_front) const;

    // The line where two planes meet: `direction` is the cross product of the normals (not normalised) and
    // `point` a point on both planes. Returns false, with `point` untouched, for parallel planes.
    bool intersect_plane(const Plane& other, Vector3& point, Vector3& direction) const;

    friend bool operator==(const Plane&, const Plane&) = default;
};

static_assert(sizeof(Plane) == 16 && std::is_trivially_copyable_v<Plane>);

}  // namespace kst
