#pragma once

#include <cstddef>
#include <cstdint>

#include "core/matrix.h"
#include "core/vector_math.h"

namespace kst {

class DebugLineSink;

// An object-space volume: a box and a sphere about the origin, each used only when its flag says it is valid.
// A part that is not valid contains every point.
struct BoundingVolume {
    static constexpr uint32_t box_valid = 2;
    static constexpr uint32_t sphere_valid = 4;

    Vector3 min;
    Vector3 max;
    float radius = 0.0f;
    uint32_t flags = 0;

    // The sphere first, then the box.
    bool inside(const Vector3& point) const { return inside_sphere(point) && inside_box(point); }
    // Both ends of each axis included.
    bool inside_box(const Vector3& point) const;
    bool inside_sphere(const Vector3& point) const;
    // The box's twelve edges, its corners taken through the matrix.
    void debug_draw_box(const Matrix4& matrix, DebugLineSink& sink, uint32_t argb) const;
};

static_assert(sizeof(BoundingVolume) == 32 && offsetof(BoundingVolume, radius) == 24 &&
              offsetof(BoundingVolume, flags) == 28);

}  // namespace kst
