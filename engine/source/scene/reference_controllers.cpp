/*
 * Computes controller values from other controllers and scene objects instead of keys. The
 * quaternion forms of the Euler and look-at rotations go through their matrix forms, so the maths
 * lives in one place. Both look-ats take their geometry from look_geometry, write axes as matrix
 * rows in world space and hand the matrix to finish_look_at, which deals with degenerate frames
 * and the parent. Loading only requests references; the fields are filled as the reference map
 * resolves them, so evaluation checks for null.
 */
#include "scene/reference_controllers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "scene/matrix_rows.h"
#include "scene/object3d.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// Writes the ids in list order. The matching load must read them in that order, as nothing in the
// record tells them apart.
void write_references(Archive& archive, ReferenceMap& references, std::initializer_list<const PersistentObject*> list) {
    for (const PersistentObject* object : list) archive.write(references.reference_id(object, false));
}

// The earliest start and latest end of the present controllers, from the given starting values; 0 and 0
// without any.
struct TimeSpan {
    float start = 0.0f;
    float end = 0.0f;
};

// Controllers spanning 2 to 5 and 1 to 3 give 1 to 5. Without a present controller `lowest_end` is
// ignored and the end is 0.
TimeSpan span_of(std::initializer_list<const FloatController*> controllers, float lowest_end) {
    TimeSpan span{FLT_MAX, lowest_end};
    bool any = false;
    for (const FloatController* controller : controllers) {
        if (controller == nullptr) continue;
        any = true;
        span.start = std::min(span.start, controller->start_time());
        span.end = std::max(span.end, controller->end_time());
    }
    return any ? span : TimeSpan{};
}

// evaluate_matrix writes nothing when a needed reference is missing, and `out` would then be
// overwritten from the untouched local matrix. Callers therefore check their references first.
void rotation_through_matrix(RotationController& controller, float time, GQuat& out) {
    Matrix4 rotation;
    controller.evaluate_matrix(time, rotation);
    out.from_rotation_matrix(rotation);
}

// Where a look-at starts: the parent's world matrix (the identity for a root) and the unit direction from the
// target to the object (zero when shorter than 0.0001). The object's world position comes from its local
// position and its parent, without trusting its own world matrix to be current.
struct LookGeometry {
    Matrix4 parent_matrix;
    Vector3 direction;
};

LookGeometry look_geometry(const Object3D& object, const Object3D& target) {
    LookGeometry geometry;
    // The parent's stored world matrix is used as it stands, so it has to be updated before this
    // runs.
    if (object.parent != nullptr) geometry.parent_matrix = object.parent->world;
    const Vector3 position = transform_point(object.local_position(), geometry.parent_matrix);
    geometry.direction = normalized_or_zero(position - target.world_position());
    return geometry;
}

// A zero row makes the rotation the identity; with a parent the rotation becomes relative to it.
void finish_look_at(Matrix4& m, const Object3D& object, const Matrix4& parent_matrix) {
    for (int32_t r = 0; r < 3; ++r) {
        const Vector3 row = matrix_row(m, r);
        // A row is zero when the object sits on the target or when up is parallel to the
        // direction, which leaves no perpendicular axis to build on.
        if (dot(row, row) == 0.0f) {
            m.set_identity();
            break;
        }
    }
    // Rows are axes, so world = local * parent and the local rotation is m times the parent's
    // inverse. The identity fallback passes through this as well: under a parent it aligns the
    // object with the world axes, not with the parent.
    if (object.parent == nullptr) return;
    Matrix4 inverse = parent_matrix;
    inverse.invert();
    m = m * inverse;
    m.m[3] = 0.0f;
    m.m[7] = 0.0f;
    m.m[11] = 0.0f;
    m.m[15] = 1.0f;
}

}  // namespace

// ---- the controllers composed from three float controllers

namespace detail {

void load_float_triple(Archive& archive, ReferenceMap& references, WaitingFills& waiting_fills,
                       KeptReference<FloatController>& x, KeptReference<FloatController>& y,
                       KeptReference<FloatController>& z) {
    // A fill still waiting from an earlier load could otherwise write its object into a field that
    // this load has asked for anew.
    waiting_fills.drop();
    read_reference(archive, references, waiting_fills, x);
    read_reference(archive, references, waiting_fills, y);
    read_reference(archive, references, waiting_fills, z);
}

void save_float_triple(Archive& archive, ReferenceMap& references, const FloatController* x, const FloatController* y,
                       const FloatController* z) {
    write_references(archive, references, {x, y, z});
}

float float_triple_start(const FloatController* x, const FloatController* y, const FloatController* z) {
    return span_of({x, y, z}, -FLT_MAX).start;
}

float float_triple_end(const FloatController* x, const FloatController* y, const FloatController* z, float lowest_end) {
    return span_of({x, y, z}, lowest_end).end;
}

}  // namespace detail

