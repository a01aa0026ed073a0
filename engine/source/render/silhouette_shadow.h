#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/edges.h"
#include "render/model.h"
#include "render/shadow_method.h"
#include "render/shadow_parameters.h"
#include "render/silhouette_volume.h"

namespace kst {

// Shadow method 0: builds the shadow volume on the processor. Whenever the light moved relative to the model
// or the model's mesh changed, it finds the silhouette against the light and draws it as side quads with a
// near cap (the device's template extrudes the w = 0 copies away from the light), and the triangles turned
// away from the light as the far cap, with the model's own vertices. Deep copies of a caster share it.
class SilhouetteFindingShadowMethod : public ShadowMethod {
public:
    using ShadowGeometry = SilhouetteVolumeGeometry;
    using CapIP = SilhouetteCapIndices;
    using VolumeRecord = SilhouetteVolumeRecord;
    using ShaderParameters = ShadowParameters;

    explicit SilhouetteFindingShadowMethod(ShadowCaster* owner) : ShadowMethod(owner) {}

    // A deep copy neither reaches nor copies it, and patches nothing in it.
    void collect_references(CloneManager&) const override {}
    void patch_references(const CloneMap&) override {}

    // False when the caster lacks a reference (triangle normals without a producer pair count as missing) or
    // its model has no draw to take the cap batch from.
    bool set_up() override;
    void update(RenderDevice& device) override;

    const VolumeRecord& record() const { return *records_.front(); }
    const ModelBatch& cap_batch() const { return cap_batch_; }

protected:
    // The cap batch draws the vertex producers of the model's first draw as they stood at the set-up: once the
    // model draws others, those may be gone.
    bool model_copies_hold() const override;

private:
    // Looks the two template names up in the render system's registry.
    void resolve_templates();

    std::vector<std::unique_ptr<VolumeRecord>> records_;
    ModelBatch cap_batch_;
    // The mesh the volume was last searched on: producers by identity (another may have the same version or
    // address) and version. A set-up forgets it, and with it the light position of the last search.
    uint64_t geometry_identity_ = 0;
    uint64_t index_identity_ = 0;
    uint32_t geometry_version_ = 0;
    uint32_t index_version_ = 0;
    SilhouetteFinder finder_;
    ShaderParameters parameters_;
    uint64_t template_stamp_ = 0;
};

}  // namespace kst
