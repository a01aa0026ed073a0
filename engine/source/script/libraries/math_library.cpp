/*
 * Gives scripts their math functions: register_members binds script names to the methods, which
 * compute in double through d() and f() and narrow the result at the end. Vector work rests on
 * unit_or_zero, unit_axis and any_orthogonal. Random directions and frames take a perpendicular
 * pair from any_orthogonal and cross_d and turn it by uniform_sample(). Rotations given by axes
 * are laid out as matrix rows and then made into a quaternion. The random functions draw from one
 * shared generator, so each draw changes what later calls return; rand seeds it on its first call
 * for a library object.
 */
#include "script/libraries/math_library.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

#include "core/matrix.h"
#include "core/md5.h"
#include "platform/clock.h"
#include "platform/crt_random.h"
#include "script/libraries/math_text.h"
#include "script/libraries/timer_manager.h"
#include "script/number_conversion.h"
#include "script/script_errors.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace kst::script {

namespace {

// The degree and radian constants here differ in their last digits and precision, so swapping one
// for another can change results that scripts see. vector_angle uses rad_to_deg_d, polar uses
// polar_degrees, and the inverse functions use rad_to_deg.
constexpr float deg_to_rad = 0.017453292f;
constexpr float rad_to_deg = 57.295776f;
constexpr double rad_to_deg_d = 57.29577791868204;
constexpr float sample_scale = 3.0518509e-05f;  // 1/32767: samples reach both 0 and 1
constexpr float rand_scale = 3.0517578e-05f;    // 1/32768: "rand" stays below its scale
constexpr float two_pi = 6.2831855f;
constexpr double length_epsilon = 0.0001;
constexpr float spread_limit = 89.0f;
constexpr float rotation_a = 0.0055555557f;
constexpr float rotation_b = 3.1415927f;
constexpr double polar_degrees = 0.017453293005625408;
constexpr float tilt_scale = 5.3264847e-07f;  // degrees to radians over 32767
// More decimals than a float has digits to show: beyond them a fixed text only grows zeros.
constexpr int max_format_digits = 149;
// The fixed start of every "cryptrand" digest.
constexpr const char* crypt_prefix = "kstcr";

// d and f mark where a value widens and where it is rounded. Sums of products are formed in
// double, so squares too large for a float do no harm: the length of (3e30, 4e30, 0) still comes
// out as 5e30.
double d(float value) { return static_cast<double>(value); }
float f(double value) { return static_cast<float>(value); }

double dot_d(const Vector3& a, const Vector3& b) { return d(a.x) * d(b.x) + d(a.y) * d(b.y) + d(a.z) * d(b.z); }
float length_of(const Vector3& v) { return f(std::sqrt(dot_d(v, v))); }
Vector3 cross_d(const Vector3& a, const Vector3& b) {
    return Vector3(f(d(a.y) * d(b.z) - d(a.z) * d(b.y)), f(d(a.z) * d(b.x) - d(a.x) * d(b.z)),
                   f(d(a.x) * d(b.y) - d(a.y) * d(b.x)));
}
Vector3 scaled(const Vector3& v, double factor) {
    return Vector3(f(d(v.x) * factor), f(d(v.y) * factor), f(d(v.z) * factor));
}

// NaN passes unchanged.
float clamp_unit(float x) {
    // Rounding can push a cosine or sine slightly past 1, for which acos and asin would give NaN.
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    return x;
}

// Script degrees to the radians of a rotation.
float rotation_radians(float degrees) { return f(d(degrees) * d(rotation_a) * d(rotation_b)); }

// A uniform sample from 0 to 1, both ends possible.
double uniform_sample() { return crt_rand() * d(sample_scale); }

// n turned toward c by the fraction u of a whole turn.
Vector3 turned(const Vector3& n, const Vector3& c, double u) {
    // n and c must be perpendicular and of equal length for the result to keep that length. With u
    // = 0 the result is n, with u = 0.25 it is c, and u = 1 comes back to n.
    const double angle = u * d(two_pi);
    const double cosine = std::cos(angle);
    const double sine = std::sin(angle);
    return Vector3(f(n.x * cosine + c.x * sine), f(n.y * cosine + c.y * sine), f(n.z * cosine + c.z * sine));
}

// The matrix whose first three rows are these, without translation.
Matrix4 matrix_of_rows(const Vector3& row0, const Vector3& row1, const Vector3& row2) {
    Matrix4 m;
    const Vector3* rows[] = {&row0, &row1, &row2};
    for (int32_t r = 0; r < 3; ++r) {
        m[r][0] = rows[r]->x;
        m[r][1] = rows[r]->y;
        m[r][2] = rows[r]->z;
    }
    return m;
}

GQuat rotation_of_rows(const Vector3& row0, const Vector3& row1, const Vector3& row2) {
    GQuat q;
    q.from_matrix(matrix_of_rows(row0, row1, row2));
    return q;
}

// The frame of the reference functions: forward, then up made perpendicular to it.
struct ReferenceAxes {
    Vector3 forward;
    Vector3 up;
};
ReferenceAxes reference_axes(const Vector3& forward, const Vector3& up) {
    // Taking away the part of up that lies along forward leaves the perpendicular part: forward
    // (1, 0, 0) and up (1, 0, 1) give up (0, 0, 1). An up parallel to forward leaves nothing and
    // becomes the zero vector, which callers can test for.
    const Vector3 a = unit_or_zero(forward);
    return {a, unit_or_zero(up - scaled(a, dot_d(up, a)))};
}

// Whole seconds cut to 32 bits, so the seed changes once a second.
uint32_t time_seed() { return static_cast<uint32_t>(std::time(nullptr)); }

// Without the x86 counter this reads the performance counter, so cryptrand then takes two readings
// of the same clock.
uint64_t processor_cycles() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(read_performance_counter());
#endif
}

