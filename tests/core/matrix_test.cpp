/*
 * Checks the 4x4 matrix type and its conversions to and from quaternions, mostly by comparing
 * results with values worked out independently: hand-written matrices, single-axis turns and a
 * double-precision inverse. Elements are stored row by row and points act as row vectors, so
 * translation sits in elements 12 to 14 and the left factor of a product applies first. The
 * helpers at the top build and compare values for the tests below, which share no state and can
 * run in any order. Exact comparison is used where results must agree bit for bit, and a tolerance
 * elsewhere.
 */
#include "core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

using kst::GQuat;
using kst::Matrix4;
using kst::Vector3;

constexpr double pi = 3.14159265358979323846;

// Fills the elements in storage order, four per row. The list may hold at most 16 values, since
// nothing checks the index; with a shorter list the remaining elements keep their
// default-constructed values.
Matrix4 make(std::initializer_list<float> values) {
    Matrix4 matrix;
    int32_t i = 0;
    for (float value : values) matrix.m[i++] = value;
    return matrix;
}

// A tolerance of 0 demands equal values, though 0 and -0 still match. A NaN in either matrix fails
// at any tolerance.
void expect_near(const Matrix4& actual, const Matrix4& expected, float tolerance) {
    for (int32_t i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tolerance) << "element " << i;
}

// Flips the expected quaternion when the dot product is negative, so both are compared on the same
// side. Tests that care about the sign itself must compare the components directly.
void expect_same_rotation(const GQuat& actual, const GQuat& expected, float tolerance) {
    // q and -q are the same rotation.
    const float sign = GQuat::dot(actual, expected) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(actual.x, sign * expected.x, tolerance);
    EXPECT_NEAR(actual.y, sign * expected.y, tolerance);
    EXPECT_NEAR(actual.z, sign * expected.z, tolerance);
    EXPECT_NEAR(actual.w, sign * expected.w, tolerance);
}

// Inverse by Gauss-Jordan elimination in double precision, to compare against.
Matrix4 reference_inverse(const Matrix4& matrix) {
    // The left half holds the matrix and the right half starts as the identity. Row operations
    // that turn the left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            a[r][c] = matrix.m[4 * r + c];
            a[r][4 + c] = r == c ? 1.0 : 0.0;
        }
    }
    for (int32_t col = 0; col < 4; ++col) {
        // Picks the row with the largest absolute value in this column, which avoids dividing by
        // zero or by a small number when a better row exists. For a first column of 1, 0, 6, 3 it
        // picks row 2. A singular matrix has no usable pivot, so callers must pass an invertible
        // one.
        int32_t pivot = col;
        for (int32_t r = col + 1; r < 4; ++r) {
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        }
        for (int32_t c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
        // Copied first because the loop overwrites a[col][col] when c reaches col; dividing by the
        // element itself would leave the later columns unscaled.
        const double scale = a[col][col];
        for (int32_t c = 0; c < 8; ++c) a[col][c] /= scale;
        for (int32_t r = 0; r < 4; ++r) {
            if (r == col) continue;
            // Copied for the same reason: the subtraction turns a[r][col] into 0 partway through
            // the row.
            const double factor = a[r][col];
            for (int32_t c = 0; c < 8; ++c) a[r][c] -= factor * a[col][c];
        }
    }
    Matrix4 inverse;
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) inverse.m[4 * r + c] = static_cast<float>(a[r][4 + c]);
    }
    return inverse;
}

