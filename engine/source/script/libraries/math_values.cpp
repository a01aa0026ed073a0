/*
 * Carries out the operators, comparisons, member lookups and text of four kinds of script value.
 * An operator copies its operands' entries out of the class pools by payload, computes on plain
 * native values and boxes the result into a new slot through make_value. Each class has one
 * instance, made by ensure_registered, and its address is the type tag that value_cast and the
 * mixed-type operators compare with cls(). A payload is meaningful just in its own class's pool,
 * so that comparison has to come before the entry is read. Angles are held in radians and turned
 * into degrees on the way out to scripts.
 */
#include "script/libraries/math_values.h"

#include <cmath>

#include "core/matrix.h"
#include "core/number_format.h"
#include "script/builtin_classes.h"
#include "script/libraries/math_text.h"
#include "script/number_conversion.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"

namespace kst::script {

namespace {

constexpr float pi_f = 3.1415927f;
constexpr float two_pi_f = 6.2831855f;

// The member names that are not among the predefined names.
struct ExtraMemberNames {
    // phi, theta and radius are second names for a polar value's spin, pitch and r; pitch is
    // looked up on rotations too.
    idstring phi{"phi"};
    idstring theta{"theta"};
    idstring radius{"radius"};
    idstring pitch{"pitch"};
};

const ExtraMemberNames& extra_names() {
    // Made on the first call, so the names do not depend on the order in which static objects of
    // other files are set up.
    static const ExtraMemberNames names;
    return names;
}

template <class Entry, class Class>
Entry checked_entry(Class* cls, const ScriptValue& value, const char* type_text) {
    // The class must match exactly: nothing is converted. Without this test a foreign payload
    // would pick an unrelated slot of this pool.
    if (value.cls() != cls) throw KSError(type_text + value.type_name());
    return cls->entry(value.payload());
}

// Component-wise order in memory order: the first unequal component decides, and a not-a-number there
// decides false.
bool components_less(const float* a, const float* b, int count) {
    for (int i = 0; i < count; ++i) {
        // Comparing (1, 5, 0) with (1, 3, 9), the first components tie, 5 < 3 is false, and the
        // third pair is never looked at.
        if (!(a[i] == b[i])) return a[i] < b[i];
    }
    // Equal values are not less than each other, which keeps the order strict.
    return false;
}

// The spin of a - b, wrapped into [-pi, pi]. Ordinary spins take whole turns one at a time, as float steps;
// spins so large or so far apart that such steps would never arrive are reduced by a remainder first, and a
// spin that is not finite has no difference.
float wrapped_spin_difference(float a, float b) {
    // An infinite spin would keep the loops below running for ever, since adding a turn never
    // brings it nearer.
    if (!std::isfinite(a) || !std::isfinite(b)) return NAN;
    constexpr float step_limit = 1.0e6f;
    // Below 1.0e6 neighbouring floats are at most 0.0625 apart, so every added turn really moves
    // the value; the limit on the distance keeps the loops to about 32 steps.
    if (std::fabs(a) < step_limit && std::fabs(b) < step_limit && std::fabs(a - b) <= 64.0f * pi_f) {
        // With a = 3 and b = -3 the distance 6 exceeds pi, so a becomes -3.2831855 and the result
        // is about -0.2831855, the short way round.
        float shifted = a;
        while (b - shifted > pi_f) shifted += two_pi_f;
        while (shifted - b > pi_f) shifted -= two_pi_f;
        return shifted - b;
    }
    constexpr double two_pi = 6.283185307179586;
    // fmod keeps the sign of the difference and leaves less than one turn, so a single correction
    // below is enough. For a = 1003 and b = 0 it leaves about 3.97354, which is above pi and
    // becomes about -2.30965.
    double difference = std::fmod(static_cast<double>(a) - static_cast<double>(b), two_pi);
    if (difference > two_pi / 2) difference -= two_pi;
    if (difference < -two_pi / 2) difference += two_pi;
    return static_cast<float>(difference);
}

// The reciprocal of a divisor's number, rounded to a float as the division uses it.
float reciprocal_of(const ScriptValue& divisor) { return 1.0f / divisor.to_number(); }

}  // namespace

// ---- shared helpers

Vector3 normalized_or_up(const Vector3& v) {
    // Squared in double: in float a component above about 1.8e19 overflows the sum and the result becomes zero.
    const double x = static_cast<double>(v.x);
    const double y = static_cast<double>(v.y);
    const double z = static_cast<double>(v.z);
    const double s = x * x + y * y + z * z;
    // Written as a negated "greater than" so that a not-a-number sum also takes this branch. The
    // limit is on the squared length: (0.0005, 0, 0) gives 0.00000025 and so yields the up vector.
    if (!(s > static_cast<double>(0.000001f))) return Vector3(0.0f, 0.0f, 1.0f);
    // For (3, 4, 0) the sum is 25 and the scale 0.2, giving (0.6, 0.8, 0).
    const double scale = 1.0 / std::sqrt(s);
    return Vector3(static_cast<float>(x * scale), static_cast<float>(y * scale), static_cast<float>(z * scale));
}

Vector3 rotate_by(const Vector3& v, const GQuat& rotation) { return transform_point(v, rotation.to_matrix()); }

// ---- vectors

ClassVector3* ClassVector3::ensure_registered() {
    // C++ initialises a local static once even when first calls race. The constructor is private,
    // so no other code can make a second instance with a pool of its own.
    static ClassVector3* const instance = new ClassVector3();
    return instance;
}

ScriptValue ClassVector3::make_value(const Vector3& value) { return ensure_registered()->box(value); }

// A fixed answer instead of an error, whatever the components are.
float ClassVector3::to_number(uint32_t) { return -1.0f; }

std::string ClassVector3::to_string(uint32_t payload) {
    const Vector3 v = entry(payload);
    return format_c_locale("[x:%1.4f y:%1.4f z:%1.4f]", static_cast<double>(v.x), static_cast<double>(v.y),
                           static_cast<double>(v.z));
}

// Even the zero vector counts as true.
bool ClassVector3::to_bool(uint32_t) { return true; }

ScriptValue ClassVector3::get_member(uint32_t payload, idstring name, bool must_exist) {
    const Vector3 v = entry(payload);
    if (name == id_x) return ClassNumber::make_value(v.x);
    if (name == id_y) return ClassNumber::make_value(v.y);
    if (name == id_z) return ClassNumber::make_value(v.z);
    if (name == id_len) {
        return ClassNumber::make_value(static_cast<float>(std::sqrt(static_cast<double>(v.length_squared()))));
    }
    // Never fails: a zero vector answers (0, 0, 1).
    if (name == id_normalized) return make_value(normalized_or_up(v));
    return default_get_member(payload, name, must_exist);
}

ScriptValue ClassVector3::add(uint32_t payload, ScriptValue right) {
    // value_cast raises a KSError unless the right operand is a vector, so a plain number cannot
    // be added.
    return make_value(entry(payload) + value_cast<Vector3>(right));
}

ScriptValue ClassVector3::subtract(uint32_t payload, ScriptValue right) {
    return make_value(entry(payload) - value_cast<Vector3>(right));
}

ScriptValue ClassVector3::multiply(uint32_t payload, ScriptValue right) {
    ClassQuaternion* rotations = ClassQuaternion::ensure_registered();
    // The right payload belongs to the rotations' pool, so it is read through that class and not
    // through this one's entry().
    if (right.cls() == rotations) return make_value(rotate_by(entry(payload), rotations->entry(right.payload())));
    return make_value(entry(payload) * right.to_number());
}

ScriptValue ClassVector3::divide(uint32_t payload, ScriptValue right) {
    // A zero divisor raises no error here, unlike for 64-bit integers: the reciprocal is infinite
    // and is multiplied in.
    return make_value(entry(payload) * reciprocal_of(right));
}

bool ClassVector3::less(uint32_t payload, ScriptValue other) {
    // The other payload is a slot of some other class, so it must not reach entry() here; the base
    // class decides.
    if (other.cls() != this) return ScriptClass::less(payload, std::move(other));
    const Vector3 a = entry(payload);
    const Vector3 b = entry(other.payload());
    const float left[] = {a.x, a.y, a.z};
    const float right[] = {b.x, b.y, b.z};
    return components_less(left, right, 3);
}

std::string ClassVector3::type_name(uint32_t) { return "<vector3>"; }

template <>
ScriptValue make_value<Vector3>(const Vector3& value) {
    return ClassVector3::make_value(value);
}

template <>
Vector3 value_cast<Vector3>(const ScriptValue& value) {
    return checked_entry<Vector3>(ClassVector3::ensure_registered(), value,
                                  "Value is not of type <vector3>, it is of type");
}

// ---- polar coordinates

ClassPolar* ClassPolar::ensure_registered() {
    static ClassPolar* const instance = new ClassPolar();
    return instance;
}

ScriptValue ClassPolar::make_value(const Polar& value) { return ensure_registered()->box(value); }

float ClassPolar::to_number(uint32_t) { return -1.0f; }

std::string ClassPolar::to_string(uint32_t payload) {
    const Polar p = entry(payload);
    // The text shows both angles in degrees, while the entry keeps radians.
    return format_c_locale("[spin:%f pitch:%f r:%f]", static_cast<double>(p.spin * radians_to_degrees),
                           static_cast<double>(p.pitch * radians_to_degrees), static_cast<double>(p.r));
}

bool ClassPolar::to_bool(uint32_t) { return true; }

ScriptValue ClassPolar::get_member(uint32_t payload, idstring name, bool must_exist) {
    const Polar p = entry(payload);
    const ExtraMemberNames& names = extra_names();
    if (name == id_spin || name == id_yaw || name == names.phi) {
        return ClassNumber::make_value(p.spin * radians_to_degrees);
    }
    if (name == id_tilt || name == names.pitch || name == names.theta) {
        return ClassNumber::make_value(p.pitch * radians_to_degrees);
    }
    if (name == id_r || name == names.radius || name == id_len) return ClassNumber::make_value(p.r);
    return default_get_member(payload, name, must_exist);
}

ScriptValue ClassPolar::add(uint32_t payload, ScriptValue right) {
    const Polar a = entry(payload);
    const Polar b = value_cast<Polar>(right);
    // Sums are not wrapped: spins of 3 and 3 give 6 radians, although a difference stays within
    // half a turn. The constructor takes r, pitch, spin in that order.
    return make_value(Polar(a.r + b.r, a.pitch + b.pitch, a.spin + b.spin));
}

ScriptValue ClassPolar::subtract(uint32_t payload, ScriptValue right) {
    const Polar a = entry(payload);
    const Polar b = value_cast<Polar>(right);
    // Just the spin is wrapped; r and pitch are plain differences, so r may turn negative. Spins
    // of 350 and 10 degrees differ by -20, not 340.
    return make_value(Polar(a.r - b.r, a.pitch - b.pitch, wrapped_spin_difference(a.spin, b.spin)));
}

ScriptValue ClassPolar::multiply(uint32_t payload, ScriptValue right) {
    const Polar a = entry(payload);
    const float factor = right.to_number();
    // Both angles are scaled along with the radius, and the spin is not wrapped afterwards.
    return make_value(Polar(a.r * factor, a.pitch * factor, a.spin * factor));
}

ScriptValue ClassPolar::divide(uint32_t payload, ScriptValue right) {
    const Polar a = entry(payload);
    const float factor = reciprocal_of(right);
    return make_value(Polar(a.r * factor, a.pitch * factor, a.spin * factor));
}

bool ClassPolar::less(uint32_t payload, ScriptValue other) {
    if (other.cls() != this) return ScriptClass::less(payload, std::move(other));
    const Polar a = entry(payload);
    const Polar b = entry(other.payload());
    // The radius decides first, then the pitch, and the spin last.
    const float left[] = {a.r, a.pitch, a.spin};
    const float right[] = {b.r, b.pitch, b.spin};
    return components_less(left, right, 3);
}

std::string ClassPolar::type_name(uint32_t) { return "<polar>"; }

template <>
ScriptValue make_value<Polar>(const Polar& value) {
    return ClassPolar::make_value(value);
}

template <>
Polar value_cast<Polar>(const ScriptValue& value) {
    return checked_entry<Polar>(ClassPolar::ensure_registered(), value, "Value is not of type <polar>, it is of type");
}

// ---- rotations

ClassQuaternion* ClassQuaternion::ensure_registered() {
    static ClassQuaternion* const instance = new ClassQuaternion();
    return instance;
}

ScriptValue ClassQuaternion::make_value(const GQuat& value) { return ensure_registered()->box(value); }

float ClassQuaternion::to_number(uint32_t) { return -1.0f; }

std::string ClassQuaternion::to_string(uint32_t payload) {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float roll = 0.0f;
    entry(payload).to_matrix().to_euler(yaw, pitch, roll);
    // 0.31830987 is 1/pi. The rounding can differ in the last digits from the yaw, pitch and roll
    // members, which use radians_to_degrees.
    const auto degrees = [](float angle) { return to_string_double(angle * 0.31830987f * 180.0f); };
    return "[yaw: " + degrees(yaw) + ", pitch: " + degrees(pitch) + ", roll: " + degrees(roll) + "]";
}

bool ClassQuaternion::to_bool(uint32_t) { return true; }

ScriptValue ClassQuaternion::get_member(uint32_t payload, idstring name, bool must_exist) {
    const GQuat q = entry(payload);
    const Matrix4 m = q.to_matrix();
    for (int32_t row = 0; row < 3; ++row) {
        const idstring row_name = row == 0 ? id_x : row == 1 ? id_y : id_z;
        // Vectors are multiplied as rows, so row 0 is where the rotation takes (1, 0, 0), and rows
        // 1 and 2 likewise for the y and z axes.
        if (name == row_name) return ClassVector3::make_value(Vector3(m[row][0], m[row][1], m[row][2]));
    }
    if (name == id_inverse) {
        GQuat inverse = q;
        // invert works in place, hence the copy; the pooled value stays unchanged.
        inverse.invert();
        return make_value(inverse);
    }
    if (name == id_yaw || name == extra_names().pitch || name == id_roll) {
        float yaw = 0.0f;
        float pitch = 0.0f;
        float roll = 0.0f;
        m.to_euler(yaw, pitch, roll);
        const float angle = name == id_yaw ? yaw : name == id_roll ? roll : pitch;
        return ClassNumber::make_value(angle * radians_to_degrees);
    }
    return default_get_member(payload, name, must_exist);
}

ScriptValue ClassQuaternion::multiply(uint32_t payload, ScriptValue right) {
    // A vector is turned with the vector on the left, in ClassVector3::multiply; the reverse order
    // ends up in the base class.
    if (right.cls() != this) return ScriptClass::multiply(payload, std::move(right));
    return make_value(entry(payload) * entry(right.payload()));
}

std::string ClassQuaternion::type_name(uint32_t) { return "<rotation>"; }

template <>
ScriptValue make_value<GQuat>(const GQuat& value) {
    return ClassQuaternion::make_value(value);
}

template <>
GQuat value_cast<GQuat>(const ScriptValue& value) {
    return checked_entry<GQuat>(ClassQuaternion::ensure_registered(), value,
                                "Value is not of type <rotation>, it is of type");
}

// ---- 64-bit integers

namespace {

// The right operand as an integer: its own value, else its number truncated toward zero.
int64_t int64_operand(ClassInt64* cls, const ScriptValue& right) {
    // Read directly because a float carries 24 significant bits: 16777217 would come back as
    // 16777216.
    if (right.cls() == cls) return cls->entry(right.payload());
    // The fraction is dropped, so 2.9 acts as 2 and -2.9 as -2.
    return trunc_to_i64(static_cast<double>(right.to_number()));
}

// Operators compute on unsigned values because signed overflow is undefined in C++. The largest
// value plus 1 thus comes out as the smallest.
int64_t wrapping(uint64_t bits) { return static_cast<int64_t>(bits); }

}  // namespace

ClassInt64* ClassInt64::ensure_registered() {
    static ClassInt64* const instance = new ClassInt64();
    return instance;
}

ScriptValue ClassInt64::make_value(int64_t value) { return ensure_registered()->box(value); }

// Rounds once the value needs more than 24 significant bits; to_string keeps every digit.
float ClassInt64::to_number(uint32_t payload) { return static_cast<float>(entry(payload)); }

std::string ClassInt64::to_string(uint32_t payload) { return std::to_string(entry(payload)); }

bool ClassInt64::to_bool(uint32_t payload) { return entry(payload) != 0; }

ScriptValue ClassInt64::get_member(uint32_t payload, idstring name, bool must_exist) {
    const int64_t value = entry(payload);
    // The shift keeps the sign: 4294967298 has hi 1 and lo 2, while -1 has hi -1 and every bit of
    // lo set. Each half is rounded to a float, so a large one may lose its low digits.
    if (name == id_hi) return ClassNumber::make_value(static_cast<float>(static_cast<int32_t>(value >> 32)));
    if (name == id_lo) return ClassNumber::make_value(static_cast<float>(static_cast<uint32_t>(value)));
    return default_get_member(payload, name, must_exist);
}

ScriptValue ClassInt64::add(uint32_t payload, ScriptValue right) {
    const int64_t b = int64_operand(this, right);
    return make_value(wrapping(static_cast<uint64_t>(entry(payload)) + static_cast<uint64_t>(b)));
}

ScriptValue ClassInt64::subtract(uint32_t payload, ScriptValue right) {
    const int64_t b = int64_operand(this, right);
    return make_value(wrapping(static_cast<uint64_t>(entry(payload)) - static_cast<uint64_t>(b)));
}

ScriptValue ClassInt64::multiply(uint32_t payload, ScriptValue right) {
    const int64_t b = int64_operand(this, right);
    return make_value(wrapping(static_cast<uint64_t>(entry(payload)) * static_cast<uint64_t>(b)));
}

ScriptValue ClassInt64::divide(uint32_t payload, ScriptValue right) {
    const int64_t a = entry(payload);
    const int64_t b = int64_operand(this, right);
    // Tested after truncation, so a divisor of 0.5 raises this error too.
    if (b == 0) throw KSError("Division by zero");
    // The one quotient outside the range wraps, as the other operators do.
    if (b == -1) return make_value(wrapping(0u - static_cast<uint64_t>(a)));
    // With 0 and -1 dealt with above, the quotient always fits; -7 / 2 gives -3.
    return make_value(a / b);
}

bool ClassInt64::less(uint32_t payload, ScriptValue other) {
    const int64_t a = entry(payload);
    // Two 64-bit integers are compared exactly, without passing through a float.
    if (other.cls() == this) return a < entry(other.payload());
    // Here the other number keeps its fraction, unlike in arithmetic: 2 is less than 2.5. A double
    // holds integers exactly up to 2^53, so larger values may be rounded before comparing.
    return static_cast<double>(a) < static_cast<double>(other.to_number());
}

std::string ClassInt64::type_name(uint32_t) { return "<int64>"; }

template <>
ScriptValue make_value<long long>(const long long& value) {
    return ClassInt64::make_value(value);
}

template <>
long long value_cast<long long>(const ScriptValue& value) {
    // The pool's entry type is int64_t, which on some platforms is long and so a different type
    // from long long; the result is converted on return.
    return checked_entry<int64_t>(ClassInt64::ensure_registered(), value,
                                  "Value is not of type <int64>, it is of type ");
}

}  // namespace kst::script