// Feeds the raw bytes of the value, so its type decides how many bytes enter the digest: 4 for an
// int32_t, 8 for a uint64_t. T must be trivially copyable for the memcpy to be valid.
template <class T>
void digest_bytes_of(MD5& digest, T value) {
    static_assert(std::endian::native == std::endian::little, "the digest takes values in little-endian order");
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    digest.update(bytes, sizeof(T));
}

}  // namespace

// ---- shared vector helpers

Vector3 unit_or_zero(const Vector3& v) {
    // The cutoff keeps the division away from tiny lengths whose direction is mostly rounding
    // noise. A NaN length fails the comparison, so NaN components carry through to the result.
    const double length = std::sqrt(dot_d(v, v));
    if (length < length_epsilon) return Vector3();
    return scaled(v, 1.0 / length);
}

// The direction of an axis that a script passes, which need not have unit length; a zero axis (or one without a
// finite length) stays as it is.
Vector3 unit_axis(const Vector3& v) {
    const double length = std::sqrt(dot_d(v, v));
    // Written as a negated test so that a NaN length also returns v. Unlike unit_or_zero there is
    // no lower cutoff: an axis of length 0.00001 still gets unit length. An infinite length would
    // turn the infinite components into NaN when scaled by zero.
    if (!(length > 0.0) || std::isinf(length)) return v;
    return scaled(v, 1.0 / length);
}

// Changes one component so that h is no longer parallel to v, then removes the part of h along v.
// For v = (0, 0, 1), h becomes (1, 0, 1) and the result is (1, 0, 0). For v = (0.6, 0.8, 0), x is
// dropped, h is (0, 0.8, 0), and the result is (-0.8, 0.6, 0). The subtraction uses dot(h, v)
// without dividing by the squared length of v, which is why v should be a unit vector.
Vector3 any_orthogonal(const Vector3& v) {
    Vector3 h = v;
    if (std::fabs(v.x) < math_tolerance) {
        h.x = 1.0f;
    } else if (std::fabs(v.y) < math_tolerance) {
        h.y = 1.0f;
    } else {
        h.x = 0.0f;
    }
    return unit_or_zero(h - scaled(v, dot_d(h, v)));
}

// ---- the member table

MathLibrary::Sources MathLibrary::Sources::platform() {
    return Sources{&time_seed, &processor_cycles, &read_performance_counter};
}

// Detaches in this destructor's body, while the members of the object still exist.
MathLibrary::~MathLibrary() { detach_from_table(); }

