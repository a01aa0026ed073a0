#pragma once

#include <cstdint>

#include "core/identified_object.h"
#include "core/matrix.h"
#include "core/vector_math.h"
#include "utility/persistent_object.h"

namespace kst {

struct Frustum;
class Bones;
class Edges;
class GeometryProducer;
class IndexProducer;
class Light;
class Model;
class Object3D;
class RenderDevice;
class ShadowCaster;
class TriangleNormals;

// How a shadow caster builds and submits the stencil shadow volume of its model. Every caster that draws with
// a method holds one use of it, and the last release destroys it: a deep copy of a caster may share its
// source's method.
class ShadowMethod : public Clonable {
public:
    explicit ShadowMethod(ShadowCaster* owner) : owner(owner) {}
    // The same owner and the references of the other's set-up; drawable only while that set-up still holds
    // for the other's owner (its references unchanged since), so that a copy never draws a volume built for
    // references its source has given up. The copy has no uses yet.
    ShadowMethod(const ShadowMethod& other);
    ShadowMethod& operator=(const ShadowMethod&) = delete;

    // The owner.
    void collect_references(CloneManager& manager) const override;
    void patch_references(const CloneMap& map) override;

    // Prepares the method from its owner's references; whether the shadow can be drawn, which `drawable` then
    // answers too.
    virtual bool set_up() = 0;
    // Brings the shadow volume up to date and submits it.
    virtual void update(RenderDevice& device) = 0;

    // What the last set-up answered; a copy keeps its source's answer, or false when the source's references
    // changed since its set-up, until it is set up itself.
    bool drawable() const { return drawable_; }

    void add_use() { ++uses_; }
    // Releasing a method nobody uses is a programming error.
    void release_use();
    uint32_t uses() const { return uses_; }

    // Whether the shadow of the model for the light can reach the view of the render context's camera (the
    // light in range, the model or its shadow's sweep within the frustum). Needs a render context with a
    // camera.
    static bool is_shadow_visible(const Object3D& model, const Light& light);
    // Whether (point - P) . N >= margin for every plane (P, N); a distance that is not a number passes.
    static bool within_planes(const Frustum& frustum, const Vector3& point, float margin);
    // The point in the object space of a world matrix, undoing its rotation and translation (not a scale).
    static Vector3 object_space_point(const Matrix4& world, const Vector3& point);

    // Null once the caster that created a shared method is gone.
    ShadowCaster* owner;

protected:
    // The owner's references that a set-up builds on, each with its identity: a new object may take a
    // destroyed one's address.
    struct OwnerReferences {
        IdentifiedReference<Model> model;
        IdentifiedReference<Edges> edges;
        IdentifiedReference<TriangleNormals> normals;
        IdentifiedReference<GeometryProducer> geometry;
        IdentifiedReference<IndexProducer> indices;
        // The model's bones, for a method that builds a rigid or a skinned volume by them; else none.
        IdentifiedReference<const Bones> bones;
        // Their skeleton: a skinned volume points into the matrices of the skeleton it was built for.
        uint64_t skeleton = 0;
        bool operator==(const OwnerReferences&) const = default;
    };

    // Whether the set-up builds on the model's bones (a rigid volume without, a skinned one with them).
    virtual bool builds_on_bones() const { return false; }
    // Whether what the set-up copied from the owner's model still names what the model names now.
    virtual bool model_copies_hold() const { return true; }

    // The start of every update: tells the device, then chooses the owner's shadow light. Null when the model
    // draws nothing (as Model::producers_present answers), when there is no light or the model's shadow for it
    // cannot be seen, and for a method whose owner is gone or whose owner's references changed since the set-up
    // (nothing is told then): the update draws nothing.
    Light* shadow_light_for_update(RenderDevice& device) const;
    // Notes the owner's references as a set-up (or a copy that keeps its source's volume) builds on them; an
    // update draws only while they stay the same.
    void note_owner_references();
    // Whether the method has an owner whose references (and the bones' skeleton, and what was copied from the
    // model) are still those of the last set-up.
    bool set_up_holds() const;
    // Set-ups (and copies keeping their source's volume) noted so far: an update that submits more than once
    // goes on only while this and set_up_holds stay, since a submission may run the host's code.
    uint64_t set_ups() const noexcept { return set_ups_; }
    // Whether the owner holds every reference a set-up reads: the model, edges, both producers, and triangle
    // normals over a producer pair (without one they describe no mesh the device could be asked for); and whether
    // its model draws (Model::producers_present): a model whose producers are gone or describe less than its draws
    // use draws nothing, and the device is not to be asked for its mesh.
    bool owner_references_complete() const;

    bool drawable_ = false;

private:
    OwnerReferences owner_references() const;

    OwnerReferences set_up_references_;
    uint64_t set_ups_ = 0;
    uint32_t uses_ = 0;
};

}  // namespace kst
