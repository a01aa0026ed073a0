/*
 * Exercises the script values for vectors, polar coordinates, rotations and 64-bit integers
 * without going through a library: small helpers make them, the ScriptValue operators combine
 * them, and value_cast or get_member reads them back. A vector or rotation value holds the number
 * of a pool slot as its payload, so tests compare payloads and live counts to see when slots are
 * released and reused. Polar values are built from radians but their members report degrees. The
 * last test switches the locale of the process and has to set it back.
 */
#include "script/libraries/math_values.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "bound_call.h"
#include "script/predefined_names.h"

namespace kst::script {
namespace {

using bound_call::error_of;
using bound_call::num;
using bound_call::str;

// Degrees to radians, pi / 180, for the arguments of pol.
constexpr float deg = 0.017453292f;

ScriptValue vec(float x, float y, float z) { return make_value(Vector3(x, y, z)); }
ScriptValue pol(float r, float pitch, float spin) { return make_value(Polar(r, pitch, spin)); }
ScriptValue rot(const GQuat& q) { return make_value(q); }
// The type is spelled out because int64_t may be plain long on some platforms, which the template
// would treat as another type than long long.
ScriptValue i64(int64_t value) { return make_value<long long>(value); }

// The true makes a missing member an error, so a misspelled name cannot pass as a void value
// converted to a number.
float number_member(const ScriptValue& value, const char* name) {
    return value.get_member(idstring(name), true).to_number();
}

void expect_vector_near(const ScriptValue& value, const Vector3& expected, float tolerance = 1e-6f) {
    const Vector3 v = value_cast<Vector3>(value);
    EXPECT_NEAR(v.x, expected.x, tolerance);
    EXPECT_NEAR(v.y, expected.y, tolerance);
    EXPECT_NEAR(v.z, expected.z, tolerance);
}

TEST(MathValuesTest, PoolSlotsAreReusedLastFreedFirst) {
    const ClassVector3* cls = ClassVector3::ensure_registered();
    // Other values may be alive already, so the count is compared with this starting point and not
    // with zero.
    const int32_t live_before = cls->pool().live();
    uint32_t first = 0;
    {
        const ScriptValue a = vec(1, 2, 3);
        // Copies the slot number alone. It holds no reference, so the slot is free once the block
        // ends.
        first = a.payload();
        EXPECT_EQ(cls->pool().count(first), 1);
    }
    // The temporary takes the slot just freed and gives it back at the end of this statement.
    EXPECT_EQ(vec(4, 5, 6).payload(), first);
    {
        ScriptValue a = vec(1, 1, 1);
        ScriptValue b = vec(2, 2, 2);
        EXPECT_NE(a.payload(), b.payload());
        const uint32_t slot_a = a.payload();
        const uint32_t slot_b = b.payload();
        // The order of release matters: a goes first and b second, so b's slot is the next to be
        // handed out.
        a = ScriptValue();
        b = ScriptValue();
        EXPECT_EQ(vec(0, 0, 0).payload(), slot_b);
        // Keeping this value occupies b's slot, which forces the next vector into the slot freed
        // before it.
        const ScriptValue keep = vec(0, 0, 0);
        EXPECT_EQ(keep.payload(), slot_b);
        EXPECT_EQ(vec(0, 0, 0).payload(), slot_a);
    }
    EXPECT_EQ(cls->pool().live(), live_before);
}

TEST(MathValuesTest, CastsRejectOtherClassesWithTheirTexts) {
    struct Case {
        std::function<void()> cast;
        const char* text;
    };
    // The texts differ in small ways that count: the int64 one has a space before the class name,
    // the others do not. Adding a wrong class to a vector fails in the cast, while rotations
    // report a missing operator. Dividing an integer by 0.5 is a division by zero because the
    // divisor is cut to 0 first.
    const Case cases[] = {
        {[] { value_cast<Vector3>(num(1)); }, "Value is not of type <vector3>, it is of type<number>"},
        {[] { value_cast<Polar>(vec(1, 2, 3)); }, "Value is not of type <polar>, it is of type<vector3>"},
        {[] { value_cast<GQuat>(str("q")); }, "Value is not of type <rotation>, it is of type<string>"},
        {[] { value_cast<long long>(num(3)); }, "Value is not of type <int64>, it is of type <number>"},
        {[] { vec(1, 2, 3).add(num(1)); }, "Value is not of type <vector3>, it is of type<number>"},
        {[] { pol(1, 0, 0).subtract(vec(1, 2, 3)); }, "Value is not of type <polar>, it is of type<vector3>"},
        {[] { rot(GQuat()).multiply(vec(1, 0, 0)); }, "Operator <rotation> * <vector3> does not exist!"},
        {[] { rot(GQuat()).add(rot(GQuat())); }, "Operator <rotation> + <rotation> does not exist!"},
        {[] { vec(1, 2, 3).modulo(num(2)); }, "Operator <vector3> % <number> does not exist!"},
        {[] { i64(7).divide(num(0)); }, "Division by zero"},
        {[] { i64(7).divide(num(0.5f)); }, "Division by zero"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.cast), c.text);
    // The counterpart to the failures above: a cast to the right class returns the components
    // unchanged.
    EXPECT_EQ(value_cast<Vector3>(vec(1, 2, 3)), Vector3(1, 2, 3));
}

TEST(MathValuesTest, OperatorsReleaseTheirOperandsAlsoWhenTheyFail) {
    const ClassVector3* vectors = ClassVector3::ensure_registered();
    const ClassQuaternion* rotations = ClassQuaternion::ensure_registered();
    // The statements that follow use temporaries alone, so both counts must return to these
    // values, whether the operation succeeded or threw. A reference lost on the error path would
    // keep a slot alive.
    const int32_t vectors_before = vectors->pool().live();
    const int32_t rotations_before = rotations->pool().live();
    (void)error_of([] { rot(GQuat()).multiply(vec(1, 0, 0)); });
    (void)error_of([] { pol(1, 0, 0).add(vec(1, 0, 0)); });
    (void)vec(1, 0, 0).multiply(rot(GQuat()));
    EXPECT_EQ(vectors->pool().live(), vectors_before);
    EXPECT_EQ(rotations->pool().live(), rotations_before);
}

TEST(MathValuesTest, VectorMembersAndOperators) {
    const ScriptValue v = vec(1, 2, 3);
    EXPECT_EQ(number_member(v, "x"), 1.0f);
    EXPECT_EQ(number_member(v, "z"), 3.0f);
    EXPECT_EQ(number_member(vec(3, 0, 4), "len"), 5.0f);
    struct Case {
        ScriptValue result;
        Vector3 expected;
    };
    // Multiplying by a vector gives the components times -1: the right operand is taken as a
    // number, and a vector converts to -1. Multiplying by a rotation turns the vector, here x onto
    // y by a quarter turn about z.
    const Case cases[] = {
        {vec(0, 0, 0).get_member(id_normalized, true), {0, 0, 1}},
        {vec(0.0005f, 0, 0).get_member(id_normalized, true), {0, 0, 1}},
        {vec(3, 0, 4).get_member(id_normalized, true), {0.6f, 0, 0.8f}},
        // Lengths whose square a float cannot hold.
        {vec(3e38f, 3e38f, 3e38f).get_member(id_normalized, true), {0.57735027f, 0.57735027f, 0.57735027f}},
        {vec(0, -2e19f, 0).get_member(id_normalized, true), {0, -1, 0}},
        {v.add(vec(1, 1, 1)), {2, 3, 4}},
        {v.subtract(vec(1, 1, 1)), {0, 1, 2}},
        {v.multiply(num(2)), {2, 4, 6}},
        {v.multiply(vec(1, 1, 1)), {-1, -2, -3}},
        {v.divide(num(2)), {0.5f, 1, 1.5f}},
        {vec(1, 0, 0).multiply(rot(GQuat(0, 0, 0.7071068f, 0.7071068f))), {0, 1, 0}},
    };
    for (const Case& c : cases) expect_vector_near(c.result, c.expected);
    // Unlike the integers, a vector divided by zero follows float rules and yields infinities.
    const Vector3 infinite = value_cast<Vector3>(v.divide(num(0)));
    EXPECT_TRUE(std::isinf(infinite.x) && std::isinf(infinite.y) && std::isinf(infinite.z));
    EXPECT_EQ(v.to_number(), -1.0f);
    // Even a zero vector is true, so a script cannot use this test to find one.
    EXPECT_TRUE(vec(0, 0, 0).to_bool());
    EXPECT_EQ(v.type_name(), "<vector3>");
    // With false, a missing member gives void; with true, the same lookup raises the error checked
    // below.
    EXPECT_TRUE(v.get_member(idstring("w"), false).is_void());
    EXPECT_EQ(v.get_member(id_type_string, true).to_string(), "<vector3>");
    EXPECT_EQ(error_of([&] { v.get_member(idstring("w"), true); }), "cant find member: w in type <vector3>");
}

TEST(MathValuesTest, PolarMembersAndOperators) {
    const ScriptValue p = pol(2, 30 * deg, 90 * deg);
    // Spin and pitch each answer to three names, and so does the length.
    for (const char* name : {"spin", "yaw", "phi"}) EXPECT_NEAR(number_member(p, name), 90.0f, 1e-4f);
    for (const char* name : {"tilt", "pitch", "theta"}) EXPECT_NEAR(number_member(p, name), 30.0f, 1e-4f);
    for (const char* name : {"r", "radius", "len"}) EXPECT_EQ(number_member(p, name), 2.0f);

    struct Case {
        ScriptValue result;
        Polar expected;
    };
    // Subtraction brings the spin difference into half a turn either way: 350 - 10 = 340 becomes
    // -20, and 10 - 350 = -340 becomes 20. Exactly pi stays pi. The row with 1e9 shows that many
    // turns are removed in one go.
    const Case cases[] = {
        {pol(1, 0.25f, 0.5f).add(pol(2, 0.5f, 1)), {3, 0.75f, 1.5f}},
        {pol(1, 2, 3).multiply(num(2)), {2, 4, 6}},
        {pol(2, 4, 6).divide(num(2)), {1, 2, 3}},
        {pol(3, 1, 350 * deg).subtract(pol(1, 0.5f, 10 * deg)), {2, 0.5f, -20 * deg}},
        {pol(0, 0, 10 * deg).subtract(pol(0, 0, 350 * deg)), {0, 0, 20 * deg}},
        {pol(0, 0, 3.1415927f).subtract(pol(0, 0, 0)), {0, 0, 3.1415927f}},
        {pol(0, 0, 1.0e9f).subtract(pol(0, 0, 0)), {0, 0, static_cast<float>(std::remainder(1.0e9, 2 * M_PI))}},
    };
    for (const Case& c : cases) {
        const Polar got = value_cast<Polar>(c.result);
        EXPECT_NEAR(got.r, c.expected.r, 1e-5f);
        EXPECT_NEAR(got.pitch, c.expected.pitch, 1e-5f);
        EXPECT_NEAR(got.spin, c.expected.spin, 1e-4f);
    }
    // An infinite or NaN spin has no remainder by a full turn. The wrapping must still end, and
    // give NaN, whichever operand carries the value.
    for (float spin : {INFINITY, -INFINITY, NAN}) {
        EXPECT_TRUE(std::isnan(value_cast<Polar>(pol(0, 0, spin).subtract(pol(0, 0, 1))).spin));
        EXPECT_TRUE(std::isnan(value_cast<Polar>(pol(0, 0, 1).subtract(pol(0, 0, spin))).spin));
    }
}

TEST(MathValuesTest, RotationMembersAndProducts) {
    // Both parts are the sine and cosine of 45 degrees, half the angle, so this is a quarter turn
    // about z.
    const ScriptValue quarter_z = rot(GQuat(0, 0, 0.7071068f, 0.7071068f));
    // The members x, y and z are the images of the three axes: x goes to y, y to -x, and z stays.
    expect_vector_near(quarter_z.get_member(id_x, true), {0, 1, 0});
    expect_vector_near(quarter_z.get_member(id_y, true), {-1, 0, 0});
    expect_vector_near(quarter_z.get_member(id_z, true), {0, 0, 1});
    EXPECT_NEAR(number_member(quarter_z, "roll"), 90.0f, 1e-3f);
    EXPECT_EQ(number_member(quarter_z, "yaw"), 0.0f);
    EXPECT_EQ(number_member(quarter_z, "pitch"), 0.0f);
    const GQuat inverse = value_cast<GQuat>(quarter_z.get_member(id_inverse, true));
    // The inverse of a unit rotation flips the axis part and keeps w.
    EXPECT_NEAR(inverse.z, -0.7071068f, 1e-6f);
    EXPECT_NEAR(inverse.w, 0.7071068f, 1e-6f);
    // i * j = k, j * i = -k: the left operand comes first.
    EXPECT_EQ(value_cast<GQuat>(rot(GQuat(1, 0, 0, 0)).multiply(rot(GQuat(0, 1, 0, 0)))), GQuat(0, 0, 1, 0));
    EXPECT_EQ(value_cast<GQuat>(rot(GQuat(0, 1, 0, 0)).multiply(rot(GQuat(1, 0, 0, 0)))), GQuat(0, 0, -1, 0));
}

TEST(MathValuesTest, Int64MembersAndOperators) {
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    // This is -2^32: the high word is -1 and the low word 0, so the two members cannot be
    // confused.
    const ScriptValue high_only = i64(static_cast<int64_t>(-4294967296LL));
    EXPECT_EQ(number_member(high_only, "hi"), -1.0f);
    EXPECT_EQ(number_member(high_only, "lo"), 0.0f);
    // The low word is read as unsigned; a signed reading would give -1.
    EXPECT_EQ(number_member(i64(0xFFFFFFFFLL), "lo"), 4294967295.0f);
    EXPECT_EQ(high_only.to_string(), "-4294967296");
    struct Case {
        ScriptValue result;
        int64_t expected;
    };
    // Overflow wraps in two's complement, so the largest value plus 1 is the smallest, and the
    // smallest divided by -1 stays itself. Quotients are cut toward zero: -7 / 2 is -3. Number
    // operands are cut to integers first, 2.9 to 2, and NaN becomes the smallest integer.
    const Case cases[] = {
        {i64(max).add(i64(1)), min},  {i64(min).subtract(num(1)), max}, {i64(max).multiply(i64(2)), -2},
        {i64(7).divide(num(-2)), -3}, {i64(-7).divide(i64(2)), -3},     {i64(min).divide(i64(-1)), min},
        {i64(5).add(num(2.9f)), 7},   {i64(5).add(num(NAN)), min + 5},
    };
    for (const Case& c : cases) EXPECT_EQ(value_cast<long long>(c.result), c.expected);
    EXPECT_FALSE(i64(0).to_bool());
    EXPECT_TRUE(i64(-1).to_bool());
    // 2^40 is a power of two, so the float holds it exactly.
    EXPECT_EQ(i64(1LL << 40).to_number(), 1099511627776.0f);
}

TEST(MathValuesTest, Ordering) {
    EXPECT_TRUE(vec(1, 2, 3).less(vec(1, 2, 4)));
    EXPECT_FALSE(vec(1, 2, 4).less(vec(1, 2, 3)));
    EXPECT_FALSE(vec(1, 2, 3).less(vec(1, 2, 3)));
    // The first component that differs decides: x is smaller here, and the larger y and z do not
    // count.
    EXPECT_TRUE(vec(0, 9, 9).less(vec(1, 0, 0)));
    // NaN is neither less nor greater, so the comparison is false both ways round.
    EXPECT_FALSE(vec(NAN, 0, 0).less(vec(1, 0, 0)));
    EXPECT_FALSE(vec(1, 0, 0).less(vec(NAN, 0, 0)));
    // The lengths are equal, so the pitch decides, ahead of the larger spin.
    EXPECT_TRUE(pol(1, 0, 5).less(pol(1, 1, 0)));
    EXPECT_TRUE(i64(2).less(num(3)));
    EXPECT_FALSE(i64(3).less(num(3)));
    EXPECT_TRUE(i64(-5).less(i64(2)));
    // Another class is ordered by the classes, whichever way round.
    EXPECT_NE(vec(1, 2, 3).less(num(0)), num(0).less(vec(1, 2, 3)));
    // Rotations order by their slots, so equal rotations in two slots are different keys.
    const ScriptValue a = rot(GQuat());
    const ScriptValue b = rot(GQuat());
    // Exactly one of the two comparisons must hold, since two live rotations sit in different
    // slots.
    EXPECT_NE(a.less(b), b.less(a));
    EXPECT_FALSE(a.equal_to(b));
}

TEST(MathValuesTest, PrintingInTheCLocale) {
    // A function and not a stored list, because the texts must be formatted again after the locale
    // has changed.
    const auto texts = [] {
        return std::vector<std::string>{
            vec(1, 2, 3).to_string(),           pol(2, 0, 0).to_string(),
            rot(GQuat()).to_string(),           rot(GQuat(0, 0, 0.7071068f, 0.7071068f)).to_string(),
            vec(3.4e38f, -1.5f, 0).to_string(), i64(std::numeric_limits<int64_t>::min()).to_string(),
        };
    };
    // The identity rotation prints its pitch as -0, and that is expected. The large vector prints
    // all 39 digits before the point, so its text is far longer than that of ordinary values.
    const std::vector<std::string> expected = {
        "[x:1.0000 y:2.0000 z:3.0000]",
        "[spin:0.000000 pitch:0.000000 r:2.000000]",
        "[yaw: 0, pitch: -0, roll: 0]",
        "[yaw: 0, pitch: -0, roll: 90]",
        "[x:339999995214436424907732413799364296704.0000 y:-1.5000 z:0.0000]",
        "-9223372036854775808",
    };
    EXPECT_EQ(texts(), expected);
    // A failed setlocale leaves the locale as it was, so skipping here needs no cleanup, and the
    // check in the default locale has already run.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no comma-decimal locale installed";
    const std::vector<std::string> under_comma_locale = texts();
    // Set back before the comparison, so that the failure output and later tests do not run with a
    // decimal comma.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(under_comma_locale, expected);
}

}  // namespace
}  // namespace kst::script