void MathLibrary::register_members(IdIndex& table) {
    // A tilt of zero makes random_frame skip the tilting step, so the main row stays on the given
    // axis.
    const ArgList zero_default{ClassNumber::make_value_from_int(0)};
    table.add_member("pow", &MathLibrary::pow);
    table.add_member("exp", &MathLibrary::exp);
    table.add_member("ln", &MathLibrary::ln);
    table.add_member("cos", &MathLibrary::cos);
    table.add_member("sin", &MathLibrary::sin);
    table.add_member("tan", &MathLibrary::tan);
    table.add_member("acos", &MathLibrary::acos);
    table.add_member("asin", &MathLibrary::asin);
    table.add_member("atan", &MathLibrary::atan);
    table.add_member("atan2", &MathLibrary::atan2);
    table.add_member("sqrt", &MathLibrary::sqrt);
    table.add_member("floor", &MathLibrary::floor);
    table.add_member("round", &MathLibrary::round);
    table.add_member("ceil", &MathLibrary::ceil);
    table.add_member("rand", &MathLibrary::rand);
    table.add_member("cryptrand", &MathLibrary::cryptrand);
    table.add_member("abs", &MathLibrary::abs);
    table.add_member("sign", &MathLibrary::sign);
    table.add_member("clamp", &MathLibrary::clamp);
    table.add_member("lerp", &MathLibrary::lerp);
    table.add_member("step", &MathLibrary::step);
    table.add_member("normalize", &MathLibrary::normalize);
    table.add_member("cross", &MathLibrary::cross);
    table.add_member("dot", &MathLibrary::dot);
    table.add_member("spread", &MathLibrary::spread);
    table.add_member("Vector3", &MathLibrary::vector3);
    table.add_member("random_orthogonal", &MathLibrary::random_orthogonal);
    table.add_member("rotate_with", &MathLibrary::rotate_with);
    table.add_member("vector_angle", &MathLibrary::vector_angle);
    // The three Rotation names and the lower-case names further down bind to the same methods, so
    // a change to one of those methods reaches scripts under both spellings.
    table.add_member("RotationYPR", &MathLibrary::yaw_pitch_roll);
    table.add_member("RotationAA", &MathLibrary::vector_rotation);
    table.add_member("RotationLA", &MathLibrary::look_at);
    table.add_member("yaw_pitch_roll", &MathLibrary::yaw_pitch_roll);
    table.add_member("vector_rotation", &MathLibrary::vector_rotation);
    table.add_member("look_at", &MathLibrary::look_at);
    table.add_member("random_rotation_x", &MathLibrary::random_rotation_x, zero_default);
    table.add_member("random_rotation_y", &MathLibrary::random_rotation_y, zero_default);
    table.add_member("random_rotation_z", &MathLibrary::random_rotation_z, zero_default);
    table.add_member("rotation_xyz", &MathLibrary::rotation_xyz, zero_default);
    table.add_member("polar", &MathLibrary::polar);
    table.add_member("vector_to_polar", &MathLibrary::vector_to_polar);
    table.add_member("polar_to_vector", &MathLibrary::polar_to_vector);
    table.add_member("vector_to_polar_with_reference", &MathLibrary::vector_to_polar_with_reference);
    table.add_member("polar_to_vector_with_reference", &MathLibrary::polar_to_vector_with_reference);
    table.add_member("Int64", &MathLibrary::int64);
    table.add_member("slerp", &MathLibrary::slerp);
    table.add_member("format_float", &MathLibrary::format_float);
    table.add_member("distance_to_segment", &MathLibrary::distance_to_segment);
    table.add_member("line_intersection", &MathLibrary::line_intersection);
    table.add_member("string_is_good_vector", &MathLibrary::string_is_good_vector);
    table.add_member("string_to_vector", &MathLibrary::string_to_vector);
}

// ---- scalars

float MathLibrary::pow(float a, float b) { return f(std::pow(d(a), d(b))); }
float MathLibrary::exp(float x) { return f(std::exp(d(x))); }

// Zero passes the test and gives minus infinity; NaN passes too and stays NaN.
float MathLibrary::ln(float x) {
    if (x < 0.0f) throw KSError("Can not take ln on negative values");
    return f(std::log(d(x)));
}

