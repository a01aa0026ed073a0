#pragma once

#include <cmath>

#include "core/vector_math.h"

namespace kst {

inline Vector3 divided(const Vector3& v, float divisor) { return {v.x / divisor, v.y / divisor, v.z / divisor}; }

// The derivatives of a triangle's position along its texture coordinates u (tangent) and v (bitangent), from
// the edges e1 = P1 - P0, e2 = P2 - P0 and the coordinate differences (du1, dv1), (du2, dv2). A zero
// determinant falls back to the edge along which the coordinate changes, or to zero: never a division by 0.
inline void triangle_tangents(const Vector3& e1, const Vector3& e2, float du1, float dv1, float du2, float dv2,
                              Vector3& tangent, Vector3& bitangent) {
    const float determinant = du1 * dv2 - du2 * dv1;
    if (determinant != 0.0f) {
        tangent = divided(e1 * dv2 - e2 * dv1, determinant);
        bitangent = divided(e2 * du1 - e1 * du2, determinant);
        return;
    }
    tangent = du1 != 0.0f ? divided(e1, du1) : du2 != 0.0f ? divided(e2, du2) : Vector3{};
    bitangent = dv1 != 0.0f ? divided(e1, dv1) : dv2 != 0.0f ? divided(e2, dv2) : Vector3{};
}

// The vector made unit length, or zero when it is shorter than 0.0001.
inline Vector3 normalized_or_zero(const Vector3& v) {
    const float length = std::sqrt(dot(v, v));
    return length < 0.0001f ? Vector3{} : divided(v, length);
}

}  // namespace kst
