#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "core/visit_mark.h"
#include "scene/animatable.h"
#include "scene/bounding_volume.h"
#include "script/member_binding.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {
namespace script {
class ScriptVector;
}

class Object3D;

// Visits the objects of a hierarchy (Object3D::accept).
class HierarchyVisitor {
public:
    virtual void visit(Object3D* object) = 0;

protected:
    ~HierarchyVisitor() = default;
};

// A node of the scene graph: an animatable with a transform relative to its parent (`local`), one to world
// space (`world`), a parent and ordered children. Nodes never own each other: destroying one detaches it from
// its parent and makes its children roots. Each update takes the position and rotation from channels 0 and 1
// and recomputes `world` when `local` or the parent's `world` changed, which update stamps tell without a walk
// over the tree.
//
// Parent links never form a loop: set_parent refuses one, and so does a load when the record's parent arrives.
// Walks over a hierarchy do not recurse, so a chain of any depth is safe.
class Object3D : public Animatable, public script::ScriptBound<Object3D> {
public:
    static constexpr uint32_t class_type_id = type_ids::object3d;
    static constexpr uint32_t script_type_key = type_ids::object3d;
    static constexpr const char* script_type_name = "<Object3D>";
    static constexpr const char* script_signature_name = "Object3D";
    // The members of every scene object, then "visibility".
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    // The members common to all scene objects, without "visibility", in their fixed order.
    static void add_common_script_members(script::IdIndex& table);
    static void add_script_members(script::IdIndex& table);

