#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/edge_quads.h"
#include "render/model.h"
#include "render/shadow_method.h"
#include "render/shadow_parameters.h"
#include "render/skinned_edge_quads.h"

namespace kst {

// Shadow method 1: builds once, at set-up, a mesh in which every triangle of the model carries its face normal
// and every edge is doubled into a zero-area quad; drawing it with "shadow_volume" (or, cut into bone groups,
// "skinned_shadow_volume") the device extrudes it into the shadow volume. An update only tests visibility,
// computes one sort key and submits one batch per bone group. The mesh producers are shared by use count with
// copies of the method that keep the same source mesh.
class ShaderShadowMethod : public ShadowMethod {
public:
    using RefCnt = kst::RefCnt;
    using ShadowGP = kst::ShadowGP;
    using ShadowIP = kst::ShadowIP;
    using EdgeGP = kst::EdgeGP;
    using EdgeIP = kst::EdgeIP;
    using SkinnedEdgeGP = kst::SkinnedEdgeGP;

    // A shadow block with the bone matrices of one group; no ambient cube.
    class ShaderParameters : public ShadowParameters, public MatrixBlendingSP {
    public:
        MatrixBlendingSP* matrix_blending() override { return this; }
        // The group's matrix pointers, or null for a rigid model.
        const void* matrices() const override { return bone_matrices; }
        const float* ambient_cube() const override { return nullptr; }

        const std::vector<const Matrix4*>* bone_matrices = nullptr;
    };

    explicit ShaderShadowMethod(ShadowCaster* owner) : ShadowMethod(owner) {}
    // The owner, copies of the parameters and batches (re-pointed by after_clone) and a use of the same
    // producers with their tables.
    ShaderShadowMethod(const ShaderShadowMethod& other);
    // Gives up its uses of the producers, then the batches tell the device they are gone.
    ~ShaderShadowMethod() override;

    // The owner and the two producers.
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override { return new ShaderShadowMethod(*this); }
    // Notes whether the copied caster still draws the source mesh (its geometry or indices were not copied).
    void patch_references(const CloneMap& map) override;
    // Keeps the producers when the copy draws the same mesh, else sets up afresh; the copy of a method that
    // cannot draw cannot draw either, nor can one whose source's references or rigid or skinned kind changed
    // since its set-up: it is not ready, as its source draws nothing, until set up again.
    void after_clone() override;

    // False when the caster lacks a reference (triangle normals without a producer pair count as missing),
    // its vertices have no position of three floats, the rigid model's indices are of kind 4, or the skinned
    // model's vertices lack bone indices or weights. Not drawable either when it throws.
    bool set_up() override;
    void update(RenderDevice& device) override;

    const std::vector<std::unique_ptr<ModelBatch>>& batches() const { return batches_; }
    const std::vector<std::unique_ptr<ShaderParameters>>& parameters() const { return parameters_; }
    EdgeIP* volume_indices() const { return volume_indices_; }
    ShadowGP* volume_geometry() const { return volume_geometry_; }
    // Those of the producers in use; empty before a set-up.
    const std::vector<uint32_t>& group_edge_ends() const;

protected:
    // The volume is rigid or skinned as the model has bones: a change of bones needs a set-up again.
    bool builds_on_bones() const override { return true; }

private:
    void release_producers();
    // Resizes the parameters and batches to `count` entries, one per bone group: surplus batches are released
    // (the device hears of each), so none keeps producers a later set-up gave up or parameters of the method
    // it was copied from.
    void resize_batches(size_t count);
    // Batch i draws the producers with parameters entry i, which is given the owner, model, these matrices and
    // the batch's material.
    void link_batch(size_t i, std::vector<const Matrix4*>* bone_matrices);
    // The material batch i draws with, as the model holds it now: the host may replace the model's materials
    // and destroy the former ones, so it is taken again for every draw.
    Material* batch_material(size_t i) const;
    void resolve_templates();

    // Where the batches take their materials: none (a skinned set-up), the model's material group at the
    // model's first material index (a rigid set-up), or the model's parameter block of the same number (a copy
    // that keeps its source's volume).
    enum class MaterialSource {
        none,
        group_first,
        model_blocks
    };

    // Shared with the producers that fill and read them.
    std::shared_ptr<EdgeQuadTables> tables_;
    std::vector<std::vector<const Matrix4*>> group_bone_matrices_;
    EdgeIP* volume_indices_ = nullptr;
    ShadowGP* volume_geometry_ = nullptr;
    std::vector<std::unique_ptr<ShaderParameters>> parameters_;
    std::vector<std::unique_ptr<ModelBatch>> batches_;
    bool shares_producers_ = false;
    MaterialSource material_source_ = MaterialSource::none;
    // Whether the last set-up built a skinned volume (bone groups over a SkinnedEdgeGP) rather than a rigid one.
    bool skinned_volume_ = false;
    // The index count the source described at the set-up of a skinned volume, whose vertices were built over it.
    uint32_t skinned_source_indices_ = 0;
    uint64_t template_stamp_ = 0;
};

}  // namespace kst
