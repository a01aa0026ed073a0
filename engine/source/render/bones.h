#pragma once

#include <cstdint>
#include <vector>

#include "core/matrix.h"
#include "core/versioned_object.h"
#include "render/layout_stamp.h"
#include "render/render_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

class Object3D;

// The skeleton of a skinned model: the scene objects that act as bones, one offset matrix per bone from the
// asset, and one skinning matrix per bone computed from the bones' world matrices. Palettes list the bones
// whose matrices one draw batch uses. The version rises whenever an update changed a matrix.
//
// Matrix products are affine: the fourth column of every product is 0, 0, 0, 1.
//
// The root and the bones are scene objects the skeleton does not own: one its host deletes reads as none from
// then on (it stands still at the origin), never as freed memory.
class Bones : public PersistentObject, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::bones;

    bool is_a(uint32_t type_id) const override;
    // The root and every bone: a deep copy of a model copies its bone objects.
    void collect_references(CloneManager& manager) const override;
    // Re-points the root and the bones, then the palettes; the matrices are not recomputed.
    void patch_references(const CloneMap& map) override;
    // Record: the palettes (count, then per palette its count and bone indices), the root's reference id, the
    // bone count, the bones' reference ids, the offset matrices, then what the class adds. Counts and palette
    // indices are checked against the record and the bone count.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Points the palettes at the matrices and computes them for the first time.
    void post_load() override;

    uint32_t bone_count() const { return uint32_t(bones_.size()); }
    // Bone i and its offset matrix, without index checks. A new bone or offset is sure to enter the matrices at
    // the next post_load only: update recomputes just the bones whose stamp moved.
    Object3D* bone(uint32_t i) const { return bones_[i].get(); }
    // The bone a load still waits for in that place is no longer filled in.
    void set_bone(uint32_t i, Object3D* bone);
    Object3D* root() const { return root_.get(); }
    void set_offset(uint32_t i, const Matrix4& offset) { offsets_[i] = offset; }
    const Matrix4& bone_matrix(uint32_t bone) const { return matrices_[bone]; }
    const std::vector<Matrix4>& matrices() const { return matrices_; }
    // Names the present skeleton and its matrix storage: new for every object, and renewed whenever a load or
    // set_skeleton replaces them. Pointers into matrices() hold while it stays the same.
    uint64_t skeleton_stamp() const { return skeleton_stamp_.value(); }
    // The palettes whose matrices have been pointed at (by post_load, a copy or patch_references): palettes
    // added later count from the next of these only.
    uint32_t palette_count() const { return uint32_t(palette_matrices_.size()); }
    // The current matrices of palette p (below palette_count), in palette order.
    const std::vector<const Matrix4*>& palette(uint32_t p) const { return palette_matrices_[p]; }
    // Brings the matrices of bones (and roots) that moved up to date.
    virtual void update() = 0;

    // Builds a skeleton in memory: matrices and stamps are set up by the next post_load, the palettes are
    // pointed at the new matrices at once. A failure leaves the former skeleton as it was.
    void set_skeleton(Object3D* root, std::vector<Object3D*> bones, std::vector<Matrix4> offsets);

    std::vector<std::vector<uint32_t>> palettes;

protected:
    Bones() = default;
    // The name, palettes, root, bones, offsets and matrices; a new version and stamps. The palettes point at
    // the copy's own matrices, so it draws before its references are patched.
    Bones(const Bones& other);
    // Bones are copied whole or not at all.
    Bones& operator=(const Bones&) = delete;

    void rebuild_palettes();
    // Palette pointers into `matrices`, which the palettes' indices beyond it leave at the identity.
    std::vector<std::vector<const Matrix4*>> palette_pointers(const std::vector<Matrix4>& matrices) const;
    // Matrix i = offset i x world(bone i) x tail, when the bone moved or `all` is set; whether any changed.
    bool compute(const Matrix4& tail, bool all);
    virtual void load_tail(Archive& archive);
    virtual void save_tail(Archive& archive) const;

    KeptReference<Object3D> root_;
    std::vector<KeptReference<Object3D>> bones_;
    std::vector<Matrix4> offsets_;
    std::vector<Matrix4> matrices_;
    std::vector<uint32_t> bone_stamps_;
    std::vector<std::vector<const Matrix4*>> palette_matrices_;
    LayoutStamp skeleton_stamp_;
    // The root and, one entry per bone, the bones a load still waits for; a new skeleton drops them, and
    // set_bone its bone's.
    WaitingFills root_fill_;
    std::vector<WaitingFills> bone_fills_;
};

// Bones that follow their root through its inverse world matrix and end every matrix with a stored skin
// matrix. Moving the root recomputes every bone.
class SkinBones : public Bones {
public:
    static constexpr uint32_t class_type_id = type_ids::skin_bones;
    static PersistentObject* create() { return new SkinBones; }

    SkinBones() = default;
    SkinBones(const SkinBones& other) : Bones(other), skin_matrix(other.skin_matrix) {}

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override { return new SkinBones(*this); }
    // The first matrices leave the root out.
    void post_load() override;
    void update() override;

    Matrix4 skin_matrix;

private:
    void load_tail(Archive& archive) override;
    void save_tail(Archive& archive) const override;

    uint32_t root_stamp_ = 0;
};

// Bones that follow their root through its rigid inverse (exact for rotation and translation only); a moving
// root alone recomputes nothing.
class PhysiqueBones : public Bones {
public:
    static constexpr uint32_t class_type_id = type_ids::physique_bones;
    static PersistentObject* create() { return new PhysiqueBones; }

    PhysiqueBones() = default;
    PhysiqueBones(const PhysiqueBones& other) = default;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    Clonable* clone() const override { return new PhysiqueBones(*this); }
    void post_load() override;
    void update() override;
};

// a x b over rows of four floats with the fourth column of the result set to 0, 0, 0, 1.
Matrix4 affine_product(const Matrix4& a, const Matrix4& b);

}  // namespace kst
