/*
 * Turns the world matrices of a skeleton's bone objects into one skinning matrix per bone. A load
 * or set_skeleton fills the parallel arrays of bones, offsets, matrices and stamps; post_load must
 * follow, to compute every matrix. From then on update recomputes the bones whose stamp differs
 * from the recorded one, or all of them when the root of a SkinBones moved, and raises the version
 * if it recomputed any. Palettes hold pointers into the matrix storage, so code that replaces the
 * storage must rebuild them.
 */
#include "render/bones.h"

#include <string>

#include "core/errors.h"
#include "render/geometry.h"
#include "scene/object3d.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// A bone that no reference filled stands still at the origin.
const Matrix4& world_of(const Object3D* object) { return object != nullptr ? object->world : Matrix4::identity(); }
// A deleted bone reads as 0, which differs from a non-zero stamp recorded while it lived, so the
// next compute moves its matrix to the origin.
uint32_t stamp_of(const Object3D* object) { return object != nullptr ? object->stamp : 0; }

// Exact for rotation and translation: the transposed 3x3 block and the translation brought back through it.
Matrix4 rigid_inverse(const Matrix4& w) {
    Matrix4 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) r.m[4 * i + j] = w.m[4 * j + i];
    }
    for (int j = 0; j < 3; ++j) {
        // Each entry is minus the dot product of the translation with row j. For a quarter turn
        // with rows (0,1,0), (-1,0,0), (0,0,1) and translation (5,0,0), the result is (0,5,0).
        r.m[12 + j] = -(w.m[12] * w.m[4 * j] + w.m[13] * w.m[4 * j + 1] + w.m[14] * w.m[4 * j + 2]);
    }
    return r;
}

Matrix4 inverse_of(const Matrix4& matrix) {
    Matrix4 inverse = matrix;
    inverse.invert();
    return inverse;
}

}  // namespace

Matrix4 affine_product(const Matrix4& a, const Matrix4& b) {
    Matrix4 product;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float value = a.m[4 * r] * b.m[c] + a.m[4 * r + 1] * b.m[4 + c] + a.m[4 * r + 2] * b.m[8 + c];
            // The fourth column of a is taken as 0, 0, 0, 1 without being read, so only the last
            // row gains the translation of b: moves of 2 and 3 along x give 2 * 1 + 3 = 5.
            if (r == 3) value += b.m[12 + c];
            product.m[4 * r + c] = value;
        }
        product.m[4 * r + 3] = r == 3 ? 1.0f : 0.0f;
    }
    return product;
}

// The palette pointers are not copied, since they name the other object's matrices; they are
// rebuilt once matrices_ is filled. Zero stamps make the first update recompute each bone whose
// stamp is not 0. Fills that a load still waits for stay with the source.
Bones::Bones(const Bones& other)
    : PersistentObject(other),
      VersionedObject(),
      palettes(other.palettes),
      root_(other.root_),
      bones_(other.bones_),
      offsets_(other.offsets_),
      matrices_(other.matrices_),
      bone_stamps_(other.bones_.size(), 0) {
    rebuild_palettes();
}

bool Bones::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

void Bones::collect_references(CloneManager& manager) const {
    manager.add_object(root_.get());
    for (const KeptReference<Object3D>& bone : bones_) manager.add_object(bone.get());
}

void Bones::patch_references(const CloneMap& map) {
    KeptReference<Object3D> root(map.remap(root_));
    std::vector<KeptReference<Object3D>> bones(bones_.size());
    for (size_t i = 0; i < bones.size(); ++i) bones[i] = map.remap(bones_[i]);
    // The last step that allocates; the swaps after it put the new references and pointers in
    // place together.
    std::vector<std::vector<const Matrix4*>> pointers = palette_pointers(matrices_);
    std::swap(root_, root);
    bones_.swap(bones);
    palette_matrices_.swap(pointers);
}

