#include "scene/object3d.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/errors.h"
#include "render/api/debug_line_sink.h"
#include "scene/matrix_rows.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/kept_reference.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// Positions that move less than this on every axis leave the local matrix as it is.
constexpr float position_tolerance = 0.01f;
constexpr float rotation_tolerance = 1e-5f;
constexpr float axis_length = 100.0f;

uint64_t child_list_step_count = 0;

// q and -q are the same rotation: quaternions whose w parts differ in sign are compared by their sums.
bool rotation_differs(const GQuat& a, const GQuat& b) {
    const bool opposite = a.w * b.w <= 0.0f;
    const float tested[4] = {opposite ? a.x + b.x : a.x - b.x, opposite ? a.y + b.y : a.y - b.y,
                             opposite ? a.z + b.z : a.z - b.z, opposite ? a.w + b.w : a.w - b.w};
    return std::any_of(std::begin(tested), std::end(tested),
                       [](float value) { return value > rotation_tolerance || value < -rotation_tolerance; });
}

const BoundingVolume& unbounded_volume() {
    static const BoundingVolume volume;
    return volume;
}

}  // namespace

uint64_t Object3D::ancestry_generation = 1;

Object3D::Object3D() = default;

Object3D::Object3D(const Object3D& other) : Animatable(), ScriptBound() { assign(other); }

Object3D::~Object3D() {
    detach_from_table();
    unlink();
    // All children and unlisted objects go in one pass each, each a root.
    let_go(first_child_);
    let_go(first_unlisted_);
}

void Object3D::let_go(Object3D* first) noexcept {
    for (Object3D* object = first; object != nullptr;) {
        Object3D* const next = object->next_sibling_;
        ++child_list_step_count;
        if (object->unlisted_) object->unlisted_parent_gone();
        object->parent = nullptr;
        // Already clear for a listed child.
        object->awaiting_link_ = false;
        object->unlisted_ = false;
        object->previous_sibling_ = nullptr;
        object->next_sibling_ = nullptr;
        object = next;
    }
}

uint64_t Object3D::child_list_steps() noexcept { return child_list_step_count; }

void Object3D::list_last(Object3D* child) {
    ++child_list_step_count;
    child->parent = this;
    child->awaiting_link_ = false;
    child->previous_sibling_ = last_child_;
    child->next_sibling_ = nullptr;
    (last_child_ != nullptr ? last_child_->next_sibling_ : first_child_) = child;
    last_child_ = child;
    ++child_count_;
}

void Object3D::unlist(Object3D* child) {
    ++child_list_step_count;
    (child->previous_sibling_ != nullptr ? child->previous_sibling_->next_sibling_ : first_child_) =
        child->next_sibling_;
    (child->next_sibling_ != nullptr ? child->next_sibling_->previous_sibling_ : last_child_) =
        child->previous_sibling_;
    child->parent = nullptr;
    child->previous_sibling_ = nullptr;
    child->next_sibling_ = nullptr;
    --child_count_;
}

std::vector<Object3D*> Object3D::children() const {
    std::vector<Object3D*> listed_children;
    listed_children.reserve(child_count_);
    for (Object3D* child = first_child_; child != nullptr; child = child->next_sibling_) {
        listed_children.push_back(child);
    }
    return listed_children;
}

void Object3D::push_children(std::vector<PendingVisit>& pending) const {
    for (Object3D* child = last_child_; child != nullptr; child = child->previous_sibling_) {
        pending.push_back({child, this});
    }
}

template <class Step>
void Object3D::walk(Step&& step) {
    // The host's code run at each step (an update, a visit) may delete objects still to be visited, or the one
    // visited: the walk keeps references that read as null once their object is gone, and passes gone ones by.
    // An object gone during its own step leaves its children roots, outside the walk. One the host moved under
    // another object is passed by here: it is visited there, once, if that visit is still ahead (an object left a
    // root, its parent gone, is still visited here). One moved back after that visit is not visited again. A walk
    // the host's code runs inside this one leaves this one's visits as they were when it ends.
    VisitWalk<KeptReference<Object3D>> visits;
    std::vector<PendingVisit> pending;
    pending.push_back({this, parent});
    while (!pending.empty()) {
        const KeptReference<Object3D> current = pending.back().object;
        const KeptReference<const Object3D> listed_under = pending.back().parent;
        pending.pop_back();
        Object3D* const object = current.get();
        if (object == nullptr) continue;
        const bool moved = object->parent != nullptr && object->parent != listed_under.get();
        if (moved || !visits.first_visit(current, object->visit_mark_) || !step(*object)) continue;
        if (current.get() != nullptr) object->push_children(pending);
    }
}

