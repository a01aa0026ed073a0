#pragma once

#include <memory>

#include "render/api/render_device.h"
#include "render/reference/cpu_mesh.h"

namespace kst {

// A device for programs that need one installed but draw nothing: every notice and submission is ignored;
// produced meshes are pulled from their producers.
class NullDevice : public RenderDevice {
public:
    void index_producer_loaded(IndexProducer*) override {}
    void geometry_producer_loaded(GeometryProducer*) override {}
    void video_texture_added(VideoTexture*) override {}
    void batch_released(RenderBatch*) override {}
    void index_producer_destroyed(IndexProducer*) override {}
    void geometry_producer_destroyed(GeometryProducer*) override {}
    void texture_destroyed(Texture*) override {}
    void light_destroyed(Light*) override {}
    ProducedMesh* produced_mesh(GeometryProducer* geometry, IndexProducer* indices) override;
    void render_methods_changed() override {}
    void shadow_update_started() override {}
    bool skips_sorting() override { return false; }
    void object_transform(Matrix4* out, const Matrix4* in) override;
    void submit_sorted(RenderBatch*) override {}
    void submit(RenderBatch*) override {}

private:
    // The mesh of the last request, pulled afresh each time.
    std::unique_ptr<CpuMesh> last_mesh_;
};

}  // namespace kst
