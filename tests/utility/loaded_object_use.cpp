#include "loaded_object_use.h"

#include <exception>
#include <memory>
#include <vector>

#include "render/halo.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/reference/recording_device.h"
#include "render/renderable.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/silhouette_shadow.h"
#include "utility/clone_manager.h"

namespace kst::testing {

namespace {

// Runs one step; an engine error ends that step only.
template <class Step>
void attempt(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// What a device does when it meets a producer pair in a batch: it takes their whole output.
void pull(RecordingDevice& device, GeometryProducer* geometry, IndexProducer* indices) {
    if (geometry != nullptr) attempt([&] { device.produced_mesh(geometry, indices); });
}

void pull_indices(IndexProducer& producer) {
    attempt([&] {
        uint32_t kind = 0;
        uint32_t count = 0;
        producer.describe(kind, count);
        std::vector<uint16_t> indices(count);
        if (count != 0) producer.produce(indices.data(), 0, count);
    });
}

// The draws of what the caster's method submitted, then, as a device does once it has uploaded them, the
// shader-extruded producers give up their sources.
void pull_shadow(RecordingDevice& device, ShadowCaster& caster) {
    if (!caster.ready || caster.method() == nullptr) return;
    if (auto* shader = dynamic_cast<ShaderShadowMethod*>(caster.method())) {
        pull(device, shader->volume_geometry(), shader->volume_indices());
        attempt([&] {
            shader->volume_geometry()->release_source();
            shader->volume_indices()->release_source();
        });
    } else if (auto* silhouette = dynamic_cast<SilhouetteFindingShadowMethod*>(caster.method())) {
        const ModelBatch& caps = silhouette->cap_batch();
        if (!caps.producers.empty()) pull(device, caps.producers.front(), caps.index_producer);
    }
}

// Renders one renderable; then, as a device draws what it was given, pulls the vertices of every batch it
// submitted (so that a sanitizer finds a producer used after its end).
void render_and_pull(RecordingDevice& device, Renderable& renderable) {
    const size_t before = device.events().size();
    attempt([&] { renderable.render(device); });
    for (size_t i = before; i < device.events().size(); ++i) {
        const RecordingDevice::Event& event = device.events()[i];
        if (event.op != RecordingDevice::Op::submit && event.op != RecordingDevice::Op::submit_sorted) continue;
        for (GeometryProducer* producer : event.batch.producers) pull(device, producer, nullptr);
    }
}

// Renders every renderable, each caster with one method after the other, and pulls what they draw, the indexed
// draws of models and shadow methods with their indices.
void render(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    for (PersistentObject* object : objects) {
        if (auto* model = dynamic_cast<Model*>(object)) {
            render_and_pull(device, *model);
            for (const auto& batch : model->batches()) {
                if (!batch->producers.empty()) pull(device, batch->producers.front(), batch->index_producer);
            }
        } else if (auto* halo = dynamic_cast<Halo*>(object)) {
            render_and_pull(device, *halo);
        }
    }
    for (PersistentObject* object : objects) {
        auto* caster = dynamic_cast<ShadowCaster*>(object);
        if (caster == nullptr) continue;
        for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
            attempt([&] { caster->select_shadow_method(code); });
            render_and_pull(device, *caster);
            pull_shadow(device, *caster);
        }
    }
}

}  // namespace

void use_loaded_objects(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    for (PersistentObject* object : objects) {
        if (auto* scene_object = dynamic_cast<Object3D*>(object)) attempt([&] { scene_object->update(); });
    }
    for (PersistentObject* object : objects) {
        if (auto* geometry = dynamic_cast<GeometryProducer*>(object)) {
            pull(device, geometry, nullptr);
        } else if (auto* indices = dynamic_cast<IndexProducer*>(object)) {
            pull_indices(*indices);
        }
    }
    render(objects, device);

    std::vector<Clonable*> roots;
    for (PersistentObject* object : objects) {
        if (dynamic_cast<Model*>(object) != nullptr || dynamic_cast<Halo*>(object) != nullptr ||
            dynamic_cast<ShadowCaster*>(object) != nullptr) {
            roots.push_back(object);
        }
    }
    if (roots.empty()) return;
    CloneManager manager;
    std::vector<CloneManager::Result> copies;
    attempt([&] { copies = manager.take(manager.clone(roots)); });
    std::vector<PersistentObject*> copied;
    for (const CloneManager::Result& copy : copies) {
        if (auto* object = dynamic_cast<PersistentObject*>(copy.object); copy.owned && object != nullptr) {
            copied.push_back(object);
        }
    }
    render(copied, device);
    // Casters first: they refer to the copies of their models.
    std::vector<Clonable*> casters_first;
    for (const CloneManager::Result& copy : copies) {
        if (copy.owned && dynamic_cast<ShadowCaster*>(copy.object) != nullptr) casters_first.push_back(copy.object);
    }
    for (const CloneManager::Result& copy : copies) {
        if (copy.owned && dynamic_cast<ShadowCaster*>(copy.object) == nullptr) casters_first.push_back(copy.object);
    }
    for (Clonable* copy : casters_first) delete copy;
}

}  // namespace kst::testing
