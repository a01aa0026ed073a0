#pragma once

#include <cmath>
#include <cstdint>

#include "core/matrix.h"
#include "core/vector_math.h"

namespace kst {

// The scene's view of a matrix as rows: rows 0 to 2 are an object's axes, row 3 its position.
inline Vector3 matrix_row(const Matrix4& matrix, int32_t index) {
    return {matrix[index][0], matrix[index][1], matrix[index][2]};
}

inline void set_matrix_row(Matrix4& matrix, int32_t index, const Vector3& value) {
    matrix[index][0] = value.x;
    matrix[index][1] = value.y;
    matrix[index][2] = value.z;
}

// The vector scaled to unit length; (0, 0, 0) when it is shorter than 0.0001.
inline Vector3 normalized_or_zero(const Vector3& value) {
    const float length = std::sqrt(dot(value, value));
    return length < 0.0001f ? Vector3() : value * (1.0f / length);
}

}  // namespace kst
