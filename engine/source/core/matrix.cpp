/*
 * Builds, combines, inverts and takes apart 4x4 transforms for row vectors, and converts between
 * matrices, Euler angles and quaternions. The conversions depend on one another's element layout
 * and signs: the angle extraction reads back the very products that the angle constructor writes,
 * and the quaternion extraction undoes the quaternion-to-matrix formula. Changing a sign in one
 * direction therefore means changing the other. Rows are brought to unit length by one shared
 * helper, which orthonormalization and the scale-tolerant quaternion conversion both use.
 */
#include "core/matrix.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "core/sqrt_table.h"

namespace kst {

namespace {

constexpr double half_pi = 1.57079632679489661923;

// Scales the first three elements of a row to unit length; a row shorter than 0.0001 becomes zero.
void normalize_row(float* row) {
    const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    // The zero factor avoids dividing by a vanishing length; callers get a zero row instead of
    // infinities.
    const float factor = length < 0.0001f ? 0.0f : 1.0f / length;
    for (int32_t i = 0; i < 3; ++i) row[i] *= factor;
}

float atan2_of(float y, float x) {
    return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
}

}  // namespace

const Matrix4& Matrix4::identity() {
    static constexpr Matrix4 unit{};
    return unit;
}

void Matrix4::set_identity() { *this = identity(); }

// Cramer's rule with the streaming SIMD instructions, after Intel's published 4x4 inverse: the rows are
// gathered transposed (rows 1 and 3 with their halves swapped), the cofactors come from pairwise products
// of shuffled rows, and the determinant's reciprocal is a 12-bit estimate refined by one Newton step.
// All loads and stores are unaligned.
void Matrix4::invert() {
    float* src = m;
    const __m128 in0 = _mm_loadu_ps(src);
    const __m128 in1 = _mm_loadu_ps(src + 4);
    const __m128 in2 = _mm_loadu_ps(src + 8);
    const __m128 in3 = _mm_loadu_ps(src + 12);

    __m128 tmp1 = _mm_movelh_ps(in0, in1);  // 0 1 4 5
    __m128 row1 = _mm_movelh_ps(in2, in3);  // 8 9 12 13
    // By source index, the gathered rows are row0 = 0 4 8 12, row1 = 9 13 1 5, row2 = 2 6 10 14
    // and row3 = 11 15 3 7.
    __m128 row0 = _mm_shuffle_ps(tmp1, row1, 0x88);
    row1 = _mm_shuffle_ps(row1, tmp1, 0xDD);
    tmp1 = _mm_movehl_ps(in1, in0);         // 2 3 6 7
    __m128 row3 = _mm_movehl_ps(in3, in2);  // 10 11 14 15
    __m128 row2 = _mm_shuffle_ps(tmp1, row3, 0x88);
    row3 = _mm_shuffle_ps(row3, tmp1, 0xDD);

    __m128 minor0, minor1, minor2, minor3;

    // Each of the six blocks multiplies one pair of rows and feeds the two minors that leave that
    // pair in. Shuffle 0xB1 swaps neighbouring lanes and 0x4E swaps halves; subtracting the two
    // variants forms the 2x2 determinants.
    tmp1 = _mm_mul_ps(row2, row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor0 = _mm_mul_ps(row1, tmp1);
    minor1 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(_mm_mul_ps(row1, tmp1), minor0);
    minor1 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor1);
    // The later blocks add to minor1 in this lane order, so the swap has to come before them.
    minor1 = _mm_shuffle_ps(minor1, minor1, 0x4E);

    tmp1 = _mm_mul_ps(row1, row2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor0 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor0);
    minor3 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(minor0, _mm_mul_ps(row3, tmp1));
    minor3 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor3);
    minor3 = _mm_shuffle_ps(minor3, minor3, 0x4E);

