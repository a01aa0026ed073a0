#include "scene/reference_controllers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "scene/object3d.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

constexpr float short_length = 0.0001f;

Vector3 row_of(const Matrix4& matrix, int32_t index) { return {matrix[index][0], matrix[index][1], matrix[index][2]}; }

void set_row(Matrix4& matrix, int32_t index, const Vector3& value) {
    matrix[index][0] = value.x;
    matrix[index][1] = value.y;
    matrix[index][2] = value.z;
}

Vector3 normalized_or_zero(const Vector3& value) {
    const float length = std::sqrt(dot(value, value));
    return length < short_length ? Vector3() : value * (1.0f / length);
}

void write_references(Archive& archive, ReferenceMap& references, std::initializer_list<const PersistentObject*> list) {
    for (const PersistentObject* object : list) archive.write(references.reference_id(object, false));
}

template <class T>
void read_reference(Archive& archive, ReferenceMap& references, T*& slot) {
    uint32_t id = 0;
    archive.read(id);
    references.request(id, slot);
}

// The earliest start and latest end of the present controllers, from the given starting values; 0 and 0
// without any.
struct TimeSpan {
    float start = 0.0f;
    float end = 0.0f;
};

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

std::ostream& print_named(std::ostream& out, const char* class_name, const PersistentObject& object) {
    return out << class_name << ' ' << object.name().str();
}

// The parent's world matrix, or the identity for a root.
Matrix4 parent_world(const Object3D& object) {
    return object.parent != nullptr ? object.parent->world : Matrix4::identity();
}

// The object's world position from its local position and its parent, without trusting its own world matrix
// to be current.
Vector3 current_world_position(const Object3D& object, const Matrix4& parent_matrix) {
    return transform_point(object.local_position(), parent_matrix);
}

// A zero row makes the rotation the identity; with a parent the rotation becomes relative to it.
void finish_look_at(Matrix4& m, const Object3D& object, const Matrix4& parent_matrix) {
    for (int32_t r = 0; r < 3; ++r) {
        const Vector3 row = row_of(m, r);
        if (dot(row, row) == 0.0f) {
            m.set_identity();
            break;
        }
    }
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

// ---- XYZVector3Controller

void XYZVector3Controller::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    read_reference(archive, references, x_controller);
    read_reference(archive, references, y_controller);
    read_reference(archive, references, z_controller);
}

void XYZVector3Controller::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    write_references(archive, references, {x_controller, y_controller, z_controller});
}

float XYZVector3Controller::start_time() const {
    return span_of({x_controller, y_controller, z_controller}, -FLT_MAX).start;
}

float XYZVector3Controller::end_time() const {
    return span_of({x_controller, y_controller, z_controller}, -FLT_MAX).end;
}

std::ostream& XYZVector3Controller::print(std::ostream& out) const {
    return print_named(out, "XYZVector3Controller", *this);
}

void XYZVector3Controller::evaluate(float time, Vector3& out) {
    if (x_controller != nullptr) x_controller->evaluate(time, out.x);
    if (y_controller != nullptr) y_controller->evaluate(time, out.y);
    if (z_controller != nullptr) z_controller->evaluate(time, out.z);
}

// ---- EulerRotationController

void EulerRotationController::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    read_reference(archive, references, x_controller);
    read_reference(archive, references, y_controller);
    read_reference(archive, references, z_controller);
}

void EulerRotationController::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    write_references(archive, references, {x_controller, y_controller, z_controller});
}

float EulerRotationController::start_time() const {
    return span_of({x_controller, y_controller, z_controller}, FLT_MIN).start;
}

float EulerRotationController::end_time() const {
    return span_of({x_controller, y_controller, z_controller}, FLT_MIN).end;
}

std::ostream& EulerRotationController::print(std::ostream& out) const {
    return print_named(out, "EulerRotationController", *this);
}

void EulerRotationController::evaluate(float time, GQuat& out) {
    if (x_controller == nullptr || y_controller == nullptr || z_controller == nullptr) return;
    Matrix4 rotation;
    evaluate_matrix(time, rotation);
    out.from_rotation_matrix(rotation);
}