float XYZVector3Controller::end_time() const {
    // Seeded with -FLT_MAX, so controllers that end before 0 keep their negative end.
    return detail::float_triple_end(x_controller, y_controller, z_controller, -FLT_MAX);
}

std::ostream& XYZVector3Controller::print(std::ostream& out) const { return out << "XYZVector3Controller"; }

void XYZVector3Controller::evaluate(float time, Vector3& out) {
    if (x_controller != nullptr) x_controller->evaluate(time, out.x);
    if (y_controller != nullptr) y_controller->evaluate(time, out.y);
    if (z_controller != nullptr) z_controller->evaluate(time, out.z);
}

// ---- EulerRotationController

float EulerRotationController::end_time() const {
    // FLT_MIN is a tiny positive number, not the most negative float, so an end of 0 or below is
    // raised to it. With all three controllers absent the end is 0.
    return detail::float_triple_end(x_controller, y_controller, z_controller, FLT_MIN);
}

std::ostream& EulerRotationController::print(std::ostream& out) const { return out << "EulerRotationController"; }

void EulerRotationController::evaluate(float time, GQuat& out) {
    if (!complete()) return;
    rotation_through_matrix(*this, time, out);
}

void EulerRotationController::evaluate_matrix(float time, Matrix4& out) {
    if (!complete()) return;
    // Starting at 0 keeps an angle defined even if its controller leaves the argument unwritten.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    x_controller->evaluate(time, x);
    y_controller->evaluate(time, y);
    z_controller->evaluate(time, z);
    out.from_euler(x, y, z);
}

// ---- LookAtRotationController

void LookAtRotationController::collect_references(CloneManager& manager) const {
    manager.add_object(roll_controller);
    manager.add_object(target);
    manager.add_object(object);
}

Clonable* LookAtRotationController::clone() const { return new LookAtRotationController(*this); }

// Runs on the copy, which starts with the original's references. The fields match those in
// collect_references; one left out here would keep pointing at the original's object.
void LookAtRotationController::patch_references(const CloneMap& map) {
    roll_controller = map.remap<FloatController>(roll_controller);
    target = map.remap<Object3D>(target);
    object = map.remap<Object3D>(object);
}

void LookAtRotationController::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    waiting_fills_.drop();
    read_reference(archive, references, waiting_fills_, roll_controller);
    read_reference(archive, references, waiting_fills_, target);
    read_reference(archive, references, waiting_fills_, object);
}

void LookAtRotationController::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    write_references(archive, references, {roll_controller, target, object});
}

float LookAtRotationController::start_time() const {
    return roll_controller != nullptr ? roll_controller->start_time() : 0.0f;
}

float LookAtRotationController::end_time() const {
    return roll_controller != nullptr ? roll_controller->end_time() : 0.0f;
}

void LookAtRotationController::dependencies(std::vector<Object3D*>& objects) const { objects.push_back(target); }

std::ostream& LookAtRotationController::print(std::ostream& out) const { return out << "LookAtRotationController"; }

void LookAtRotationController::evaluate(float time, GQuat& out) {
    if (target == nullptr || object == nullptr) return;
    rotation_through_matrix(*this, time, out);
}

// With the object at (5, 0, 0), the target at the origin, up (0, 0, 1), no roll and no parent, the
// direction is (1, 0, 0), x = up cross direction = (0, 1, 0) and y = direction cross x = (0, 0,
// 1).
void LookAtRotationController::evaluate_matrix(float time, Matrix4& out) {
    if (target == nullptr || object == nullptr) return;
    float roll = 0.0f;
    if (roll_controller != nullptr) roll_controller->evaluate(time, roll);
    const LookGeometry geometry = look_geometry(*object, *target);
    const Vector3& direction = geometry.direction;
    out.set_identity();
    set_matrix_row(out, 2, direction);
    const Vector3 x = normalized_or_zero(cross(up, direction));
    // Needs no normalising, as direction and x are perpendicular unit vectors. If x is zero, so is
    // y, and finish_look_at falls back to the identity.
    const Vector3 y = cross(direction, x);
    const float c = std::cos(roll);
    const float s = std::sin(roll);
    // Turns x and y within their plane and leaves row 2 alone: a roll of 90 degrees makes row 0
    // equal to y and row 1 equal to -x.
    set_matrix_row(out, 0, c * x + s * y);
    set_matrix_row(out, 1, c * y - s * x);
    finish_look_at(out, *object, geometry.parent_matrix);
}

// ---- LookAtConstrRotationController

void LookAtConstrRotationController::collect_references(CloneManager& manager) const {
    manager.add_object(target);
    manager.add_object(object);
    manager.add_object(up_object);
}