    tmp1 = _mm_mul_ps(_mm_shuffle_ps(row1, row1, 0x4E), row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    // row2 stays swapped from here on. The two blocks above need it unswapped and the ones below
    // need it swapped, so the blocks cannot be reordered freely.
    row2 = _mm_shuffle_ps(row2, row2, 0x4E);
    minor0 = _mm_add_ps(_mm_mul_ps(row2, tmp1), minor0);
    minor2 = _mm_mul_ps(row0, tmp1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor0 = _mm_sub_ps(minor0, _mm_mul_ps(row2, tmp1));
    minor2 = _mm_sub_ps(_mm_mul_ps(row0, tmp1), minor2);
    minor2 = _mm_shuffle_ps(minor2, minor2, 0x4E);

    tmp1 = _mm_mul_ps(row0, row1);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor2 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor2);
    minor3 = _mm_sub_ps(_mm_mul_ps(row2, tmp1), minor3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor2 = _mm_sub_ps(_mm_mul_ps(row3, tmp1), minor2);
    minor3 = _mm_sub_ps(minor3, _mm_mul_ps(row2, tmp1));

    tmp1 = _mm_mul_ps(row0, row3);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor1 = _mm_sub_ps(minor1, _mm_mul_ps(row2, tmp1));
    minor2 = _mm_add_ps(_mm_mul_ps(row1, tmp1), minor2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor1 = _mm_add_ps(_mm_mul_ps(row2, tmp1), minor1);
    minor2 = _mm_sub_ps(minor2, _mm_mul_ps(row1, tmp1));

    tmp1 = _mm_mul_ps(row0, row2);
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0xB1);
    minor1 = _mm_add_ps(_mm_mul_ps(row3, tmp1), minor1);
    minor3 = _mm_sub_ps(minor3, _mm_mul_ps(row1, tmp1));
    tmp1 = _mm_shuffle_ps(tmp1, tmp1, 0x4E);
    minor1 = _mm_sub_ps(minor1, _mm_mul_ps(row3, tmp1));
    minor3 = _mm_add_ps(_mm_mul_ps(row1, tmp1), minor3);

    // The determinant is the dot product of row0 and minor0. The first addition folds the upper
    // half onto the lower, the second folds lane 1 onto lane 0, which then holds the sum of all
    // four products.
    __m128 det = _mm_mul_ps(row0, minor0);
    det = _mm_add_ps(_mm_shuffle_ps(det, det, 0x4E), det);
    det = _mm_add_ss(_mm_shuffle_ps(det, det, 0xB1), det);
    // For a determinant of 4, an estimate of 0.2498 is refined to 0.4996 - 4 * 0.0624 = about
    // 0.25. For 0 the estimate is infinite and the refinement yields NaN, which spreads to all 16
    // elements.
    tmp1 = _mm_rcp_ss(det);
    // One Newton-Raphson step: r' = 2r - det * r * r.
    det = _mm_sub_ss(_mm_add_ss(tmp1, tmp1), _mm_mul_ss(det, _mm_mul_ss(tmp1, tmp1)));
    det = _mm_shuffle_ps(det, det, 0x00);

    // The source was gathered transposed, so the minors are already the rows of the inverse.
    // Overwriting in place works because every load came first.
    _mm_storeu_ps(src, _mm_mul_ps(det, minor0));
    _mm_storeu_ps(src + 4, _mm_mul_ps(det, minor1));
    _mm_storeu_ps(src + 8, _mm_mul_ps(det, minor2));
    _mm_storeu_ps(src + 12, _mm_mul_ps(det, minor3));
}

void invert(Matrix4& matrix) { matrix.invert(); }

void Matrix4::orthonormalize() {
    float* row0 = m;
    float* row1 = m + 4;
    float* row2 = m + 8;
    normalize_row(row0);
    // Row 0 must already be unit length, or the projection would be scaled wrongly. Rows (2,0,0)
    // and (1,3,0) become (1,0,0) and, after removing a projection of 1, (0,1,0); row 2 is then
    // (0,0,1), whatever it held before.
    const float projection = row1[0] * row0[0] + row1[1] * row0[1] + row1[2] * row0[2];
    for (int32_t i = 0; i < 3; ++i) row1[i] -= projection * row0[i];
    normalize_row(row1);
    row2[0] = row0[1] * row1[2] - row0[2] * row1[1];
    row2[1] = row0[2] * row1[0] - row0[0] * row1[2];
    row2[2] = row0[0] * row1[1] - row0[1] * row1[0];
}

void Matrix4::from_euler(float x, float y, float z) {
    const double ax = x, ay = y, az = z;
    const float sx = static_cast<float>(std::sin(ax)), cx = static_cast<float>(std::cos(ax));
    const float sy = static_cast<float>(std::sin(ay)), cy = static_cast<float>(std::cos(ay));
    const float sz = static_cast<float>(std::sin(az)), cz = static_cast<float>(std::cos(az));
    // A quarter turn about Z alone gives element 1 = 1 and element 4 = -1, so the X axis maps to
    // Y.
    const float values[16] = {cz * cy,
                              sz * cy,
                              -sy,
                              0.0f,
                              sy * sx * cz - sz * cx,
                              sy * sx * sz + cz * cx,
                              cy * sx,
                              0.0f,
                              sy * cx * cz + sz * sx,
                              sy * cx * sz - cz * sx,
                              cy * cx,
                              0.0f,
                              0.0f,
                              0.0f,
                              0.0f,
                              1.0f};
    std::copy(values, values + 16, m);
}

void Matrix4::to_euler(float& x, float& y, float& z) const {
    const float m02 = m[2];
    // Element 2 is -sin(y). Near a quarter turn cos(y) vanishes, and with it the elements the
    // general case divides by one another; only the combined X and Z turn can be recovered. It is
    // all given to z: x = 0.2, y = half_pi, z = 0.5 comes back as x = 0, z = 0.3.
    if (m02 <= -0.99999f || m02 >= 0.99999f) {
        y = static_cast<float>(m02 < 0.0f ? half_pi : -half_pi);
        x = 0.0f;
        z = atan2_of(-m[4], m[5]);
        return;
    }
    y = static_cast<float>(std::asin(-static_cast<double>(std::clamp(m02, -1.0f, 1.0f))));
    // Both elements carry the factor cos(y), which is positive for the y found above, so it
    // cancels in the quotient; the same holds for z.
    x = atan2_of(m[6], m[10]);
    z = atan2_of(m[1], m[0]);
}

void Matrix4::from_rotation_translation(const GQuat& rotation, const Vector3& translation) {
    // This writes all 16 elements, zeroing the translation, so the translation has to be set
    // afterwards.
    rotation.to_matrix(*this);
    set_translation(translation);
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
    Matrix4 product;
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            product.m[4 * r + c] = a.m[4 * r] * b.m[c] + a.m[4 * r + 1] * b.m[4 + c] + a.m[4 * r + 2] * b.m[8 + c] +
                                   a.m[4 * r + 3] * b.m[12 + c];
        }
    }
    return product;
}

