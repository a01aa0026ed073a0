#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kst {

// Below this a vector component counts as zero where the engine builds a frame around a direction.
inline float math_tolerance = 0.01f;

// A point or direction in the plane. Stored raw in engine files: two floats, nothing more.
struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_value, float y_value) : x(x_value), y(y_value) {}

    // x is element 0.
    float& operator[](int32_t index) { return index == 0 ? x : y; }
    float operator[](int32_t index) const { return index == 0 ? x : y; }

    friend bool operator==(const Vector2&, const Vector2&) = default;
};

// A position or direction in space. Stored raw in engine files: three floats, nothing more.
struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_value, float y_value, float z_value) : x(x_value), y(y_value), z(z_value) {}

    // The process-wide (0, 0, 0).
    static const Vector3& zero();

    // x is element 0, y element 1, z element 2.
    float& operator[](int32_t index) { return index == 0 ? x : index == 1 ? y : z; }
    float operator[](int32_t index) const { return index == 0 ? x : index == 1 ? y : z; }

    Vector3& operator+=(const Vector3& other) {
        x += other.x;
        y += other.y;
        z += other.z;
        return *this;
    }
    Vector3& operator-=(const Vector3& other) {
        x -= other.x;
        y -= other.y;
        z -= other.z;
        return *this;
    }
    Vector3& operator*=(float factor) {
        x *= factor;
        y *= factor;
        z *= factor;
        return *this;
    }

    float length_squared() const { return x * x + y * y + z * z; }
    float length() const;

    friend bool operator==(const Vector3&, const Vector3&) = default;
};

inline Vector3 operator+(Vector3 a, const Vector3& b) { return a += b; }
inline Vector3 operator-(Vector3 a, const Vector3& b) { return a -= b; }
inline Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline Vector3 operator*(Vector3 a, float factor) { return a *= factor; }
inline Vector3 operator*(float factor, Vector3 a) { return a *= factor; }

inline float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vector3 cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Polar coordinates: distance, then pitch and spin in radians. Stored raw: three floats in this order.
struct Polar {
    float r = 0.0f;
    float pitch = 0.0f;
    float spin = 0.0f;

    constexpr Polar() = default;
    constexpr Polar(float r_value, float pitch_value, float spin_value)
        : r(r_value), pitch(pitch_value), spin(spin_value) {}

    friend bool operator==(const Polar&, const Polar&) = default;
};

static_assert(sizeof(Vector2) == 8 && std::is_trivially_copyable_v<Vector2>);
static_assert(sizeof(Vector3) == 12 && std::is_trivially_copyable_v<Vector3>);
static_assert(offsetof(Vector3, z) == 8);
static_assert(sizeof(Polar) == 12 && std::is_trivially_copyable_v<Polar>);
static_assert(offsetof(Polar, spin) == 8);

}  // namespace kst