bool Object3D::is_a(uint32_t type_id) const { return type_id == class_type_id || Animatable::is_a(type_id); }

uint32_t Object3D::type_id() const { return class_type_id; }

void Object3D::collect_references(CloneManager& manager) const {
    Animatable::collect_references(manager);
    for (Object3D* child = first_child_; child != nullptr; child = child->next_sibling_) manager.add_object(child);
}

Clonable* Object3D::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<Object3D> copy(new Object3D(*this));
    prepare_clone(*copy);
    return copy.release();
}

void Object3D::prepare_clone(Object3D& copy) const { copy.source_children_ = children(); }

void Object3D::patch_references(const CloneMap& map) {
    Animatable::patch_references(map);
    std::vector<Object3D*> sources;
    sources.swap(source_children_);
    for (Object3D* source : sources) {
        Object3D* const child = map.remap(source);
        if (child == nullptr || child == this) continue;
        if (child->listed()) child->parent->unlist(child);
        list_last(child);
    }
}

void Object3D::load(Archive& archive, ReferenceMap& references) {
    Animatable::load(archive, references);
    Matrix4 pivot;
    archive.read(pivot);
    if (!(pivot == Matrix4::identity())) {
        throw std::runtime_error("Non-identity pivot in object " + name().str());
    }
    archive.read(local);
    Vector3 position;
    archive.read(position);
    local.set_translation(position);
    std::string unused;
    archive.read_cstring(unused);
    uint32_t parent_id = 0;
    archive.read(parent_id);
    // The record names the parent; a list that holds the object now lets it go first.
    if (unlisted_) {
        forget_unlisted_parent();
    } else if (parent != nullptr) {
        parent->unlist(this);
    }
    parent_fill_.drop();
    awaiting_link_ = parent_id != 0;
    // A root that a load is giving a parent: the parents of the objects below it are no longer known to end.
    recheck_ancestry();
    parent_fill_.request(references, parent_id, *this, &Object3D::parent_arrived);
}

void Object3D::parent_arrived(Object3D* arrived) noexcept {
    // The parents of the arrived one loop back to this object, or into a loop of their own: it stays a root.
    if (arrived == nullptr || walk_parents(arrived, this, true) != Ancestry::ends) {
        awaiting_link_ = false;
        check_ancestry();
        return;
    }
    // Kept unlisted until post_load, so that the parent's end leaves this object without a parent and a loop
    // check from above finds it below the parent.
    ++child_list_step_count;
    parent = arrived;
    previous_sibling_ = nullptr;
    next_sibling_ = arrived->first_unlisted_;
    if (next_sibling_ != nullptr) next_sibling_->previous_sibling_ = this;
    arrived->first_unlisted_ = this;
    unlisted_ = true;
    // No object below this one is checked: while its parent was to arrive, no walk through it could end.
    if (arrived->ancestry_checked()) check_ancestry();
}

void Object3D::save(Archive& archive, ReferenceMap& references) const {
    Animatable::save(archive, references);
    archive.write(Matrix4::identity());
    archive.write(local);
    archive.write(local_position());
    archive.write_cstring(std::string());
    archive.write(references.reference_id(parent, false));
}

void Object3D::post_load() {
    // The parent's loop check was made when it arrived. A second post_load finds the object listed already.
    if (awaiting_link_ && parent != nullptr) {
        Object3D* const arrived = parent;
        forget_unlisted_parent();
        arrived->list_last(this);
    }
    awaiting_link_ = false;
    update_world_transform();
}

void Object3D::keep_unlisted_parent() {
    // An arrived parent keeps the object unlisted already; one still to arrive never will.
    awaiting_link_ = false;
}

void Object3D::forget_unlisted_parent() {
    ++child_list_step_count;
    (previous_sibling_ != nullptr ? previous_sibling_->next_sibling_ : parent->first_unlisted_) = next_sibling_;
    if (next_sibling_ != nullptr) next_sibling_->previous_sibling_ = previous_sibling_;
    previous_sibling_ = nullptr;
    next_sibling_ = nullptr;
    parent = nullptr;
    awaiting_link_ = false;
    unlisted_ = false;
}

