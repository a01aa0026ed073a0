/*
 * Calls the members of the script math library by name, through the same binding that scripts use,
 * and checks results, error texts and the use of random numbers. Each test gets a fresh fixture
 * whose library draws its seed, cycle count and counter from fixed functions. To check random
 * members, a test seeds the shared generator and a ReferenceGenerator alike, steps the reference
 * once per expected draw and then compares the two states, so a draw too many or too few fails.
 * GeneratorGuard puts the shared state back afterwards. Rotations are mostly judged by where they
 * send a known vector.
 */
#include "script/libraries/math_library.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bound_call.h"
#include "core/md5.h"
#include "platform/crt_random.h"
#include "script/libraries/timer_manager.h"

namespace kst::script {
namespace {

using bound_call::error_of;
using bound_call::num;
using bound_call::str;

ScriptValue vec(float x, float y, float z) { return make_value(Vector3(x, y, z)); }

// The generator's sequence, written out independently of the engine's.
struct ReferenceGenerator {
    // Unsigned on purpose: the product in next() overflows 32 bits, and the sequence relies on it
    // wrapping modulo 2^32.
    uint32_t state;
    int32_t next() {
        // The state advances before the output is taken, so a seed is not itself a sample. From
        // 12345 the state becomes 2644521496.
        state = state * 214013u + 2531011u;
        // Takes bits 16 to 30, giving 0 to 32767. State 2644521496 shifted right by 16 is 40352,
        // and the mask leaves 7584.
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
};

// Keeps the shared generator where a test found it.
class GeneratorGuard {
public:
    // Tests reseed the generator at will, and it is shared by the whole process, so the state has
    // to be taken before a test body runs.
    GeneratorGuard() : saved_(crt_rand_state()) {}
    // Seeding sets the state directly, without a scrambling step, so passing a saved state as the
    // seed resumes the sequence at the same point.
    ~GeneratorGuard() { crt_srand(saved_); }

private:
    uint32_t saved_;
};

// Seeds the library's first rand call; the rand test starts its reference from the same number.
uint32_t fixed_seed() { return 12345u; }
// The eight bytes differ from each other and from those of fixed_counter, so the cryptrand test
// notices a swapped source or a changed byte order.
uint64_t fixed_cycles() { return 0x0102030405060708ull; }
int64_t fixed_counter() { return 0x1112131415161718ll; }

// GoogleTest builds a new object of this class for each test, so a test starts with a library that
// has not yet seeded the generator.
class MathLibraryTest : public ::testing::Test {
protected:
    ScriptValue call(const char* name, const ArgList& arguments = {}) {
        return bound_call::call(library, name, arguments);
    }
    float number(const char* name, const ArgList& arguments) { return call(name, arguments).to_number(); }
    // The cast doubles as a type check: a member that returns a value of another class makes it
    // throw instead of yielding a vector.
    Vector3 vector(const char* name, const ArgList& arguments) { return value_cast<Vector3>(call(name, arguments)); }
    Polar polar_of(const char* name, const ArgList& arguments) { return value_cast<Polar>(call(name, arguments)); }
    // The vector turned by the rotation that the member makes.
    Vector3 turned(const Vector3& v, const char* name, const ArgList& arguments) {
        // The rotation is made by the inner call, which for the random members also draws from the
        // generator. rotate_with takes the vector first and the rotation second.
        return vector("rotate_with", {make_value(v), call(name, arguments)});
    }

