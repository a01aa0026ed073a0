#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "scene/controller.h"
#include "scene/object3d.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

// Controllers without keys of their own: their values come from other controllers or from other scene
// objects. Every pointer is borrowed and may be null; a missing reference leaves the output as it was.

namespace detail {
// Drops the fills an earlier load left waiting before asking for the three.
void load_float_triple(Archive& archive, ReferenceMap& references, WaitingFills& waiting_fills,
                       KeptReference<FloatController>& x, KeptReference<FloatController>& y,
                       KeptReference<FloatController>& z);
void save_float_triple(Archive& archive, ReferenceMap& references, const FloatController* x, const FloatController* y,
                       const FloatController* z);
// The earliest start and latest end of the present controllers, the end never below `lowest_end`; 0 and 0
// without any.
float float_triple_start(const FloatController* x, const FloatController* y, const FloatController* z);
float float_triple_end(const FloatController* x, const FloatController* y, const FloatController* z, float lowest_end);
}  // namespace detail

// A controller composed from three float controllers. Record after the name: their reference ids. Copies
// share the controller and its float controllers.
template <class Derived, class Level, uint32_t Id>
class FloatTripleController : public ControllerClass<Derived, Level, Id> {
public:
    KeptReference<FloatController> x_controller;
    KeptReference<FloatController> y_controller;
    KeptReference<FloatController> z_controller;

    void load(Archive& archive, ReferenceMap& references) override {
        PersistentObject::load(archive, references);
        detail::load_float_triple(archive, references, waiting_fills_, x_controller, y_controller, z_controller);
    }
    void save(Archive& archive, ReferenceMap& references) const override {
        PersistentObject::save(archive, references);
        detail::save_float_triple(archive, references, x_controller, y_controller, z_controller);
    }
    float start_time() const override { return detail::float_triple_start(x_controller, y_controller, z_controller); }
    uint32_t memory_size() const override { return 20; }

protected:
    bool complete() const { return x_controller != nullptr && y_controller != nullptr && z_controller != nullptr; }

private:
    // The controllers a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

// A vector whose components come from the three float controllers.
class XYZVector3Controller final
    : public FloatTripleController<XYZVector3Controller, Vector3Controller, type_ids::xyz_vector3_controller> {
public:
    float end_time() const override;
    std::ostream& print(std::ostream& out) const override;
    // Each present controller writes its component; a missing one leaves it.
    void evaluate(float time, Vector3& out) override;
};

// A rotation from three angles in radians about X, Y and Z; only with all three controllers present.
class EulerRotationController final
    : public FloatTripleController<EulerRotationController, RotationController, type_ids::euler_rotation_controller> {
public:
    // Never below the smallest positive normal float.
    float end_time() const override;
    std::ostream& print(std::ostream& out) const override;
    void evaluate(float time, GQuat& out) override;
    void evaluate_matrix(float time, Matrix4& out) override;
};

// Turns `object` so that its Z axis points away from `target`, X perpendicular to `up`, rolled about Z by
// the roll controller's angle; the result is relative to the object's parent.
class LookAtRotationController final
    : public ControllerClass<LookAtRotationController, RotationController, type_ids::look_at_rotation_controller> {
public:
    KeptReference<FloatController> roll_controller;
    KeptReference<Object3D> target;
    KeptReference<Object3D> object;
    // Not stored: a loaded controller has (0, 0, 1).
    Vector3 up{0.0f, 0.0f, 1.0f};

    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    // Record after the name: the reference ids of the roll controller, the target and the object.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // The roll controller's times; 0 without one.
    float start_time() const override;
    float end_time() const override;
    // The target, also when it is null.
    void dependencies(std::vector<Object3D*>& objects) const override;
    std::ostream& print(std::ostream& out) const override;
    uint32_t memory_size() const override { return 32; }
    void evaluate(float time, GQuat& out) override;
    void evaluate_matrix(float time, Matrix4& out) override;

private:
    // The references a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

// The look-at with a mode word: bits 0-1 the up axis (X, Y, Z, none; of `up_object` when it is set, else the
// world axis), bits 2-3 the result axis along the direction (X, Y, Z, none = identity), bit 4 the direction
// from the target to the object (clear: towards the target), bits 5-6 the axis that follows up (defaulting
// to Y, or Z for a Y direction), bit 7 follow the negated up vector.
class LookAtConstrRotationController final : public ControllerClass<LookAtConstrRotationController, RotationController,
                                                                    type_ids::look_at_constr_rotation_controller> {
public:
    uint32_t mode = 0;
    KeptReference<Object3D> target;
    KeptReference<Object3D> object;
    KeptReference<Object3D> up_object;

    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    // Record after the name: the mode, then the reference ids of the target, the object and the up object.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // The target (also when null), then the up object when it is set.
    void dependencies(std::vector<Object3D*>& objects) const override;
    std::ostream& print(std::ostream& out) const override;
    uint32_t memory_size() const override { return 24; }
    void evaluate(float time, GQuat& out) override;
    void evaluate_matrix(float time, Matrix4& out) override;

private:
    // The references a load still waits for; a reload drops them.
    WaitingFills waiting_fills_;
};

namespace detail {
void add_followed_object(CloneManager& manager, Object3D* object);
Object3D* remap_followed_object(const CloneMap& map, Object3D* object);
}  // namespace detail

// A controller that copies state of another object. Only copies are made, so the type is that of its level,
// and the record holds the name alone (the object is not stored). Without an object the output is untouched.
template <class Derived, class Level>
class AlignController : public Level {
public:
    explicit AlignController(Object3D* followed) : object(followed) {}

    KeptReference<Object3D> object;

    void collect_references(CloneManager& manager) const override { detail::add_followed_object(manager, object); }
    Clonable* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
    void patch_references(const CloneMap& map) override { object = detail::remap_followed_object(map, object); }
    void dependencies(std::vector<Object3D*>& objects) const override { objects.push_back(object); }
    std::ostream& print(std::ostream& out) const override { return out << Derived::class_name; }
    uint32_t memory_size() const override { return 12; }
};

// The world position of another object.
class Object3DAlignVector3Controller final : public AlignController<Object3DAlignVector3Controller, Vector3Controller> {
public:
    static constexpr const char* class_name = "Object3DAlignVector3Controller";
    explicit Object3DAlignVector3Controller(Object3D* followed = nullptr) : AlignController(followed) {}

    void evaluate(float time, Vector3& out) override;
};

// The whole world matrix of another object, translation included.
class Object3DAlignRotationController final
    : public AlignController<Object3DAlignRotationController, RotationController> {
public:
    static constexpr const char* class_name = "Object3DAlignRotationController";
    explicit Object3DAlignRotationController(Object3D* followed = nullptr) : AlignController(followed) {}

    void evaluate(float time, GQuat& out) override;
    void evaluate_matrix(float time, Matrix4& out) override;
};

}  // namespace kst
