#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/vector_math.h"

namespace kst {

// Six planes, each a point and a normal pointing into the volume: a point X is inside plane i when
// (X - point) . normal >= 0. Plane 0 is the near plane and plane 5 the far plane.
struct Frustum {
    struct Plane {
        Vector3 point;
        Vector3 normal;
    };
    static constexpr int32_t plane_count = 6;

    Plane planes[plane_count];

    // In camera space (looking down -z) with the horizontal and vertical slopes: planes 1 and 2 bound x from
    // above and below, 3 and 4 bound y from below and above.
    void set_perspective(float near_range, float far_range, float horizontal_slope, float vertical_slope);
    // A box in camera space: planes 1 and 2 bound x from below and above, 3 and 4 bound y from above and below.
    void set_orthographic(float near_range, float far_range, float x0, float y0, float x1, float y1);
    // Points with the translation, normals through the 3x3 part (not normalised again).
    void transform(const Matrix4& matrix);
    // Whether the segment comes within `radius` of the volume: it is clipped plane by plane against the
    // planes pushed out by the radius. One that survives but lies exactly on the pushed far plane is outside.
    bool intersects_segment(const Vector3& a, const Vector3& b, float radius) const;
    // Moves a plane outward by the distance.
    void move_plane(float distance, int32_t index);
    // About the middle of the points of planes 0 and 1, reaching the corners (0, 2, 4) and (1, 3, 5).
    void bounding_sphere(Vector3& centre, float& radius) const;
};

}  // namespace kst