float MathLibrary::cos(float degrees) { return f(std::cos(d(degrees) * d(deg_to_rad))); }
float MathLibrary::sin(float degrees) { return f(std::sin(d(degrees) * d(deg_to_rad))); }
float MathLibrary::tan(float degrees) { return f(std::tan(d(degrees) * d(deg_to_rad))); }
// The clamp makes an input such as 1.0000001 give 0 degrees instead of NaN.
float MathLibrary::acos(float x) { return f(std::acos(d(clamp_unit(x))) * d(rad_to_deg)); }
float MathLibrary::asin(float x) { return f(std::asin(d(clamp_unit(x))) * d(rad_to_deg)); }
float MathLibrary::atan(float x) { return f(std::atan(d(x)) * d(rad_to_deg)); }
float MathLibrary::atan2(float y, float x) { return f(std::atan2(d(y), d(x)) * d(rad_to_deg)); }

float MathLibrary::sqrt(float x) {
    if (x < 0.0f) throw KSError("Can not take sqrt on negative values");
    return f(std::sqrt(d(x)));
}

float MathLibrary::floor(float x) { return f(std::floor(d(x))); }
// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2. Adding 0.5 in double matters
// for the float just below 0.5, where a float sum would round to 1 and give 1 instead of 0.
float MathLibrary::round(float x) { return f(std::floor(d(x) + 0.5)); }
float MathLibrary::ceil(float x) { return f(std::ceil(d(x))); }
float MathLibrary::abs(float x) { return x < 0.0f ? -x : x; }

float MathLibrary::sign(float x) {
    if (x > 0.0f) return 1.0f;
    if (x < 0.0f) return -1.0f;
    // Zero of either sign and NaN end here.
    return 0.0f;
}

// The upper bound is tested first, so with low above high every x above high gives high.
float MathLibrary::clamp(float x, float low, float high) {
    // With low 5 and high 3, an x of 4 gives 3 while an x of 2 gives 5. NaN fails both tests and
    // is returned as it is.
    if (x > high) return high;
    if (x < low) return low;
    return x;
}

long long MathLibrary::int64(float x) { return trunc_to_i64(d(x)); }

// ---- random numbers

float MathLibrary::rand(float scale) {
    // Seeding waits for the first call and restarts the shared generator for everyone who draws
    // from it. The flag belongs to this object, so another library object seeds again on its own
    // first call. The other random functions here draw without seeding.
    if (!rand_seeded_) {
        crt_srand(sources_.calendar_seed());
        rand_seeded_ = true;
    }
    // For a scale of 10 the largest sample, 32767, gives about 9.9997. A negative scale gives
    // values from zero down.
    return f(crt_rand() * d(rand_scale) * d(scale));
}

// A random bit pattern mixed from the shared generator, the processor's cycle count, the performance counter
// and the game time; returned as the float of those bits, so it may be any float, NaN and infinity included.
float MathLibrary::cryptrand() {
    MD5 digest{std::string(crypt_prefix)};
    // The cast fixes the width at four bytes. The order and widths of the four inputs are part of
    // the result: with fixed sources, changing either gives a different number.
    digest_bytes_of(digest, static_cast<int32_t>(crt_rand()));
    digest_bytes_of(digest, sources_.cycle_count());
    digest_bytes_of(digest, sources_.performance_counter());
    digest_bytes_of(digest, TimerManager::instance()->game().time());
    const std::string raw = digest.raw_digest();
    // Keeps the first four bytes of the digest and drops the rest.
    uint32_t bits = 0;
    std::memcpy(&bits, raw.data(), sizeof bits);
    return std::bit_cast<float>(bits);
}

Vector3 MathLibrary::random_orthogonal(Vector3 v) {
    const double u = uniform_sample();
    const Vector3 axis = unit_axis(v);
    const Vector3 n = any_orthogonal(axis);
    // n and axis x n span the plane perpendicular to the axis, so a random turn between them
    // reaches every direction in that plane.
    return turned(n, cross_d(axis, n), u);
}

// A random direction whose tip lies in a square of side |tan(degrees)| centred on the direction's tip.
Vector3 MathLibrary::spread(Vector3 direction, float degrees) {
    // The tangent grows without bound toward 90 degrees; the limit keeps the square finite and on
    // the near side of that pole.
    const float a = degrees > spread_limit ? spread_limit : degrees < -spread_limit ? -spread_limit : degrees;
    const double side = std::fabs(std::tan(d(a) * d(deg_to_rad)));
    const double half = side * 0.5;
    const Vector3 axis = unit_axis(direction);
    Vector3 e1 = unit_or_zero(any_orthogonal(axis));
    Vector3 e2 = unit_or_zero(cross_d(axis, e1));
    // Each offset runs from +half to -half. At 45 degrees the side is 1, so the tip moves by up to
    // 0.5 along e1 and, by a separate draw, along e2. The sum is longer than a unit vector and is
    // normalized at the end.
    e1 = scaled(e1, half - uniform_sample() * side);
    e2 = scaled(e2, half - uniform_sample() * side);
    return unit_or_zero(axis + e1 + e2);
}

