/*
 * Implements the quaternion algebra: products, inverses, exponential and logarithm, axis-angle
 * conversion and blends between rotations, with angles in radians. Operations that take quaternion
 * arguments build their whole result before storing it, which is what lets an argument alias the
 * target. The blends build on one another: slerp hands close inputs to nlerp, and squad runs
 * slerp_with_spin three times.
 */
#include "core/quaternion.h"

#include <algorithm>
#include <cmath>

#include "core/sqrt_table.h"

namespace kst {

namespace {

constexpr float two_pi = 6.2831855f;
constexpr double pi = 3.14159265358979323846;
constexpr float float_epsilon = 1.1920929e-7f;

// The trigonometric functions run in double precision and round once to float, as the engine's results
// were computed at extended precision and stored as floats.
float sin_of(double angle) { return static_cast<float>(std::sin(angle)); }
float cos_of(double angle) { return static_cast<float>(std::cos(angle)); }
float acos_of(float value) { return static_cast<float>(std::acos(static_cast<double>(value))); }
float atan2_of(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

float vector_length(const GQuat& q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z); }
float norm_squared(const GQuat& q) { return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w; }

}  // namespace

GQuat GQuat::operator*(const GQuat& b) const {
    const GQuat& a = *this;
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// A zero operand has dot product 0 and length() 1, so the result is 0 rather than a division by 0.
float GQuat::cos_angle(const GQuat& a, const GQuat& b) { return dot(a, b) / (a.length() * b.length()); }

void GQuat::normalize() {
    const float n = norm_squared(*this);
    const float root = n == 0.0f ? 0.0f : fast_sqrt(n);
    // The test is on the root, so a tiny n whose table root comes out as 0 also ends as the
    // identity.
    if (root == 0.0f) {
        *this = GQuat{};
        return;
    }
    *this = *this * (1.0f / root);
}

float GQuat::length() const {
    const float l = std::sqrt(norm_squared(*this));
    return l == 0.0f ? 1.0f : l;
}

void GQuat::inverse() {
    const float l = length();
    *this = GQuat{-x, -y, -z, w} / l;
}

// Differs from inverse() off unit length: (0, 0, 0, 2) becomes w = 0.5 here, and 2 * 0.5 = 1,
// while inverse() gives w = 1.
void GQuat::invert() {
    float n = norm_squared(*this);
    if (n == 0.0f) n = 1.0f;
    *this = GQuat{-x, -y, -z, w} / n;
}

void GQuat::exp() {
    const float l = vector_length(*this);
    // Near 0, sin(l) / l is 1 to float precision, so x, y and z stay as they are and l = 0 is
    // never a divisor.
    if (l > 0.0001f) {
        const float factor = sin_of(l) / l;
        x *= factor;
        y *= factor;
        z *= factor;
    }
    w = cos_of(l);
}

void GQuat::log() {
    const float a = w == 0.0f ? two_pi : atan2_of(vector_length(*this), w);
    x *= a;
    y *= a;
    z *= a;
    w = 0.0f;
}

void GQuat::log_of_ratio(const GQuat& other) {
    // invert() works in place; the copy keeps this quaternion intact for the norm taken below.
    GQuat inverted = *this;
    inverted.invert();
    const GQuat m = inverted * other;
    const float l = vector_length(m);
    const float n = norm_squared(*this);
    float a = n == 0.0f ? two_pi : atan2_of(l, n);
    if (l != 0.0f) a /= l;
    *this = GQuat{a * m.x, a * m.y, a * m.z, 0.0f};
}

void GQuat::from_axis_angle(const Vector3& axis, float angle) {
    // The result has unit length only if the axis has.
    const float s = sin_of(angle / 2.0f);
    *this = GQuat{axis.x * s, axis.y * s, axis.z * s, cos_of(angle / 2.0f)};
}

void GQuat::to_axis_angle(Vector3& axis, float& angle_out) const {
    const float l = vector_length(*this);
    // atan2 depends on the ratio of l to w, so the length of the quaternion does not matter. (0,
    // 0, 0, -1) gives 2 pi with a zero axis.
    angle_out = 2.0f * atan2_of(l, w);
    axis = l == 0.0f ? Vector3{x, y, z} : Vector3{x / l, y / l, z / l};
}

float GQuat::angle() const { return 2.0f * atan2_of(vector_length(*this), w); }

void GQuat::from_vectors(const Vector3& a, const Vector3& b) {
    // Rounding can take 1 + a.b of opposite unit vectors just below zero; that is still "opposite", not NaN.
    const float s = std::sqrt(std::max(2.0f * (1.0f + kst::dot(a, b)), 0.0f));
    if (s <= 1e-9f) {
        *this = GQuat{1.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    // With angle h between a and b, s is 2 cos(h/2) and the cross product has length sin(h), so
    // dividing yields sin(h/2) without trigonometry. For x and y axes: s = 1.414, result (0, 0,
    // 0.707, 0.707).
    const Vector3 c = cross(a, b);
    *this = GQuat{c.x / s, c.y / s, c.z / s, s / 2.0f};
}

void GQuat::nlerp(const GQuat& a, const GQuat& b, float t) {
    GQuat result = a + (b - a) * t;
    result.normalize();
    *this = result;
}

void GQuat::slerp(const GQuat& a, const GQuat& b_in, float t) {
    GQuat b = b_in;
    float d = dot(a, b);
    // q and -q are the same rotation; negating b takes the shorter arc.
    if (d < 0.0f) {
        b = b * -1.0f;
        d = -d;
    }
    // Below this limit sin(theta) is at least 0.31, so the division at the end stays well away
    // from 0.
    if (d >= 0.95f) {
        nlerp(a, b, t);
        return;
    }
    d = std::clamp(d, -1.0f, 1.0f);
    const float theta = acos_of(d);
    *this = (a * sin_of((1.0f - t) * theta) + b * sin_of(t * theta)) / sin_of(theta);
}

void GQuat::slerp_with_spin(const GQuat& a, const GQuat& b, float t, int32_t spin) {
    float c = cos_angle(a, b);
    float sign = 1.0f;
    if (c < 0.0f) {
        c = -c;
        sign = -1.0f;
    }
    float w0 = 0.0f;
    float w1 = 0.0f;
    // Nearly parallel inputs would divide by a vanishing sine; linear weights replace it, and spin
    // has no effect here.
    if (1.0f - c < float_epsilon) {
        w0 = 1.0f - t;
        w1 = sign * t;
    } else {
        c = std::clamp(c, -1.0f, 1.0f);
        const float theta = acos_of(c);
        // At t = 1 an odd spin ends on the negated end point, which is the same rotation.
        const float phi = static_cast<float>(theta + spin * pi);
        const float sin_theta = sin_of(theta);
        w0 = sin_of(theta - t * phi) / sin_theta;
        w1 = sign * sin_of(t * phi) / sin_theta;
    }
    *this = a * w0 + b * w1;
}

void GQuat::squad(const GQuat& p, const GQuat& a, const GQuat& b, const GQuat& q, float t) {
    GQuat outer;
    outer.slerp_with_spin(p, q, t, 0);
    GQuat inner;
    inner.slerp_with_spin(a, b, t, 0);
    // The weight is 0 at t = 0 and t = 1, so the curve meets p and q; it peaks at 0.5 halfway.
    slerp_with_spin(outer, inner, 2.0f * t * (1.0f - t), 0);
}

}  // namespace kst
