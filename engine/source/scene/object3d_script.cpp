// The script side of scene objects: the members every Object3D offers and the queries behind them.

#include <cfloat>
#include <cmath>
#include <memory>

#include "scene/matrix_rows.h"
#include "scene/object3d.h"
#include "script/containers/script_vector.h"
#include "script/libraries/math_values.h"

namespace kst {

namespace {

// The point in the object's own space.
Vector3 to_object_space(const Matrix4& world, const Vector3& point) {
    // The inverse is built from a copy, so `world` itself is untouched. It is recomputed on every
    // call, and the answer follows `world` as last updated, not a newer `local`.
    Matrix4 inverse = world;
    inverse.invert();
    return transform_point(point, inverse);
}

}  // namespace

void Object3D::add_common_script_members(script::IdIndex& table) {
    table.add_member("name", &Object3D::script_name);
    table.add_property("local_pos", &Object3D::local_position, &Object3D::set_local_pos);
    table.add_property("local_rot", &Object3D::local_rot, &Object3D::set_local_rot);
    table.add_member("parent", &Object3D::script_parent);
    table.add_member("world_pos", &Object3D::world_position);
    table.add_member("world_rot", &Object3D::world_rot);
    table.add_member("unlink", &Object3D::unlink);
    table.add_member("bounding_quad_on_plane", &Object3D::bounding_quad_on_plane);
    table.add_member("print_tree", &Object3D::print_tree);
    table.add_member("root", &Object3D::root);
    table.add_member("children", &Object3D::child_values);
    // Second names for world_pos and world_rot: both pairs bind the same getters, so a change to
    // one getter shows under both names.
    table.add_member("object_pos", &Object3D::world_position);
    table.add_member("object_rot", &Object3D::world_rot);
    table.add_member("inside_bv", &Object3D::inside_bv);
    table.add_member("inside_oobb", &Object3D::inside_oobb);
    table.add_member("inside_bs", &Object3D::inside_bs);
}

void Object3D::add_script_members(script::IdIndex& table) {
    add_common_script_members(table);
    table.add_property("visibility", &Object3D::visibility, &Object3D::set_visibility);
}

std::string Object3D::script_name() const { return name().str(); }

void Object3D::set_local_pos(const Vector3& position) {
    local.set_translation(position);
    // `world` still holds the old place here; the flag marks it as out of date for the next
    // update. Until then world_pos and the inside tests answer for the old position.
    dirty = 1;
}

GQuat Object3D::local_rot() const {
    GQuat rotation;
    rotation.from_matrix(local);
    return rotation;
}

// Rows 0 to 2 are replaced whole, so with a unit quaternion any scale `local` had is gone
// afterwards, even when the value written is the one local_rot just returned.
void Object3D::set_local_rot(const GQuat& rotation) { set_local_rotation_matrix(rotation.to_matrix()); }

GQuat Object3D::world_rot() const {
    GQuat rotation;
    rotation.from_matrix(world);
    return rotation;
}

script::ScriptVector* Object3D::child_values() const {
    // Held by the unique_ptr until release, so an exception from push_back frees the vector. An
    // object without children gives an empty vector, not null.
    auto values = std::make_unique<script::ScriptVector>(true);
    for (Object3D* child = first_child(); child != nullptr; child = child->next_sibling()) {
        values->push_back(script::ScriptValue::from_object(child));
    }
    return values.release();
}

void Object3D::print_tree() const {}

bool Object3D::inside_bv(const Vector3& point) const { return bounding_volume().inside(to_object_space(world, point)); }

bool Object3D::inside_oobb(const Vector3& point) const {
    return bounding_volume().inside_box(to_object_space(world, point));
}

bool Object3D::inside_bs(const Vector3& point) const {
    // The test runs in object space, so the sphere scales with the object: under a uniform scale
    // of 2, a point 3 units from the object's origin is tested at 1.5.
    return bounding_volume().inside_sphere(to_object_space(world, point));
}

script::ScriptVector* Object3D::bounding_quad_on_plane(const Vector3& normal) const {
    // The object axis that lies flattest in the plane; a later axis wins only when strictly flatter.
    int32_t flattest = 0;
    // A dot product near zero means the axis is nearly perpendicular to the normal. With an
    // identity `world` and normal (0, 0, 1) the values are 0, 0 and 1, and the tie keeps row 0.
    float flattest_value = std::fabs(dot(matrix_row(world, 0), normal));
    for (int32_t r = 1; r < 3; ++r) {
        const float value = std::fabs(dot(matrix_row(world, r), normal));
        if (value < flattest_value) {
            flattest = r;
            flattest_value = value;
        }
    }
    const Vector3 axis = matrix_row(world, flattest);
    // Subtracting the part along the normal leaves the axis's projection onto the plane; this
    // holds only for a normal of unit length. In the example above u is X and w is Y.
    const Vector3 u = normalized_or_zero(axis - dot(axis, normal) * normal);
    const Vector3 w = cross(normal, u);

    // Every corner of the box, whether or not it is flagged valid.
    const BoundingVolume& volume = bounding_volume();
    float s_min = 0.0f;
    float s_max = 0.0f;
    float t_min = 0.0f;
    float t_max = 0.0f;
    float lowest = FLT_MAX;
    for (int32_t k = 0; k < 8; ++k) {
        // Bits 0, 1 and 2 of k choose max over min for x, y and z: k = 5 gives (max.x, min.y,
        // max.z).
        const Vector3 corner((k & 1) != 0 ? volume.max.x : volume.min.x, (k & 2) != 0 ? volume.max.y : volume.min.y,
                             (k & 4) != 0 ? volume.max.z : volume.min.z);
        const Vector3 p = kst::transform_point(corner, world);
        const float s = dot(u, p);
        const float t = dot(w, p);
        // The first corner seeds both ranges. Starting from the zeros instead would stretch a box
        // spanning 10 to 12 along u to 0 to 12.
        if (k == 0) {
            s_min = s_max = s;
            t_min = t_max = t;
        } else {
            s_min = std::fmin(s_min, s);
            s_max = std::fmax(s_max, s);
            t_min = std::fmin(t_min, t);
            t_max = std::fmax(t_max, t);
        }
        lowest = std::fmin(lowest, p.z);
    }

    auto quad = std::make_unique<script::ScriptVector>(true);
    // Neighbouring entries differ in one coordinate, so the points run around the rectangle's edge
    // and never cross its diagonal.
    for (const auto& [s, t] :
         {std::pair{s_min, t_min}, std::pair{s_min, t_max}, std::pair{s_max, t_max}, std::pair{s_max, t_min}}) {
        Vector3 point = s * u + t * w;
        // The sum has no offset along the normal; for a normal along Z its z is 0, and this puts
        // the rectangle at the box's bottom.
        point.z = lowest;
        quad->push_back(script::make_value<Vector3>(point));
    }
    return quad.release();
}

}  // namespace kst
