/*
 * Derives a view matrix, a projection matrix and a frustum from an object's world transform and a
 * few lens values. The update lets controllers overwrite the lens values first and then rebuilds
 * all three, so a changed field shows in them only after the next update. Screen conversions and
 * debug drawing read these results and do not refresh them. View space has its depth growing along
 * the camera's negative z axis, which explains the sign changes between view and world.
 */
#include "scene/camera.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "render/api/debug_line_sink.h"
#include "render/api/render_context.h"
#include "scene/color.h"
#include "scene/script_angles.h"
#include "utility/archive.h"

namespace kst {

namespace {

// The inverse of a rotation plus a translation: the translation against each row, then the 3x3 transposed.
void invert_rigid(Matrix4& m) {
    // The translation is copied because the loop overwrites it, and the loop must run before the
    // swaps since it needs the original rows. The result is an inverse only if the three rows are
    // of unit length and at right angles; a scaled matrix would come out wrong.
    const Vector3 t(m.m[12], m.m[13], m.m[14]);
    for (int32_t r = 0; r < 3; ++r) m.m[12 + r] = -(t.x * m[r][0] + t.y * m[r][1] + t.z * m[r][2]);
    std::swap(m.m[1], m.m[4]);
    std::swap(m.m[2], m.m[8]);
    std::swap(m.m[6], m.m[9]);
}

// The view scales of the render context; (1, 1) without one.
void view_scales(float& horizontal, float& vertical) {
    const RenderContext* context = render_context();
    horizontal = context != nullptr ? context->projection_scale_x : 1.0f;
    vertical = context != nullptr ? context->projection_scale_y : 1.0f;
}

// The camera's part of its record.
struct StoredLens {
    // The order of these fields is their order in the record. The projection kind, the width
    // multiplier and the orthographic screen are not part of it.
    float fov;
    float target_dist;
    float near_range;
    float far_range;
    float aspect;
};
static_assert(sizeof(StoredLens) == 20);

// The four corners where a plane at view depth d cuts the view, in world space: (d hx, d hy), (-d hx, d hy),
// (d hx, -d hy), (-d hx, -d hy).
void cut_corners(float d, const Camera::DebugFrame& frame, Vector3* corners) {
    for (int32_t i = 0; i < 4; ++i) {
        const float x = (i & 1) != 0 ? -d * frame.hx : d * frame.hx;
        const float y = (i & 2) != 0 ? -d * frame.hy : d * frame.hy;
        corners[i] = transform_point({x, y, d}, frame.view_to_world);
    }
}

void draw_rectangle(DebugLineSink& sink, const Vector3* corners, uint32_t argb) {
    // Corners 1 and 2 lie diagonally opposite, so the outline runs 0, 1, 3, 2 and back to 0.
    static constexpr int32_t edges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    for (const auto& edge : edges) sink.add_line(corners[edge[0]], corners[edge[1]], argb);
}

}  // namespace

Camera::Camera(const Camera& other) : ScriptBound() { assign(other); }

bool Camera::is_a(uint32_t type_id) const { return type_id == class_type_id || Object3D::is_a(type_id); }

uint32_t Camera::type_id() const { return class_type_id; }

Clonable* Camera::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<Camera> copy(new Camera(*this));
    prepare_clone(*copy);
    return copy.release();
}

void Camera::load(Archive& archive, ReferenceMap& references) {
    Object3D::load(archive, references);
    // Read whole before any field changes.
    StoredLens lens;
    archive.read(lens);
    fov_ = lens.fov;
    target_dist_ = lens.target_dist;
    near_range_ = lens.near_range;
    far_range_ = lens.far_range;
    aspect_ = lens.aspect;
}

void Camera::save(Archive& archive, ReferenceMap& references) const {
    Object3D::save(archive, references);
    const StoredLens lens{fov_, target_dist_, near_range_, far_range_, aspect_};
    archive.write(lens);
}

void Camera::post_load() {
    Object3D::post_load();
    // The record holds no matrices or frustum, so they are computed here from the loaded lens.
    update();
}

void Camera::update() {
    Object3D::update();
    const ControllerSet& set = controllers();
    const uint32_t mask = set.mask();
    // A channel without its mask bit leaves the field as it was set. Channel 2 delivers radians,
    // unlike the script property.
    if ((mask & (1u << 2)) != 0) set.evaluate_float(2, fov_);
    if ((mask & (1u << 3)) != 0) set.evaluate_float(3, far_range_);
    if ((mask & (1u << 4)) != 0) set.evaluate_float(4, near_range_);
    if ((mask & (1u << 5)) != 0) set.evaluate_float(5, target_dist_);
    // The rebuilding comes after the channels, since the projection and the frustum read the
    // fields these may have changed.
    update_view();
    if (projection_ == perspective) {
        update_perspective();
    } else if (projection_ == orthographic) {
        update_orthographic();
    }
    update_frustum();
}

