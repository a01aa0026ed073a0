#pragma once

#include <cstdint>
#include <type_traits>

#include "core/vector_math.h"

namespace kst {

struct Matrix4;

// A rotation quaternion: x, y, z, then the real part w. Stored raw: four floats in this order.
// Operations that name no result work in place on this quaternion; they read their arguments before
// writing, so an argument may be this quaternion itself.
struct GQuat {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    // The identity rotation.
    constexpr GQuat() = default;
    constexpr GQuat(float x_value, float y_value, float z_value, float w_value)
        : x(x_value), y(y_value), z(z_value), w(w_value) {}

    GQuat operator+(const GQuat& other) const { return {x + other.x, y + other.y, z + other.z, w + other.w}; }
    GQuat operator-(const GQuat& other) const { return {x - other.x, y - other.y, z - other.z, w - other.w}; }
    // The Hamilton product with this quaternion on the left.
    GQuat operator*(const GQuat& other) const;
    GQuat operator*(float factor) const { return {x * factor, y * factor, z * factor, w * factor}; }
    GQuat operator/(float divisor) const { return *this * (1.0f / divisor); }

    static float dot(const GQuat& a, const GQuat& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    // The cosine of the angle between two quaternions as four-vectors; a zero quaternion counts as length 1.
    static float cos_angle(const GQuat& a, const GQuat& b);

    // Scales to unit length through the table square root; a zero quaternion becomes the identity.
    void normalize();
    // The length, or 1 for the zero quaternion, so it never is 0.
    float length() const;
    // The conjugate divided by the length: the inverse rotation for a unit quaternion.
    void inverse();
    // The conjugate divided by the squared length: the true inverse (the zero quaternion divides by 1).
    void invert();
    void exp();
    // The vector part scaled by the angle atan2(|v|, w) (2 pi when w is 0); w becomes 0.
    void log();
    void log_of_ratio(const GQuat& other);

    void from_axis_angle(const Vector3& axis, float angle);
    void to_axis_angle(Vector3& axis, float& angle) const;
    float angle() const;
    // The shortest turn from unit direction a to unit direction b; (1, 0, 0, 0) for opposite directions.
    void from_vectors(const Vector3& a, const Vector3& b);

    void nlerp(const GQuat& a, const GQuat& b, float t);
    void slerp(const GQuat& a, const GQuat& b, float t);
    // Spherical interpolation that turns `spin` extra half-turns on the way; the result is not normalised.
    void slerp_with_spin(const GQuat& a, const GQuat& b, float t, int32_t spin);
    void squad(const GQuat& p, const GQuat& a, const GQuat& b, const GQuat& q, float t);

    // Conversions to and from rotation matrices (row vectors).
    void to_matrix(Matrix4& out) const;
    Matrix4 to_matrix() const;
    void from_rotation_matrix(const Matrix4& matrix);
    // As from_rotation_matrix, after scaling the three rotation rows of a copy to unit length.
    void from_matrix(const Matrix4& matrix);

    friend bool operator==(const GQuat&, const GQuat&) = default;
};

static_assert(sizeof(GQuat) == 16 && std::is_trivially_copyable_v<GQuat>);
static_assert(offsetof(GQuat, w) == 12);

}  // namespace kst
