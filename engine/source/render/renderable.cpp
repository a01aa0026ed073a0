#include "render/renderable.h"

#include "render/render_system.h"
#include "scene/frustum.h"

namespace kst {

bool EventPublisher::is_a(uint32_t type_id) const { return type_id == class_type_id; }
uint32_t EventPublisher::type_id() const { return class_type_id; }

void EventPublisher::publish(uint32_t event) {
    for (size_t i = 0; i < listeners.size(); ++i) listeners[i]->notify(this, event);
}

bool Renderable::is_a(uint32_t type_id) const { return type_id == class_type_id || EventPublisher::is_a(type_id); }
uint32_t Renderable::type_id() const { return class_type_id; }

void Renderable::set_visible(bool value) {
    const uint8_t stored = value ? 1 : 0;
    if (stored == visible) return;
    visible = stored;
    publish(visibility_changed);
}

Light* LightSelection::light(uint32_t index, bool second_group) const {
    if (second_group) return index < group1_count && index < group1_capacity ? group1[index].get() : nullptr;
    return index < group0_count && index < group0_capacity ? group0[index].get() : nullptr;
}

void RenderableObject3D::add_script_members(script::IdIndex& table) {
    Object3D::add_common_script_members(table);
    table.add_property("visibility", &RenderableObject3D::script_visibility,
                       &RenderableObject3D::set_script_visibility);
}

RenderableObject3D::RenderableObject3D(const RenderableObject3D& other)
    : ScriptBound(other), Renderable(other), published_stamp(stamp) {}

void RenderableObject3D::assign(const RenderableObject3D& other) {
    // Copied aside first, so that an assignment short of memory leaves the object as it was.
    std::vector<EventListener*> copied_listeners = other.listeners;
    Object3D::assign(other);
    listeners.swap(copied_listeners);
    visible = other.visible;
    light_selection = other.light_selection;
    // The published stamp stays this object's own: its new stamp is told at the next update.
}

bool RenderableObject3D::is_a(uint32_t type_id) const {
    return type_id == class_type_id || Object3D::is_a(type_id) || Renderable::is_a(type_id);
}

uint32_t RenderableObject3D::type_id() const { return class_type_id; }

void RenderableObject3D::update() {
    Object3D::update();
    if (stamp == published_stamp) return;
    publish(transform_changed);
    published_stamp = stamp;
}

bool outside_frustum(const Frustum& frustum, const Vector3& centre, float radius) {
    for (const Frustum::Plane& plane : frustum.planes) {
        if (dot(centre - plane.point, plane.normal) < -radius) return true;
    }
    return false;
}

bool templates_outdated(uint64_t& stamp) {
    const uint64_t current = RenderSystem::instance()->registry().template_stamp();
    if (current == stamp) return false;
    stamp = current;
    return true;
}

}  // namespace kst
