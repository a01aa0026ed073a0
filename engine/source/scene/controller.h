#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/matrix.h"
#include "core/quaternion.h"
#include "core/vector_math.h"
#include "scene/scene_type_ids.h"
#include "utility/persistent_object.h"

namespace kst {

class Object3D;

// An animation controller: computes one value as a function of time. Controllers are persistent objects that
// animatables hold in numbered channels without owning them; several animatables may share one. Evaluation
// may update a cached search position, so a controller is used from one thread at a time.
class Controller : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = type_ids::controller;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    virtual float start_time() const { return 0.0f; }
    virtual float end_time() const { return 0.0f; }
    // Appends the scene objects whose state the controller reads, so that they can be brought up to date
    // first.
    virtual void dependencies(std::vector<Object3D*>& objects) const;
    virtual std::ostream& print(std::ostream& out) const = 0;
    // Blends the first and last n keys so that a looping track joins seamlessly; most controllers have none.
    virtual void loop_blend(int32_t count);
    // The bytes the controller reports for itself (fixed figures per class, independent of this build's
    // object layout).
    virtual uint32_t memory_size() const = 0;
};

// The controllers of one value type. evaluate writes the value at a time into `out`, or leaves `out` as it
// was when the controller cannot produce one (an empty key track, a missing reference).
template <class T, uint32_t LevelId>
class TController : public Controller {
public:
    using value_type = T;
    static constexpr uint32_t class_type_id = LevelId;

    bool is_a(uint32_t type_id) const override { return type_id == LevelId || Controller::is_a(type_id); }
    uint32_t type_id() const override { return LevelId; }

    virtual void evaluate(float time, T& out) = 0;
};

class FloatController : public TController<float, type_ids::float_controller> {};
class Vector2Controller : public TController<Vector2, type_ids::vector2_controller> {};
class Vector3Controller : public TController<Vector3, type_ids::vector3_controller> {};

class RotationController : public TController<GQuat, type_ids::rotation_controller> {
public:
    // The rotation at a time as a matrix; untouched when there is none.
    virtual void evaluate_matrix(float time, Matrix4& out) = 0;
};

// The type identity of a concrete controller class on its level, and its create function for the persistent
// type registry.
template <class Derived, class Level, uint32_t Id>
class ControllerClass : public Level {
public:
    static constexpr uint32_t class_type_id = Id;

    bool is_a(uint32_t type_id) const override { return type_id == Id || Level::is_a(type_id); }
    uint32_t type_id() const override { return Id; }

    static PersistentObject* create() { return new Derived; }
};

// The print forms of values: "(x ,y)", "(x ,y ,z)" and "( {x, y, z}, w)".
std::ostream& write_vector2(std::ostream& out, const Vector2& value);
std::ostream& write_vector3(std::ostream& out, const Vector3& value);
std::ostream& write_quaternion(std::ostream& out, const GQuat& value);

// One overload per controller value type, for the templates that print any of them.
inline std::ostream& write_value(std::ostream& out, float value) { return out << value; }
inline std::ostream& write_value(std::ostream& out, const Vector2& value) { return write_vector2(out, value); }
inline std::ostream& write_value(std::ostream& out, const Vector3& value) { return write_vector3(out, value); }
inline std::ostream& write_value(std::ostream& out, const GQuat& value) { return write_quaternion(out, value); }

}  // namespace kst