void Camera::assign(const Camera& other) {
    Object3D::assign(other);
    fov_ = other.fov_;
    target_dist_ = other.target_dist_;
    near_range_ = other.near_range_;
    far_range_ = other.far_range_;
    aspect_ = other.aspect_;
    projection_ = other.projection_;
    // The derived matrices and the frustum are copied too, so the copy can convert points before
    // its own first update.
    projection_matrix_ = other.projection_matrix_;
    view_matrix_ = other.view_matrix_;
    frustum_ = other.frustum_;
    width_multiplier_ = other.width_multiplier_;
    screen_x0_ = other.screen_x0_;
    screen_y0_ = other.screen_y0_;
    screen_x1_ = other.screen_x1_;
    screen_y1_ = other.screen_y1_;
}

void Camera::set_projection_type(script::idstring name) {
    static const script::idstring perspective_name("perspective");
    static const script::idstring orthographic_name("orthographic");
    if (name == perspective_name) {
        projection_ = perspective;
    } else if (name == orthographic_name) {
        // An unknown name leaves the projection as it is.
        projection_ = orthographic;
    }
}

// The arguments come as both x values and then both y values, while the frustum's call takes them
// corner by corner.
void Camera::set_orthographic_screen(float x0, float x1, float y0, float y1) {
    screen_x0_ = x0;
    screen_y0_ = y0;
    screen_x1_ = x1;
    screen_y1_ = y1;
}

void Camera::perspective_slopes(float& horizontal, float& vertical) const {
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    view_scales(scale_x, scale_y);
    // The slopes are the half width and half height of the view at depth 1. With an angle of 90
    // degrees t is 1; with multiplier and scales at 1 and an aspect of 0.5, horizontal is 1 and
    // vertical is 1 / 0.5 = 2. The aspect and the vertical scale must not be 0.
    const float t = std::tan(fov_ / 2.0f);
    horizontal = t * width_multiplier_ * scale_x;
    vertical = t / (scale_y * aspect_);
}

void Camera::update_view() {
    view_matrix_ = world;
    // Flipping the third axis makes depth positive ahead of the camera: with an identity world,
    // the point (0, 0, -5) gets view depth 5. The axes stay perpendicular, so the rigid inverse
    // still applies.
    for (int32_t i = 8; i < 11; ++i) view_matrix_.m[i] = -view_matrix_.m[i];
    invert_rigid(view_matrix_);
}

void Camera::update_perspective() {
    float hs = 0.0f;
    float vs = 0.0f;
    perspective_slopes(hs, vs);
    Matrix4& p = projection_matrix_;
    std::fill(std::begin(p.m), std::end(p.m), 0.0f);
    // Depth maps to 0 at the near range and 1 at the far range after the division by w, which is
    // the view depth. With near 1 and far 101 the factor is 1.01: depth 1 gives 1.01 - 1.01 = 0,
    // and depth 101 gives 101 / 101 = 1. The two ranges must differ.
    const float depth = far_range_ / (far_range_ - near_range_);
    p[0][0] = 1.0f / hs;
    p[1][1] = 1.0f / vs;
    p[2][2] = depth;
    p[2][3] = 1.0f;
    p[3][2] = -near_range_ * depth;
}

void Camera::update_orthographic() {
    Matrix4& p = projection_matrix_;
    std::fill(std::begin(p.m), std::end(p.m), 0.0f);
    const float width = screen_x1_ - screen_x0_;
    const float height = screen_y1_ - screen_y0_;
    const float depth = far_range_ - near_range_;
    // The screen rectangle maps to -1..1 on both axes: with x from 0 to 800 the scale is 0.0025
    // and the shift -1, so 0 goes to -1 and 800 to 1. Depth runs from 0 to 1, and w stays 1.
    // Neither side may be 0, nor may the ranges be equal.
    p[0][0] = 2.0f / width;
    p[1][1] = 2.0f / height;
    p[2][2] = 1.0f / depth;
    p[3][0] = -(screen_x0_ + screen_x1_) / width;
    p[3][1] = -(screen_y0_ + screen_y1_) / height;
    p[3][2] = -near_range_ / depth;
    p[3][3] = 1.0f;
}

void Camera::update_frustum() {
    if (projection_ == orthographic) {
        frustum_.set_orthographic(near_range_, far_range_, screen_x0_, screen_y0_, screen_x1_, screen_y1_);
    } else {
        float hs = 0.0f;
        float vs = 0.0f;
        // The same slopes as in the projection matrix, so that both describe one view.
        perspective_slopes(hs, vs);
        frustum_.set_perspective(near_range_, far_range_, hs, vs);
    }
    // The volume is set up in the camera's own space and needs the current world transform to
    // reach the scene.
    frustum_.transform(world);
}

