/*
 * Notes device calls as a sequence of events and checks submitted batches against what it has
 * seen, collecting broken rules as text without stopping. Load notices can capture streamed data,
 * which produced_mesh later prefers to asking the producers again; destruction notices discard
 * captures and meshes and remember the producer's identity. A submission is compared with those
 * notes, the current render templates and the batch's earlier parameter source, then its
 * parameters are read and a snapshot is stored. The queries at the end search the events.
 */
#include "render/reference/recording_device.h"

#include <algorithm>

#include "core/matrix.h"
#include "platform/recursive_lock.h"
#include "render/custom_sp.h"
#include "render/producers.h"
#include "render/render_method_registry.h"
#include "render/render_system.h"
#include "render/renderable.h"
#include "render/shader_parameters.h"
#include "scene/bounding_volume.h"
#include "scene/light.h"
#include "utility/kept_reference.h"

namespace kst {

void RecordingDevice::record(Op op, const void* object) { events_.push_back({op, object, {}}); }

void RecordingDevice::violation(const std::string& text) { violations_.push_back(text); }

void RecordingDevice::index_producer_loaded(IndexProducer* producer) {
    // A new producer may lie at the address of a destroyed one; its load ends the old note.
    destroyed_producers_.erase(producer);
    record(Op::index_producer_loaded, producer);
    if (!pull_on_load) return;
    uint32_t kind = 0;
    uint32_t count = 0;
    producer->describe(kind, count);
    std::vector<uint16_t>& indices = pulled_indices_[producer];
    indices.assign(count, 0);
    // Pulls in pieces: 10 indices with a pull_chunk of 4 arrive as 4, 4 and 2. The chunk must not
    // be zero, or the loop would not advance.
    for (uint32_t at = 0; at < count; at += pull_chunk) {
        // pull_first stays the same for each chunk, which suits the archive-backed producers: they
        // ignore it and hand out the next indices of their stream.
        producer->produce(indices.data() + at, pull_first, std::min(pull_chunk, count - at));
    }
}

void RecordingDevice::geometry_producer_loaded(GeometryProducer* producer) {
    destroyed_producers_.erase(producer);
    record(Op::geometry_producer_loaded, producer);
    if (!pull_on_load) return;
    PulledVertices& pulled = pulled_vertices_[producer];
    pulled.channels = producer->vertex_layout(pulled.vertex_count);
    const uint32_t size = vertex_size_of(pulled.channels);
    // Sized in full before the first chunk, so the destinations computed below stay valid
    // throughout the loop. A repeated load overwrites the earlier capture.
    pulled.bytes.assign(size_t(pulled.vertex_count) * size, 0);
    for (uint32_t at = 0; at < pulled.vertex_count; at += pull_chunk) {
        producer->produce(pulled.bytes.data() + size_t(at) * size, pull_first,
                          std::min(pull_chunk, pulled.vertex_count - at));
    }
}

const std::vector<uint8_t>* RecordingDevice::pulled_vertices(const GeometryProducer* producer) const {
    const auto it = pulled_vertices_.find(producer);
    return it == pulled_vertices_.end() ? nullptr : &it->second.bytes;
}

const std::vector<uint16_t>* RecordingDevice::pulled_indices(const IndexProducer* producer) const {
    const auto it = pulled_indices_.find(producer);
    return it == pulled_indices_.end() ? nullptr : &it->second;
}

void RecordingDevice::video_texture_added(VideoTexture* texture) { record(Op::video_texture_added, texture); }

void RecordingDevice::batch_released(RenderBatch* batch) {
    // Forgets the parameter source tied to this batch, so a later submission from the same address
    // may bring another one.
    held_.erase(batch);
    record(Op::batch_released, batch);
}

void RecordingDevice::index_producer_destroyed(IndexProducer* producer) {
    // The identity is kept beside the address, since an address alone cannot tell this producer
    // from a later one placed there.
    destroyed_producers_[producer] = producer->identity();
    pulled_indices_.erase(producer);
    // The mesh key is a pair of geometry and index producer; here the second half is matched, and
    // in the geometry notice the first.
    std::erase_if(meshes_, [producer](const auto& entry) { return entry.first.second == producer; });
    record(Op::index_producer_destroyed, producer);
}

void RecordingDevice::geometry_producer_destroyed(GeometryProducer* producer) {
    destroyed_producers_[producer] = producer->identity();
    pulled_vertices_.erase(producer);
    std::erase_if(meshes_, [producer](const auto& entry) { return entry.first.first == producer; });
    record(Op::geometry_producer_destroyed, producer);
}

void RecordingDevice::texture_destroyed(Texture* texture) { record(Op::texture_destroyed, texture); }

void RecordingDevice::light_destroyed(Light* light) { record(Op::light_destroyed, light); }

ProducedMesh* RecordingDevice::produced_mesh(GeometryProducer* geometry, IndexProducer* indices) {
    // Recorded before the null check and the cache lookup, so requests answered from the cache
    // count too.
    record(Op::produced_mesh, geometry);
    if (geometry == nullptr) platform::fatal_stop("A mesh was asked for without a geometry producer");
    // Creates an empty entry for a new pair; its null mesh makes the test below fail and a mesh is
    // built.
    CachedMesh& cached = meshes_[{geometry, indices}];
    const uint32_t index_version = indices != nullptr ? indices->version() : 0;
    const uint64_t index_identity = indices != nullptr ? indices->identity() : 0;
    // The identities catch a different producer at a reused address, the versions a changed output
    // of the same one. A missing index producer counts as identity 0 and version 0.
    if (cached.mesh != nullptr && cached.geometry_identity == geometry->identity() &&
        cached.index_identity == index_identity && cached.geometry_version == geometry->version() &&
        cached.index_version == index_version) {
        return cached.mesh.get();
    }
    // Streamed producers can only be read during their load: their captured data stands in for them.
    const auto vertices = pulled_vertices_.find(geometry);
    const auto stored_indices = indices != nullptr ? pulled_indices_.find(indices) : pulled_indices_.end();
    std::unique_ptr<CpuMesh> mesh;
    // Captured data is used only when each producer asked for has some; otherwise both are asked
    // to produce. The captured bytes are copied into the mesh, so they can serve again after a
    // version change.
    if (vertices != pulled_vertices_.end() && (indices == nullptr || stored_indices != pulled_indices_.end())) {
        mesh =
            std::make_unique<CpuMesh>(vertices->second.channels, vertices->second.vertex_count, vertices->second.bytes,
                                      indices != nullptr ? stored_indices->second : std::vector<uint16_t>{});
    } else {
        mesh = std::make_unique<CpuMesh>(*geometry, indices);
    }
    const IndexList* list = mesh->indices();
    // Stops at the first index out of range, so a mesh adds at most one violation. With 4
    // vertices, index 3 passes and index 4 is reported.
    for (uint32_t i = 0; check_produced_indices && i < list->count; ++i) {
        if (list->indices[i] >= mesh->vertex_count()) {
            violation("a produced index " + std::to_string(list->indices[i]) + " lies beyond the " +
                      std::to_string(mesh->vertex_count()) + " vertices");
            break;
        }
    }
    // The new mesh may have been asked for again while it was made: take the entry anew.
    CachedMesh& entry = meshes_[{geometry, indices}];
    // Assigning frees the mesh held before, so a pointer returned for this pair earlier ends once
    // an identity or version has changed.
    entry = {geometry->identity(), index_identity, geometry->version(), index_version, std::move(mesh)};
    return entry.mesh.get();
}

void RecordingDevice::render_methods_changed() {
    record(Op::render_methods_changed, nullptr);
    take_current_templates();
}

const RenderMethodRegistry* RecordingDevice::current_registry() const {
    return RenderSystem::try_instance() != nullptr ? &RenderSystem::try_instance()->registry() : nullptr;
}

// Keeps the addresses of the registry's own entries, as batches refer to templates by pointer, and
// the stamp they were taken at. Without a render system the set is empty and the stamp 0, the same
// value check_and_record uses for that case.
void RecordingDevice::take_current_templates() {
    const RenderMethodRegistry* registry = current_registry();
    current_templates_.clear();
    templates_stamp_ = registry != nullptr ? registry->template_stamp() : 0;
    if (registry == nullptr) return;
    for (const RenderTemplate& entry : registry->templates()) current_templates_.insert(&entry);
}

void RecordingDevice::shadow_update_started() { record(Op::shadow_update_started, nullptr); }

bool RecordingDevice::skips_sorting() {
    record(Op::skips_sorting, nullptr);
    return skip_sorting;
}

void RecordingDevice::object_transform(Matrix4* out, const Matrix4* in) {
    record(Op::object_transform, in);
    // Without a transform function set, the matrix passes through unchanged.
    if (transform) {
        transform(*out, *in);
    } else {
        *out = *in;
    }
}

void RecordingDevice::submit_sorted(RenderBatch* batch) { check_and_record(Op::submit_sorted, batch); }

void RecordingDevice::submit(RenderBatch* batch) { check_and_record(Op::submit, batch); }

// A violation does not hold back the record: the submission is stored whether or not its batch
// passed the checks.
void RecordingDevice::check_and_record(Op op, RenderBatch* batch) {
    if (batch == nullptr) {
        violation("a null batch was submitted");
        record(op, nullptr);
        return;
    }
    // A device installed after the last change, or moved to another render system, takes the templates as they
    // stand: no notice told it of them.
    const RenderMethodRegistry* registry = current_registry();
    if ((registry != nullptr ? registry->template_stamp() : 0) != templates_stamp_) take_current_templates();
    const std::string which = "batch '" + batch->name.str() + "': ";
    if (batch->parameters == nullptr) violation(which + "no shader parameter source");
    for (GeometryProducer* producer : batch->producers) {
        if (producer == nullptr) violation(which + "a null producer");
        // A null producer has been reported by now and is not found here, as the notes hold only
        // producers that announced their end. Its identity is therefore not asked for.
        const auto destroyed = destroyed_producers_.find(producer);
        if (destroyed != destroyed_producers_.end()) {
            // Another identity than the one noted means that a new producer took the address,
            // possibly without a load notice. The old note is then dropped instead of being
            // reported.
            if (destroyed->second != producer->identity()) {
                destroyed_producers_.erase(destroyed);
            } else if (check_destroyed_producers) {
                violation(which + "a destroyed producer");
            }
        }
    }
    // A batch without a template is accepted; a template pointer must be among the entries taken
    // from the registry.
    if (batch->template_entry != nullptr && current_templates_.count(batch->template_entry) == 0) {
        violation(which + "a render template that is no longer current");
    }
    if (batch->parameters != nullptr) read_parameters(*batch->parameters);
    // The first submission ties the batch to its parameter source and later ones must bring the
    // same pointer, until batch_released ends the tie. After a mismatch the first source stays the
    // one compared with.
    const auto [held, added] = held_.try_emplace(batch, batch->parameters);
    if (!added && held->second != batch->parameters) violation(which + "its shader parameter source moved");

    Event event{op, batch, {}};
    // The fields and the producer list are copied, so changes to the batch after this call do not
    // alter the snapshot. The pointers in it still refer to live objects and may outlast them.
    event.batch = {batch->kind,           batch->sort_key,   batch->mode,
                   batch->template_entry, batch->parameters, {batch->producers.begin(), batch->producers.end()},
                   batch->first,          batch->count,      batch->name};
    events_.push_back(std::move(event));
}

// Adds up the bytes so that each one is really loaded from memory; the sum itself carries no
// meaning.
void RecordingDevice::read(const void* bytes, size_t size) {
    const auto* at = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i) read_sum_ += at[i];
}

