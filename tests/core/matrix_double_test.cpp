/*
 * Checks a 4x4 matrix of doubles and its vectors: construction, identity and scale tests,
 * conversion to and from floats, and text output. The sixteen elements lie row after row in m,
 * with translation in the last row, and the expected values rely on that order throughout.
 */
#include "core/matrix_double.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kst::Matrix4;
using kst::Matrix4d;
using kst::Vector3d;
using kst::Vector4d;

TEST(Matrix4d, IdentityIsExact) {
    Matrix4d matrix;
    EXPECT_TRUE(matrix.is_identity());
    // Identity allows no tolerance: even 1e-300 in a translation element breaks it.
    matrix.m[14] = 1e-300;
    EXPECT_FALSE(matrix.is_identity());
    matrix.set_identity();
    EXPECT_TRUE(matrix.is_identity());
}

TEST(Matrix4d, BuiltFromRows) {
    const Matrix4d matrix(Vector4d(1, 2, 3, 4), Vector4d(5, 6, 7, 8), Vector4d(9, 10, 11, 12),
                          Vector4d(13, 14, 15, 16));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(matrix.m[i], i + 1.0);
    EXPECT_EQ(matrix.row(2), Vector4d(9, 10, 11, 12));
    // Row 3, column 1 is element 3 * 4 + 1 = 13, which holds 14.
    EXPECT_EQ(matrix[3][1], 14.0);
    const Matrix4d copy = matrix;
    EXPECT_EQ(copy, matrix);
}

// Scale is judged with a tolerance: column lengths of 1.005 and 0.995 pass as unscaled, 1.02 and
// 0.98 do not. The translation (5, 6, 7) in the fourth case has no influence.
TEST(Matrix4d, ScaleIsJudgedByColumns) {
    const struct {
        Matrix4d matrix;
        bool scaled;
    } cases[] = {
        {Matrix4d(), false},
        {Matrix4d(Vector4d(1.02, 0, 0, 0), Vector4d(0, 1, 0, 0), Vector4d(0, 0, 1, 0), Vector4d(0, 0, 0, 1)), true},
        {Matrix4d(Vector4d(1, 0, 0, 0), Vector4d(0, 0.98, 0, 0), Vector4d(0, 0, 1, 0), Vector4d(0, 0, 0, 1)), true},
        {Matrix4d(Vector4d(1.005, 0, 0, 0), Vector4d(0, 1, 0, 0), Vector4d(0, 0, 0.995, 0), Vector4d(5, 6, 7, 1)),
         false},
        // Rows of length 1.02 whose columns are unit: not scaled.
        {Matrix4d(Vector4d(0.6, 0.8, 0.2, 0), Vector4d(0.8, -0.6, 0, 0), Vector4d(0, 0, 0.979795897, 0),
                  Vector4d(0, 0, 0, 1)),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.matrix.has_scale(), c.scaled);
}

TEST(Matrix4d, ConvertsToAndFromFloatMatrices) {
    Matrix4 single;
    single.from_euler(0.1f, 0.2f, 0.3f);
    single.m[13] = 7.5f;
    const Matrix4d wide(single);
    // Every float is exact as a double, so widening loses nothing and narrowing again restores the
    // same matrix.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(wide.m[i], static_cast<double>(single.m[i]));
    EXPECT_EQ(wide.to_matrix4(), single);

    Matrix4d precise;
    precise.m[0] = 0.1;
    // 0.1 as a double lies between floats, so narrowing rounds it to the nearest one, 0.1f.
    EXPECT_EQ(precise.to_matrix4().m[0], 0.1f);
}

TEST(Vector3d, LengthAndElements) {
    Vector3d v(2, 3, 6);
    // 4 + 9 + 36 = 49, so the length is exactly 7 and can be compared without a tolerance.
    EXPECT_EQ(v.length(), 7.0);
    EXPECT_EQ(v[2], 6.0);
    v[0] = -2;
    EXPECT_EQ(v.x, -2.0);
    EXPECT_EQ(Vector4d(1, 2, 3, 4)[3], 4.0);
}

TEST(Matrix4dText, VectorsInRoundBrackets) {
    EXPECT_EQ(kst::to_string(Vector4d(1, 2.5, -3, 1e20)), "(1, 2.5, -3, 1e+20)");
    // Numbers have six significant digits, as a stream prints by default, so 1234567 becomes
    // 1.23457e+06.
    EXPECT_EQ(kst::to_string(Vector3d(0.1, 1234567, 0)), "(0.1, 1.23457e+06, 0)");
    const double two[2] = {0.5, 3};
    EXPECT_EQ(kst::vector_text(two, 2), "(0.5, 3)");
    EXPECT_EQ(kst::vector_text(two, 1), "(0.5)");
}

TEST(Matrix4dText, MatrixRowsEachOnALine) {
    Matrix4d matrix;
    matrix.m[12] = 4;
    std::ostringstream text;
    text << matrix;
    // Element 12 opens the fourth line. The last row also ends in a newline, while a vector
    // printed alone has none.
    EXPECT_EQ(text.str(), "(1, 0, 0, 0)\n(0, 1, 0, 0)\n(0, 0, 1, 0)\n(4, 0, 0, 1)\n");
    std::ostringstream vector_text;
    vector_text << Vector3d(1, 2, 3);
    EXPECT_EQ(vector_text.str(), "(1, 2, 3)");
}

}  // namespace
