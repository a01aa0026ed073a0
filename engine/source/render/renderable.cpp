#include "render/renderable.h"

#include <algorithm>
#include <memory>
#include <new>

#include "render/render_system.h"
#include "scene/frustum.h"

namespace kst {

// One publishing under way, on the stack of publish; the publisher's destructor marks it gone.
struct EventPublisher::Publishing {
    Publishing(EventPublisher& publisher) : publisher(publisher), outer(publisher.publishing_) {
        publisher.publishing_ = this;
    }
    ~Publishing() {
        if (!gone) publisher.publishing_ = outer;
    }
    Publishing(const Publishing&) = delete;
    Publishing& operator=(const Publishing&) = delete;

    EventPublisher& publisher;
    Publishing* const outer;
    bool gone = false;
};

EventPublisher& EventPublisher::operator=(const EventPublisher& other) {
    listeners = other.listeners;
    return *this;
}

EventPublisher::~EventPublisher() {
    for (Publishing* publishing = publishing_; publishing != nullptr; publishing = publishing->outer) {
        publishing->gone = true;
    }
}

bool EventPublisher::is_a(uint32_t type_id) const { return type_id == class_type_id; }
uint32_t EventPublisher::type_id() const { return class_type_id; }

bool EventPublisher::publish(uint32_t event) {
    if (listeners.empty()) return true;
    // The listeners as publishing starts: a listener told may change the list, and may delete a listener and
    // make another at its address, so each is known by its identity, not its address.
    using Held = IdentifiedReference<EventListener>;
    const size_t count = listeners.size();
    Held inline_snapshot[inline_listeners];
    std::unique_ptr<Held[]> held;
    if (count > inline_listeners) held.reset(new Held[count]);
    Held* const snapshot = held != nullptr ? held.get() : inline_snapshot;
    std::transform(listeners.begin(), listeners.end(), snapshot,
                   [](EventListener* listener) { return Held(listener); });
    Held* const snapshot_end = snapshot + count;
    const auto is = [](EventListener* listed, const Held& listener) { return Held(listed) == listener; };

    const Publishing publishing(*this);
    // Where the list has not changed, the next listener stands at the cursor; elsewhere it is looked for, so
    // each change to the list costs one search.
    size_t cursor = 0;
    for (Held* at = snapshot; at != snapshot_end; ++at) {
        if (cursor >= listeners.size() || !is(listeners[cursor], *at)) {
            const auto found = std::find_if(listeners.begin(), listeners.end(),
                                            [&](EventListener* listed) { return is(listed, *at); });
            if (found == listeners.end()) continue;
            cursor = size_t(found - listeners.begin());
        }
        ++cursor;
        at->object->notify(this, event);
        if (publishing.gone) return false;
    }
    // The list as it started, nothing added or taken off: no one is left to tell, found in one pass.
    if (std::equal(listeners.begin(), listeners.end(), snapshot, snapshot_end, is)) return true;
    // Listeners added while it published, wherever the list put them (inserted, or in place of one taken off):
    // those it held at the start have had their turn, and each added one is told once.
    std::vector<Held> told;
    for (size_t at = 0; at < listeners.size(); ++at) {
        const Held listener(listeners[at]);
        if (std::find(snapshot, snapshot_end, listener) != snapshot_end ||
            std::find(told.begin(), told.end(), listener) != told.end()) {
            continue;
        }
        try {
            told.push_back(listener);
        } catch (const std::bad_alloc&) {
            // Those held at the start were told: the ones added meanwhile hear of the next change.
            return true;
        }
        listener.object->notify(this, event);
        if (publishing.gone) return false;
        // The list may have changed anywhere: looked through again from its start.
        at = size_t(-1);
    }
    return true;
}

bool Renderable::is_a(uint32_t type_id) const { return type_id == class_type_id || EventPublisher::is_a(type_id); }
uint32_t Renderable::type_id() const { return class_type_id; }

void Renderable::set_visible(bool value) {
    const uint8_t stored = value ? 1 : 0;
    if (stored == visible) return;
    const uint8_t previous = visible;
    visible = stored;
    try {
        publish(visibility_changed);
    } catch (const std::bad_alloc&) {
        // Thrown before anyone was told: this publisher is still here.
        visible = previous;
        throw;
    }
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
    // A listener may delete this object while it is told.
    if (publish(transform_changed)) published_stamp = stamp;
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
