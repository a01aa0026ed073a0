#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/api/render_device.h"
#include "render/reference/cpu_mesh.h"
#include "render/render_batch.h"

namespace kst {

class RenderMethodRegistry;

// A device for tests: it records every call in order, with a copy of each submitted batch, and checks what it
// receives. Each problem found is kept as a text in violations(); a test expects none.
//
// Checks on submission: the batch has a parameter source; its producers are non-null and not destroyed; its
// template is null or one of the registry's templates as they stand (taken again at every
// render_methods_changed, and at a submission that finds the registry's template stamp changed: a device
// installed later, or in another render system); a
// batch the device holds (submitted, not yet released) keeps its parameter source.
//
// As a drawing device does, it reads the parameter source of every submitted batch whole as it receives it:
// the world matrix, the light list and each light it names, the chosen lights of both lists, the ambient cube,
// the bone palette and each matrix it names, the bounding volume, and the custom source's "time" variable (a
// combined source asks each of its sources). The lists are read as the engine's sources give them: lights as a
// list of Light pointers, a palette as a list of matrix pointers; null entries are skipped. So a sanitizer
// finds a block, light, matrix or custom source used after its end.
class RecordingDevice : public RenderDevice {
public:
    enum class Op {
        index_producer_loaded,
        geometry_producer_loaded,
        video_texture_added,
        batch_released,
        index_producer_destroyed,
        geometry_producer_destroyed,
        texture_destroyed,
        light_destroyed,
        produced_mesh,
        render_methods_changed,
        shadow_update_started,
        skips_sorting,
        object_transform,
        submit_sorted,
        submit,
    };

    // The fields of a submitted batch as they were at submission.
    struct BatchSnapshot {
        uint32_t kind = 0;
        float sort_key = 0.0f;
        uint32_t mode = 0;
        const RenderTemplate* template_entry = nullptr;
        ShaderParameterSource* parameters = nullptr;
        std::vector<GeometryProducer*> producers;
        uint32_t first = 0;
        uint32_t count = 0;
        script::idstring name;
    };

    struct Event {
        Op op;
        // Identity only: destroyed objects are never looked at.
        const void* object = nullptr;
        BatchSnapshot batch;  // for submissions
    };

    void index_producer_loaded(IndexProducer* producer) override;
    void geometry_producer_loaded(GeometryProducer* producer) override;
    void video_texture_added(VideoTexture* texture) override;
    void batch_released(RenderBatch* batch) override;
    void index_producer_destroyed(IndexProducer* producer) override;
    void geometry_producer_destroyed(GeometryProducer* producer) override;
    void texture_destroyed(Texture* texture) override;
    void light_destroyed(Light* light) override;
    ProducedMesh* produced_mesh(GeometryProducer* geometry, IndexProducer* indices) override;
    void render_methods_changed() override;
    void shadow_update_started() override;
    bool skips_sorting() override;
    void object_transform(Matrix4* out, const Matrix4* in) override;
    void submit_sorted(RenderBatch* batch) override;
    void submit(RenderBatch* batch) override;

    // Configurable answers.
    bool skip_sorting = false;
    // Whether loaded producers are pulled during their loaded notice, in chunks of this many vertices or
    // indices, each asked for with a `first` that streaming producers must ignore.
    bool pull_on_load = true;
    uint32_t pull_chunk = 2;
    uint32_t pull_first = 7;
    // Whether a produced mesh whose indices name vertices beyond its own is a problem found. Stored data may do
    // that, so a host fed untrusted data turns this off: it tells of the data, not of the engine.
    bool check_produced_indices = true;
    // Whether a submitted producer destroyed earlier is a problem found. A producer submitted at the address of
    // a destroyed one is read: one of another identity is a new producer there, not a problem.
    bool check_destroyed_producers = true;
    // Writes the output of object_transform; without it the input is copied.
    std::function<void(Matrix4&, const Matrix4&)> transform;

    const std::vector<Event>& events() const { return events_; }
    size_t count(Op op) const;
    // The objects of the events of one operation, in order.
    std::vector<const void*> objects(Op op) const;
    std::vector<BatchSnapshot> submissions() const;
    // What a loaded producer delivered during its notice; null when it was not pulled.
    const std::vector<uint8_t>* pulled_vertices(const GeometryProducer* producer) const;
    const std::vector<uint16_t>* pulled_indices(const IndexProducer* producer) const;
    // Batches submitted and not released since.
    size_t held_batches() const { return held_.size(); }
    const std::vector<std::string>& violations() const { return violations_; }
    void clear();

private:
    void record(Op op, const void* object);
    void check_and_record(Op op, RenderBatch* batch);
    void read_parameters(ShaderParameterSource& parameters);
    void read(const void* bytes, size_t size);
    void violation(const std::string& text);
    // The registry of the render system alive now, looked up at each use: a registry kept from an earlier
    // look-up may have gone with its render system. Null without one.
    const RenderMethodRegistry* current_registry() const;
    void take_current_templates();

    std::vector<Event> events_;
    std::vector<std::string> violations_;
    // Destroyed producers by address, with their identities: a live producer made at one of these addresses
    // has another identity.
    std::map<const void*, uint64_t> destroyed_producers_;
    std::set<const RenderTemplate*> current_templates_;
    // The registry's template stamp when they were taken; 0 before (stamps are never 0).
    uint64_t templates_stamp_ = 0;
    // What the parameter reads sum to: kept so that no read is left out.
    uint64_t read_sum_ = 0;
    // Held batches with the parameter source they were first submitted with.
    std::map<const RenderBatch*, const ShaderParameterSource*> held_;

    struct PulledVertices {
        VertexChannels channels;
        uint32_t vertex_count = 0;
        std::vector<uint8_t> bytes;
    };
    std::map<const GeometryProducer*, PulledVertices> pulled_vertices_;
    std::map<const IndexProducer*, std::vector<uint16_t>> pulled_indices_;
    // Meshes by producer pair, with the versions they were made at; entries never move, so a mesh asked for
    // while another is being made stays valid.
    struct CachedMesh {
        uint64_t geometry_identity = 0;
        uint64_t index_identity = 0;
        uint32_t geometry_version = 0;
        uint32_t index_version = 0;
        std::unique_ptr<CpuMesh> mesh;
    };
    std::map<std::pair<const GeometryProducer*, const IndexProducer*>, CachedMesh> meshes_;
};

}  // namespace kst
