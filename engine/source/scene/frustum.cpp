/*
 * Builds a view volume from six planes in camera space, carries it through a matrix, then tests
 * segments against it or measures a sphere from it. One of the two setters has to fill the planes
 * before the other methods give a meaningful answer. Radii and distances are multiplied by the
 * plane normals, so they are true lengths only while those normals have unit length.
 */
#include "scene/frustum.h"

#include <cmath>

#include "scene/matrix_rows.h"

namespace kst {

namespace {

// The point on three planes: solves n_j . X = n_j . p_j.
Vector3 corner_of(const Frustum::Plane& a, const Frustum::Plane& b, const Frustum::Plane& c) {
    Matrix4 normals;
    const Frustum::Plane* planes[3] = {&a, &b, &c};
    for (int32_t r = 0; r < 3; ++r) {
        normals[r][0] = planes[r]->normal.x;
        normals[r][1] = planes[r]->normal.y;
        normals[r][2] = planes[r]->normal.z;
    }
    Matrix4 solver;
    for (int32_t r = 0; r < 4; ++r) {
        // Points multiply as row vectors, so the normals become columns: X times this matrix gives
        // the three sides, and its inverse leads back to X. The normals must be linearly
        // independent.
        for (int32_t col = 0; col < 4; ++col) solver[r][col] = normals[col][r];
    }
    solver.invert();
    const Vector3 sides(dot(a.normal, a.point), dot(b.normal, b.point), dot(c.normal, c.point));
    return transform_point(sides, solver);
}

}  // namespace

void Frustum::set_perspective(float near_range, float far_range, float horizontal_slope, float vertical_slope) {
    planes[0] = {{0.0f, 0.0f, -near_range}, {0.0f, 0.0f, -1.0f}};
    // The side planes pass through the origin. With a slope of 0.5, a point at z = -10 is inside
    // this one while x <= 5.
    planes[1] = {{}, normalized_or_zero({-1.0f, 0.0f, -horizontal_slope})};
    planes[2] = {{}, normalized_or_zero({1.0f, 0.0f, -horizontal_slope})};
    planes[3] = {{}, normalized_or_zero({0.0f, 1.0f, -vertical_slope})};
    planes[4] = {{}, normalized_or_zero({0.0f, -1.0f, -vertical_slope})};
    planes[5] = {{0.0f, 0.0f, -far_range}, {0.0f, 0.0f, 1.0f}};
}

void Frustum::set_orthographic(float near_range, float far_range, float x0, float y0, float x1, float y1) {
    planes[0] = {{0.0f, 0.0f, -near_range}, {0.0f, 0.0f, -1.0f}};
    planes[1] = {{x0, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    planes[2] = {{x1, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}};
    planes[3] = {{0.0f, y1, 0.0f}, {0.0f, -1.0f, 0.0f}};
    planes[4] = {{0.0f, y0, 0.0f}, {0.0f, 1.0f, 0.0f}};
    planes[5] = {{0.0f, 0.0f, -far_range}, {0.0f, 0.0f, 1.0f}};
}

void Frustum::transform(const Matrix4& matrix) {
    for (Plane& plane : planes) {
        plane.point = transform_point(plane.point, matrix);
        // Copied because the loop overwrites the normal one component at a time.
        const Vector3 n = plane.normal;
        for (int32_t c = 0; c < 3; ++c) plane.normal[c] = n.x * matrix[0][c] + n.y * matrix[1][c] + n.z * matrix[2][c];
    }
}

bool Frustum::intersects_segment(const Vector3& a, const Vector3& b, float radius) const {
    Vector3 start = a;
    Vector3 end = b;
    float start_distance = 0.0f;
    float end_distance = 0.0f;
    for (const Plane& plane : planes) {
        const Vector3 pushed = plane.point - radius * plane.normal;
        start_distance = dot(start - pushed, plane.normal);
        end_distance = dot(end - pushed, plane.normal);
        if (start_distance < 0.0f && end_distance < 0.0f) return false;
        if (start_distance < 0.0f || end_distance < 0.0f) {
            const Vector3 along = end - start;
            // Exactly one distance is negative here, so the divisor, end minus start distance, is
            // not zero: distances -2 and 6 cut at 2 / 8 = 0.25.
            const Vector3 cut = start + along * (-start_distance / dot(along, plane.normal));
            (start_distance < 0.0f ? start : end) = cut;
        }
    }
    // These are the distances to plane 5, taken before its cut.
    return start_distance > 0.0f || end_distance > 0.0f;
}

void Frustum::move_plane(float distance, int32_t index) {
    if (index < 0 || index >= plane_count) return;
    // Normals point inward, so subtracting moves outward; a negative distance shrinks the volume.
    planes[index].point -= distance * planes[index].normal;
}

void Frustum::bounding_sphere(Vector3& centre, float& radius) const {
    centre = (planes[0].point + planes[1].point) * 0.5f;
    // The two corners share no plane, so they are diagonally opposite under either setter.
    const Vector3 a = corner_of(planes[0], planes[2], planes[4]);
    const Vector3 b = corner_of(planes[1], planes[3], planes[5]);
    const Vector3 to_a = a - centre;
    const Vector3 to_b = b - centre;
    radius = std::fmax(std::sqrt(dot(to_a, to_a)), std::sqrt(dot(to_b, to_b)));
}

}  // namespace kst
