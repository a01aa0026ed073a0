#pragma once

#include <cstdint>

#include "core/matrix.h"
#include "render/producers.h"
#include "render/render_batch.h"
#include "render/renderable.h"
#include "render/shader_parameters.h"
#include "utility/kept_reference.h"
#include "utility/waiting_fills.h"

namespace kst {

class Texture;

// A glow sprite: a textured square facing the camera at the object's position, half an edge of `size` across,
// drawn with the template "Halo". Every halo draws the same shared square; a halo of size 0 draws nothing. The
// texture is not owned: one the host deletes reads as none, and the halo draws and saves without it.
//
// Record: the scene-object record, the texture's reference id, a spare float and the size.
class Halo : public RenderableObject3D {
public:
    static constexpr uint32_t class_type_id = type_ids::halo;

    class ShaderParameters : public ShaderParameterSource, public RasterizerSP, public TransformSPCamera {
    public:
        explicit ShaderParameters(const Halo& owner) : owner_(owner) {}
        RasterizerSP* rasterizer() override { return this; }
        TransformSP* transform() override { return this; }
        // The halo's texture in slot 0, nothing in the others.
        Texture* texture(uint32_t slot) override;
        uint32_t word0() const override { return 0; }
        uint32_t word1() const override { return 2; }
        uint32_t word2() const override { return 1; }
        uint32_t word3() const override;
        uint32_t word4() const override;
        uint32_t word5(uint32_t) const override { return 0; }
        // The billboard of the last render.
        const Matrix4* world_matrix() const override;

    private:
        const Halo& owner_;
    };

    // The square every halo draws: two triangles of position and texture coordinates, corners at +-1.
    class SquareProducer : public GeometryProducer {
    public:
        bool is_a(uint32_t type_id) const override;
        uint32_t type_id() const override;
        VertexChannels vertex_layout(uint32_t& vertex_count) const override;
        // Only the part of the range that lies within the four corners is written.
        void produce(uint8_t* destination, uint32_t first, uint32_t count) override;
    };
    // Created on first use; it lives to the end of the program.
    static SquareProducer& square();

    // The render system must exist: the template is looked up here.
    Halo();
    Halo(const Halo&) = delete;
    Halo& operator=(const Halo&) = delete;
    static PersistentObject* create() { return new Halo; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // A halo of the same texture, size and settings: the texture is not part of a deep copy, the copy shares it.
    Clonable* clone() const override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    // Skipped when the size is 0 or the sphere of radius `size` lies wholly outside the camera's frustum;
    // otherwise faces the camera and is sorted by view depth. The render context's camera is required.
    void render(RenderDevice& device) override;

    KeptReference<Texture> texture;
    float spare = 0.0f;
    float size = 0.0f;
    uint32_t rasterizer_word3 = 1;
    uint32_t rasterizer_word4 = 1;

    const RenderBatch& batch() const { return batch_; }
    ShaderParameters& parameters() { return parameters_; }

private:
    ShaderParameters parameters_;
    Matrix4 billboard_;
    RenderBatch batch_;
    uint64_t template_stamp_ = 0;
    // The texture a load still waits for; a reload drops it (the scene-object part keeps its own).
    WaitingFills waiting_fills_;
};

}  // namespace kst