// Treats the point as having a fourth component of 1. Column 3 is not read, so there is no
// perspective division.
Vector3 transform_point(const Vector3& p, const Matrix4& t) {
    return {p.x * t.m[0] + p.y * t.m[4] + p.z * t.m[8] + t.m[12], p.x * t.m[1] + p.y * t.m[5] + p.z * t.m[9] + t.m[13],
            p.x * t.m[2] + p.y * t.m[6] + p.z * t.m[10] + t.m[14]};
}

void GQuat::to_matrix(Matrix4& out) const {
    const float n = x * x + y * y + z * z + w * w;
    // Dividing by the squared length lets a quaternion of any nonzero length give a pure rotation:
    // (0,0,1,1) has n = 2, s = 1 and gives a quarter turn about Z. An all-zero quaternion gives
    // the identity.
    const float s = n == 0.0f ? 1.0f : 2.0f / n;
    const float values[16] = {1.0f - s * (y * y + z * z),
                              s * (x * y + z * w),
                              s * (x * z - y * w),
                              0.0f,
                              s * (x * y - z * w),
                              1.0f - s * (x * x + z * z),
                              s * (y * z + x * w),
                              0.0f,
                              s * (x * z + y * w),
                              s * (y * z - x * w),
                              1.0f - s * (x * x + y * y),
                              0.0f,
                              0.0f,
                              0.0f,
                              0.0f,
                              1.0f};
    std::copy(values, values + 16, out.m);
}

Matrix4 GQuat::to_matrix() const {
    Matrix4 out;
    to_matrix(out);
    return out;
}

void GQuat::from_rotation_matrix(const Matrix4& matrix) {
    const auto e = [&matrix](int32_t r, int32_t c) { return matrix.m[4 * r + c]; };
    // With element (3,3) equal to 1, this sum is 4w² for a rotation matrix. From 1 upwards w is
    // large enough to divide by, and it is taken negative: the identity gives t = 4, s = 4, w =
    // -1, which is the same rotation as w = 1.
    const float t = e(0, 0) + e(1, 1) + e(2, 2) + e(3, 3);
    if (t >= 1.0f) {
        const float s = 2.0f * fast_sqrt(t);
        w = -s / 4.0f;
        x = (e(2, 1) - e(1, 2)) / s;
        y = (e(0, 2) - e(2, 0)) / s;
        z = (e(1, 0) - e(0, 1)) / s;
    } else {
        // Here w is small, so the largest diagonal element picks the largest of x, y and z as the
        // divisor. A half turn about X has diagonal 1, -1, -1, so i = 0, s = 4, q[0] = 1 and w =
        // 0.
        int32_t i = e(0, 0) > e(1, 1) ? 0 : 1;
        if (e(2, 2) > e(i, i)) i = 2;
        const int32_t j = (i + 1) % 3;
        const int32_t k = (j + 1) % 3;
        const float s = 2.0f * fast_sqrt(e(i, i) - e(j, j) - e(k, k) + 1.0f);
        float q[3];
        q[i] = s / 4.0f;
        q[j] = (e(j, i) + e(i, j)) / s;
        q[k] = (e(k, i) + e(i, k)) / s;
        x = q[0];
        y = q[1];
        z = q[2];
        w = -(e(k, j) - e(j, k)) / s;
    }
    normalize();
}

void GQuat::from_matrix(const Matrix4& matrix) {
    Matrix4 scaled = matrix;
    // Scale would distort the diagonal sums that the extraction reads as rotation terms, so it is
    // removed first, on a copy.
    for (int32_t row = 0; row < 3; ++row) normalize_row(scaled[row]);
    from_rotation_matrix(scaled);
}

}  // namespace kst
