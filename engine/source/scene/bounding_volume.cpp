/*
 * Tests points against an optional box and sphere and draws the box as lines. Points are taken in
 * the volume's own space; only the drawing applies a matrix.
 */
#include "scene/bounding_volume.h"

#include <initializer_list>

#include "render/api/debug_line_sink.h"

namespace kst {

bool BoundingVolume::inside_box(const Vector3& point) const {
    if ((flags & box_valid) == 0) return true;
    return min.x <= point.x && point.x <= max.x && min.y <= point.y && point.y <= max.y && min.z <= point.z &&
           point.z <= max.z;
}

bool BoundingVolume::inside_sphere(const Vector3& point) const {
    if ((flags & sphere_valid) == 0) return true;
    // Comparing squares spares the root; with radius 2, the point (2, 0, 0) gives 4 <= 4 and is
    // inside.
    return dot(point, point) <= radius * radius;
}

void BoundingVolume::debug_draw_box(const Matrix4& matrix, DebugLineSink& sink, uint32_t argb) const {
    // Corner k takes x from max when bit 0 of k is set, y by bit 1, z by bit 2.
    Vector3 corners[8];
    for (uint32_t k = 0; k < 8; ++k) {
        const Vector3 corner((k & 1) != 0 ? max.x : min.x, (k & 2) != 0 ? max.y : min.y, (k & 4) != 0 ? max.z : min.z);
        corners[k] = transform_point(corner, matrix);
    }
    // Going only from a clear bit to a set one draws each edge once: 3 + 6 + 3 = 12. Corner 7 has
    // no clear bit left.
    for (uint32_t k = 0; k < 7; ++k) {
        for (uint32_t bit : {1u, 2u, 4u}) {
            if ((k & bit) == 0) sink.add_line(corners[k], corners[k | bit], argb);
        }
    }
}

}  // namespace kst