    // Declared before the library, so the state is saved before the library is constructed and
    // restored after it is destroyed.
    GeneratorGuard generator_guard;
    // The three functions go in the order seed, cycles, counter. With them fixed, rand and
    // cryptrand become predictable.
    MathLibrary library{MathLibrary::Sources{&fixed_seed, &fixed_cycles, &fixed_counter}};
};

// The tolerance applies to each component by itself, not to the distance between the two points.
void expect_near(const Vector3& got, const Vector3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, expected.x, tolerance);
    EXPECT_NEAR(got.y, expected.y, tolerance);
    EXPECT_NEAR(got.z, expected.z, tolerance);
}

// Neither vector needs unit length, but squares are taken in float, so callers with very short or
// long axes pass a normalized direction instead. A zero vector gives NaN, which fails the
// comparisons made with the result.
float angle_between_degrees(const Vector3& a, const Vector3& b) {
    const double c =
        (a.x * b.x + a.y * b.y + a.z * b.z) / (std::sqrt(a.length_squared()) * std::sqrt(b.length_squared()));
    // Rounding can push the cosine of nearly parallel vectors slightly past 1, where acos would
    // return NaN; the clamp keeps it in range.
    return static_cast<float>(std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / M_PI);
}

TEST_F(MathLibraryTest, MemberTableNamesOrderAndSignatures) {
    // The order matters as well as the spelling: it is compared one by one with the order of
    // registration. A new member needs its name at the matching place here.
    const std::vector<std::string> names = {"pow",
                                            "exp",
                                            "ln",
                                            "cos",
                                            "sin",
                                            "tan",
                                            "acos",
                                            "asin",
                                            "atan",
                                            "atan2",
                                            "sqrt",
                                            "floor",
                                            "round",
                                            "ceil",
                                            "rand",
                                            "cryptrand",
                                            "abs",
                                            "sign",
                                            "clamp",
                                            "lerp",
                                            "step",
                                            "normalize",
                                            "cross",
                                            "dot",
                                            "spread",
                                            "Vector3",
                                            "random_orthogonal",
                                            "rotate_with",
                                            "vector_angle",
                                            "RotationYPR",
                                            "RotationAA",
                                            "RotationLA",
                                            "yaw_pitch_roll",
                                            "vector_rotation",
                                            "look_at",
                                            "random_rotation_x",
                                            "random_rotation_y",
                                            "random_rotation_z",
                                            "rotation_xyz",
                                            "polar",
                                            "vector_to_polar",
                                            "polar_to_vector",
                                            "vector_to_polar_with_reference",
                                            "polar_to_vector_with_reference",
                                            "Int64",
                                            "slerp",
                                            "format_float",
                                            "distance_to_segment",
                                            "line_intersection",
                                            "string_is_good_vector",
                                            "string_to_vector"};
    // Registration order is read from a table of its own, for a lookup may sort the entries of the table in
    // use. It lives on, as member tables do: nothing destroys the factories it holds.
    static const IdIndex& registered = *StaticMemberSet<MathLibrary>::create_member_table();
    std::vector<std::string> in_order;
    // Entries hold numeric ids, so each one is turned back into its text before the comparison.
    for (const IdIndex::Entry& entry : registered.entries()) in_order.push_back(idstring::from_id(entry.id).str());
    EXPECT_EQ(in_order, names);

    // The table in use is checked for size and for the presence of each name, not for order. Equal
    // sizes together with every name found rule out an extra member.
    const IdIndex* table = library.member_table();
    ASSERT_EQ(table->size(), names.size());
    for (const std::string& name : names) EXPECT_GE(table->find(idstring(name)), 0) << name;

    struct Case {
        const char* name;
        const char* signature;
    };
    // A sample of signatures covering the argument and result classes. Parameters shown as object
    // take more than one class: lerp, for example, works on numbers and on vectors. Int64 too
    // reports object as its result, although it returns a 64-bit integer.
    const Case cases[] = {
        {"pow", "<member(number, number):number>"},
        {"cryptrand", "<member():number>"},
        {"lerp", "<member(object, object, number):object>"},
        {"RotationLA", "<member(Vector3, Vector3, Vector3):Rotation>"},
        {"polar_to_vector_with_reference", "<member(Polar, Vector3, Vector3):Vector3>"},
        {"slerp", "<member(Rotation, Rotation, number):Rotation>"},
        {"Int64", "<member(number):object>"},
        {"format_float", "<member(number, number):string>"},
        {"string_is_good_vector", "<member(string):object>"},
        {"line_intersection", "<member(Vector3, Vector3, Vector3, Vector3):Vector3>"},
    };
    for (const Case& c : cases) {
        // The type name of a bound member is the class in angle brackets, a dot and the signature,
        // so a change to a parameter list shows up here.
        EXPECT_EQ(bound_call::member(library, c.name).type_name(), std::string("<MathLibrary>.") + c.signature);
    }
}

TEST_F(MathLibraryTest, ArgumentCountsDefaultsAndConversions) {
    // The expected texts are compared letter for letter, including the wording "To few" and the
    // missing space before the class name.
    EXPECT_EQ(error_of([&] { call("pow", {num(2)}); }),
              "To few arguments to: <MathLibrary>.<member(number, number):number>");
    EXPECT_EQ(error_of([&] {
                  // With two of three arguments the count check passes, and the conversion then
                  // complains about a number that the call did not pass. With one argument, in the
                  // next check, the count check itself fails.
                  call("rotation_xyz", {vec(1, 0, 0), vec(0, 1, 0)});
              }),
              "Value is not of type <vector3>, it is of type<number>");
    EXPECT_EQ(error_of([&] { call("rotation_xyz", {vec(1, 0, 0)}); }),
              "To few arguments to: <MathLibrary>.<member(Vector3, Vector3, Vector3):Rotation>");
    // Converted from the last argument to the first.
    EXPECT_EQ(error_of([&] {
                  // Both arguments are of the wrong class. The text names the string, which is the
                  // second one, and so proves the order of conversion.
                  call("cross", {num(1), str("s")});
              }),
              "Value is not of type <vector3>, it is of type<string>");
    EXPECT_EQ(error_of([&] { call("polar_to_vector", {vec(1, 0, 0)}); }),
              "Value is not of type <polar>, it is of type<vector3>");
    EXPECT_EQ(error_of([&] {
                  // The number and the rotation convert first and succeed, so the error comes from
                  // the vector in first place.
                  call("slerp", {vec(1, 0, 0), call("RotationYPR", {num(0), num(0), num(0)}), num(0)});
              }),
              "Value is not of type <rotation>, it is of type<vector3>");
    // A vector converts to the number -1 whatever its components, hence 1 and not a length.
    EXPECT_EQ(number("abs", {vec(1, 2, 3)}), 1.0f);
    // Surplus arguments are ignored: 2 to the power 3 is 8, and the 99 has no effect.
    EXPECT_EQ(number("pow", {num(2), num(3), num(99)}), 8.0f);
    // The shared functions answer alike under both names.
    EXPECT_EQ(value_cast<GQuat>(call("RotationYPR", {num(10), num(20), num(30)})),
              value_cast<GQuat>(call("yaw_pitch_roll", {num(10), num(20), num(30)})));
    EXPECT_EQ(value_cast<GQuat>(call("RotationAA", {vec(0, 0, 1), num(30)})),
              value_cast<GQuat>(call("vector_rotation", {vec(0, 0, 1), num(30)})));
}

TEST_F(MathLibraryTest, DestroyedLibraryRefusesCalls) {
    // Declared outside the block so that the bound member outlives the library it belongs to. The
    // later call must end in a script error and not reach the destroyed object.
    ScriptValue bound;
    {
        MathLibrary temporary;
        bound = bound_call::member(temporary, "abs");
    }
    EXPECT_EQ(error_of([&] { bound.call({num(1)}); }), "Object already destroyed");
}

// Angles go in and come out in degrees. Values that need exact treatment, such as signed zeros,
// NaN and errors, are checked after the table because a tolerance would hide them.
TEST_F(MathLibraryTest, ScalarFunctions) {
    struct Case {
        const char* name;
        std::vector<float> arguments;
        float expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Some rows fix choices that are easy to lose. acos and asin clamp their argument, so acos(2)
    // is 0. Halves round upward: 2.5 gives 3 and -2.5 gives -2. 0.49999997 must give 0, although
    // adding 0.5 to it in float yields 1. With reversed bounds, clamp(5, 10, 0) returns the upper
    // bound, 0. The sign of NaN is 0.
    const Case cases[] = {
        {"pow", {2, 10}, 1024},
        {"pow", {9, 0.5f}, 3},
        {"exp", {1}, 2.7182817f},
        {"ln", {1}, 0},
        {"ln", {0}, -inf},
        {"ln", {7.389056f}, 2},
        {"cos", {60}, 0.5f},
        {"cos", {180}, -1},
        {"sin", {30}, 0.5f},
        {"sin", {-90}, -1},
        {"tan", {45}, 1},
        {"acos", {2}, 0},
        {"acos", {-1}, 180},
        {"asin", {-3}, -90},
        {"asin", {0.5f}, 30},
        {"atan", {1}, 45},
        {"atan2", {1, 0}, 90},
        {"atan2", {0, -1}, 180},
        {"atan2", {-1, -1}, -135},
        {"sqrt", {16}, 4},
        {"floor", {-0.5f}, -1},
        {"floor", {2.7f}, 2},
        {"ceil", {-0.5f}, 0},
        {"ceil", {1.2f}, 2},
        {"round", {2.5f}, 3},
        {"round", {-2.5f}, -2},
        {"round", {0.49999997f}, 0},
        {"abs", {-3.5f}, 3.5f},
        {"sign", {0}, 0},
        {"sign", {-0.0f}, 0},
        {"sign", {NAN}, 0},
        {"sign", {-7}, -1},
        {"sign", {0.001f}, 1},
        {"clamp", {5, 10, 0}, 0},
        {"clamp", {5, 0, 10}, 5},
        {"clamp", {-5, 0, 10}, 0},
        {"clamp", {15, 0, 10}, 10},
    };
    for (const Case& c : cases) {
        ArgList arguments;
        for (float a : c.arguments) arguments.push_back(num(a));
        const float got = number(c.name, arguments);
        // An infinite expectation would make the tolerance below infinite as well, and a wrong
        // finite result would then pass, so this case is compared exactly.
        if (std::isinf(c.expected)) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            // The tolerance grows with the expected value: about 0.002 for 1024, and 2e-6 for 0.
            EXPECT_NEAR(got, c.expected, 2e-6f * (1 + std::fabs(c.expected))) << c.name << " " << c.arguments[0];
        }
    }
    // Zero and negative zero compare equal, so the sign bit has to be read. ceil and sqrt keep the
    // minus sign, and sqrt must not reject -0 as negative, while sign returns a plain zero.
    EXPECT_TRUE(std::signbit(number("ceil", {num(-0.5f)})));
    EXPECT_TRUE(std::signbit(number("sqrt", {num(-0.0f)})));
    EXPECT_FALSE(std::signbit(number("sign", {num(-0.0f)})));
    // The clamping inside acos must let NaN through and not turn it into one of its limits.
    EXPECT_TRUE(std::isnan(number("acos", {num(NAN)})));
    // The limit lies just below zero: ln(0) in the table gives minus infinity without an error.
    EXPECT_EQ(error_of([&] { call("ln", {num(-1)}); }), "Can not take ln on negative values");
    EXPECT_EQ(error_of([&] { call("sqrt", {num(-1)}); }), "Can not take sqrt on negative values");
}

TEST_F(MathLibraryTest, Int64TruncatesTowardZero) {
    EXPECT_EQ(value_cast<long long>(call("Int64", {num(-2.7f)})), -2);
    // A float cannot hold 10^12 exactly; its nearest value is 999999995904, and that is what gets
    // converted.
    EXPECT_EQ(value_cast<long long>(call("Int64", {num(1.0e12f)})), 999999995904LL);
    // NaN and values beyond the 64-bit range become the smallest integer, even for a large
    // positive input such as 1e30.
    EXPECT_EQ(value_cast<long long>(call("Int64", {num(NAN)})), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(value_cast<long long>(call("Int64", {num(1.0e30f)})), std::numeric_limits<int64_t>::min());
}

TEST_F(MathLibraryTest, RandSeedsOnceAndFollowsTheGenerator) {
    // Construction must not touch the generator; seeding waits for the first rand call.
    EXPECT_FALSE(library.rand_seeded());
    ReferenceGenerator reference{12345u};
    for (int i = 0; i < 5; ++i) {
        // The product is formed in double and rounded to float once, as an exact comparison
        // requires. The factor is 1/32768, so the first draw, 7584, gives 7584 / 32768 * 10 =
        // 2.314453125.
        const float expected = static_cast<float>(reference.next() * static_cast<double>(3.0517578e-05f) * 10.0);
        EXPECT_EQ(number("rand", {num(10)}), expected);
    }
    EXPECT_TRUE(library.rand_seeded());
    // The library has already seeded once, so it must carry on from this new state. Another
    // seeding would put it out of step with the reference.
    crt_srand(0x7FFF0000u);
    ReferenceGenerator high{0x7FFF0000u};
    // The reference steps in the condition and the library in the body, so both stay level. When
    // the reference reaches 32767 the loop ends before the library has made that draw.
    while (high.next() != 32767) {
        const float value = number("rand", {num(1)});
        EXPECT_LT(value, 1.0f);
    }
    // This call makes the largest draw: 32767 / 32768 is about 0.99997, so a script that scales
    // rand by a count does not reach the count itself.
    EXPECT_LT(number("rand", {num(1)}), 1.0f);
}

TEST_F(MathLibraryTest, CryptrandDigestsItsSources) {
    crt_srand(99u);
    ReferenceGenerator reference{99u};
    const int32_t drawn = reference.next();
    // The game time goes into the digest, so the comparison holds only if the clock does not
    // advance between this read and the call below.
    const float game_time = TimerManager::instance()->game().time();
    MD5 digest(std::string("kstcr"));
    // Feeds the raw bytes of a value in memory order. The type of each argument matters, because
    // its size decides how many bytes enter the digest: 4, 8, 8 and 4 here, after the text prefix.
    const auto add = [&](const auto& value) {
        uint8_t bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        digest.update(bytes, sizeof value);
    };
    add(drawn);
    add(fixed_cycles());
    add(fixed_counter());
    add(game_time);
    const std::string raw = digest.raw_digest();
    // The first four digest bytes form the result, lowest byte first: 01 02 03 04 would give
    // 0x04030201. The last byte is widened to unsigned before the shift because a value of 0x80 or
    // more would not fit a signed int.
    const uint32_t expected = static_cast<uint8_t>(raw[0]) | static_cast<uint8_t>(raw[1]) << 8 |
                              static_cast<uint8_t>(raw[2]) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(raw[3])) << 24;
    // Compared as bits, since the digest can produce a pattern that is a NaN, and a NaN is not
    // equal to itself.
    EXPECT_EQ(std::bit_cast<uint32_t>(number("cryptrand", {})), expected);
    // Equal states show that cryptrand took exactly one sample from the shared generator.
    EXPECT_EQ(crt_rand_state(), reference.state);
}

TEST_F(MathLibraryTest, RandomVectorsDrawTheirSamples) {
    crt_srand(7u);
    ReferenceGenerator reference{7u};
    for (int i = 0; i < 50; ++i) {
        // The y part stays at 3, so the vector is not zero in any round, while x runs from -25 to
        // 24 and z from -3 to 3.
        const Vector3 axis = value_cast<Vector3>(call("normalize", {vec(i - 25.0f, 3.0f, i % 7 - 3.0f)}));
        const Vector3 side = vector("random_orthogonal", {make_value(axis)});
        // Stands for the single draw of random_orthogonal. The reference must step even though its
        // value is not used, or the state check after the loop fails.
        reference.next();
        EXPECT_NEAR(side.x * axis.x + side.y * axis.y + side.z * axis.z, 0.0f, 1e-5f);
        EXPECT_NEAR(side.length(), 1.0f, 1e-5f);

        // An angle of 20 does not allow a deviation of 20 degrees. Half the diagonal is tan(20) *
        // 0.7071 = 0.257, so the limit checked below is about 14.43 degrees. The call takes two
        // draws, one for each direction of the square.
        const Vector3 spread = vector("spread", {make_value(axis), num(20)});
        reference.next();
        reference.next();
        EXPECT_NEAR(spread.length(), 1.0f, 1e-5f);
        // The tip lies in a square of side tan(20) about the axis: at most its half diagonal away.
        EXPECT_LE(angle_between_degrees(spread, axis),
                  std::atan(std::tan(20 * M_PI / 180) * M_SQRT1_2) * 180 / M_PI + 1e-3);
    }
    // Fifty rounds of one and two draws make 150 steps in total. A member that drew more samples
    // would shift the random sequence that scripts see.
    EXPECT_EQ(crt_rand_state(), reference.state);
    // Angles beyond 89 degrees count as 89 and the sign does not matter.
    crt_srand(7u);
    const Vector3 wide = vector("spread", {vec(0, 0, 1), num(-500)});
    // Seeded again so that both calls use the same samples; the two vectors can then be compared
    // exactly.
    crt_srand(7u);
    EXPECT_EQ(wide, vector("spread", {vec(0, 0, 1), num(89)}));
}

// Scripts may pass an axis of any length: the random directions and frames follow its direction. A zero axis
// gives what it always gave: the orthogonal of (1, 0, 0) turned about nothing.
TEST_F(MathLibraryTest, RandomDirectionsAndFramesFollowAnAxisOfAnyLength) {
    // Lengths from about 1e-30 to 5e5. The squares of the last axis underflow to zero in float, so
    // a plain float length would take it for a zero vector.
    const Vector3 axes[] = {{10, 0, 0}, {0.001f, 0, 0}, {0, 3e5f, -4e5f}, {0, 0, -7}, {1e-30f, 1e-30f, 0}};
    crt_srand(11u);
    for (const Vector3& axis : axes) {
        // Worked out in double, where squares near 1e-60 are still representable. This gives a
        // trustworthy direction to measure against.
        const double length = std::sqrt(double(axis.x) * axis.x + double(axis.y) * axis.y + double(axis.z) * axis.z);
        const Vector3 direction(float(axis.x / length), float(axis.y / length), float(axis.z / length));
        for (int i = 0; i < 10; ++i) {
            const Vector3 side = vector("random_orthogonal", {make_value(axis)});
            EXPECT_NEAR(angle_between_degrees(side, direction), 90.0f, 1e-3f);
            EXPECT_NEAR(side.length(), 1.0f, 1e-5f);
            const Vector3 spread = vector("spread", {make_value(axis), num(10)});
            // For 10 degrees the half diagonal is tan(10) * 0.7071 = 0.125, a limit of about 7.11
            // degrees.
            EXPECT_LE(angle_between_degrees(spread, direction),
                      std::atan(std::tan(10 * M_PI / 180) * M_SQRT1_2) * 180 / M_PI + 1e-3);
            // Without a second argument there is no tilt: the named axis lands on the direction
            // itself, and the randomness lies in the turn about it.
            expect_near(turned({1, 0, 0}, "random_rotation_x", {make_value(axis)}), direction, 1e-4f);
            expect_near(turned({0, 1, 0}, "random_rotation_y", {make_value(axis)}), direction, 1e-4f);
            expect_near(turned({0, 0, 1}, "random_rotation_z", {make_value(axis)}), direction, 1e-4f);
            EXPECT_LE(
                angle_between_degrees(turned({0, 0, 1}, "random_rotation_z", {make_value(axis), num(5)}), direction),
                5.01f);
        }
    }
    // Starts the sequence again, since the loops above made draws that the new reference does not
    // follow.
    crt_srand(11u);
    ReferenceGenerator reference{11u};
    // The factor is 1/32767, not the 1/32768 of rand, so the largest draw is a full turn. From
    // seed 11 the first draw is 74, a turn of about 0.0142 radians.
    const double turn = reference.next() * 3.0518509e-05 * 6.2831855;
    // With no axis to turn about, the cosine part of the rotation is what remains, so the length
    // is not 1. Here it is about 0.9999, and the difference from 1 is ten times the tolerance.
    expect_near(vector("random_orthogonal", {vec(0, 0, 0)}), {static_cast<float>(std::cos(turn)), 0, 0});
}

TEST_F(MathLibraryTest, LerpAndStep) {
    EXPECT_EQ(number("lerp", {num(0), num(10), num(0.25f)}), 2.5f);
    expect_near(value_cast<Vector3>(call("lerp", {vec(0, 0, 0), vec(4, 8, -4), num(0.25f)})), {1, 2, -1});
    const ScriptValue identity = call("RotationYPR", {num(0), num(0), num(0)});
    // lerp works through the operators of the values it gets. Rotations have no product with a
    // number, so the failure surfaces as the missing operator; slerp is the member for them.
    EXPECT_EQ(error_of([&] {
                  call("lerp", {identity, identity, num(0.5f)});
              }),
              "Operator <rotation> * <number> does not exist!");

    struct Case {
        float start;
        float target;
        float amount;
        float expected;
    };
    // A step stops at the target, so 0 towards 2 by 3 gives 2. It goes downward when the target is
    // lower, and a negative amount moves away from the target: 0 towards 10 by -3 gives -3.
    const Case cases[] = {{0, 10, 3, 3}, {0, 2, 3, 2}, {10, 0, 3, 7}, {5, 5, 1, 5}, {0, 10, -3, -3}};
    for (const Case& c : cases) EXPECT_EQ(number("step", {num(c.start), num(c.target), num(c.amount)}), c.expected);
    // A number and a vector do not mix, yet the answer is void and not an error.
    EXPECT_TRUE(call("step", {num(0), vec(1, 0, 0), num(1)}).is_void());
    const ScriptValue target = vec(1, 0, 0);
    // Equal payloads mean the same pool slot: when the target is within reach, step returns the
    // target value itself and not a copy with equal components.
    EXPECT_EQ(call("step", {vec(0, 0, 0), target, num(5)}).payload(), target.payload());
    // The amount is a distance along the line, not a fraction: 4 of the 10 units are covered.
    expect_near(vector("step", {vec(0, 0, 0), vec(10, 0, 0), num(4)}), {4, 0, 0});
}

TEST_F(MathLibraryTest, VectorFunctions) {
    struct Case {
        const char* name;
        ArgList arguments;
        Vector3 expected;
    };
    // normalize falls back to (0, 0, 1) for a zero or very short vector and must survive squares
    // beyond the float range. line_intersection returns the middle of the shortest link between
    // two endless lines: points (1, 0, 0) and (1, 0, 2) give (1, 0, 1), and parallel lines give
    // zero. string_to_vector fills missing numbers with 0 and stops at the first text that is not
    // a number, a comma included.
    const Case cases[] = {
        {"normalize", {vec(0, 0, 0)}, {0, 0, 1}},
        {"normalize", {vec(0.0005f, 0, 0)}, {0, 0, 1}},
        {"normalize", {vec(3, 0, 4)}, {0.6f, 0, 0.8f}},
        {"normalize", {vec(3e38f, 3e38f, 3e38f)}, {0.57735027f, 0.57735027f, 0.57735027f}},
        {"normalize", {vec(2e19f, 0, -2e19f)}, {0.70710677f, 0, -0.70710677f}},
        {"cross", {vec(1, 0, 0), vec(0, 1, 0)}, {0, 0, 1}},
        {"cross", {vec(1, 2, 3), vec(4, 5, 6)}, {-3, 6, -3}},
        {"Vector3", {num(1), num(2), num(3)}, {1, 2, 3}},
        {"line_intersection", {vec(0, 0, 0), vec(1, 0, 0), vec(1, 0, 2), vec(1, 1, 2)}, {1, 0, 1}},
        {"line_intersection", {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(5, 1, 0)}, {0, 0, 0}},
        {"line_intersection", {vec(0, 0, 0), vec(0, 0, 3), vec(2, -1, 4), vec(2, 1, 4)}, {1, 0, 4}},
        {"string_to_vector", {str("1 2")}, {1, 2, 0}},
        {"string_to_vector", {str(" 1.5\t-2 3e1 tail")}, {1.5f, -2, 30}},
        {"string_to_vector", {str("abc")}, {0, 0, 0}},
        {"string_to_vector", {str("1,2,3")}, {1, 0, 0}},
    };
    for (const Case& c : cases) expect_near(vector(c.name, c.arguments), c.expected);
    EXPECT_EQ(number("dot", {vec(1, 2, 3), vec(4, -5, 6)}), 12.0f);

    struct NumberCase {
        const char* name;
        ArgList arguments;
        float expected;
    };
    // A zero vector has no direction and counts as perpendicular, hence 90. Beyond an end of the
    // segment the distance is measured to that end: from (5, 1, 0) to (2, 0, 0) it is the root of
    // 9 + 1.
    const NumberCase numbers[] = {
        {"vector_angle", {vec(1, 0, 0), vec(0, 0, 0)}, 90},
        {"vector_angle", {vec(1, 0, 0), vec(-2, 0, 0)}, 180},
        {"vector_angle", {vec(1, 0, 0), vec(1, 1, 0)}, 45},
        {"distance_to_segment", {vec(5, 1, 0), vec(0, 0, 0), vec(2, 0, 0)}, std::sqrt(10.0f)},
        {"distance_to_segment", {vec(1, 3, 0), vec(0, 0, 0), vec(2, 0, 0)}, 3},
        {"distance_to_segment", {vec(-3, 4, 0), vec(0, 0, 0), vec(2, 0, 0)}, 5},
        // A segment whose ends coincide is a point.
        {"distance_to_segment", {vec(3, 4, 0), vec(0, 0, 0), vec(0, 0, 0)}, 5},
    };
    for (const NumberCase& c : numbers) EXPECT_NEAR(number(c.name, c.arguments), c.expected, 1e-4f) << c.name;
}

TEST_F(MathLibraryTest, TextFunctions) {
    EXPECT_EQ(call("format_float", {num(3.14159f), num(2)}).to_string(), "3.14");
    // With zero decimals the point is still printed.
    EXPECT_EQ(call("format_float", {num(2), num(0)}).to_string(), "2.");
    // The number of decimals is cut to an integer, not rounded, so 3.9 means 3.
    EXPECT_EQ(call("format_float", {num(-0.5f), num(3.9f)}).to_string(), "-0.500");
    // A negative count falls back to six decimals.
    EXPECT_EQ(call("format_float", {num(1.5f), num(-1)}).to_string(), "1.500000");
    // Huge counts are limited to 149 decimals, which keeps the text bounded: "2." and 149 digits.
    EXPECT_EQ(call("format_float", {num(2), num(1.0e9f)}).to_string().size(), 2u + 149u);
    struct Case {
        const char* text;
        bool good;
    };
    // Three numbers separated by white space must open the text; what follows them does not
    // matter. This is stricter than string_to_vector, which accepts "1 2".
    const Case cases[] = {{"1 2", false}, {"1 2 3 and more", true}, {"1,2,3", false}, {"1\n2\t3", true},
                          {"", false},    {"x 1 2 3", false},       {"1 2 3", true}};
    for (const Case& c : cases) EXPECT_EQ(call("string_is_good_vector", {str(c.text)}).to_bool(), c.good) << c.text;
}

TEST_F(MathLibraryTest, RotationsFromAnglesAxesAndFrames) {
    struct Case {
        Vector3 v;
        const char* name;
        ArgList arguments;
        Vector3 expected;
    };
    // The first rows fix the conventions: yaw turns about x, pitch about y and roll about z.
    // look_at sends y to the viewing direction, z to the up side and x to forward cross up, (1, 0,
    // 0) x (0, 0, 1) = (0, -1, 0). Axes of other lengths, such as (0, 2, 0), act by direction
    // alone, and a zero axis means no rotation.
    const Case cases[] = {
        {{1, 0, 0}, "RotationYPR", {num(0), num(0), num(90)}, {0, 1, 0}},
        {{1, 0, 0}, "RotationYPR", {num(0), num(90), num(0)}, {0, 0, -1}},
        {{0, 1, 0}, "RotationYPR", {num(90), num(0), num(0)}, {0, 0, 1}},
        {{1, 0, 0}, "RotationAA", {vec(0, 0, 2), num(90)}, {0, 1, 0}},
        {{1, 2, 3}, "RotationAA", {vec(0, 0, 0), num(75)}, {1, 2, 3}},
        {{0, 1, 0}, "look_at", {vec(0, 0, 0), vec(1, 0, 0), vec(0, 0, 1)}, {1, 0, 0}},
        {{0, 0, 1}, "look_at", {vec(0, 0, 0), vec(1, 0, 0), vec(0, 0, 1)}, {0, 0, 1}},
        {{1, 0, 0}, "look_at", {vec(0, 0, 0), vec(1, 0, 0), vec(0, 0, 1)}, {0, -1, 0}},
        {{0, 1, 0}, "look_at", {vec(1, 1, 1), vec(1, 1, 5), vec(0, 1, 0)}, {0, 0, 1}},
        {{1, 2, 3}, "rotation_xyz", {vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)}, {1, 2, 3}},
        {{1, 0, 0}, "rotation_xyz", {vec(0, 2, 0), vec(-3, 0, 0), vec(0, 0, 1)}, {0, 1, 0}},
    };
    for (const Case& c : cases) expect_near(turned(c.v, c.name, c.arguments), c.expected, 2e-4f);

