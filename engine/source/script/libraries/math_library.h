#pragma once

#include <cstdint>
#include <string>

#include "core/quaternion.h"
#include "core/vector_math.h"
#include "script/libraries/math_values.h"
#include "script/member_binding.h"

namespace kst::script {

// The script's math functions: scalar functions with angles in degrees, random numbers from the engine's
// shared generator, vector operations, blending, text conversions, rotations and polar coordinates. The
// embedding application makes the object and publishes it to scripts; the library keeps no state but whether
// its "rand" has seeded the generator yet.
class MathLibrary : public ScriptBound<MathLibrary> {
public:
    static constexpr uint32_t script_type_key = 0x6D617468u;
    static constexpr const char* script_type_name = "<MathLibrary>";
    static void register_members(IdIndex& table);

    // The sources the library mixes into "cryptrand" and the seed its first "rand" takes; tests fix them.
    struct Sources {
        uint32_t (*calendar_seed)();
        uint64_t (*cycle_count)();
        int64_t (*performance_counter)();

        static Sources platform();
    };

    explicit MathLibrary(Sources sources = Sources::platform()) : sources_(sources) {}
    ~MathLibrary() override;

    bool rand_seeded() const noexcept { return rand_seeded_; }

    // Scalars
    float pow(float a, float b);
    float exp(float x);
    float ln(float x);
    float cos(float degrees);
    float sin(float degrees);
    float tan(float degrees);
    float acos(float x);
    float asin(float x);
    float atan(float x);
    float atan2(float y, float x);
    float sqrt(float x);
    float floor(float x);
    float round(float x);
    float ceil(float x);
    float abs(float x);
    float sign(float x);
    float clamp(float x, float low, float high);
    long long int64(float x);

    // Random numbers
    float rand(float scale);
    float cryptrand();
    Vector3 random_orthogonal(Vector3 v);
    Vector3 spread(Vector3 direction, float degrees);

    // Blending
    ScriptValue lerp(ScriptValue a, ScriptValue b, float t);
    ScriptValue step(ScriptValue start, ScriptValue target, float amount);

    // Vectors
    Vector3 normalize(Vector3 v);
    Vector3 cross(Vector3 a, Vector3 b);
    float dot(Vector3 a, Vector3 b);
    Vector3 vector3(float x, float y, float z);
    float vector_angle(Vector3 a, Vector3 b);
    float distance_to_segment(Vector3 p, Vector3 a, Vector3 b);
    Vector3 line_intersection(Vector3 a1, Vector3 a2, Vector3 b1, Vector3 b2);

    // Texts
    std::string format_float(float x, int digits);
    bool string_is_good_vector(std::string text);
    Vector3 string_to_vector(std::string text);

    // Rotations and polar coordinates
    Vector3 rotate_with(Vector3 v, GQuat rotation);
    GQuat yaw_pitch_roll(float yaw, float pitch, float roll);
    GQuat vector_rotation(Vector3 axis, float degrees);
    GQuat look_at(Vector3 from, Vector3 to, Vector3 up);
    GQuat random_rotation_x(Vector3 axis, float tilt);
    GQuat random_rotation_y(Vector3 axis, float tilt);
    GQuat random_rotation_z(Vector3 axis, float tilt);
    GQuat rotation_xyz(Vector3 x_axis, Vector3 y_axis, Vector3 z_axis);
    Polar polar(float r, float pitch, float spin);
    Vector3 polar_to_vector(Polar p);
    Polar vector_to_polar(Vector3 v);
    Polar vector_to_polar_with_reference(Vector3 v, Vector3 forward, Vector3 up);
    Vector3 polar_to_vector_with_reference(Polar p, Vector3 forward, Vector3 up);
    GQuat slerp(GQuat a, GQuat b, float t);

private:
    // A frame whose row `main_row` is the axis's direction, tilted by a random angle up to `tilt` degrees,
    // turned by a random roll about it.
    GQuat random_frame(const Vector3& axis, float tilt, int main_row);

    Sources sources_;
    bool rand_seeded_ = false;
};

// The vector divided by its length, or (0, 0, 0) when the length is below 0.0001.
Vector3 unit_or_zero(const Vector3& v);
// A unit vector perpendicular to v when v has unit length (only nearly so for other lengths).
Vector3 any_orthogonal(const Vector3& v);

}  // namespace kst::script
