/*
 * Keeps the state that shadow methods share: a use count, the owner, and a snapshot of the owner's
 * references that note_owner_references takes at a set-up. An update starts in
 * shadow_light_for_update, which compares the snapshot with the owner's present references before
 * it reads the model or the light, and leaves the view test to is_shadow_visible. The geometric
 * helpers hold no state.
 */
#include "render/shadow_method.h"

#include <cassert>

#include "platform/recursive_lock.h"
#include "render/api/render_context.h"
#include "render/api/render_device.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/shadow_caster.h"
#include "render/triangle_normals.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "utility/clone_manager.h"

namespace kst {

// set_up_holds is asked of the source, a complete object, so its derived model_copies_hold
// answers. The use and set-up counts start at zero here.
ShadowMethod::ShadowMethod(const ShadowMethod& other)
    : Clonable(other),
      owner(other.owner),
      drawable_(other.drawable_ && other.set_up_holds()),
      set_up_references_(other.set_up_references_) {}

void ShadowMethod::release_use() {
    assert(uses_ > 0 && "a shadow method released more often than used");
    if (uses_ == 0) return;
    // The object may be gone after this, so the caller must not touch it again.
    if (--uses_ == 0) delete this;
}

void ShadowMethod::collect_references(CloneManager& manager) const { manager.add_object(owner); }

void ShadowMethod::patch_references(const CloneMap& map) { owner = map.remap(owner); }

bool ShadowMethod::within_planes(const Frustum& frustum, const Vector3& point, float margin) {
    for (const Frustum::Plane& plane : frustum.planes) {
        if (dot(point - plane.point, plane.normal) < margin) return false;
    }
    return true;
}

Vector3 ShadowMethod::object_space_point(const Matrix4& world, const Vector3& point) {
    // Dot products with the axes undo the rotation only for unit axes: under a uniform scale of 2,
    // object x = 1 gives a world offset of 2 and comes out as 4.
    const Vector3 offset = point - Vector3{world.m[12], world.m[13], world.m[14]};
    return {dot(offset, {world.m[0], world.m[1], world.m[2]}), dot(offset, {world.m[4], world.m[5], world.m[6]}),
            dot(offset, {world.m[8], world.m[9], world.m[10]})};
}

ShadowMethod::OwnerReferences ShadowMethod::owner_references() const {
    if (owner == nullptr) return {};
    // Bones are noted only for methods that build on them, so a change of bones leaves the others'
    // set-up standing.
    const Bones* bones = builds_on_bones() && owner->model != nullptr ? owner->model->bones : nullptr;
    return {IdentifiedReference<Model>(owner->model),
            IdentifiedReference<Edges>(owner->edges),
            IdentifiedReference<TriangleNormals>(owner->normals),
            IdentifiedReference<GeometryProducer>(owner->geometry),
            IdentifiedReference<IndexProducer>(owner->indices),
            IdentifiedReference<const Bones>(bones),
            bones != nullptr ? bones->skeleton_stamp() : 0};
}

void ShadowMethod::note_owner_references() {
    set_up_references_ = owner_references();
    // Counts even when the references are unchanged, so an update can tell that a set-up ran
    // during its submission.
    ++set_ups_;
}

bool ShadowMethod::set_up_holds() const {
    // The owner test comes first: model_copies_hold may read through the owner, and a missing
    // owner would match an empty snapshot.
    return owner != nullptr && owner_references() == set_up_references_ && model_copies_hold();
}

Light* ShadowMethod::shadow_light_for_update(RenderDevice& device) const {
    // What the set-up built reads the references it was built on: others are met at the next set-up.
    if (!set_up_holds()) return nullptr;
    device.shadow_update_started();
    // A model that draws nothing casts nothing: its producers are gone, or describe less than its draws use.
    if (!owner->model->producers_present()) return nullptr;
    Light* light = owner->shadow_light();
    if (light == nullptr || !is_shadow_visible(*owner->model, *light)) return nullptr;
    return light;
}

bool ShadowMethod::owner_references_complete() const {
    return owner != nullptr && owner->model != nullptr && owner->edges != nullptr && owner->geometry != nullptr &&
           owner->indices != nullptr && owner->normals != nullptr && owner->normals->geometry_producer != nullptr &&
           owner->normals->index_producer != nullptr && owner->model->producers_present();
}

bool ShadowMethod::is_shadow_visible(const Object3D& model, const Light& light) {
    const Vector3 model_position = model.world_position();
    const Vector3 light_position = light.world_position();
    const float radius = model.bounding_volume().radius;

    const float reach = radius + light.far_range();
    const Vector3 to_light = light_position - model_position;
    // Comparing squares spares a root: radius 2 and range 10 reach 12, so a light 13 away fails
    // with 169 > 144.
    if (dot(to_light, to_light) > reach * reach) return false;

    const Camera* camera = &require_camera();
    const Frustum& frustum = camera->frustum();
    if (within_planes(frustum, model_position, -radius)) return true;
    // The model lies wholly beyond some plane here; with the light inside that plane, the shadow
    // only leads further out.
    if (within_planes(frustum, light_position, 0.0f)) return false;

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
    // The shadow's radius grows with distance from the light: radius 2 at distance 10 becomes 20
    // at range 100, and an along of 0.5 halves that widening to 10.
    const float along = dot(forward, direction);
    // A zero direction gives no widening (rather than 0 x infinity).
    const float widening = along > 0.0f ? far_range * radius / distance * along : 0.0f;
    return frustum.intersects_segment(model_position, model_position + direction * far_range, radius + widening);
}

}  // namespace kst