Vector3 Camera::world_to_screen(const Vector3& point) const {
    const Vector3 v = kst::transform_point(point, view_matrix_);
    if (v.z == 0.0f) return {};
    // The absolute depth keeps a point behind the camera from being mirrored; the sign of the
    // returned z tells the two cases apart. With both scales 1, the view point (2, 1, 4) gives
    // (0.5, -0.25, 4), y running downwards.
    const float depth = std::fabs(v.z);
    return {projection_matrix_[0][0] * v.x / depth, -projection_matrix_[1][1] * v.y / depth, v.z};
}

Vector3 Camera::screen_to_world(const Vector3& screen) const {
    // Undoes world_to_screen for a positive z: (0.5, -0.25, 4) with scales of 1 gives (2, 1, -4).
    // Here z is negated because `world` lacks the flip that the view matrix has.
    const Vector3 local_point(screen.x * screen.z / projection_matrix_[0][0],
                              -screen.y * screen.z / projection_matrix_[1][1], -screen.z);
    return kst::transform_point(local_point, world);
}

Vector2 Camera::project(const Vector3& point) const {
    const Vector3 v = kst::transform_point(point, view_matrix_);
    float c[4];
    for (int32_t i = 0; i < 4; ++i) {
        c[i] = v.x * projection_matrix_[0][i] + v.y * projection_matrix_[1][i] + v.z * projection_matrix_[2][i] +
               projection_matrix_[3][i];
    }
    // With w at 0 the undivided values are returned. In perspective w is the signed depth, so
    // points behind the camera come out mirrored, unlike in world_to_screen.
    if (c[3] == 0.0f) return {c[0], -c[1]};
    return {c[0] / c[3], -c[1] / c[3]};
}

Camera::DebugFrame Camera::debug_frame() const {
    float hs = 0.0f;
    float vs = 0.0f;
    perspective_slopes(hs, vs);
    DebugFrame frame{std::sin(hs), std::sin(vs), view_matrix_};
    // Inverting the view matrix, instead of taking `world`, keeps the flipped axis, so corners at
    // a positive depth land ahead of the camera.
    invert_rigid(frame.view_to_world);
    return frame;
}

void Camera::debug_draw_frustum(float r, float g, float b) const {
    DebugLineSink* sink = debug_line_sink(DebugLineSink::shared_debug);
    if (sink == nullptr) return;
    const DebugFrame frame = debug_frame();
    Vector3 near_corners[4];
    Vector3 far_corners[4];
    cut_corners(near_range_, frame, near_corners);
    cut_corners(far_range_, frame, far_corners);
    const uint32_t colour = Color::to_argb({r, g, b, 1.0f});
    draw_rectangle(*sink, near_corners, colour);
    draw_rectangle(*sink, far_corners, colour);
    // Both corner sets have the same order, so equal indices lie on one side edge of the view.
    for (int32_t i = 0; i < 4; ++i) sink->add_line(near_corners[i], far_corners[i], colour);
}

void Camera::debug_draw_custom_clip_plane(float distance, float r, float g, float b) const {
    DebugLineSink* sink = debug_line_sink(DebugLineSink::shared_debug);
    if (sink == nullptr) return;
    Vector3 corners[4];
    // The distance is a view depth measured from the camera, not from the near range.
    cut_corners(distance, debug_frame(), corners);
    draw_rectangle(*sink, corners, Color::to_argb({r, g, b, 1.0f}));
}

float Camera::fov_degrees() const { return fov_ * script_degrees_per_radian; }

// Only the field changes; the matrices and the frustum keep the old angle until the next update.
void Camera::set_fov_degrees(float degrees) { fov_ = degrees * script_radians_per_degree; }

void Camera::add_script_members(script::IdIndex& table) {
    Object3D::add_script_members(table);
    table.add_property("target_dist", &Camera::target_dist, &Camera::set_target_dist);
    // Scripts work in degrees, while the field and the record hold radians.
    table.add_property("fov", &Camera::fov_degrees, &Camera::set_fov_degrees);
    table.add_property("far_range", &Camera::far_range, &Camera::set_far_range);
    table.add_property("near_range", &Camera::near_range, &Camera::set_near_range);
    // Both spellings have always been in use.
    table.add_property("width_multiplyer", &Camera::width_multiplier, &Camera::set_width_multiplier);
    table.add_property("width_multiplier", &Camera::width_multiplier, &Camera::set_width_multiplier);
    table.add_member("world_to_screen", &Camera::world_to_screen);
    table.add_member("screen_to_world", &Camera::screen_to_world);
    table.add_member("debug_draw_frustum", &Camera::debug_draw_frustum);
    table.add_member("debug_draw_custom_clip_plane", &Camera::debug_draw_custom_clip_plane);
    table.add_member("set_projection_type", &Camera::set_projection_type);
    table.add_member("set_orthographic_screen", &Camera::set_orthographic_screen);
}

}  // namespace kst