// For row vectors the sine is positive above the diagonal here, so a positive turn takes Y towards
// Z. The other two helpers follow the same handedness: Z towards X, and X towards Y.
Matrix4 rotation_x(float a) {
    return make({1, 0, 0, 0, 0, std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1});
}
Matrix4 rotation_y(float a) {
    return make({std::cos(a), 0, -std::sin(a), 0, 0, 1, 0, 0, std::sin(a), 0, std::cos(a), 0, 0, 0, 0, 1});
}
Matrix4 rotation_z(float a) {
    return make({std::cos(a), std::sin(a), 0, 0, -std::sin(a), std::cos(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST(Matrix4, DefaultAndSharedIdentity) {
    const Matrix4 identity = make({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(Matrix4(), identity);
    EXPECT_EQ(Matrix4::identity(), identity);
    // Comparing addresses shows that both calls return the same object rather than equal copies.
    EXPECT_EQ(&Matrix4::identity(), &Matrix4::identity());
    Matrix4 changed = make({2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8});
    changed.set_identity();
    EXPECT_EQ(changed, identity);
}

TEST(Matrix4, RowsByIndex) {
    Matrix4 matrix;
    // Row 3, column 0 is element 4 * 3 + 0 = 12, the X translation. The write must go through to
    // the matrix, so the index has to give access to the row itself.
    matrix[3][0] = 5.0f;
    EXPECT_EQ(matrix.m[12], 5.0f);
    EXPECT_EQ(matrix[1][1], 1.0f);
}

TEST(Matrix4, InverseOfTheIdentityAndOfATranslation) {
    Matrix4 identity;
    identity.invert();
    expect_near(identity, Matrix4::identity(), 1e-6f);

    Matrix4 translation;
    translation.set_translation({1.0f, 2.0f, 3.0f});
    translation.invert();
    Matrix4 expected;
    expected.set_translation({-1.0f, -2.0f, -3.0f});
    expect_near(translation, expected, 1e-6f);
}

TEST(Matrix4, InverseOfARigidTransformIsTheTransposedRotation) {
    Matrix4 rigid;
    rigid.from_euler(0.3f, -1.1f, 2.0f);
    rigid.set_translation({4.0f, -5.0f, 6.0f});
    Matrix4 inverse = rigid;
    inverse.invert();
    for (int32_t r = 0; r < 3; ++r) {
        // Swapped indices compare the inverse with the transpose. This holds only because the
        // rotation rows are orthonormal; a scaled matrix would need a division as well.
        for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(inverse[r][c], rigid[c][r], 1e-6f);
    }
    // Sending a point through the transform and back also covers the translation of the inverse,
    // which is not simply the negated original but has to be rotated too.
    const Vector3 moved = kst::transform_point(Vector3(1, 2, 3), rigid);
    const Vector3 back = kst::transform_point(moved, inverse);
    EXPECT_NEAR(back.x, 1.0f, 1e-5f);
    EXPECT_NEAR(back.y, 2.0f, 1e-5f);
    EXPECT_NEAR(back.z, 3.0f, 1e-5f);
}

TEST(Matrix4, InverseMatchesEliminationOnGeneralMatrices) {
    // Covers scale with translation, two matrices whose fourth column is not 0, 0, 0, 1, and a
    // projection, so an inverse that assumes an affine layout cannot pass.
    const Matrix4 cases[] = {
        make({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}),
        make({1, 2, 3, 4, 0, 1, 4, 5, 6, 0, 1, 2, 3, 1, 0, 1}),
        make({0.5f, -1.25f, 2, 0.1f, 3, 0.75f, -2, 1, -1, 4, 0.25f, -0.5f, 2, 1, 1, 3}),
        // A perspective projection: nothing affine about it.
        make({1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.001f, 1, 0, 0, -0.1001f, 0}),
    };
    for (const Matrix4& matrix : cases) {
        Matrix4 inverse = matrix;
        inverse.invert();
        // The two checks complement each other: one compares with the elimination result, the
        // other needs only the matrix product.
        expect_near(inverse, reference_inverse(matrix), 1e-5f);
        expect_near(matrix * inverse, Matrix4::identity(), 1e-5f);
    }
}

TEST(Matrix4, InverseOfManyAffineTransformsGivesTheIdentity) {
    // A fixed seed makes each run draw the same 500 transforms, so a failure can be repeated from
    // the printed index. Unsigned arithmetic wraps, which the generator relies on.
    uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, so the largest draw is 16777215 /
        // 16777216 and never rounds up to 1.
        return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
    };
    for (int32_t i = 0; i < 500; ++i) {
        Matrix4 matrix;
        matrix.from_euler(6.0f * next(), 6.0f * next(), 6.0f * next());
        // The scale stays at 0.5 or above, which keeps the matrices well away from singular and
        // the tolerance reachable.
        const float scale = 0.5f + 2.0f * next();
        // Stops before element 12 so that the bottom row, and with it the 1 in element 15, is not
        // scaled.
        for (int32_t e = 0; e < 12; ++e) matrix.m[e] *= scale;
        // Braces evaluate left to right: the draws keep their order.
        matrix.set_translation({20.0f * next() - 10.0f, 20.0f * next() - 10.0f, 20.0f * next() - 10.0f});
        Matrix4 inverse = matrix;
        kst::invert(inverse);
        const Matrix4 product = matrix * inverse;
        for (int32_t e = 0; e < 16; ++e) ASSERT_NEAR(product.m[e], Matrix4::identity().m[e], 1e-5f) << i;
    }
}

TEST(Matrix4, FreeInvertGivesTheSameResult) {
    Matrix4 a = make({1, 2, 3, 4, 0, 1, 4, 5, 6, 0, 1, 2, 3, 1, 0, 1});
    Matrix4 b = a;
    a.invert();
    kst::invert(b);
    // Exact equality: the free function and the method must not differ even in rounding.
    EXPECT_EQ(a, b);
}

TEST(Matrix4, InvertsInPlaceInsideAPackedRecord) {
    // A matrix right after one float, as records stored raw hold it: no 16-byte alignment to count on.
    struct Record {
        float weight;
        Matrix4 matrix;
    };
    // Also proves that the type asks for no more than 4-byte alignment; a stricter type would be
    // moved to a later offset and fail to compile here.
    static_assert(offsetof(Record, matrix) == 4);
    Record record{1.0f, make({1, 2, 3, 4, 0, 1, 4, 5, 6, 0, 1, 2, 3, 1, 0, 1})};
    Matrix4 expected = record.matrix;
    expected.invert();
    record.matrix.invert();
    EXPECT_EQ(record.matrix, expected);
    EXPECT_EQ(record.weight, 1.0f);
}

TEST(Matrix4, SingularMatrixGivesNonFiniteValues) {
    // Row 1 is twice row 0, so the determinant is 0. Inversion reports no error; callers have to
    // look for infinities or NaN in the result.
    Matrix4 singular = make({1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    singular.invert();
    bool any_non_finite = false;
    for (float value : singular.m) any_non_finite = any_non_finite || !std::isfinite(value);
    EXPECT_TRUE(any_non_finite);
}

TEST(Matrix4, OrthonormalizeKeepsRowZeroDirection) {
    // Row 0 is only scaled to length 1. Row 1, (1, 3, 0), loses its part along row 0 and becomes
    // (0, 3, 0), then (0, 1, 0). The fourth column and the bottom row must come through unchanged.
    Matrix4 matrix = make({2, 0, 0, 7, 1, 3, 0, 8, 5, 5, 5, 9, 10, 11, 12, 13});
    matrix.orthonormalize();
    expect_near(matrix, make({1, 0, 0, 7, 0, 1, 0, 8, 0, 0, 1, 9, 10, 11, 12, 13}), 1e-6f);

    // Row 2 is all zeros here, so the result can only come from the cross product of the first two
    // rows. Row 1 goes from (0, 1, 1) to (-0.5, 0.5, 1) before it is normalized.
    Matrix4 skewed = make({1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    skewed.orthonormalize();
    const Vector3 r0{skewed.m[0], skewed.m[1], skewed.m[2]};
    const Vector3 r1{skewed.m[4], skewed.m[5], skewed.m[6]};
    const Vector3 r2{skewed.m[8], skewed.m[9], skewed.m[10]};
    EXPECT_NEAR(r0.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(r1.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(kst::dot(r0, r1), 0.0f, 1e-6f);
    EXPECT_EQ(r2, kst::cross(r0, r1));
    EXPECT_NEAR(r0.x, r0.y, 1e-7f);
}

TEST(Matrix4, OrthonormalizeZeroesShortRows) {
    // Row 0 has length 0.00005 and becomes zero instead of being scaled up. Row 1 then has nothing
    // to subtract, and row 2, as a cross product with a zero row, is zero too.
    Matrix4 matrix = make({0.00005f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    matrix.orthonormalize();
    expect_near(matrix, make({0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0.0f);
}

TEST(Matrix4, FromEulerIsTheProductOfTheAxisTurns) {
    Matrix4 matrix;
    matrix.from_euler(0.4f, -0.7f, 1.9f);
    // With row vectors this order turns about X first, then Y, then Z. Swapping factors gives a
    // different matrix.
    expect_near(matrix, rotation_x(0.4f) * rotation_y(-0.7f) * rotation_z(1.9f), 1e-6f);
    EXPECT_EQ(matrix.m[15], 1.0f);
    EXPECT_EQ(matrix.m[12], 0.0f);
}

TEST(Matrix4, EulerRoundTrip) {
    Matrix4 matrix;
    matrix.from_euler(0.1f, 0.2f, 0.3f);
    float x = 0, y = 0, z = 0;
    matrix.to_euler(x, y, z);
    EXPECT_NEAR(x, 0.1f, 1e-6f);
    EXPECT_NEAR(y, 0.2f, 1e-6f);
    EXPECT_NEAR(z, 0.3f, 1e-6f);

    // X and Z stay within half a turn and Y within a quarter turn, where each rotation has just
    // one set of angles. The steps are exact in binary, so both end values are included. At Y =
    // 1.5 the cosine is only about 0.07, which magnifies rounding and calls for the wider
    // tolerance.
    for (float ax = -3.0f; ax <= 3.0f; ax += 0.75f) {
        for (float ay = -1.5f; ay <= 1.5f; ay += 0.5f) {
            for (float az = -3.0f; az <= 3.0f; az += 0.75f) {
                matrix.from_euler(ax, ay, az);
                matrix.to_euler(x, y, z);
                ASSERT_NEAR(x, ax, 1e-4f);
                ASSERT_NEAR(y, ay, 1e-4f);
                ASSERT_NEAR(z, az, 1e-4f);
            }
        }
    }
}

TEST(Matrix4, ToEulerNearTheYPoles) {
    // A turn of +90 degrees about Y puts -1 in element 2.
    Matrix4 matrix = make({0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
    // Starting at 9 shows that all three outputs are written. At the poles X and Z turn about the
    // same line, so the split between them is arbitrary: X is set to 0 and Z takes the whole turn.
    float x = 9, y = 9, z = 9;
    matrix.to_euler(x, y, z);
    EXPECT_FLOAT_EQ(y, static_cast<float>(pi / 2));
    EXPECT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(z, 0.0f);

    matrix.from_euler(0.0f, static_cast<float>(-pi / 2), 0.5f);
    matrix.to_euler(x, y, z);
    EXPECT_FLOAT_EQ(y, static_cast<float>(-pi / 2));
    EXPECT_EQ(x, 0.0f);
    // With X = 0, row 1 of the product is (-sin z, cos z, 0), so this quotient recovers Z from the
    // matrix.
    EXPECT_NEAR(z, std::atan2(-matrix.m[4], matrix.m[5]), 1e-7f);
}

TEST(GQuatMatrix, ToMatrixTurnsXIntoY) {
    // Half of 90 degrees is 45, whose sine and cosine are both the square root of 0.5.
    const GQuat quarter_z{0, 0, static_cast<float>(std::sqrt(0.5)), static_cast<float>(std::sqrt(0.5))};
    const Matrix4 matrix = quarter_z.to_matrix();
    const Vector3 turned = kst::transform_point(Vector3(1, 0, 0), matrix);
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
    expect_near(matrix, rotation_z(static_cast<float>(pi / 2)), 1e-6f);
}

TEST(GQuatMatrix, ToMatrixOfAnyLengthIsAPureRotation) {
    // The squared length is 0.01 + 0.25 + 0.09 + 0.64 = 0.99, and 8.91 after tripling. Both must
    // give the same matrix, so the conversion has to divide the length out; a zero quaternion,
    // where it cannot, gives the identity.
    const GQuat unit{0.1f, 0.5f, -0.3f, 0.8f};
    Matrix4 from_unit, from_scaled;
    unit.to_matrix(from_unit);
    (unit * 3.0f).to_matrix(from_scaled);
    expect_near(from_scaled, from_unit, 1e-6f);
    EXPECT_EQ(unit.to_matrix(), from_unit);
    EXPECT_EQ(GQuat(0, 0, 0, 0).to_matrix(), Matrix4::identity());
}

TEST(GQuatMatrix, MatrixRoundTripOnEveryBranch) {
    // Large w (trace branch), then rotations near a half-turn about X, Y and Z (largest diagonal 0, 1, 2).
    const GQuat cases[] = {
        {0.1f, 0.2f, 0.3f, 0.927362f}, {0.95f, 0.2f, 0.1f, 0.2f}, {0.1f, 0.96f, -0.2f, 0.15f},
        {-0.2f, 0.1f, 0.97f, 0.1f},    {0.7f, -0.7f, 0.1f, 0.1f},
    };
    // Taken by value because normalize changes it. In the last case x and y have equal squares, so
    // the first two diagonal elements tie at about 2 * (0.01 + 0.49) - 1 = 0.
    for (GQuat q : cases) {
        q.normalize();
        GQuat back;
        back.from_rotation_matrix(q.to_matrix());
        expect_same_rotation(back, q, 2e-4f);
    }
}

TEST(GQuatMatrix, TraceBranchGivesTheNegatedQuaternion) {
    GQuat q{0.1f, 0.2f, 0.3f, 0.9f};
    q.normalize();
    GQuat back;
    back.from_rotation_matrix(q.to_matrix());
    // Pins the sign that the round-trip test ignores. Code that blends or compares components
    // directly would notice if it changed.
    EXPECT_LT(back.w, 0.0f);
    EXPECT_NEAR(back.x, -q.x, 2e-4f);
    EXPECT_NEAR(back.w, -q.w, 2e-4f);
}

TEST(GQuatMatrix, FromMatrixIgnoresRowScaleAndKeepsTheArgument) {
    Matrix4 matrix;
    matrix.from_euler(0.5f, 0.25f, -1.0f);
    GQuat expected;
    expected.from_rotation_matrix(matrix);

    Matrix4 scaled = matrix;
    // Rows 0 and 2 get different scales while row 1 keeps its own, so each row has to be
    // normalized separately.
    for (int32_t e = 0; e < 4; ++e) scaled.m[e] *= 3.0f;
    for (int32_t e = 8; e < 12; ++e) scaled.m[e] *= 0.5f;
    const Matrix4 copy = scaled;
    GQuat q;
    q.from_matrix(scaled);
    // The normalization must work on a copy, because the caller's matrix has to stay as it was.
    EXPECT_EQ(scaled, copy);
    expect_same_rotation(q, expected, 1e-4f);
}

TEST(GQuatMatrix, FromMatrixOfZeroRowsStillGivesAUnitQuaternion) {
    const Matrix4 zero_rows = make({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1});
    GQuat q;
    q.from_matrix(zero_rows);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w));
    // The length also covers y and z, which the line above leaves out: a NaN in either would make
    // this check fail.
    EXPECT_NEAR(q.length(), 1.0f, 1e-4f);
}

TEST(GQuatMatrix, RotationTranslation) {
    const GQuat quarter_z{0, 0, static_cast<float>(std::sqrt(0.5)), static_cast<float>(std::sqrt(0.5))};
    Matrix4 matrix;
    matrix.from_rotation_translation(quarter_z, Vector3(5, 6, 7));
    const Vector3 moved = kst::transform_point(Vector3(1, 0, 0), matrix);
    // The turn comes first: (1, 0, 0) becomes (0, 1, 0), and adding (5, 6, 7) gives (5, 7, 7).
    // Translating first would give (-6, 6, 7).
    EXPECT_NEAR(moved.x, 5.0f, 1e-6f);
    EXPECT_NEAR(moved.y, 7.0f, 1e-6f);
    EXPECT_NEAR(moved.z, 7.0f, 1e-6f);
    EXPECT_EQ(matrix.m[15], 1.0f);
}

}  // namespace