// ---- blending

ScriptValue MathLibrary::lerp(ScriptValue a, ScriptValue b, float t) {
    // Works through the script values' own multiply and add, so the operands' classes decide what
    // can be blended. t is not clamped: values outside 0 to 1 extrapolate. lerp(10, 20, 0.25) is
    // 7.5 + 5 = 12.5.
    const ScriptValue toward = b.multiply(ClassNumber::make_value(t));
    const ScriptValue from = a.multiply(ClassNumber::make_value(1.0f - t));
    return from.add(toward);
}

// Moves start toward target by amount without passing it. Both values must be vectors or both
// numbers; a mixed pair or another class gives an empty ScriptValue.
ScriptValue MathLibrary::step(ScriptValue start, ScriptValue target, float amount) {
    ClassVector3* vectors = ClassVector3::ensure_registered();
    if (start.cls() == vectors && target.cls() == vectors) {
        const Vector3 from = vectors->entry(start.payload());
        const Vector3 to = vectors->entry(target.payload());
        const Vector3 difference = to - from;
        // Comparing squares avoids a square root, and returning target itself makes the arrival
        // exact. From (0, 0, 0) to (3, 4, 0), an amount of 5 or more arrives, while an amount of 2
        // gives (1.2, 1.6, 0).
        if (d(amount) * d(amount) >= dot_d(difference, difference)) return target;
        return ClassVector3::make_value(from + scaled(unit_or_zero(difference), d(amount)));
    }
    if (ClassNumber::is_number(start) && ClassNumber::is_number(target)) {
        const float from = start.to_number();
        const float to = target.to_number();
        if (to > from) {
            const float moved = from + amount;
            return ClassNumber::make_value(to < moved ? to : moved);
        }
        // Also taken when the two are equal. Going from 10 to 4 by 3 gives 7, then 4.
        const float moved = from - amount;
        return ClassNumber::make_value(to > moved ? to : moved);
    }
    return ScriptValue();
}

// ---- vectors

Vector3 MathLibrary::normalize(Vector3 v) { return normalized_or_up(v); }
Vector3 MathLibrary::cross(Vector3 a, Vector3 b) { return cross_d(a, b); }
float MathLibrary::dot(Vector3 a, Vector3 b) { return f(dot_d(a, b)); }
Vector3 MathLibrary::vector3(float x, float y, float z) { return Vector3(x, y, z); }

float MathLibrary::vector_angle(Vector3 a, Vector3 b) {
    // A vector shorter than the cutoff becomes zero, its dot product is 0, and the angle comes out
    // as 90 degrees.
    const float c = clamp_unit(f(dot_d(unit_or_zero(a), unit_or_zero(b))));
    return f(std::acos(d(c)) * rad_to_deg_d);
}

// Coinciding end points make the segment a point: the distance to it.
float MathLibrary::distance_to_segment(Vector3 p, Vector3 a, Vector3 b) {
    const Vector3 along = b - a;
    const double squared = dot_d(along, along);
    if (squared == 0.0) return length_of(p - a);
    // t is how far along the segment the foot of the perpendicular from p lies, 0 at a and 1 at b.
    // For p (1, 2, 0), a (0, 0, 0) and b (4, 0, 0), t is 4 / 16 = 0.25, the foot is (1, 0, 0) and
    // the distance 2. Outside that range the nearer end point counts.
    const double t = dot_d(p - a, along) / squared;
    if (t <= 0.0) return length_of(p - a);
    if (!(t < 1.0)) return length_of(p - b);
    return length_of(p - (a + scaled(along, t)));
}