void Bones::load(Archive& archive, ReferenceMap& references) {
    // Fills left from an earlier load go first, or they could write into the places this load sets
    // up.
    root_fill_.drop();
    bone_fills_.clear();
    uint32_t palette_count = 0;
    archive.read(palette_count);
    // Called for its check alone: each palette stores at least its own count, so a palette count
    // too large for the record is refused before memory is set aside for it.
    stored_byte_count(archive, palette_count, sizeof(uint32_t));
    palettes.assign(palette_count, {});
    for (std::vector<uint32_t>& palette : palettes) {
        uint32_t count = 0;
        archive.read(count);
        const uint32_t bytes = stored_byte_count(archive, count, sizeof(uint32_t));
        palette.assign(count, 0);
        if (bytes != 0) archive.read_exact(palette.data(), bytes);
    }
    uint32_t root_id = 0;
    archive.read(root_id);
    root_fill_.request(references, root_id, root_);
    uint32_t bone_count = 0;
    archive.read(bone_count);
    stored_byte_count(archive, bone_count, sizeof(uint32_t) + sizeof(Matrix4));
    for (const std::vector<uint32_t>& palette : palettes) {
        for (uint32_t index : palette) {
            if (index >= bone_count) {
                throw ErrorWithCStack("[Bones] Palette index " + std::to_string(index) + " beyond the " +
                                      std::to_string(bone_count) + " bones in '" + archive.name() + "'");
            }
        }
    }
    // The places must exist before the requests below, each of which names bones_ and an index to
    // fill.
    bones_.assign(bone_count, KeptReference<Object3D>());
    bone_fills_.resize(bone_count);
    for (size_t i = 0; i < bones_.size(); ++i) {
        uint32_t id = 0;
        archive.read(id);
        bone_fills_[i].request(references, id, bones_, i);
    }
    offsets_.assign(bone_count, Matrix4());
    for (Matrix4& offset : offsets_) archive.read(offset);
    // The palette pointers still name the former storage from here until post_load rebuilds them,
    // so no palette may be read in between.
    matrices_.assign(bone_count, Matrix4());
    bone_stamps_.assign(bone_count, 0);
    skeleton_stamp_.renew();
    load_tail(archive);
}

void Bones::save(Archive& archive, ReferenceMap& references) const {
    // Refused before a byte is written: the load refuses a palette naming a bone the record does not hold.
    for (const std::vector<uint32_t>& palette : palettes) {
        for (uint32_t index : palette) {
            if (index >= bone_count()) {
                throw ErrorWithCStack("[Bones] '" + name().str() + "' has palette index " + std::to_string(index) +
                                      " beyond its " + std::to_string(bone_count()) + " bones");
            }
        }
    }
    archive.write(uint32_t(palettes.size()));
    for (const std::vector<uint32_t>& palette : palettes) {
        archive.write(uint32_t(palette.size()));
        for (uint32_t index : palette) archive.write(index);
    }
    archive.write(references.reference_id(root_.get(), false));
    archive.write(bone_count());
    for (const KeptReference<Object3D>& bone : bones_) archive.write(references.reference_id(bone.get(), false));
    for (const Matrix4& offset : offsets_) archive.write(offset);
    save_tail(archive);
}

void Bones::load_tail(Archive&) {}
void Bones::save_tail(Archive&) const {}

void Bones::set_skeleton(Object3D* root, std::vector<Object3D*> bones, std::vector<Matrix4> offsets) {
    if (offsets.size() != bones.size()) throw ErrorWithCStack("[Bones] Every bone needs one offset matrix");
    // Everything that allocates (holding an object may make its life record) fills new storage first: a failure
    // leaves the former skeleton whole.
    KeptReference<Object3D> new_root(root);
    std::vector<KeptReference<Object3D>> new_bones(bones.size());
    for (size_t i = 0; i < bones.size(); ++i) new_bones[i] = bones[i];
    std::vector<Matrix4> matrices(bones.size());
    std::vector<uint32_t> stamps(bones.size(), 0);
    // The former palette pointers named the replaced matrices; a swap keeps the new ones' addresses.
    std::vector<std::vector<const Matrix4*>> pointers = palette_pointers(matrices);
    std::swap(root_, new_root);
    bones_.swap(new_bones);
    offsets_.swap(offsets);
    matrices_.swap(matrices);
    bone_stamps_.swap(stamps);
    palette_matrices_.swap(pointers);
    skeleton_stamp_.renew();
    root_fill_.drop();
    bone_fills_.clear();
}