Clonable* LookAtConstrRotationController::clone() const { return new LookAtConstrRotationController(*this); }

void LookAtConstrRotationController::patch_references(const CloneMap& map) {
    target = map.remap<Object3D>(target);
    object = map.remap<Object3D>(object);
    up_object = map.remap<Object3D>(up_object);
}

void LookAtConstrRotationController::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    archive.read(mode);
    waiting_fills_.drop();
    read_reference(archive, references, waiting_fills_, target);
    read_reference(archive, references, waiting_fills_, object);
    read_reference(archive, references, waiting_fills_, up_object);
}

void LookAtConstrRotationController::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    // The mode precedes the ids because load reads it first; changing the order on one side alone
    // would misread the record.
    archive.write(mode);
    write_references(archive, references, {target, object, up_object});
}

void LookAtConstrRotationController::dependencies(std::vector<Object3D*>& objects) const {
    objects.push_back(target);
    if (up_object != nullptr) objects.push_back(up_object);
}

std::ostream& LookAtConstrRotationController::print(std::ostream& out) const {
    return out << "LookAtConstrRotationController";
}

void LookAtConstrRotationController::evaluate(float time, GQuat& out) {
    if (target == nullptr || object == nullptr) return;
    rotation_through_matrix(*this, time, out);
}

// Mode 58 = 2 + 8 + 16 + 32 selects up Z, result Z along the direction, pointing away from the
// target, and Y following up. For a direction of (1, 0, 0) without an up object, d = 2, f = 1 and
// r = 0; row 0 = up cross along = (0, 1, 0) and row 1 = row 2 cross row 0 = (0, 0, 1).
void LookAtConstrRotationController::evaluate_matrix(float /*time*/, Matrix4& out) {
    if (target == nullptr || object == nullptr) return;
    out.set_identity();
    const LookGeometry geometry = look_geometry(*object, *target);
    const Vector3& direction = geometry.direction;

    const int32_t up_axis = static_cast<int32_t>(mode & 3u);
    Vector3 up;
    // Axis 3 leaves up zero, so the cross products below vanish and finish_look_at falls back to
    // the identity.
    if (up_axis != 3) {
        if (up_object != nullptr) {
            // The row may carry the object's scale; its length drops out when the remaining axis
            // is normalised.
            up = matrix_row(up_object->world, up_axis);
        } else {
            up[up_axis] = 1.0f;
        }
    }

    const int32_t d = static_cast<int32_t>((mode >> 2) & 3u);
    if (d != 3) {
        int32_t f = static_cast<int32_t>((mode >> 5) & 3u);
        // f has to be a real axis other than d, or the subtraction below would not yield the third
        // index: the three sum to 3, so d = 2 and f = 1 leave r = 0.
        if (f == d || f == 3) f = d == 1 ? 2 : 1;
        const int32_t r = 3 - d - f;
        const Vector3 along = (mode & 16u) != 0 ? direction : -direction;
        set_matrix_row(out, d, along);
        // The remaining axis completes a right-handed frame in which the follow axis leans towards up (or
        // towards -up with bit 7).
        const bool follow_before_direction = d == (f + 1) % 3;
        const bool negated = (mode & 128u) != 0;
        // Swapping the operands flips the axis, so axis order and negation combine as an exclusive
        // or. Adding bit 7 to the mode 58 example gives row 0 = (0, -1, 0) and hence row 1 = (0,
        // 0, -1).
        const Vector3 remaining = follow_before_direction != negated ? cross(up, along) : cross(along, up);
        set_matrix_row(out, r, normalized_or_zero(remaining));
        // Reads rows d and r, so both must be set by now. Taking the two cyclic successors of f
        // keeps the frame right-handed for each choice of axes.
        set_matrix_row(out, f, cross(matrix_row(out, (f + 1) % 3), matrix_row(out, (f + 2) % 3)));
    }
    finish_look_at(out, *object, geometry.parent_matrix);
}

// ---- the align controllers

namespace detail {

void add_followed_object(CloneManager& manager, Object3D* object) { manager.add_object(object); }

Object3D* remap_followed_object(const CloneMap& map, Object3D* object) { return map.remap<Object3D>(object); }

}  // namespace detail

void Object3DAlignVector3Controller::evaluate(float /*time*/, Vector3& out) {
    if (object != nullptr) out = object->world_position();
}

void Object3DAlignRotationController::evaluate(float /*time*/, GQuat& out) {
    // The rotation stays in world space; unlike the look-ats, it is not made relative to a parent.
    if (object != nullptr) out.from_rotation_matrix(object->world);
}

void Object3DAlignRotationController::evaluate_matrix(float /*time*/, Matrix4& out) {
    if (object != nullptr) out = object->world;
}

}  // namespace kst
