#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "core/matrix.h"

namespace kst {

// A point or direction in double precision.
struct Vector3d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vector3d() = default;
    constexpr Vector3d(double x_value, double y_value, double z_value) : x(x_value), y(y_value), z(z_value) {}

    double& operator[](int32_t index) { return index == 0 ? x : index == 1 ? y : z; }
    double operator[](int32_t index) const { return index == 0 ? x : index == 1 ? y : z; }

    double length() const;

    friend bool operator==(const Vector3d&, const Vector3d&) = default;
};

// A row of a Matrix4d.
struct Vector4d {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    constexpr Vector4d() = default;
    constexpr Vector4d(double x_value, double y_value, double z_value, double w_value)
        : x(x_value), y(y_value), z(z_value), w(w_value) {}

    double& operator[](int32_t index) { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }
    double operator[](int32_t index) const { return index == 0 ? x : index == 1 ? y : index == 2 ? z : w; }

    friend bool operator==(const Vector4d&, const Vector4d&) = default;
};

// A 4x4 matrix of doubles laid out as Matrix4. A default matrix is the identity.
struct Matrix4d {
    double m[16] = {1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0};

    constexpr Matrix4d() = default;
    Matrix4d(const Vector4d& row0, const Vector4d& row1, const Vector4d& row2, const Vector4d& row3);
    explicit Matrix4d(const Matrix4& matrix);

    // Each element rounded to float.
    Matrix4 to_matrix4() const;

    void set_identity() { *this = Matrix4d{}; }
    // Every element exactly equal to the identity's.
    bool is_identity() const;
    // Whether any of the first three columns of the 3x3 block has a length below 0.99 or above 1.01.
    bool has_scale() const;

    Vector4d row(int32_t index) const { return {m[4 * index], m[4 * index + 1], m[4 * index + 2], m[4 * index + 3]}; }
    double* operator[](int32_t row_index) { return m + 4 * row_index; }
    const double* operator[](int32_t row_index) const { return m + 4 * row_index; }

    friend bool operator==(const Matrix4d&, const Matrix4d&) = default;
};

static_assert(sizeof(Vector3d) == 24 && sizeof(Vector4d) == 32 && sizeof(Matrix4d) == 128);
static_assert(std::is_trivially_copyable_v<Matrix4d>);

// Text forms: "(" + the components joined by ", " + ")", each number as to_string_double writes it.
std::string to_string(const Vector4d& vector);
std::string to_string(const Vector3d& vector);
// The text form of the first `count` (1 to 4) components.
std::string vector_text(const double* components, int32_t count);

std::ostream& operator<<(std::ostream& stream, const Vector4d& vector);
std::ostream& operator<<(std::ostream& stream, const Vector3d& vector);
// The four rows, each followed by a newline.
std::ostream& operator<<(std::ostream& stream, const Matrix4d& matrix);

}  // namespace kst
