/*
 * Gives controllers their type identity, defaults that report no scene objects and blend no keys,
 * and the text forms in which vectors and rotations are printed.
 */
#include "scene/controller.h"

namespace kst {

bool Controller::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t Controller::type_id() const { return class_type_id; }

void Controller::dependencies(std::vector<Object3D*>& /*objects*/) const {}

void Controller::loop_blend(int32_t /*count*/) {}

// The space stands before the comma, so 1 and 2 print as "(1 ,2)".
std::ostream& write_vector2(std::ostream& out, const Vector2& value) {
    return out << "(" << value.x << " ," << value.y << ")";
}

std::ostream& write_vector3(std::ostream& out, const Vector3& value) {
    return out << "(" << value.x << " ," << value.y << " ," << value.z << ")";
}

std::ostream& write_quaternion(std::ostream& out, const GQuat& value) {
    return out << "( {" << value.x << ", " << value.y << ", " << value.z << "}, " << value.w << ")";
}

}  // namespace kst