// Walks what a drawing device would read from the source at submission. Each part is optional, and
// a null one is passed over.
void RecordingDevice::read_parameters(ShaderParameterSource& parameters) {
    const auto read_light = [this](const Light* light) {
        if (light == nullptr) return;
        read(&light->world, sizeof(light->world));
        read(&light->final_rgba(), sizeof(Color));
        for (int32_t side = 0; side < Light::ambient_cube_sides; ++side) {
            read(&light->ambient_cube_color(side), sizeof(Color));
        }
    };
    if (const TransformSP* transform = parameters.transform()) {
        if (const Matrix4* world = transform->world_matrix()) read(world, sizeof(Matrix4));
    }
    if (const LightSP* light = parameters.light()) {
        // The list comes back untyped, so this cast must name the very type the source keeps
        // behind the pointer; the matrix palette below relies on the same agreement.
        if (const auto* lights = static_cast<const std::vector<Light*>*>(light->lights())) {
            for (const Light* listed : *lights) read_light(listed);
        }
        // Visits each slot of both lists up to the full capacity; read_light skips the empty ones.
        for (const bool second_list : {false, true}) {
            for (uint32_t index = 0; index < LightSelection::group0_capacity; ++index) {
                read_light(light->light_at(index, second_list));
            }
        }
        // The cube is one run of four floats, 16 bytes, per side.
        if (const float* cube = light->ambient_cube()) read(cube, sizeof(float) * 4 * Light::ambient_cube_sides);
    }
    if (const MatrixBlendingSP* blending = parameters.matrix_blending()) {
        if (const auto* palette = static_cast<const std::vector<const Matrix4*>*>(blending->matrices())) {
            for (const Matrix4* matrix : *palette) {
                if (matrix != nullptr) read(matrix, sizeof(Matrix4));
            }
        }
    }
    if (const BoundingVolumeSP* volume = parameters.bounding_volume()) {
        if (const BoundingVolume* read_volume = volume->bounding_volume()) read(read_volume, sizeof(BoundingVolume));
    }
    if (CustomSP* asked = parameters.custom()) {
        static const script::idstring time("time");
        // Held while asked: its own answer may delete it (a material answering for the block).
        const KeptReference<CustomSP> custom(asked);
        const float value = asked->get_float(time);
        read(&value, sizeof(value));
        // If the answer above deleted the source, the kept reference may read as null; the cast
        // then gives null as well and the walk is skipped.
        if (auto* combiner = dynamic_cast<CustomSPCombiner*>(custom.get())) {
            // Held while walked: a source's answer may delete another (a persistent one then reads as none).
            const std::vector<CustomSP*> listed = combiner->sources();
            const std::vector<KeptReference<CustomSP>> sources(listed.begin(), listed.end());
            for (const KeptReference<CustomSP>& source : sources) {
                if (CustomSP* present = source.get()) read_sum_ += present->variable_kind(time);
            }
        }
    }
}

size_t RecordingDevice::count(Op op) const {
    return size_t(std::count_if(events_.begin(), events_.end(), [op](const Event& e) { return e.op == op; }));
}

// Keeps the order of the calls and repeats an object for each event. The pointers serve for
// comparison, since the objects may be gone by now.
std::vector<const void*> RecordingDevice::objects(Op op) const {
    std::vector<const void*> result;
    for (const Event& event : events_) {
        if (event.op == op) result.push_back(event.object);
    }
    return result;
}

// Merges sorted and direct submissions in the order they came. A null batch leaves no snapshot
// fields filled but still takes a place in the result.
std::vector<RecordingDevice::BatchSnapshot> RecordingDevice::submissions() const {
    std::vector<BatchSnapshot> result;
    for (const Event& event : events_) {
        if (event.op == Op::submit || event.op == Op::submit_sorted) result.push_back(event.batch);
    }
    return result;
}

// Captured data, cached meshes, destruction notes and the batches' parameter ties stay, so checks
// after a clear still know what happened before it.
void RecordingDevice::clear() {
    events_.clear();
    violations_.clear();
}

}  // namespace kst