    Object3D();
    // Fresh bases on the default "game_animation" clock, no parent and no children; the rest as assign.
    Object3D(const Object3D& other);
    Object3D& operator=(const Object3D&) = delete;
    ~Object3D() override;
    static PersistentObject* create() { return new Object3D; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // The controllers, then every child: a copy takes the subtree with it.
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    // The controllers, then the children re-pointed to their copies, which get this copy as parent.
    void patch_references(const CloneMap& map) override;
    // Record: the Animatable record, a 64-byte pivot matrix (always the identity), `local`, the local position
    // again (it wins over the matrix's), an empty text and the parent's reference id.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Links the object into the children of the parent its record named; then computes `world`. Until then the
    // parent, once it has arrived, keeps the object among its unlisted ones (see keep_unlisted_parent).
    void post_load() override;
    // For objects whose post_load leaves them out of their parent's children: keeps the parent named by the
    // record without listing the object. The parent, when it goes, leaves the object without a parent; so do
    // unlink, set_parent, assign and load.
    void keep_unlisted_parent();
    void update() override;
    // The controllers' objects, then the parent.
    void dependencies(std::vector<Object3D*>& objects) const override;
    // The object-space volume; a plain object's contains every point.
    virtual const BoundingVolume& bounding_volume() const;

    // The name, the controllers, the matrices, the parent stamp and flags; no parent and no children are taken
    // over. The object leaves its parent's children and becomes a root; its own children stay. Its stamp moves
    // on to one of its own. Throws std::bad_alloc leaving the object as it was, in its parent.
    void assign(const Object3D& other);

    void update_world_transform();
    // Detaches from the parent (the other children keep their order) and marks the object dirty; a parent a load
    // still waits for is no longer filled in. Costs the same whatever the number of siblings.
    void unlink();
    // Null, or this object itself, makes it a root. A parent below this object would close a loop and throws
    // ErrorWithCStack, changing nothing.
    void set_parent(Object3D* new_parent);
    // Takes the other's place: its name, controllers, matrices, parent stamp and flags (dirty excepted: the
    // taker is left dirty; its stamp moves on to one of its own), its place at the end of its parent's children, and its children, appended after any this
    // object has. A parent below this object is refused as by set_parent, before anything is taken.
    void take_over(Object3D& other);
    // Rows 0 to 2 and element 15 of `local` from the matrix; the position stays.
    void set_local_rotation_matrix(const Matrix4& rotation);
    Object3D* root();
    // The objects whose parent this is, in the order they were linked, as a list of their own.
    std::vector<Object3D*> children() const;
    Object3D* first_child() const noexcept { return first_child_; }
    // The next object in the parent's children; null at the end.
    Object3D* next_sibling() const noexcept { return next_sibling_; }
    size_t child_count() const noexcept { return child_count_; }
    // The entries of children lists that linking and unlinking objects have visited or moved in this process,
    // so that tests and benchmarks can see what letting children go costs.
    static uint64_t child_list_steps() noexcept;
    // Pre-order, children in list order; a hidden object is skipped with its whole subtree. Children are listed
    // after their parent's visit. The visitor may delete objects: one deleted before its turn is not visited,
    // and one deleted during its own visit leaves its children, now roots, unvisited.
    void accept(HierarchyVisitor& visitor);
    // update on this object, then on every descendant, pre-order; objects that updates delete as accept.
    void update_tree();
    // Turns the object so that its Z axis points away from the target, X perpendicular to `up` (or, when up
    // runs along the line of sight, to the axis that line leans on least). A target at the object's own
    // position, or one that is not a number, leaves the orientation as it was.
    void look_at(const Vector3& target, const Vector3& up);
    Vector3 transform_point(const Vector3& point) const;
    Vector3 local_position() const { return {local.m[12], local.m[13], local.m[14]}; }
    Vector3 world_position() const { return {world.m[12], world.m[13], world.m[14]}; }

    // Script side: the type test answers is_a, so every base's id is accepted.
    bool is_type(uint32_t type_key) const override { return is_a(type_key); }
    std::string script_name() const;
    Object3D* script_parent() { return parent; }
    void set_local_pos(const Vector3& position);
    // The rotation of `local` with its rows scaled to unit length; the setter keeps the position.
    GQuat local_rot() const;
    void set_local_rot(const GQuat& rotation);
    GQuat world_rot() const;
    // A new script-owned vector of the children's values, in list order.
    script::ScriptVector* child_values() const;
    // Writes nothing: the tree has no text form of its own.
    void print_tree() const;
    // Tests of a world-space point against the bounding volume (both parts, the box, the sphere).
    bool inside_bv(const Vector3& point) const;
    bool inside_oobb(const Vector3& point) const;
    bool inside_bs(const Vector3& point) const;
    // The rectangle in the plane through the normal's two perpendicular directions (one following the object
    // axis that lies flattest in the plane) that bounds the box corners' projections, at the height of the
    // lowest corner: four vector values in a new script-owned vector.
    script::ScriptVector* bounding_quad_on_plane(const Vector3& normal) const;
    // A plain object is never drawn: reads false, ignores writes.
    bool visibility() const { return false; }
    void set_visibility(bool /*visible*/) {}

    // Into the shared debug line sink: the world axes, 100 units long, in red, green and blue.
    void debug_draw_axes() const;
    // Into the hierarchy sink: a line from each ancestor's world position to its child's, from this object
    // up, white where the parent's chain to the root counts an odd number of objects, blue where even.
    void debug_draw_parent_links() const;

    Matrix4 local;
    Matrix4 world;
    // The rotation last taken from channel 1; no evaluation gives the initial value.
    GQuat cached_rotation{-1e9f, -1e9f, -1e9f, -1e9f};
    Object3D* parent = nullptr;
    uint32_t parent_stamp = 0;
    // Raised at every world update.
    uint32_t stamp = 0;
    uint8_t dirty = 1;
    // Visits skip a hidden object and its subtree; copies carry the flag.
    uint8_t hidden = 0;
    // A prefix of the names of the object's render batches; not stored.
    script::idstring name_prefix;

protected:
    // Told, just before the object is left without a parent, that a parent that keeps it unlisted (its record's,
    // before post_load or kept by keep_unlisted_parent) goes; `parent` still names it (mid-destruction: compare
    // it, read nothing of it).
    virtual void unlisted_parent_gone() noexcept {}
    // For the clone of a derived class: the copy holds this object's children until patch_references lists
    // their copies.
    void prepare_clone(Object3D& copy) const;

private:
    enum class Ancestry {
        ends,
        meets_object,
        loops
    };
    // Follows the parents from `start` until a root (or, with stop_at_checked, a checked object), `object`, or a
    // loop. When it ends at a checked object or at a root that no load is giving a parent, the objects passed
    // are checked too.
    static Ancestry walk_parents(Object3D* start, const Object3D* object, bool stop_at_checked);
    // Whether the object's parents are known to end at a root that no load is giving a parent: then no walk
    // from above need look further, for `object` cannot lie among them.
    bool ancestry_checked() const noexcept { return ancestry_checked_in_ == ancestry_generation; }
    void check_ancestry() noexcept { ancestry_checked_in_ = ancestry_generation; }
    // Called when the host or a load moved this object: its mark follows the new parent's (a root's holds unless
    // a load is giving it a parent); when it has none, its descendants' marks no longer hold, and all marks are
    // forgotten at once (rare: only the host moves an object with descendants below such a root).
    void recheck_ancestry() noexcept;
    bool has_descendants() const noexcept { return first_child_ != nullptr || first_unlisted_ != nullptr; }
    // The record's parent has arrived (null for an object of another class): it keeps this object among its
    // unlisted ones until post_load, unless its parents loop back to this object.
    void parent_arrived(Object3D* arrived) noexcept;
    // Throws ErrorWithCStack when `new_parent` lies below this object: the parents would form a loop.
    void refuse_parent_below(Object3D* new_parent) const;
    // Whether the parent's children list holds this object (a parent from a record is listed by post_load).
    bool listed() const noexcept { return parent != nullptr && !unlisted_; }
    // Takes an object kept by keep_unlisted_parent out of its parent's unlisted objects, leaving it without one.
    void forget_unlisted_parent();
    // Appends a child that no list holds and makes this object its parent.
    void list_last(Object3D* child);
    // Takes a listed child out, leaving it without a parent.
    void unlist(Object3D* child);
    // Leaves every object of a chain of sibling links (the children, or the unlisted objects) without a parent
    // or neighbours, as their parent goes.
    static void let_go(Object3D* first) noexcept;
    // An object a walk is yet to visit, with the parent it was listed under. Both read as null once gone: an
    // object made since at the parent's address is another parent.
    struct PendingVisit {
        KeptReference<Object3D> object;
        KeptReference<const Object3D> parent;
    };
    // Pushes the children onto a walk's pending list, so that the first is taken next.
    void push_children(std::vector<PendingVisit>& pending) const;
    // Pre-order over this object and its descendants, without recursion; `step` (Object3D&) -> bool runs the
    // host's code on each object and tells whether its children are to be visited. Objects deleted during the
    // walk are not visited; one moved to another parent is visited there if that parent's visit is still ahead.
    template <class Step>
    void walk(Step&& step);

    // The children list: its ends, the neighbours of this object in its parent's list, and its length.
    Object3D* first_child_ = nullptr;
    Object3D* last_child_ = nullptr;
    Object3D* previous_sibling_ = nullptr;
    Object3D* next_sibling_ = nullptr;
    size_t child_count_ = 0;
    // The objects whose parent this is without being listed (keep_unlisted_parent), linked through their
    // sibling links.
    Object3D* first_unlisted_ = nullptr;
    // A copy being made holds its source's children here until patch_references puts their copies in its list.
    std::vector<Object3D*> source_children_;

    // Which walk visited the object last.
    VisitMark visit_mark_;
    // Set from a load whose record names a parent until post_load: while `parent` is null the parent is still to
    // arrive, after that it holds this object among its unlisted ones.
    bool awaiting_link_ = false;
    // Set while the parent holds this object among its unlisted ones.
    bool unlisted_ = false;
    // Marks are made in a generation; a change that may make any of them untrue starts the next one.
    static uint64_t ancestry_generation;
    // The generation in which this object's parents were last found to end at a root no load is giving a parent.
    uint64_t ancestry_checked_in_ = ancestry_generation;
    // The parent a load still waits for; a reload, unlink, set_parent, assign, take_over and the object's end
    // drop it.
    WaitingFills parent_fill_;
};

}  // namespace kst