Object3D::Ancestry Object3D::walk_parents(Object3D* start, const Object3D* object, bool stop_at_checked) {
    // Tortoise and hare: the hare checks every object it passes, so a loop is found once the tortoise is in it.
    Object3D* slow = start;
    Object3D* fast = start;
    for (;;) {
        for (int step = 0; step < 2; ++step) {
            if (fast == object) return Ancestry::meets_object;
            const bool checked = fast->ancestry_checked();
            if ((stop_at_checked && checked) || fast->parent == nullptr) {
                // A root whose parent a load has yet to give may still get one: the objects passed may not be
                // checked then.
                if (checked || !fast->awaiting_link_) {
                    for (Object3D* at = start; at != fast; at = at->parent) at->check_ancestry();
                    fast->check_ancestry();
                }
                return Ancestry::ends;
            }
            fast = fast->parent;
        }
        slow = slow->parent;
        if (slow == fast) return Ancestry::loops;
    }
}

void Object3D::recheck_ancestry() noexcept {
    if (parent != nullptr ? parent->ancestry_checked() : !awaiting_link_) {
        check_ancestry();
        return;
    }
    ancestry_checked_in_ = 0;
    if (has_descendants()) ++ancestry_generation;
}

void Object3D::update() {
    const ControllerSet& set = controllers();
    if (set.is_present(ControllerSet::position_channel)) {
        const Vector3 current = local_position();
        Vector3 position = current;
        set.evaluate_vector3(ControllerSet::position_channel, position);
        if (std::fabs(position.x - current.x) > position_tolerance ||
            std::fabs(position.y - current.y) > position_tolerance ||
            std::fabs(position.z - current.z) > position_tolerance) {
            local.set_translation(position);
            dirty = 1;
        }
    }
    if (set.is_present(ControllerSet::rotation_channel)) {
        GQuat rotation = cached_rotation;
        set.evaluate_rotation(ControllerSet::rotation_channel, rotation);
        if (rotation_differs(rotation, cached_rotation)) {
            cached_rotation = rotation;
            local.from_rotation_translation(rotation, local_position());
            update_world_transform();
            return;
        }
    }
    if (dirty != 0 || (parent != nullptr && parent->stamp != parent_stamp)) update_world_transform();
}

void Object3D::dependencies(std::vector<Object3D*>& objects) const {
    Animatable::dependencies(objects);
    if (parent != nullptr) objects.push_back(parent);
}

const BoundingVolume& Object3D::bounding_volume() const { return unbounded_volume(); }

void Object3D::assign(const Object3D& other) {
    // The controllers first: an assignment short of memory leaves the object as it was, in its parent.
    Animatable::assign(other);
    // The object leaves its parent, whose child list must not keep naming it once it goes.
    unlink();
    parent_stamp = other.parent_stamp;
    dirty = other.dirty;
    // A stamp of its own that nothing kept from this object has seen: the other's number may equal the one a
    // cache of this object (a child's world, a blended cube, a bone matrix) was made at.
    ++stamp;
    local = other.local;
    world = other.world;
    parent = nullptr;
    hidden = other.hidden;
    cached_rotation = other.cached_rotation;
    name_prefix = other.name_prefix;
}

void Object3D::update_world_transform() {
    if (parent == nullptr) {
        world = local;
    } else {
        const Matrix4& w = parent->world;
        for (int32_t r = 0; r < 4; ++r) {
            const float* l = local[r];
            for (int32_t c = 0; c < 3; ++c) world[r][c] = l[0] * w[0][c] + l[1] * w[1][c] + l[2] * w[2][c];
            world[r][3] = r == 3 ? 1.0f : 0.0f;
        }
        for (int32_t c = 0; c < 3; ++c) world[3][c] += w[3][c];
        parent_stamp = parent->stamp;
    }
    ++stamp;
    dirty = 0;
}

void Object3D::unlink() {
    // A parent a load still waits for would undo what the host does with the object now.
    parent_fill_.drop();
    awaiting_link_ = false;
    if (parent == nullptr) return;
    if (unlisted_) {
        forget_unlisted_parent();
    } else {
        parent->unlist(this);
    }
    dirty = 1;
}

void Object3D::refuse_parent_below(Object3D* new_parent) const {
    // Only an object with children can be above its new parent; building a chain leaf by leaf stays linear.
    if (new_parent != nullptr && (first_child_ != nullptr || first_unlisted_ != nullptr) &&
        walk_parents(new_parent, this, false) != Ancestry::ends) {
        throw ErrorWithCStack("Object3D::set_parent() the new parent of " + name().str() +
                              " lies below it: the hierarchy would loop");
    }
}

