#pragma once

#include <cstdint>
#include <type_traits>

#include "core/quaternion.h"
#include "core/vector_math.h"

namespace kst {

// A 4x4 transform of floats, row-major (element (r, c) at index 4r + c), used with row vectors: p' = p * M.
// Rows 0 to 2 hold the rotation basis, elements 12 to 14 the translation. Stored raw as these 64 bytes, and
// aligned like a float, so that records holding a matrix keep their packed layout (the vector code loads and
// stores unaligned). A default matrix is the identity.
struct Matrix4 {
    float m[16] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

    // The process-wide identity.
    static const Matrix4& identity();
    void set_identity();

    // Row access: matrix[r][c] is element 4r + c.
    float* operator[](int32_t row) { return m + 4 * row; }
    const float* operator[](int32_t row) const { return m + 4 * row; }

    // Replaces the matrix by its inverse (cofactors, four at a time, with a refined reciprocal of the
    // determinant). A singular matrix gives infinities or NaNs.
    void invert();

    // Gram-Schmidt on the rows of the 3x3 block: row 0 and row 1 made unit and perpendicular (a row shorter
    // than 0.0001 becomes zero), row 2 their cross product. Column 3 and row 3 stay.
    void orthonormalize();

    // The rotation about X by x, then about Y by y, then about Z by z (radians), without translation.
    void from_euler(float x, float y, float z);
    // The angles of from_euler back from a rotation matrix.
    void to_euler(float& x, float& y, float& z) const;

    void from_rotation_translation(const GQuat& rotation, const Vector3& translation);
    // Elements 12 to 14; the rest stays.
    void set_translation(const Vector3& translation) {
        m[12] = translation.x;
        m[13] = translation.y;
        m[14] = translation.z;
    }

    friend bool operator==(const Matrix4&, const Matrix4&) = default;
};

// The same as matrix.invert().
void invert(Matrix4& matrix);

// The product for row vectors: p * (a * b) = (p * a) * b.
Matrix4 operator*(const Matrix4& a, const Matrix4& b);

// The point p * M (translation included).
Vector3 transform_point(const Vector3& point, const Matrix4& matrix);

static_assert(sizeof(Matrix4) == 64 && alignof(Matrix4) == alignof(float) && std::is_trivially_copyable_v<Matrix4>);

}  // namespace kst
