#include "core/plane.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kst::Plane;
using kst::Vector3;

// The plane z = 1, facing +z.
const Plane z_one{0, 0, 1, 1};

TEST(PlaneSegment, ReturnsTheFractionWithinTheSegment) {
    struct Case {
        Vector3 a, b;
        float t;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 2}, 0.5f},      // crosses in the middle
        {{0, 0, 0}, {0, 0, 1}, 1.0f},      // touches at the end point
        {{0, 0, 1}, {0, 0, 3}, -1.0f},     // touches at the start point only
        {{0, 0, 2}, {0, 0, 3}, -1.0f},     // the plane lies before the segment
        {{0, 0, 0}, {0, 0, 0.5f}, -1.0f},  // the plane lies beyond the segment
        {{0, 0, 0}, {5, 5, 0}, -1.0f},     // parallel
    };
    for (const Case& c : cases) {
        Vector3 point{9, 9, 9};
        EXPECT_EQ(z_one.intersect_segment(c.a, c.b, point), c.t);
        if (c.t > 0) {
            EXPECT_EQ(point, c.a + (c.b - c.a) * c.t);
        } else {
            EXPECT_EQ(point, Vector3(9, 9, 9));
        }
    }
    Vector3 point;
    EXPECT_EQ(z_one.intersect_segment(Vector3(2, 4, 0), Vector3(4, 0, 4), point), 0.25f);
    EXPECT_EQ(point, Vector3(2.5f, 3, 1));
}

TEST(PlaneClip, AllInFrontKeepsTheTriangle) {
    const Vector3 triangle[3] = {{0, 0, 2}, {1, 0, 3}, {0, 1, 4}};
    Vector3 out[6];
    ASSERT_EQ(z_one.clip_triangle(triangle, out, true), 3u);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], triangle[i]);
    EXPECT_EQ(z_one.clip_triangle(triangle, out, false), 0u);
}

TEST(PlaneClip, TwoInFrontGiveTwoTriangles) {
    const Vector3 triangle[3] = {{0, 0, 2}, {2, 0, 2}, {0, 0, 0}};
    Vector3 out[6];
    ASSERT_EQ(z_one.clip_triangle(triangle, out, true), 6u);
    // Kept points in edge order: t0, t1, the crossing on t1-t2, the crossing on t2-t0.
    const Vector3 p[4] = {{0, 0, 2}, {2, 0, 2}, {1, 0, 1}, {0, 0, 1}};
    const Vector3 expected[6] = {p[0], p[1], p[2], p[2], p[3], p[0]};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(PlaneClip, OneInFrontGivesTheTip) {
    const Vector3 triangle[3] = {{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
    Vector3 out[6];
    ASSERT_EQ(z_one.clip_triangle(triangle, out, true), 3u);
    EXPECT_EQ(out[0], Vector3(1, 0, 1));
    EXPECT_EQ(out[1], Vector3(0, 0, 2));
    EXPECT_EQ(out[2], Vector3(0, 0, 1));

    // Keeping the back of the same triangle gives the other part.
    ASSERT_EQ(z_one.clip_triangle(triangle, out, false), 6u);
    EXPECT_EQ(out[0], Vector3(0, 0, 0));
    EXPECT_EQ(out[1], Vector3(2, 0, 0));
    EXPECT_EQ(out[2], Vector3(1, 0, 1));
    EXPECT_EQ(out[4], Vector3(0, 0, 1));
}

TEST(PlaneClip, AVertexOnThePlaneCountsAsCut) {
    // The vertex on the plane is cut away and comes back as the crossing of both its edges: four points,
    // so two triangles, one of them flat.
    const Vector3 touching[3] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}};
    Vector3 out[6];
    ASSERT_EQ(z_one.clip_triangle(touching, out, true), 6u);
    const Vector3 expected[6] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 2}, {0, 1, 2}, {0, 0, 1}, {0, 0, 1}};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], expected[i]) << i;
    const Vector3 lying[3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_EQ(z_one.clip_triangle(lying, out, true), 0u);
    EXPECT_EQ(z_one.clip_triangle(lying, out, false), 0u);
}

TEST(PlaneIntersection, MeetsAlongTheCrossOfTheNormals) {
    struct Case {
        Plane a, b;
        Vector3 direction, point;
    };
    const Case cases[] = {
        {{1, 0, 0, 2}, {0, 1, 0, 3}, {0, 0, 1}, {2, 3, 0}},  // z set to 0
        {{0, 1, 0, 1}, {0, 0, 1, 2}, {1, 0, 0}, {0, 1, 2}},  // x set to 0
        {{0, 0, 1, 5}, {1, 0, 0, 4}, {0, 1, 0}, {4, 0, 5}},  // y set to 0
        {{0, 0, 1, 5}, {0, 1, 0, -2}, {-1, 0, 0}, {0, -2, 5}},
    };
    for (const Case& c : cases) {
        Vector3 point{9, 9, 9}, direction;
        ASSERT_TRUE(c.a.intersect_plane(c.b, point, direction));
        EXPECT_EQ(direction, c.direction);
        EXPECT_EQ(point, c.point);
    }
}

TEST(PlaneIntersection, TiltedPlanesShareThePoint) {
    const float s = 0.6f, c = 0.8f;
    const Plane a{s, c, 0, 2}, b{0, s, c, -1};
    Vector3 point, direction;
    ASSERT_TRUE(a.intersect_plane(b, point, direction));
    EXPECT_NEAR(kst::dot(a.normal(), point), 2.0f, 1e-5f);
    EXPECT_NEAR(kst::dot(b.normal(), point), -1.0f, 1e-5f);
    EXPECT_NEAR(kst::dot(direction, a.normal()), 0.0f, 1e-6f);
}

TEST(PlaneIntersection, ParallelPlanesDoNotMeet) {
    Vector3 point{9, 9, 9}, direction;
    EXPECT_FALSE(z_one.intersect_plane(Plane(0, 0, 1, 4), point, direction));
    EXPECT_EQ(point, Vector3(9, 9, 9));
    EXPECT_EQ(direction, Vector3(0, 0, 0));
}

}  // namespace