void Object3D::set_parent(Object3D* new_parent) {
    if (new_parent == this) new_parent = nullptr;
    refuse_parent_below(new_parent);
    unlink();
    if (new_parent != nullptr) new_parent->list_last(this);
    recheck_ancestry();
    dirty = 1;
}

void Object3D::take_over(Object3D& other) {
    if (&other == this) return;
    Object3D* const new_parent = other.parent == this ? nullptr : other.parent;
    // Refused before anything is taken, so a refused takeover changes nothing.
    refuse_parent_below(new_parent);
    // Not assign: that makes a new object a copy of the other, whereas this object only moves into the
    // other's place, so its cached rotation and batch-name prefix stay its own.
    Animatable::assign(other);
    parent_stamp = other.parent_stamp;
    // The stamp stays its own (the other's number may be one a cache of this object was made at) and moves on.
    ++stamp;
    local = other.local;
    world = other.world;
    hidden = other.hidden;
    // `dirty` is not taken: linking sets it, so the next update recomputes `world` and advances the stamp.
    set_parent(new_parent);
    other.unlink();
    const bool takes_children = other.first_child_ != nullptr;
    while (Object3D* child = other.first_child_) {
        other.unlist(child);
        if (child != this) list_last(child);
    }
    if (takes_children) recheck_ancestry();
}

void Object3D::set_local_rotation_matrix(const Matrix4& rotation) {
    std::copy(rotation.m, rotation.m + 12, local.m);
    local.m[15] = rotation.m[15];
    dirty = 1;
}

Object3D* Object3D::root() {
    Object3D* top = this;
    while (top->parent != nullptr) top = top->parent;
    return top;
}

void Object3D::accept(HierarchyVisitor& visitor) {
    walk([&visitor](Object3D& object) {
        if (object.hidden != 0) return false;
        visitor.visit(&object);
        return true;
    });
}

void Object3D::update_tree() {
    walk([](Object3D& object) {
        object.update();
        return true;
    });
}

void Object3D::look_at(const Vector3& target, const Vector3& up) {
    const Vector3 line_of_sight = local_position() - target;
    const Vector3 z = normalized_or_zero(line_of_sight);
    // Where no direction can be taken (the target at the object's own position, or not a number) the
    // orientation stays as it was: zero rows would collapse the object and its subtree.
    if (!(dot(z, z) >= 0.5f)) return;
    // X is crossed before Z is normalised: the 0.0001 test then sees the full-length product, so a distant
    // target with up nearly along the line of sight still gives a true X.
    Vector3 x = normalized_or_zero(cross(up, line_of_sight));
    if (!(dot(x, x) >= 0.5f)) {
        // Up runs along the line of sight (or is zero, or not a number): take the axis that the line of sight
        // leans on least, which is the one up leans on least, and make it square to the line of sight.
        const float ax = std::fabs(z.x);
        const float ay = std::fabs(z.y);
        const float az = std::fabs(z.z);
        Vector3 axis;
        if (ay <= ax) {
            axis = ay <= az ? Vector3(0, 1, 0) : Vector3(0, 0, 1);
        } else {
            axis = ax <= az ? Vector3(1, 0, 0) : Vector3(0, 0, 1);
        }
        x = normalized_or_zero(axis - z * dot(z, axis));
    }
    set_matrix_row(local, 0, x);
    set_matrix_row(local, 1, cross(z, x));
    set_matrix_row(local, 2, z);
    dirty = 1;
}

Vector3 Object3D::transform_point(const Vector3& point) const { return kst::transform_point(point, world); }

void Object3D::debug_draw_axes() const {
    DebugLineSink* sink = debug_line_sink(DebugLineSink::shared_debug);
    if (sink == nullptr) return;
    const Vector3 origin = world_position();
    const uint32_t colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    for (int32_t axis = 0; axis < 3; ++axis) {
        sink->add_line(origin, origin + matrix_row(world, axis) * axis_length, colours[axis]);
    }
}

void Object3D::debug_draw_parent_links() const {
    DebugLineSink* sink = debug_line_sink(DebugLineSink::hierarchy);
    if (sink == nullptr) return;
    std::vector<const Object3D*> chain;
    for (const Object3D* at = this; at != nullptr; at = at->parent) chain.push_back(at);
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        // Objects from the parent up to the root, the parent included.
        const size_t above = chain.size() - (i + 1);
        sink->add_line(chain[i + 1]->world_position(), chain[i]->world_position(),
                       above % 2 == 1 ? 0xFFFFFFFFu : 0xFF0000FFu);
    }
}

}  // namespace kst