void EulerRotationController::evaluate_matrix(float time, Matrix4& out) {
    if (x_controller == nullptr || y_controller == nullptr || z_controller == nullptr) return;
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

void LookAtRotationController::patch_references(const CloneMap& map) {
    roll_controller = map.remap<FloatController>(roll_controller);
    target = map.remap<Object3D>(target);
    object = map.remap<Object3D>(object);
}

void LookAtRotationController::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    read_reference(archive, references, roll_controller);
    read_reference(archive, references, target);
    read_reference(archive, references, object);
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

std::ostream& LookAtRotationController::print(std::ostream& out) const {
    return print_named(out, "LookAtRotationController", *this);
}

void LookAtRotationController::evaluate(float time, GQuat& out) {
    if (target == nullptr || object == nullptr) return;
    Matrix4 rotation;
    evaluate_matrix(time, rotation);
    out.from_rotation_matrix(rotation);
}

void LookAtRotationController::evaluate_matrix(float time, Matrix4& out) {
    if (target == nullptr || object == nullptr) return;
    float roll = 0.0f;
    if (roll_controller != nullptr) roll_controller->evaluate(time, roll);
    const Matrix4 parent_matrix = parent_world(*object);
    const Vector3 direction =
        normalized_or_zero(current_world_position(*object, parent_matrix) - target->world_position());
    out.set_identity();
    set_row(out, 2, direction);
    const Vector3 x = normalized_or_zero(cross(up, direction));
    const Vector3 y = cross(direction, x);
    const float c = std::cos(roll);
    const float s = std::sin(roll);
    set_row(out, 0, c * x + s * y);
    set_row(out, 1, c * y - s * x);
    finish_look_at(out, *object, parent_matrix);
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
    read_reference(archive, references, target);
    read_reference(archive, references, object);
    read_reference(archive, references, up_object);
}

void LookAtConstrRotationController::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(mode);
    write_references(archive, references, {target, object, up_object});
}

void LookAtConstrRotationController::dependencies(std::vector<Object3D*>& objects) const {
    objects.push_back(target);
    if (up_object != nullptr) objects.push_back(up_object);
}

std::ostream& LookAtConstrRotationController::print(std::ostream& out) const {
    return print_named(out, "LookAtConstrRotationController", *this);
}

void LookAtConstrRotationController::evaluate(float time, GQuat& out) {
    if (target == nullptr || object == nullptr) return;
    Matrix4 rotation;
    evaluate_matrix(time, rotation);
    out.from_rotation_matrix(rotation);
}

void LookAtConstrRotationController::evaluate_matrix(float /*time*/, Matrix4& out) {
    if (target == nullptr || object == nullptr) return;
    out.set_identity();
    const Matrix4 parent_matrix = parent_world(*object);
    const Vector3 direction =
        normalized_or_zero(current_world_position(*object, parent_matrix) - target->world_position());

    const int32_t up_axis = static_cast<int32_t>(mode & 3u);
    Vector3 up;
    if (up_axis != 3) {
        if (up_object != nullptr) {
            up = row_of(up_object->world, up_axis);
        } else {
            up[up_axis] = 1.0f;
        }
    }

    const int32_t d = static_cast<int32_t>((mode >> 2) & 3u);
    if (d != 3) {
        int32_t f = static_cast<int32_t>((mode >> 5) & 3u);
        if (f == d || f == 3) f = d == 1 ? 2 : 1;
        const int32_t r = 3 - d - f;
        const Vector3 along = (mode & 16u) != 0 ? direction : -direction;
        set_row(out, d, along);
        // The remaining axis completes a right-handed frame in which the follow axis leans towards up (or
        // towards -up with bit 7).
        const bool follow_before_direction = d == (f + 1) % 3;
        const bool negated = (mode & 128u) != 0;
        const Vector3 remaining =
            follow_before_direction != negated ? cross(up, along) : cross(along, up);
        set_row(out, r, normalized_or_zero(remaining));
        set_row(out, f, cross(row_of(out, (f + 1) % 3), row_of(out, (f + 2) % 3)));
    }
    finish_look_at(out, *object, parent_matrix);
}

// ---- the align controllers

void Object3DAlignVector3Controller::collect_references(CloneManager& manager) const { manager.add_object(object); }

Clonable* Object3DAlignVector3Controller::clone() const { return new Object3DAlignVector3Controller(*this); }

void Object3DAlignVector3Controller::patch_references(const CloneMap& map) { object = map.remap<Object3D>(object); }

void Object3DAlignVector3Controller::dependencies(std::vector<Object3D*>& objects) const {
    objects.push_back(object);
}

std::ostream& Object3DAlignVector3Controller::print(std::ostream& out) const {
    return print_named(out, "Object3DAlignVector3Controller", *this);
}

void Object3DAlignVector3Controller::evaluate(float /*time*/, Vector3& out) {
    if (object != nullptr) out = object->world_position();
}

void Object3DAlignRotationController::collect_references(CloneManager& manager) const { manager.add_object(object); }

Clonable* Object3DAlignRotationController::clone() const { return new Object3DAlignRotationController(*this); }

void Object3DAlignRotationController::patch_references(const CloneMap& map) { object = map.remap<Object3D>(object); }

void Object3DAlignRotationController::dependencies(std::vector<Object3D*>& objects) const {
    objects.push_back(object);
}

std::ostream& Object3DAlignRotationController::print(std::ostream& out) const {
    return print_named(out, "Object3DAlignRotationController", *this);
}

void Object3DAlignRotationController::evaluate(float /*time*/, GQuat& out) {
    if (object != nullptr) out.from_rotation_matrix(object->world);
}

void Object3DAlignRotationController::evaluate_matrix(float /*time*/, Matrix4& out) {
    if (object != nullptr) out = object->world;
}

}  // namespace kst
