#include "core/plane.h"

#include <cmath>

namespace kst {

float Plane::intersect_segment(const Vector3& a, const Vector3& b, Vector3& point) const {
    const Vector3 n = normal();
    const Vector3 along = b - a;
    const float denominator = dot(n, along);
    if (denominator == 0.0f) return -1.0f;
    const float t = dot(n, n * d - a) / denominator;
    if (t > 0.0f && t <= 1.0f) {
        point = a + along * t;
        return t;
    }
    return -1.0f;
}

uint32_t Plane::clip_triangle(const Vector3 triangle[3], Vector3 out[6], bool keep_front) const {
    // Behind is the front of the opposite plane.
    const Vector3 n = keep_front ? normal() : -normal();
    const float offset = keep_front ? d : -d;

    Vector3 kept[4];
    uint32_t count = 0;
    for (int32_t edge = 0; edge < 3; ++edge) {
        const Vector3& p = triangle[edge];
        const Vector3& q = triangle[(edge + 1) % 3];
        const float np = dot(n, p);
        const float nq = dot(n, q);
        const bool p_kept = np > offset;
        const bool q_kept = nq > offset;
        // A triangle has three edges and a plane cuts two at most, so no more than four points come out.
        if (p_kept) kept[count++] = p;
        if (p_kept != q_kept) kept[count++] = p + (q - p) * ((offset - np) / (nq - np));
    }

    if (count == 3) {
        for (uint32_t i = 0; i < 3; ++i) out[i] = kept[i];
        return 3;
    }
    if (count == 4) {
        out[0] = kept[0];
        out[1] = kept[1];
        out[2] = kept[2];
        out[3] = kept[2];
        out[4] = kept[3];
        out[5] = kept[0];
        return 6;
    }
    return 0;
}

bool Plane::intersect_plane(const Plane& other, Vector3& point, Vector3& direction) const {
    direction = cross(normal(), other.normal());
    if (direction.x == 0.0f && direction.y == 0.0f && direction.z == 0.0f) return false;

    const float ax = std::fabs(direction.x);
    const float ay = std::fabs(direction.y);
    const float az = std::fabs(direction.z);
    const float d1 = d;
    const float d2 = other.d;
    // Cramer's rule on the two coordinates left after setting the one along the largest direction
    // component to 0; the determinant of that 2x2 system is that component (up to sign).
    if (ax > ay && ax > az) {
        const float det = direction.x;
        point = {0.0f, (d1 * other.nz - nz * d2) / det, (ny * d2 - d1 * other.ny) / det};
    } else if (ay >= ax && ay > az) {
        const float det = nx * other.nz - nz * other.nx;
        point = {(d1 * other.nz - nz * d2) / det, 0.0f, (nx * d2 - d1 * other.nx) / det};
    } else {
        const float det = direction.z;
        point = {(d1 * other.ny - ny * d2) / det, (nx * d2 - d1 * other.nx) / det, 0.0f};
    }
    return true;
}

}  // namespace kst
