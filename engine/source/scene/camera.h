#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "core/vector_math.h"
#include "scene/frustum.h"
#include "scene/object3d.h"

namespace kst {

// A scene object that looks down its local -z axis (x right, y up). Each update takes the lens settings from
// animation channels 2 to 5 (fov, far range, near range, target distance) and recomputes the view matrix,
// the projection and the world-space frustum from scratch; setters take effect at the next update.
//
// View space is the camera's space with z reversed (z forward), clip depth runs from 0 at the near plane to
// 1 at the far plane, and normalised screen coordinates run from -1 to 1 with y pointing down. A perspective
// camera scales its slopes by the render context's view scales, (1, 1) without a context.
class Camera : public script::ScriptBound<Camera, Object3D> {
public:
    static constexpr uint32_t class_type_id = type_ids::camera;
    static constexpr uint32_t script_type_key = type_ids::camera;
    static constexpr const char* script_type_name = "<Camera>";
    static constexpr const char* script_signature_name = "Camera";
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    // The scene-object members, then the camera's own.
    static void add_script_members(script::IdIndex& table);

    static constexpr uint32_t perspective = 0;
    static constexpr uint32_t orthographic = 1;

    Camera() = default;
    // Unlinked from any parent; the lens, projection, matrices, frustum and screen as the other's.
    Camera(const Camera& other);
    Camera& operator=(const Camera&) = delete;
    static PersistentObject* create() { return new Camera; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override;
    // Record: the Object3D record, then fov (radians), target distance, near and far range and aspect as
    // raw floats. The projection, the width multiplier and the screen are not stored.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Links the camera and brings its matrices up to date at once.
    void post_load() override;
    void update() override;

    void assign(const Camera& other);

    float fov() const { return fov_; }
    void set_fov(float radians) { fov_ = radians; }
    float target_dist() const { return target_dist_; }
    void set_target_dist(float distance) { target_dist_ = distance; }
    float near_range() const { return near_range_; }
    void set_near_range(float range) { near_range_ = range; }
    float far_range() const { return far_range_; }
    void set_far_range(float range) { far_range_ = range; }
    float width_multiplier() const { return width_multiplier_; }
    void set_width_multiplier(float multiplier) { width_multiplier_ = multiplier; }
    float aspect() const { return aspect_; }
    uint32_t projection() const { return projection_; }
    void set_projection(uint32_t projection) { projection_ = projection; }
    // "perspective" or "orthographic" (exact text); any other name changes nothing.
    void set_projection_type(script::idstring name);
    // Note the order: both x bounds first.
    void set_orthographic_screen(float x0, float x1, float y0, float y1);

    const Matrix4& view_matrix() const { return view_matrix_; }
    const Matrix4& projection_matrix() const { return projection_matrix_; }
    const Frustum& frustum() const { return frustum_; }
    // The z of the point in view space: the depth that render batches are sorted by.
    float view_depth(const Vector3& point) const { return kst::transform_point(point, view_matrix_).z; }

    // Normalised screen x and y and the view depth; (0, 0, 0) for a point in the camera's plane. Only the
    // projection's two scale elements enter, so the perspective form serves both projections.
    Vector3 world_to_screen(const Vector3& point) const;
    // The inverse of world_to_screen for a perspective camera and points in front of it.
    Vector3 screen_to_world(const Vector3& screen) const;
    // Through both matrices with the divide by w (left undivided when w is 0), y pointing down.
    Vector2 project(const Vector3& point) const;

    void update_view();
    void update_perspective();
    void update_orthographic();
    void update_frustum();

    // Into the shared debug line sink, with the perspective slopes whatever the projection: the twelve edges
    // between the near and far planes, and the rectangle where a plane at view depth `distance` cuts the view.
    void debug_draw_frustum(float r, float g, float b) const;
    void debug_draw_custom_clip_plane(float distance, float r, float g, float b) const;

    // Script properties in degrees.
    float fov_degrees() const;
    void set_fov_degrees(float degrees);

    // What the debug drawings draw with: the sines of the perspective slopes and the inverse of the view
    // matrix of the last update.
    struct DebugFrame {
        float hx;
        float hy;
        Matrix4 view_to_world;
    };

private:
    // The horizontal and vertical slopes of the perspective view.
    void perspective_slopes(float& horizontal, float& vertical) const;
    DebugFrame debug_frame() const;

    float fov_ = 0.78539819f;
    float target_dist_ = 500.0f;
    float near_range_ = 10.0f;
    float far_range_ = 1000.0f;
    float aspect_ = 4.0f / 3.0f;
    uint32_t projection_ = perspective;
    Matrix4 projection_matrix_;
    Matrix4 view_matrix_;
    Frustum frustum_;
    float width_multiplier_ = 1.0f;
    float screen_x0_ = 0.0f;
    float screen_y0_ = 0.0f;
    float screen_x1_ = 0.0f;
    float screen_y1_ = 0.0f;
};

}  // namespace kst