void Bones::post_load() { rebuild_palettes(); }

void Bones::set_bone(uint32_t i, Object3D* bone) {
    bones_[i] = bone;
    // The list of fills is empty after set_skeleton and in a copy, hence the check against its own
    // size.
    if (i < bone_fills_.size()) bone_fills_[i].drop();
}

void Bones::rebuild_palettes() { palette_matrices_ = palette_pointers(matrices_); }

std::vector<std::vector<const Matrix4*>> Bones::palette_pointers(const std::vector<Matrix4>& matrices) const {
    std::vector<std::vector<const Matrix4*>> pointers(palettes.size());
    for (size_t p = 0; p < palettes.size(); ++p) {
        for (uint32_t index : palettes[p]) {
            // With 5 matrices, index 7 points at the identity, so a palette keeps its length and
            // order even when its indices run past the bones.
            pointers[p].push_back(index < matrices.size() ? &matrices[index] : &Matrix4::identity());
        }
    }
    return pointers;
}

bool Bones::compute(const Matrix4& tail, bool all) {
    bool changed = false;
    for (size_t i = 0; i < bones_.size(); ++i) {
        const Object3D* bone = bones_[i].get();
        const uint32_t stamp = stamp_of(bone);
        // Stamps are compared for difference, not order. If the recorded stamps are 4, 9 and the
        // bones now have 4, 10, only the second matrix is recomputed. A changed tail does not show
        // in the stamps, so a caller that needs it applied everywhere must set `all`.
        if (!all && stamp == bone_stamps_[i]) continue;
        matrices_[i] = affine_product(affine_product(offsets_[i], world_of(bone)), tail);
        bone_stamps_[i] = stamp;
        changed = true;
    }
    return changed;
}

bool SkinBones::is_a(uint32_t type_id) const { return type_id == class_type_id || Bones::is_a(type_id); }
uint32_t SkinBones::type_id() const { return class_type_id; }

void SkinBones::load_tail(Archive& archive) { archive.read(skin_matrix); }
void SkinBones::save_tail(Archive& archive) const { archive.write(skin_matrix); }

void SkinBones::post_load() {
    Bones::post_load();
    compute(skin_matrix, true);
    // Recording the stamp here keeps the next update from treating an unmoved root as moved.
    if (const Object3D* root = root_.get()) root_stamp_ = root->stamp;
}

void SkinBones::update() {
    Matrix4 root_inverse;
    bool root_moved = false;
    if (const Object3D* root = root_.get()) {
        root_inverse = inverse_of(root->world);
        root_moved = root->stamp != root_stamp_;
        root_stamp_ = root->stamp;
    }
    // The tail is part of every matrix, so a moved root forces all of them; the version still
    // rises by one call per update, however many bones changed.
    if (compute(affine_product(root_inverse, skin_matrix), root_moved)) increment_version();
}

bool PhysiqueBones::is_a(uint32_t type_id) const { return type_id == class_type_id || Bones::is_a(type_id); }
uint32_t PhysiqueBones::type_id() const { return class_type_id; }

void PhysiqueBones::post_load() {
    Bones::post_load();
    const Object3D* root = root_.get();
    // This uses the full inverse while update uses the rigid one, so the two agree only for a root
    // without scale or shear.
    compute(root != nullptr ? inverse_of(root->world) : Matrix4(), true);
}

void PhysiqueBones::update() {
    const Object3D* root = root_.get();
    // The root's stamp is not looked at: a matrix takes in the root's new place when its own
    // bone's stamp changes.
    if (compute(root != nullptr ? rigid_inverse(root->world) : Matrix4(), false)) increment_version();
}

}  // namespace kst
