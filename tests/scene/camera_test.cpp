/*
 * Checks a camera from its lens values through to its matrices, point mappings, view frustum,
 * saved record, debug lines and script members. Setters change the lens, and update then builds
 * the matrices and frustum that the tests read, so an update stands between a change and a check
 * of them. Most expected numbers come from one default lens: field of view pi/4, aspect 4/3, near
 * 10 and far 1000, looking down -z. Screen and depth values use the opposite sign of z, so points
 * in front have positive depth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "recording_line_sink.h"
#include "render/api/render_context.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene_records.h"
#include "script/builtin_classes.h"
#include "script/libraries/math_values.h"
#include "script_members.h"
#include "tests/support/script_runner.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace {

using namespace kst;
using kst::testing::Bytes;
using kst::testing::RecordBytes;
using kst::testing::RecordingSink;

constexpr float pi = 3.14159265f;

// Compares with an absolute tolerance. Callers widen it for coordinates near 1000, where
// neighbouring floats already lie about 0.00006 apart.
void expect_near(const Vector3& actual, const Vector3& expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A camera at `position` with its local axes as given by the rotation; updated.
std::unique_ptr<Camera> camera_at(const Vector3& position, const GQuat& rotation = GQuat()) {
    auto camera = std::make_unique<Camera>();
    camera->set_local_rot(rotation);
    camera->set_local_pos(position);
    // The matrices and the frustum are derived here; without it they would not reflect the
    // rotation and position just set.
    camera->update();
    return camera;
}

// ---- matrices and mappings

TEST(CameraMatrices, DefaultPerspectiveAgainstHandComputedElements) {
    auto camera = camera_at({});
    const Matrix4& p = camera->projection_matrix();
    Matrix4 expected;
    // Clears the whole matrix first, so that the loop below also proves the unnamed elements to be
    // zero.
    std::fill(std::begin(expected.m), std::end(expected.m), 0.0f);
    // With t = tan(pi/8) = 0.41421, this is 1 / t, and the next element is that times the aspect
    // 4/3. The depth terms are 1000 / 990 and -10 * 1000 / 990.
    expected[0][0] = 2.4142135f;
    expected[1][1] = 3.2189514f;
    expected[2][2] = 1.0101010f;
    expected[2][3] = 1.0f;
    expected[3][2] = -10.10101f;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(p.m[i], expected.m[i], 1e-5f) << "element " << i;

    // For a camera at the origin the view matrix only flips z, which turns world -z into positive
    // depth.
    Matrix4 reversed_z;
    reversed_z[2][2] = -1.0f;
    EXPECT_EQ(camera->view_matrix(), reversed_z);
}

TEST(CameraMatrices, ViewMatrixInvertsAMovedAndTurnedCamera) {
    GQuat turn;
    // The axis has unit length, since 0.36 + 0.64 = 1, and is not a coordinate axis, so rows and
    // columns swapped by mistake would show.
    turn.from_axis_angle(Vector3(0.0f, 0.6f, 0.8f), 1.1f);
    auto camera = camera_at({5, -3, 7}, turn);
    // World times view cancels the camera's placement and leaves the z flip, so the view matrix is
    // the inverse of world followed by that flip.
    const Matrix4 product = camera->world * camera->view_matrix();
    Matrix4 reversed_z;
    reversed_z[2][2] = -1.0f;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product.m[i], reversed_z.m[i], 1e-5f) << "element " << i;
}

TEST(CameraMatrices, ScreenMappingsAndProjection) {
    auto camera = camera_at({});
    // The depth is 100, so x = 10 * 2.41421 / 100 = 0.24142 and y = -20 * 3.21895 / 100 =
    // -0.64379, with y pointing down. The third component keeps the depth, which screen_to_world
    // needs to find the way back.
    const Vector3 screen = camera->world_to_screen({10, 20, -100});
    expect_near(screen, {0.24142f, -0.64379f, 100.0f});
    expect_near(camera->screen_to_world(screen), {10, 20, -100}, 1e-3f);

    // The division uses the size of the depth, so a point behind the camera keeps the signs of x
    // and y and is told apart by its negative depth.
    const Vector3 behind = camera->world_to_screen({10, 20, 100});
    expect_near(behind, {0.24142f, -0.64379f, -100.0f});
    // At depth 0 there is nothing to divide by, and the result is the zero vector.
    EXPECT_EQ(camera->world_to_screen({3, 4, 0}), Vector3());

    const Vector2 projected = camera->project({10, 20, -100});
    EXPECT_NEAR(projected.x, 0.24142f, 1e-4f);
    EXPECT_NEAR(projected.y, -0.64379f, 1e-4f);
}

TEST(CameraMatrices, RenderContextScalesThePerspectiveSlopes) {
    RenderContext context;
    context.projection_scale_x = 2.0f;
    context.projection_scale_y = 0.5f;
    // The context has to be in place while camera_at updates the camera. It is taken away again
    // before the checks because the matrix keeps its values and the context is a local that later
    // tests must not reach.
    set_render_context(&context);
    auto camera = camera_at({});
    set_render_context(nullptr);
    const float t = std::tan(pi / 8);
    // The two scales work in opposite senses: x scale 2 divides its element by 2, while y scale
    // 0.5 multiplies its element by 0.5. Both elements end up halved.
    EXPECT_NEAR(camera->projection_matrix()[0][0], 1.0f / (t * 2.0f), 1e-5f);
    EXPECT_NEAR(camera->projection_matrix()[1][1], 0.5f * (4.0f / 3.0f) / t, 1e-5f);
}

TEST(CameraMatrices, OrthographicScreenAndItsBoxFrustum) {
    Camera camera;
    camera.set_orthographic_screen(-320, 320, -240, 240);
    camera.set_projection(Camera::orthographic);
    camera.update();
    const Matrix4& p = camera.projection_matrix();
    // The box is 640 wide and 480 high, giving 2 / 640 and 2 / 480. Depth 10 to 1000 maps to 0 to
    // 1 through 1 / 990 and -10 / 990.
    EXPECT_NEAR(p[0][0], 0.003125f, 1e-7f);
    EXPECT_NEAR(p[1][1], 0.0041667f, 1e-7f);
    EXPECT_NEAR(p[2][2], 0.0010101f, 1e-7f);
    EXPECT_NEAR(p[3][2], -0.010101f, 1e-6f);
    EXPECT_EQ(p[3][3], 1.0f);
    EXPECT_EQ(p[3][0], 0.0f);

    // Segments whose ends coincide act as points here. The inside points lie one unit within a
    // corner of the box, and the outside points one unit beyond each of its six faces.
    const Frustum& frustum = camera.frustum();
    EXPECT_TRUE(frustum.intersects_segment({319, 239, -11}, {319, 239, -11}, 0));
    EXPECT_TRUE(frustum.intersects_segment({-319, -239, -999}, {-319, -239, -999}, 0));
    for (const Vector3& outside : {Vector3(321, 0, -500), Vector3(-321, 0, -500), Vector3(0, 241, -500),
                                   Vector3(0, -241, -500), Vector3(0, 0, -9), Vector3(0, 0, -1001)}) {
        EXPECT_FALSE(frustum.intersects_segment(outside, outside, 0))
            << outside.x << " " << outside.y << " " << outside.z;
    }
}

TEST(CameraMatrices, ProjectionTypeByExactName) {
    Camera camera;
    camera.set_orthographic_screen(-1, 1, -1, 1);
    camera.set_projection_type(script::idstring("orthographic"));
    EXPECT_EQ(camera.projection(), Camera::orthographic);
    camera.update();
    EXPECT_EQ(camera.projection_matrix()[3][3], 1.0f);
    // The name must match in case and spacing. Other names are ignored without an error and leave
    // the projection as it was, which is why the loop starts from orthographic and not from the
    // default.
    for (const char* ignored : {"Perspective", " perspective", "other"}) {
        camera.set_projection_type(script::idstring(ignored));
        EXPECT_EQ(camera.projection(), Camera::orthographic) << ignored;
    }
    camera.set_projection_type(script::idstring("perspective"));
    camera.update();
    // Element [2][3] carries the depth into the divisor, which marks a perspective matrix; the
    // orthographic one has 1 in [3][3] instead.
    EXPECT_EQ(camera.projection_matrix()[2][3], 1.0f);
}

TEST(CameraMatrices, AnimationChannelsSetTheLensInRadians) {
    Camera camera;
    ConstFloatController fov(1.0f);
    ConstFloatController far_range(2000.0f);
    ConstFloatController near_range(1.0f);
    ConstFloatController target(42.0f);
    // Channel 2 drives the field of view, 3 the far range, 4 the near range and 5 the target
    // distance. Far comes before near, so swapping the two would go unnoticed by type.
    camera.controllers().set_controller(2, &fov);
    camera.controllers().set_controller(3, &far_range);
    camera.controllers().set_controller(4, &near_range);
    camera.controllers().set_controller(5, &target);
    camera.update();
    EXPECT_EQ(camera.fov(), 1.0f);
    EXPECT_EQ(camera.far_range(), 2000.0f);
    EXPECT_EQ(camera.near_range(), 1.0f);
    EXPECT_EQ(camera.target_dist(), 42.0f);
    // The same update that evaluates the channels also rebuilds the projection, already with the
    // new angle of 1 radian.
    EXPECT_NEAR(camera.projection_matrix()[0][0], 1.0f / std::tan(0.5f), 1e-5f);
}

// ---- frustum

TEST(Frustum, PointsSpheresAndSegmentsAgainstAPerspectiveView) {
    GQuat turn;
    turn.from_axis_angle({0, 1, 0}, pi / 2);  // looks down -x
    // Seen along -x from 100, the near plane lies at x = 90 and the far plane at x = -900.
    auto camera = camera_at({100, 0, 0}, turn);
    const Frustum& frustum = camera->frustum();
    // A segment with equal ends and radius 0 tests a single point; with a radius it tests a
    // sphere.
    const auto point_inside = [&](const Vector3& p) { return frustum.intersects_segment(p, p, 0); };

    EXPECT_TRUE(point_inside({50, 0, 0}));
    EXPECT_TRUE(point_inside({90, 0, 0})) << "on the near plane";
    EXPECT_FALSE(point_inside({-900, 0, 0})) << "on the far plane counts as outside";
    EXPECT_FALSE(point_inside({95, 0, 0})) << "between the camera and the near plane";
    EXPECT_FALSE(point_inside({150, 0, 0})) << "behind the camera";
    EXPECT_FALSE(point_inside({-1000, 0, 0})) << "beyond the far plane";
    // At depth 50 the half width is 50 * 0.41421 = 20.7, so z = 40 is outside. Its distance to the
    // slanted side plane is about 17.8, which is why radius 5 misses and radius 30 reaches below.
    EXPECT_FALSE(point_inside({50, 0, 40})) << "beside the view";

    // Spheres: a centre beside the view that the radius reaches.
    EXPECT_FALSE(frustum.intersects_segment({50, 0, 40}, {50, 0, 40}, 5));
    EXPECT_TRUE(frustum.intersects_segment({50, 0, 40}, {50, 0, 40}, 30));

    // Segments.
    EXPECT_FALSE(frustum.intersects_segment({150, 0, 0}, {200, 5, 5}, 0)) << "wholly behind";
    // Both ends are outside the view, so testing the ends alone would not find this one.
    EXPECT_TRUE(frustum.intersects_segment({150, 0, 0}, {-2000, 0, 0}, 0)) << "through the view";
    EXPECT_TRUE(frustum.intersects_segment({50, -100, 40}, {50, 100, 40}, 30))
        << "misses a side by less than the radius";
    EXPECT_FALSE(frustum.intersects_segment({-900, 5, 0}, {-900, -5, 0}, 0)) << "lies in the far plane";
}

// Whether any of a box's twelve edges comes into the view.
bool box_reaches(const Frustum& frustum, const Vector3& low, const Vector3& high) {
    const auto corner = [&](int k) {
        return Vector3((k & 1) != 0 ? high.x : low.x, (k & 2) != 0 ? high.y : low.y, (k & 4) != 0 ? high.z : low.z);
    };
    for (int k = 0; k < 8; ++k) {
        for (int bit : {1, 2, 4}) {
            // Going only from a clear bit to the same bit set visits each edge once: four starting
            // corners for each of three axes make twelve.
            if ((k & bit) == 0 && frustum.intersects_segment(corner(k), corner(k | bit), 0)) return true;
        }
    }
    return false;
}

TEST(Frustum, BoxesInsideOutsideAndAcrossThePlanes) {
    auto camera = camera_at({});
    const Frustum& frustum = camera->frustum();
    EXPECT_TRUE(box_reaches(frustum, {-1, -1, -101}, {1, 1, -99})) << "wholly inside";
    EXPECT_TRUE(box_reaches(frustum, {-1, -1, -12}, {1, 1, -5})) << "across the near plane";
    EXPECT_TRUE(box_reaches(frustum, {-1, -1, -1200}, {1, 1, -900})) << "across the far plane";
    // At depth 100 the half width is 41.4, so x from 30 to 60 crosses the side, while 50 to 60
    // further down lies wholly outside.
    EXPECT_TRUE(box_reaches(frustum, {30, -1, -101}, {60, 1, -99})) << "across a side plane";
    EXPECT_TRUE(box_reaches(frustum, {-1, -1, -20}, {1, 1, -10})) << "a face on the near plane";
    EXPECT_FALSE(box_reaches(frustum, {-1, -1, 5}, {1, 1, 9})) << "behind the camera";
    EXPECT_FALSE(box_reaches(frustum, {50, -1, -101}, {60, 1, -99})) << "beside the view";
    EXPECT_FALSE(box_reaches(frustum, {-1, -1, -1200}, {1, 1, -1000})) << "a face on the far plane";
}

TEST(Frustum, MovedPlanesAndTheBoundingSphere) {
    auto camera = camera_at({});
    // This is a copy, so moving its planes leaves the camera's own frustum as it was for the
    // sphere check below.
    Frustum frustum = camera->frustum();
    // Plane 0 is the near plane. It goes from depth 10 to depth 5, which brings the point at depth
    // 7 into view.
    frustum.move_plane(5, 0);
    EXPECT_EQ(frustum.planes[0].point, Vector3(0, 0, -5));
    const Vector3 point(0, 0, -7);
    EXPECT_TRUE(frustum.intersects_segment(point, point, 0));
    frustum.move_plane(1, 17);  // no such plane
    EXPECT_EQ(frustum.planes[0].point, Vector3(0, 0, -5));

    Vector3 centre;
    float radius = 0.0f;
    camera->frustum().bounding_sphere(centre, radius);
    expect_near(centre, {0, 0, -5});
    const float hs = std::tan(pi / 8);
    const float vs = hs / (4.0f / 3.0f);
    // The sphere has to reach the far corners. From a centre at depth 5 these are 995 further
    // along the axis, about 414.2 to the side and 310.7 up, so the radius is about 1121.7.
    EXPECT_NEAR(radius, std::sqrt(1000 * hs * 1000 * hs + 1000 * vs * 1000 * vs + 995.0f * 995.0f), 0.05f);
}

// ---- records and copies

TEST(CameraRecord, LensFieldsFollowTheObjectRecordAndProjectionIsNotStored) {
    Camera camera;
    camera.set_name(script::idstring("cam"));
    camera.set_fov(0.5f);
    camera.set_target_dist(7);
    camera.set_near_range(2);
    camera.set_far_range(300);
    camera.set_width_multiplier(3);
    camera.set_orthographic_screen(-1, 1, -1, 1);
    camera.set_projection(Camera::orthographic);
    // The five floats at the end are the field of view, target distance, near range, far range and
    // aspect. The width multiplier, the orthographic screen and the projection set above have no
    // place in the record.
    const Bytes record =
        RecordBytes().name("cam").u32(0).matrix(Matrix4()).matrix(Matrix4()).floats({0, 0, 0}).u8(0).u32(0).floats(
            {0.5f, 7, 2, 300, 1.3333334f});
    EXPECT_EQ(kst::testing::saved_record(camera), record);

    kst::testing::SceneRegistry types;
    auto loaded = kst::testing::load_database(kst::testing::save_database({&camera}));
    auto& copy = dynamic_cast<Camera&>(*loaded.at(0));
    // Values that are not stored come back as the defaults, not as what was saved.
    EXPECT_EQ(copy.projection(), Camera::perspective);
    EXPECT_EQ(copy.width_multiplier(), 1.0f);
    EXPECT_EQ(copy.far_range(), 300.0f);
    // 300 / 298 uses the loaded ranges, with 298 being 300 - 2; no update is called here by hand.
    EXPECT_NEAR(copy.projection_matrix()[2][2], 300.0f / 298.0f, 1e-6f) << "post-load updated the matrices";

    Camera truncated;
    Bytes shorter = record;
    // Cutting one byte damages only the last float. The field of view before it is complete, so a
    // load that assigned each field as it was read would have changed it to 0.5 before throwing.
    shorter.pop_back();
    Archive archive = kst::testing::archive_over(shorter);
    ReferenceMap references;
    EXPECT_THROW(truncated.load(archive, references), std::range_error);
    EXPECT_EQ(truncated.fov(), Camera().fov()) << "no lens field changes";
}

TEST(CameraRecord, ClonesCarryTheLensAndMatrices) {
    Object3D parent;
    Camera camera;
    camera.set_parent(&parent);
    camera.set_fov(1.2f);
    camera.set_width_multiplier(2);
    camera.set_projection(Camera::orthographic);
    camera.set_orthographic_screen(-2, 2, -1, 1);
    camera.update();
    // The caller owns the clone, and the pointer releases it.
    std::unique_ptr<Camera> copy(dynamic_cast<Camera*>(camera.clone()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type_id(), type_ids::camera);
    // A clone starts outside the tree, although its source has a parent.
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->fov(), 1.2f);
    EXPECT_EQ(copy->projection(), Camera::orthographic);
    // No update is called on the copy, so the matrices and the frustum must have been carried over
    // with the lens.
    EXPECT_EQ(copy->projection_matrix(), camera.projection_matrix());
    EXPECT_EQ(copy->view_matrix(), camera.view_matrix());
    EXPECT_EQ(copy->frustum().planes[2].point, camera.frustum().planes[2].point);
    EXPECT_TRUE(copy->is_a(type_ids::object3d));
    EXPECT_FALSE(copy->is_a(type_ids::light));
}

// ---- debug drawing

TEST(CameraDrawing, FrustumEdgesAndClipPlaneInTheClampedColour) {
    RecordingSink sink;
    kst::testing::InstalledSink installed(DebugLineSink::shared_debug, &sink);
    auto camera = camera_at({});
    camera->debug_draw_frustum(2.0f, -1.0f, 0.5f);
    ASSERT_EQ(sink.lines.size(), 12u);
    // Red 2 is limited to 1 and green -1 to 0, while blue 0.5 * 255 = 127.5 is cut to 0x7F. The
    // alpha is full.
    for (const auto& line : sink.lines) EXPECT_EQ(line.argb, 0xFFFF007Fu);
    // The drawn extents are the sine of the slope: sin(0.41421) = 0.40247, so a corner at depth 10
    // has x = 4.02.
    const float hx = std::sin(std::tan(pi / 8));
    const float hy = std::sin(std::tan(pi / 8) / (4.0f / 3.0f));
    // Corners c0 and c1 of the near plane (view z forward is world -z here), then an edge to the far plane.
    expect_near(sink.lines[0].a, {10 * hx, 10 * hy, -10});
    expect_near(sink.lines[0].b, {-10 * hx, 10 * hy, -10});
    expect_near(sink.lines[4].a, {1000 * hx, 1000 * hy, -1000}, 1e-2f);
    expect_near(sink.lines[11].a, {-10 * hx, -10 * hy, -10});
    expect_near(sink.lines[11].b, {-1000 * hx, -1000 * hy, -1000}, 1e-2f);

    sink.lines.clear();
    // The first argument is the depth of the drawn rectangle and the other three are its colour.
    camera->debug_draw_custom_clip_plane(50, 0, 1, 0);
    ASSERT_EQ(sink.lines.size(), 4u);
    expect_near(sink.lines[1].a, {-50 * hx, 50 * hy, -50});
    expect_near(sink.lines[1].b, {-50 * hx, -50 * hy, -50});
    EXPECT_EQ(sink.lines[1].argb, 0xFF00FF00u);

    // An orthographic camera still shows the perspective pyramid.
    sink.lines.clear();
    camera->set_orthographic_screen(-1, 1, -1, 1);
    camera->set_projection(Camera::orthographic);
    camera->update();
    camera->debug_draw_frustum(1, 1, 1);
    // The corner is the same as before the switch, so the orthographic screen has no influence on
    // the drawing.
    expect_near(sink.lines[0].a, {10 * hx, 10 * hy, -10});
}

TEST(CameraDrawing, WithoutASinkNothingIsDrawn) {
    // There is nothing to compare: the test passes when both calls return without a sink
    // installed.
    auto camera = camera_at({});
    camera->debug_draw_frustum(1, 1, 1);
    camera->debug_draw_custom_clip_plane(5, 1, 1, 1);
}

// ---- script interface, through compiled scripts

TEST(CameraScript, LensPropertiesMappingsAndErrors) {
    Camera camera;
    camera.update();
    script::testing::ScriptRunner script(
        "set_fov(c, d) { c.fov := d; return c.fov; }\n"
        "widths(c) { c.width_multiplyer := 3; return c.width_multiplier; }\n"
        "ranges(c) { c.near_range := 2; c.far_range := 20; c.target_dist := 9; return c.target_dist; }\n"
        "screen(c, p) { return c.world_to_screen(p); }\n"
        "back(c, s) { return c.screen_to_world(s); }\n"
        "draw_two(c) { c.debug_draw_frustum(1, 2); }\n"
        "projection(c, name) { c.set_projection_type(name); }\n"
        "ortho(c) { c.set_orthographic_screen(-4, 4, -3, 3); }\n"
        "name_of(c) { return c.name(); }\n");
    const script::ScriptValue value = camera.to_script_value();
    EXPECT_EQ(value.type_name(), "<Camera>");

    // Scripts see the field of view in degrees while the camera keeps radians, so 90 is stored as
    // 1.5707964.
    EXPECT_NEAR(script.call("set_fov", {value, script::ClassNumber::make_value(90)}).to_number(), 90.0f, 1e-4f);
    EXPECT_NEAR(camera.fov(), 1.5707964f, 1e-6f);
    // The script writes width_multiplyer and reads width_multiplier, which shows that both names
    // reach the same value.
    EXPECT_EQ(script.call("widths", {value}).to_number(), 3.0f);
    EXPECT_EQ(camera.width_multiplier(), 3.0f);
    EXPECT_EQ(script.call("ranges", {value}).to_number(), 9.0f);
    EXPECT_EQ(camera.near_range(), 2.0f);
    EXPECT_EQ(camera.far_range(), 20.0f);

    // Undoes the width 3 and the 90 degrees left by the scripts, so that the numbers of the
    // earlier mapping test apply. The far range is still 20, yet the point at depth 100 maps
    // normally, as the mapping does not clip.
    camera.set_width_multiplier(1);
    camera.set_fov(pi / 4);
    camera.update();
    const script::ScriptValue screen =
        script.call("screen", {value, script::make_value<Vector3>(Vector3(10, 20, -100))});
    expect_near(script::value_cast<Vector3>(screen), {0.24142f, -0.64379f, 100.0f});
    expect_near(script::value_cast<Vector3>(script.call("back", {value, screen})), {10, 20, -100}, 1e-3f);

    EXPECT_EQ(script.error_of("screen", {value, script::ClassNumber::make_value(1)}),
              "test.ksf(4): Value is not of type <vector3>, it is of type<number>");
    EXPECT_EQ(script.error_of("draw_two", {value}),
              "test.ksf(6): To few arguments to: <Camera>.<member(number, number, number)>");

    script.call("ortho", {value});
    script.call("projection", {value, script::ClassString::make_value("Orthographic")});
    EXPECT_EQ(camera.projection(), Camera::perspective);
    script.call("projection", {value, script::ClassString::make_value("orthographic")});
    EXPECT_EQ(camera.projection(), Camera::orthographic);
    camera.update();
    // The screen set by the script is 8 wide, so the element is 2 / 8 = 0.25.
    EXPECT_NEAR(camera.projection_matrix()[0][0], 0.25f, 1e-7f);

    camera.set_name(script::idstring("eye"));
    EXPECT_EQ(script.call("name_of", {value}).to_string(), "eye");
}

TEST(CameraScript, MemberTableExtendsTheSceneObjectMembersInOrder) {
    // A table of its own, kept like every member table: lookups may sort the entries of a table in use.
    static const script::IdIndex& table = *script::StaticMemberSet<Camera>::create_member_table();
    const char* own[] = {"target_dist",         "fov",
                         "far_range",           "near_range",
                         "width_multiplyer",    "width_multiplier",
                         "world_to_screen",     "screen_to_world",
                         "debug_draw_frustum",  "debug_draw_custom_clip_plane",
                         "set_projection_type", "set_orthographic_screen"};
    // Seventeen inherited entries come first, the last being visibility at index 16, and the
    // camera's own begin at 17 in the order listed. Adding a member to the base shifts these
    // numbers.
    ASSERT_EQ(table.size(), 17u + std::size(own));
    for (size_t i = 0; i < std::size(own); ++i) EXPECT_EQ(table.entries()[17 + i].id, script::idstring(own[i]).id());
    EXPECT_EQ(table.entries()[16].id, script::idstring("visibility").id());

    Camera camera;
    const auto signature = [&](const char* name) { return kst::testing::member_type_name(camera, name); };
    EXPECT_EQ(signature("fov"), "<Camera>.<number property>");
    EXPECT_EQ(signature("world_to_screen"), "<Camera>.<member(Vector3):Vector3>");
    EXPECT_EQ(signature("debug_draw_custom_clip_plane"), "<Camera>.<member(number, number, number, number)>");
    EXPECT_EQ(signature("set_projection_type"), "<Camera>.<member(object)>");
    EXPECT_TRUE(camera.is_type(type_ids::camera));
    EXPECT_TRUE(camera.is_type(type_ids::object3d));
    EXPECT_NE(camera.get_interface(type_ids::camera), nullptr);
    EXPECT_NE(camera.get_interface(type_ids::object3d), nullptr);
}

}  // namespace