// The midpoint of the shortest connection between the two lines; (0, 0, 0) for lines of the same direction.
Vector3 MathLibrary::line_intersection(Vector3 a1, Vector3 a2, Vector3 b1, Vector3 b2) {
    // The lines run without end through their two points. With unit directions, t1 and t2 are
    // distances from a1 and b1 to the closest points. Lines from (0, 0, 0) along x and from (2,
    // -1, 4) along y give t2 = 1 and t1 = 2, closest points (2, 0, 0) and (2, 0, 4), and the
    // midpoint (2, 0, 2).
    const Vector3 d1 = unit_or_zero(a2 - a1);
    const Vector3 d2 = unit_or_zero(b2 - b1);
    const float c = f(dot_d(d1, d2));
    // Without this return the divisor below would be zero. The cosine is already rounded to float,
    // so directions that are nearly the same can count as the same.
    if (c == 1.0f) return Vector3();
    const Vector3 w = b1 - a1;
    const double wd1 = dot_d(w, d1);
    const float t2 = f((d(c) * wd1 - dot_d(w, d2)) / (1.0 - d(c) * d(c)));
    const double t1 = wd1 + d(t2) * d(c);
    return scaled((a1 + scaled(d1, t1)) + (b1 + scaled(d2, d(t2))), 0.5);
}

// ---- texts

// Fixed notation with the point always shown; digit counts beyond what a float can show add only zeros and
// are capped, so that a script cannot ask for a text of any size.
std::string MathLibrary::format_float(float x, int digits) {
    std::ostringstream stream;
    // Keeps the decimal separator a point whatever the global locale is. With showpoint, 2 with no
    // digits prints as "2.".
    stream.imbue(std::locale::classic());
    stream.setf(std::ios::fixed | std::ios::showpoint);
    stream.precision(digits > max_format_digits ? max_format_digits : digits);
    stream << x;
    return stream.str();
}

bool MathLibrary::string_is_good_vector(std::string text) {
    Vector3 ignored;
    // Three numbers at the start are enough; text after them is not looked at, so "1 2 3 x"
    // passes.
    return scan_vector3_c_locale(text, ignored) == 3;
}

Vector3 MathLibrary::string_to_vector(std::string text) {
    Vector3 v;
    // The count is ignored, and components that could not be read keep their starting zero: "1 2"
    // gives (1, 2, 0).
    scan_vector3_c_locale(text, v);
    return v;
}

// ---- rotations

Vector3 MathLibrary::rotate_with(Vector3 v, GQuat rotation) { return rotate_by(v, rotation); }

GQuat MathLibrary::yaw_pitch_roll(float yaw, float pitch, float roll) {
    Matrix4 m;
    m.from_euler(rotation_radians(yaw), rotation_radians(pitch), rotation_radians(roll));
    GQuat q;
    q.from_matrix(m);
    return q;
}

GQuat MathLibrary::vector_rotation(Vector3 axis, float degrees) {
    GQuat q;
    q.from_axis_angle(unit_or_zero(axis), rotation_radians(degrees));
    return q;
}

// +Y toward the target, +Z toward the up direction made perpendicular to it, X = Y x Z.
GQuat MathLibrary::look_at(Vector3 from, Vector3 to, Vector3 up) {
    const Vector3 forward = unit_or_zero(to - from);
    const Vector3 unit_up = unit_or_zero(up);
    const Vector3 perpendicular_up = unit_up - scaled(forward, dot_d(unit_up, forward));
    // Moving along +Y with up along +Z gives the rows (1, 0, 0), (0, 1, 0) and (0, 0, 1), which is
    // no rotation at all.
    return rotation_of_rows(cross_d(forward, perpendicular_up), forward, perpendicular_up);
}

GQuat MathLibrary::random_rotation_x(Vector3 axis, float tilt) { return random_frame(axis, tilt, 0); }
GQuat MathLibrary::random_rotation_y(Vector3 axis, float tilt) { return random_frame(axis, tilt, 1); }
GQuat MathLibrary::random_rotation_z(Vector3 axis, float tilt) { return random_frame(axis, tilt, 2); }