    // Three different non-zero angles together show that building a rotation and reading it back
    // use the same order of turns.
    const ScriptValue q = call("RotationYPR", {num(30), num(20), num(10)});
    EXPECT_NEAR(q.get_member(idstring("yaw"), true).to_number(), 30.0f, 1e-3f);
    EXPECT_NEAR(q.get_member(idstring("pitch"), true).to_number(), 20.0f, 1e-3f);
    EXPECT_NEAR(q.get_member(idstring("roll"), true).to_number(), 10.0f, 1e-3f);
    // The zero quaternion leaves vectors as they are.
    expect_near(vector("rotate_with", {vec(1, 2, 3), make_value(GQuat(0, 0, 0, 0))}), {1, 2, 3});
}

TEST_F(MathLibraryTest, RandomRotationsKeepOrTiltTheirAxis) {
    struct Case {
        const char* name;
        // The local axis that the member should carry onto the given axis.
        Vector3 axis_image_of;
    };
    const Case cases[] = {
        {"random_rotation_x", {1, 0, 0}}, {"random_rotation_y", {0, 1, 0}}, {"random_rotation_z", {0, 0, 1}}};
    for (const Case& c : cases) {
        // Seeded again for each member, so its draws are counted from a known state.
        crt_srand(3u);
        ReferenceGenerator reference{3u};
        const Vector3 axis(0.6f, 0.0f, 0.8f);
        for (int i = 0; i < 20; ++i) {
            expect_near(turned(c.axis_image_of, c.name, {make_value(axis)}), axis, 1e-4f);
            reference.next();
            const Vector3 tilted = turned(c.axis_image_of, c.name, {make_value(axis), num(10)});
            // The tilted form takes three samples where the plain form takes one; 20 rounds make
            // 80 draws.
            for (int draw = 0; draw < 3; ++draw) reference.next();
            // The extra 0.01 degrees is room for float rounding at the edge of the allowed tilt.
            EXPECT_LE(angle_between_degrees(tilted, axis), 10.01f) << c.name;
        }
        EXPECT_EQ(crt_rand_state(), reference.state) << c.name;
    }
}

TEST_F(MathLibraryTest, PolarCoordinates) {
    const Polar up = polar_of("vector_to_polar", {vec(0, 0, 5)});
    EXPECT_EQ(up.r, 5.0f);
    // The fields of a Polar are radians, while the polar member takes degrees: 30 there becomes pi
    // / 6 in the checks below.
    EXPECT_NEAR(up.pitch, M_PI / 2, 1e-6);
    // Straight up, the direction around the vertical is undefined, and spin has to settle on 0.
    EXPECT_EQ(up.spin, 0.0f);
    EXPECT_EQ(polar_of("vector_to_polar", {vec(0, 0, 0)}), Polar());
    const Polar p = polar_of("polar", {num(2), num(30), num(90)});
    EXPECT_EQ(p.r, 2.0f);
    EXPECT_NEAR(p.pitch, M_PI / 6, 1e-6);
    expect_near(vector("polar_to_vector", {call("polar", {num(2), num(0), num(90)})}), {0, 2, 0});
    // At pitch 30 and length 2, the flat part is 2 * cos(30), the root of 3, and the height is 2 *
    // sin(30) = 1.
    expect_near(vector("polar_to_vector", {call("polar", {num(2), num(30), num(0)})}), {std::sqrt(3.0f), 0, 1});

    for (const Vector3& v : {Vector3(1, 2, 3), Vector3(-4, 0.5f, -1), Vector3(0, -3, 0.25f)}) {
        const Polar plain = polar_of("vector_to_polar", {make_value(v)});
        // With x as forward and z as up, the reference frame is the world frame, so the result
        // must agree with the plain conversion.
        const Polar framed = polar_of("vector_to_polar_with_reference", {make_value(v), vec(1, 0, 0), vec(0, 0, 1)});
        EXPECT_NEAR(framed.r, plain.r, 1e-5f);
        EXPECT_NEAR(framed.pitch, plain.pitch, 1e-5f);
        EXPECT_NEAR(framed.spin, plain.spin, 1e-5f);
        // With a usable up direction the two reference functions invert each other.
        const ScriptValue there = call("vector_to_polar_with_reference", {make_value(v), vec(0, 1, 1), vec(1, 0, 0)});
        // The forward direction (0, 1, 1) is not of unit length, so the round trip also shows that
        // its length does not scale the result.
        expect_near(vector("polar_to_vector_with_reference", {there, vec(0, 1, 1), vec(1, 0, 0)}), v, 1e-4f);
    }
    // Without a forward direction no frame can be built. Both reference functions then return a
    // zero value and raise no error.
    EXPECT_EQ(polar_of("vector_to_polar_with_reference", {vec(1, 2, 3), vec(0, 0, 0), vec(0, 0, 1)}), Polar());
    EXPECT_EQ(
        vector("polar_to_vector_with_reference", {call("polar", {num(1), num(0), num(0)}), vec(0, 0, 0), vec(0, 0, 1)}),
        Vector3());

    // Up along forward: the substitute frame on the way in, only the forward part on the way out.
    const Polar substitute = polar_of("vector_to_polar_with_reference", {vec(0, 0, 2), vec(0, 0, 1), vec(0, 0, 5)});
    EXPECT_NEAR(substitute.r, 2.0f, 1e-6f);
    EXPECT_NEAR(substitute.spin, 0.0f, 1e-6f);
    EXPECT_NEAR(substitute.pitch, 0.0f, 1e-6f);
    // The forward part is 2 * cos(60) = 1 along z. The sideways part, 2 * sin(60), has no
    // direction to go in and is dropped.
    expect_near(vector("polar_to_vector_with_reference",
                       {call("polar", {num(2), num(0), num(60)}), vec(0, 0, 3), vec(0, 0, 1)}),
                {0, 0, 1});
}

TEST_F(MathLibraryTest, Slerp) {
    const ScriptValue a = call("RotationYPR", {num(10), num(20), num(30)});
    const GQuat qa = value_cast<GQuat>(a);
    // Equal rotations have no angle between them, and the usual formula divides by the sine of
    // that angle. The result must stay the input for the ends and for a value between.
    for (float t : {0.0f, 0.3f, 1.0f}) {
        const GQuat same = value_cast<GQuat>(call("slerp", {a, a, num(t)}));
        EXPECT_NEAR(same.x, qa.x, 1e-5f);
        EXPECT_NEAR(same.w, qa.w, 1e-5f);
    }
    // A quaternion and its negative describe the same rotation, so the midpoint has to be that
    // rotation. Blending without a sign change would cancel to zero.
    const GQuat negated = value_cast<GQuat>(call("slerp", {a, make_value(qa * -1.0f), num(0.5f)}));
    EXPECT_NEAR(negated.y, qa.y, 1e-5f);
    EXPECT_NEAR(negated.w, qa.w, 1e-5f);
    const ScriptValue quarter = call(
        "slerp", {call("RotationAA", {vec(0, 0, 1), num(0)}), call("RotationAA", {vec(0, 0, 1), num(90)}), num(0.5f)});
    // Halfway between 0 and 90 degrees about z is 45, which sends x to equal parts of x and y.
    expect_near(vector("rotate_with", {vec(1, 0, 0), quarter}), {0.7071068f, 0.7071068f, 0}, 1e-5f);
}

}  // namespace
}  // namespace kst::script
