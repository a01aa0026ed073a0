#include "render/shadow_method.h"

#include <cassert>

#include "platform/recursive_lock.h"
#include "render/api/render_context.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst {

void ShadowMethod::release_use() {
    assert(uses_ > 0 && "a shadow method released more often than used");
    if (uses_ == 0) return;
    if (--uses_ == 0) delete this;
}

bool ShadowMethod::is_shadow_visible(const Object3D& model, const Light& light) {
    const Vector3 model_position = model.world_position();
    const Vector3 light_position = light.world_position();
    const float radius = model.bounding_volume().radius;

    const float reach = radius + light.far_range();
    const Vector3 to_light = light_position - model_position;
    if (dot(to_light, to_light) > reach * reach) return false;

    const Camera* camera = require_render_context().camera;
    if (camera == nullptr) platform::fatal_stop("The render context has no camera");
    const Frustum& frustum = camera->frustum();
    // A distance that is not a number passes every plane test.
    const auto inside_all = [&](const Vector3& point, float margin) {
        for (const Frustum::Plane& plane : frustum.planes) {
            if (dot(point - plane.point, plane.normal) < margin) return false;
        }
        return true;
    };
    if (inside_all(model_position, -radius)) return true;
    if (inside_all(light_position, 0.0f)) return false;

    const Vector3 away = model_position - light_position;
    if (model.bounding_volume().inside_sphere(away)) return true;

    // The shadow sweeps from the model away from the light; it reaches further into the view the more the
    // camera looks along it.
    const Matrix4& view = camera->world;
    Vector3 forward{-view.m[8], -view.m[9], -view.m[10]};
    const float forward_length = forward.length();
    forward = forward_length < 0.0001f ? Vector3{} : forward * (1.0f / forward_length);
    const float far_range = camera->far_range();
    const float distance = away.length();
    const Vector3 direction = distance < 0.0001f ? Vector3{} : away * (1.0f / distance);
    const float along = dot(forward, direction);
    // A zero direction gives no widening (rather than 0 x infinity).
    const float widening = along > 0.0f ? far_range * radius / distance * along : 0.0f;
    return frustum.intersects_segment(model_position, model_position + direction * far_range, radius + widening);
}

}  // namespace kst