GQuat MathLibrary::random_frame(const Vector3& given_axis, float tilt, int main_row) {
    const Vector3 axis = unit_axis(given_axis);
    Vector3 main = axis;
    // A zero or negative tilt skips this block and its two draws, so a call uses one sample
    // without tilt and three with it.
    if (tilt > 0.0f) {
        const double angle = crt_rand() * d(tilt) * d(tilt_scale);
        const double u = uniform_sample();
        const Vector3 n = any_orthogonal(axis);
        const Vector3 away = turned(n, cross_d(axis, n), u);
        // away is perpendicular to the axis, so this sum keeps unit length and leans from the axis
        // by exactly angle. With tilt 10 the largest sample gives about 0.1745 radians, which is
        // 10 degrees.
        main = scaled(axis, std::cos(angle)) + scaled(away, std::sin(angle));
    }
    const double u = uniform_sample();
    const Vector3 e = any_orthogonal(main);
    const Vector3 roll = turned(e, cross_d(main, e), u);
    Vector3 rows[3];
    // Rows are filled in cyclic order, which keeps the frame right-handed whichever row is the
    // main one. With main_row 1, roll goes to row 2 and main x roll to row 0, matching Y x Z = X.
    const int roll_row = (main_row + 1) % 3;
    const int third_row = (main_row + 2) % 3;
    rows[main_row] = main;
    rows[roll_row] = roll;
    rows[third_row] = cross_d(main, roll);
    return rotation_of_rows(rows[0], rows[1], rows[2]);
}

GQuat MathLibrary::rotation_xyz(Vector3 x_axis, Vector3 y_axis, Vector3 z_axis) {
    // Each axis is normalized by itself and none is made perpendicular to the others, so the
    // script has to pass axes that already are.
    return rotation_of_rows(unit_or_zero(x_axis), unit_or_zero(y_axis), unit_or_zero(z_axis));
}

GQuat MathLibrary::slerp(GQuat a, GQuat b, float t) {
    GQuat q;
    q.slerp(a, b, t);
    return q;
}

// ---- polar coordinates

Polar MathLibrary::polar(float r, float pitch, float spin) {
    // Takes degrees but stores radians, which is what the conversions below read and return.
    return Polar(r, f(d(pitch) * polar_degrees), f(d(spin) * polar_degrees));
}

Vector3 MathLibrary::polar_to_vector(Polar p) {
    // flat is the length of the projection onto the XY plane. polar(2, 30, 90) has flat 1.732 and
    // becomes about (0, 1.732, 1).
    const double flat = d(p.r) * std::cos(d(p.pitch));
    return Vector3(f(flat * std::cos(d(p.spin))), f(flat * std::sin(d(p.spin))), f(d(p.r) * std::sin(d(p.pitch))));
}

Polar MathLibrary::vector_to_polar(Vector3 v) {
    const double r = std::sqrt(dot_d(v, v));
    // A zero vector has no direction, and the division below needs a nonzero length.
    if (r == 0.0) return Polar();
    const float sine = clamp_unit(f(d(v.z) / r));
    return Polar(f(r), f(std::asin(d(sine))), f(std::atan2(d(v.y), d(v.x))));
}

Polar MathLibrary::vector_to_polar_with_reference(Vector3 v, Vector3 forward, Vector3 up) {
    const ReferenceAxes axes = reference_axes(forward, up);
    if (axes.forward == Vector3::zero()) return Polar();
    Matrix4 frame;
    // up was zero or parallel to forward. Any perpendicular side then completes the frame, since a
    // zero row would leave a matrix that cannot be inverted; the spin is measured from that
    // arbitrary side.
    if (axes.up == Vector3::zero()) {
        const Vector3 side = any_orthogonal(axes.forward);
        frame = matrix_of_rows(axes.forward, side, cross_d(axes.forward, side));
    } else {
        frame = matrix_of_rows(axes.forward, cross_d(axes.up, axes.forward), axes.up);
    }
    // The rows are the reference axes in the vector's own space, so the matrix leads from
    // reference coordinates outward. The inverse brings v into the reference frame, where forward
    // is X and up is Z.
    frame.invert();
    return vector_to_polar(transform_point(v, frame));
}

Vector3 MathLibrary::polar_to_vector_with_reference(Polar p, Vector3 forward, Vector3 up) {
    const ReferenceAxes axes = reference_axes(forward, up);
    if (axes.forward == Vector3::zero()) return Vector3();
    const Vector3 l = polar_to_vector(p);
    // Sums the local coordinates along the same axes that vector_to_polar_with_reference uses, so
    // for an up not parallel to forward the two functions undo each other, up to rounding.
    return scaled(axes.forward, d(l.x)) + scaled(cross_d(axes.up, axes.forward), d(l.y)) + scaled(axes.up, d(l.z));
}

}  // namespace kst::script
