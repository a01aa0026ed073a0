#pragma once

#include <cstdint>
#include <vector>

#include "core/identified_object.h"
#include "render/render_type_ids.h"
#include "scene/light.h"
#include "scene/object3d.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"

namespace kst {

class EventPublisher;
class Light;
class RenderDevice;

// An object of the renderer outside the engine that hears of changes to a publisher. Publishing tells listeners
// apart by identity: one made where a deleted one was is another listener, and so is a copy; a listener assigned
// to stays the listener it was, so a publishing under way has told it already.
class EventListener : public IdentifiedObject {
public:
    EventListener() = default;
    EventListener(const EventListener&) = default;
    EventListener& operator=(const EventListener&) noexcept { return *this; }
    virtual ~EventListener() = default;
    virtual void notify(EventPublisher* publisher, uint32_t event) = 0;
};

// Tells its listeners of changes, in the order they were added. The renderer fills the list; the publisher
// neither owns nor tells listeners that it is going away.
class EventPublisher : public RTTI {
public:
    static constexpr uint32_t class_type_id = type_ids::event_publisher;
    static constexpr uint32_t visibility_changed = 0;
    static constexpr uint32_t transform_changed = 1;

    EventPublisher() = default;
    // The listeners only: a publishing under way stays with its own publisher.
    EventPublisher(const EventPublisher& other) : RTTI(other), listeners(other.listeners) {}
    EventPublisher& operator=(const EventPublisher& other);
    // Ends every publishing of this publisher under way: a listener may delete it while it is told.
    ~EventPublisher() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // Tells each listener of the list as publishing starts that is still listed when its turn comes, once, in
    // list order; then those added meanwhile and still listed, once each, in list order. A listener may add or take
    // off listeners (itself too) and may delete the publisher, which ends the publishing: false then, and the
    // caller must not touch the publisher. Throws std::bad_alloc, telling no one, only when more than
    // `inline_listeners` listeners are listed and memory runs out.
    bool publish(uint32_t event);

    std::vector<EventListener*> listeners;

    // Listeners taken note of without allocating as publishing starts.
    static constexpr size_t inline_listeners = 8;

private:
    struct Publishing;
    // The innermost publishing of this publisher under way (a listener may publish again), or null.
    Publishing* publishing_ = nullptr;
};

// Anything the renderer can ask to submit its draw batches.
class Renderable : public EventPublisher {
public:
    static constexpr uint32_t class_type_id = type_ids::renderable;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    virtual void render(RenderDevice& device) = 0;
    // Tells the listeners only of a change. Throws std::bad_alloc as publish does, leaving the visibility as it
    // was.
    void set_visible(bool value);
    bool is_visible() const { return visible != 0; }

    uint8_t visible = 1;
};

// The lights the renderer chose for one renderable; the renderer creates and fills it, the engine reads the
// groups and keeps the blended ambient cube in it. The renderer assigns lights and the owner as plain pointers;
// one the host deletes while it is still named reads as none.
struct LightSelection {
    static constexpr uint32_t ambient_source_count = 3;
    static constexpr uint32_t group0_capacity = 8;
    static constexpr uint32_t group1_capacity = 2;

    // None: no light in that entry.
    KeptReference<Light> ambient_sources[ambient_source_count];
    KeptReference<Light> group0[group0_capacity];
    uint32_t group0_count = 0;
    KeptReference<Light> group1[group1_capacity];
    uint32_t group1_count = 0;
    KeptReference<Object3D> owner;
    float cached_cube[6][4] = {};
    uint32_t cube_stamp = 0;
    // Which owner and which light of each entry `cached_cube` was blended for: with the stamp, the cube's key.
    // A light deleted since reads as gone, even when another is made at its address.
    KeptReference<Object3D> cube_owner;
    KeptReference<Light> cube_sources[ambient_source_count];

    // Light i of group 0 or 1, or null at or beyond the group's count.
    Light* light(uint32_t index, bool second_group) const;
};

// A scene node that can be drawn: it tells its listeners when its visibility changes (event 0) and when an
// update moved it in the world (event 1), and it carries the lights it is lit by.
class RenderableObject3D : public script::ScriptBound<RenderableObject3D, Object3D>, public Renderable {
public:
    static constexpr uint32_t class_type_id = type_ids::renderable_object3d;
    static constexpr uint32_t script_type_key = type_ids::renderable_object3d;
    // Scripts see renderables as scene objects.
    static constexpr const char* script_type_name = "<Object3D>";
    static constexpr const char* script_signature_name = "RenderableObject3D";
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    // The members common to all scene objects, then a "visibility" that reads and sets `visible`.
    static void add_script_members(script::IdIndex& table);

    RenderableObject3D() = default;
    // The scene-node part and the visibility; the same listeners; no light selection.
    RenderableObject3D(const RenderableObject3D& other);
    RenderableObject3D& operator=(const RenderableObject3D&) = delete;
    // The scene-node part (the target leaves its parent's children first), the listeners, the visibility and the
    // light selection; the published stamp and the script registration stay the target's own. Throws
    // std::bad_alloc leaving the object as it was.
    void assign(const RenderableObject3D& other);

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    bool is_type(uint32_t type_key) const override { return is_a(type_key); }
    void update() override;

    virtual void set_light_selection(LightSelection* selection) { light_selection = selection; }

    bool script_visibility() const { return is_visible(); }
    void set_script_visibility(bool value) { set_visible(value); }

    // Not owned.
    LightSelection* light_selection = nullptr;
    // The world-update stamp at the last transform event.
    uint32_t published_stamp = 0;
};

// Whether the sphere lies wholly behind one of the frustum's planes (by more than its radius). A distance that
// compares unordered (NaN) excludes nothing.
bool outside_frustum(const struct Frustum& frustum, const Vector3& centre, float radius);

// Renderables keep, next to their template pointers, the registry's template stamp at which they looked the
// names up. True when the render system's registry (or the registry itself) has changed since `stamp`, which
// then takes the current one: the caller looks its names up again. Stops the process without a render system.
bool templates_outdated(uint64_t& stamp);

}  // namespace kst
