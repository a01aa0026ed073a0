/*
 * Carries vectors and 4x4 matrices in double precision, converts matrices to and from the float
 * form, and writes them as text. Both vector types go through one formatter, and a matrix prints
 * by streaming its rows as vectors, so a change to that formatter shows in all three.
 */
#include "core/matrix_double.h"

#include <cmath>
#include <ostream>

#include "core/number_format.h"

namespace kst {

double Vector3d::length() const { return std::sqrt(x * x + y * y + z * z); }

Matrix4d::Matrix4d(const Vector4d& row0, const Vector4d& row1, const Vector4d& row2, const Vector4d& row3) {
    const Vector4d* rows[4] = {&row0, &row1, &row2, &row3};
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) m[4 * r + c] = (*rows[r])[c];
    }
}

Matrix4d::Matrix4d(const Matrix4& matrix) {
    for (int32_t i = 0; i < 16; ++i) m[i] = matrix.m[i];
}

Matrix4 Matrix4d::to_matrix4() const {
    Matrix4 matrix;
    // Large values lose their low digits: 16777217.0 becomes 16777216.0f.
    for (int32_t i = 0; i < 16; ++i) matrix.m[i] = static_cast<float>(m[i]);
    return matrix;
}

// The comparison has no tolerance, so a product that is off by one rounding step does not count as
// identity.
bool Matrix4d::is_identity() const { return *this == Matrix4d{}; }

bool Matrix4d::has_scale() const {
    for (int32_t c = 0; c < 3; ++c) {
        // Measures down a column, hence the stride of 4. A scale of 1.005 stays within the
        // tolerance, while 2 on one axis is reported.
        const double length = std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]);
        if (length < 0.99 || length > 1.01) return true;
    }
    return false;
}

std::string vector_text(const double* components, int32_t count) {
    std::string text = "(";
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += to_string_double(components[i]);
    }
    text += ")";
    return text;
}

std::string to_string(const Vector4d& v) {
    const double components[4] = {v.x, v.y, v.z, v.w};
    return vector_text(components, 4);
}

std::string to_string(const Vector3d& v) {
    const double components[3] = {v.x, v.y, v.z};
    return vector_text(components, 3);
}

std::ostream& operator<<(std::ostream& stream, const Vector4d& vector) { return stream << to_string(vector); }

std::ostream& operator<<(std::ostream& stream, const Vector3d& vector) { return stream << to_string(vector); }

std::ostream& operator<<(std::ostream& stream, const Matrix4d& matrix) {
    for (int32_t r = 0; r < 4; ++r) stream << matrix.row(r) << '\n';
    return stream;
}

}  // namespace kst
