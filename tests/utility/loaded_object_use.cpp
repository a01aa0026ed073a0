#include "loaded_object_use.h"

#include <exception>
#include <memory>
#include <typeinfo>
#include <vector>

#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/halo.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/reference/recording_device.h"
#include "render/render_method_registry.h"
#include "render/render_system.h"
#include "render/renderable.h"
#include "render/shader_shadow.h"
#include "render/shadow_caster.h"
#include "render/silhouette_shadow.h"
#include "render/triangle_normals.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "utility/clone_manager.h"

namespace kst::testing {

namespace {

// Objects of one kind taking each other's contents: enough pairs for growing, shrinking and other layouts.
constexpr size_t assigned_per_kind = 4;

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

// Runs one drawing step; then, as a device draws what it was given, pulls the vertices of every batch it
// submitted (so that a sanitizer finds a producer used after its end). The device has read each batch's
// parameter block as it received it.
template <class Draw>
void draw_and_pull(RecordingDevice& device, Draw&& draw) {
    const size_t before = device.events().size();
    attempt(draw);
    for (size_t i = before; i < device.events().size(); ++i) {
        const RecordingDevice::Event& event = device.events()[i];
        if (event.op != RecordingDevice::Op::submit && event.op != RecordingDevice::Op::submit_sorted) continue;
        for (GeometryProducer* producer : event.batch.producers) pull(device, producer, nullptr);
    }
}

// A model's draws one by one, then the whole model with a template of the registry and without one.
void render_model(RecordingDevice& device, Model& model) {
    draw_and_pull(device, [&] { model.render(device); });
    for (const auto& batch : model.batches()) {
        if (!batch->producers.empty()) pull(device, batch->producers.front(), batch->index_producer);
    }
    const RenderTemplate* templates[] = {RenderSystem::instance()->registry().find_template("Gouraud"), nullptr};
    for (const RenderTemplate* entry : templates) {
        draw_and_pull(device, [&] { model.render_with_template(device, entry); });
    }
}

// Draws the caster with its present method as it stands, then with each method freshly set up.
void render_caster(RecordingDevice& device, ShadowCaster& caster) {
    draw_and_pull(device, [&] { caster.render(device); });
    for (const uint32_t code : {ShadowCaster::silhouette_finding, ShadowCaster::shader_extruded}) {
        attempt([&] { caster.select_shadow_method(code); });
        draw_and_pull(device, [&] { caster.render(device); });
        pull_shadow(device, caster);
    }
}

// Renders every renderable, models also whole, each caster with one method after the other, and pulls what
// they draw, the indexed draws of models and shadow methods with their indices.
void render(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    for (PersistentObject* object : objects) {
        if (auto* model = dynamic_cast<Model*>(object)) {
            render_model(device, *model);
        } else if (auto* halo = dynamic_cast<Halo*>(object)) {
            draw_and_pull(device, [&] { halo->render(device); });
        }
    }
    for (PersistentObject* object : objects) {
        if (auto* caster = dynamic_cast<ShadowCaster*>(object)) render_caster(device, *caster);
    }
}

void update(const std::vector<PersistentObject*>& objects) {
    for (PersistentObject* object : objects) {
        if (auto* scene_object = dynamic_cast<Object3D*>(object)) attempt([&] { scene_object->update(); });
    }
}

// Whether a deep copy of the object on its own is worth making: what draws, and what models draw with.
bool copied_as_root(const PersistentObject* object) {
    return dynamic_cast<const Model*>(object) != nullptr || dynamic_cast<const Halo*>(object) != nullptr ||
           dynamic_cast<const ShadowCaster*>(object) != nullptr || dynamic_cast<const Material*>(object) != nullptr ||
           dynamic_cast<const Geometry*>(object) != nullptr || dynamic_cast<const Bones*>(object) != nullptr;
}

// What a device reads of a copy that does not draw on its own: a material's variables and template, the bytes
// of a geometry, the matrices of bones after an update. The sum is kept so that no read is left out.
void read_copy(PersistentObject& copy) {
    static const script::idstring time("time");
    static volatile uint32_t read_sum = 0;
    const auto read = [](const void* bytes, size_t size) {
        uint32_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(bytes)[i];
        read_sum = read_sum + sum;
    };
    if (auto* material = dynamic_cast<Material*>(&copy)) {
        attempt([&] {
            const float value = material->get_float(time);
            read(&value, sizeof value);
            read_sum = read_sum + (material->resolve_render_template() != nullptr ? 1 : 0);
        });
    } else if (auto* geometry = dynamic_cast<Geometry*>(&copy)) {
        if (geometry->bytes() != nullptr)
            read(geometry->bytes(), size_t{geometry->vertex_count()} * geometry->vertex_size());
    } else if (auto* bones = dynamic_cast<Bones*>(&copy)) {
        attempt([&] { bones->update(); });
        for (uint32_t p = 0; p < bones->palette_count(); ++p) {
            for (const Matrix4* matrix : bones->palette(p)) read(matrix, sizeof(Matrix4));
        }
    }
}

// Deep-copies each root on its own (a copy one refuses leaves the others), draws or reads the copies and destroys
// them, casters first: they refer to the copies of their models. A material is copied with its own deep copy
// asked for, as the one that asks for it would be.
void copy_each_root(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    for (PersistentObject* object : objects) {
        if (!copied_as_root(object)) continue;
        auto* material = dynamic_cast<Material*>(object);
        const uint8_t deep_clone = material != nullptr ? material->deep_clone : 0;
        if (material != nullptr) material->deep_clone = 1;
        CloneManager manager;
        std::vector<CloneManager::Result> copies;
        attempt([&] { copies = manager.take(manager.clone({object})); });
        if (material != nullptr) material->deep_clone = deep_clone;
        std::vector<PersistentObject*> copied;
        for (const CloneManager::Result& copy : copies) {
            if (auto* made = dynamic_cast<PersistentObject*>(copy.object); copy.owned && made != nullptr) {
                copied.push_back(made);
            }
        }
        render(copied, device);
        for (PersistentObject* copy : copied) read_copy(*copy);
        std::vector<Clonable*> casters_first;
        for (const CloneManager::Result& copy : copies) {
            if (copy.owned && dynamic_cast<ShadowCaster*>(copy.object) != nullptr) casters_first.push_back(copy.object);
        }
        for (const CloneManager::Result& copy : copies) {
            if (copy.owned && dynamic_cast<ShadowCaster*>(copy.object) == nullptr) casters_first.push_back(copy.object);
        }
        for (Clonable* copy : casters_first) delete copy;
    }
}

// Each model draws with copies of what it draws with, made by their copy constructors: of itself, of its bones,
// and with a copy of its first material (and that material's custom-source part) added as a custom source to
// every block. The copy of the model draws again after the model's copy of the bones and the added copies are
// gone from it.
void draw_with_copies(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    for (PersistentObject* object : objects) {
        auto* model = dynamic_cast<Model*>(object);
        if (model == nullptr) continue;
        std::unique_ptr<Model> model_copy;
        attempt([&] { model_copy = std::make_unique<Model>(*model); });
        if (model_copy == nullptr) continue;
        std::unique_ptr<Bones> bones_copy;
        if (auto* skin = dynamic_cast<SkinBones*>(model->bones.get())) bones_copy = std::make_unique<SkinBones>(*skin);
        if (auto* physique = dynamic_cast<PhysiqueBones*>(model->bones.get())) {
            bones_copy = std::make_unique<PhysiqueBones>(*physique);
        }
        std::unique_ptr<Material> material_copy;
        std::unique_ptr<CustomShaderParameterSource> source_copy;
        if (!model->materials().empty() && model->materials().front() != nullptr) {
            const Material& first = *model->materials().front();
            material_copy = std::make_unique<Material>(first);
            source_copy = std::make_unique<CustomShaderParameterSource>(first);
            model_copy->add_custom_source(material_copy.get(), script::idstring());
            model_copy->add_custom_source(source_copy.get(), script::idstring());
        }
        if (bones_copy != nullptr) model_copy->bones = bones_copy.get();
        render_model(device, *model_copy);
        model_copy->remove_custom_source(material_copy.get(), script::idstring());
        model_copy->remove_custom_source(source_copy.get(), script::idstring());
        material_copy.reset();
        source_copy.reset();
        model_copy->bones = model->bones;
        bones_copy.reset();
        render_model(device, *model_copy);
    }
}

// Each caster draws with the references of the next one (or none, alone), before and after a new set-up, and
// then with its own again, again before and after a new set-up.
void change_caster_references(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    std::vector<ShadowCaster*> casters;
    for (PersistentObject* object : objects) {
        if (auto* caster = dynamic_cast<ShadowCaster*>(object)) casters.push_back(caster);
    }
    struct References {
        Model* model = nullptr;
        Edges* edges = nullptr;
        TriangleNormals* normals = nullptr;
        GeometryProducer* geometry = nullptr;
        IndexProducer* indices = nullptr;
    };
    const auto references_of = [](const ShadowCaster* caster) {
        return caster == nullptr
                   ? References{}
                   : References{caster->model, caster->edges, caster->normals, caster->geometry, caster->indices};
    };
    const auto give = [](ShadowCaster& caster, const References& references) {
        caster.model = references.model;
        caster.edges = references.edges;
        caster.normals = references.normals;
        caster.geometry = references.geometry;
        caster.indices = references.indices;
    };
    for (size_t i = 0; i < casters.size(); ++i) {
        ShadowCaster& caster = *casters[i];
        const References own = references_of(&caster);
        give(caster, references_of(casters.size() > 1 ? casters[(i + 1) % casters.size()] : nullptr));
        render_caster(device, caster);
        give(caster, own);
        render_caster(device, caster);
    }
}

// The assignment of each kind, as its class offers it.
void assign(Object3D& target, const Object3D& source) { target.assign(source); }
void assign(Light& target, const Light& source) { target.assign(source); }
void assign(Camera& target, const Camera& source) { target.assign(source); }
void assign(Model& target, const Model& source) { target = source; }
void assign(Material& target, const Material& source) {
    target = source;
    // Its custom-source part alone as well.
    static_cast<CustomShaderParameterSource&>(target) = source;
}
void assign(Geometry& target, const Geometry& source) { target.assign(source); }

// Neighbours of exactly one kind take each other's contents, both ways: the first the second's, then the
// second the first's as it was.
template <class Kind>
void assign_each_way(const std::vector<PersistentObject*>& objects) {
    std::vector<Kind*> of_kind;
    for (PersistentObject* object : objects) {
        if (of_kind.size() < assigned_per_kind && typeid(*object) == typeid(Kind)) {
            of_kind.push_back(static_cast<Kind*>(object));
        }
    }
    for (size_t i = 0; i + 1 < of_kind.size(); ++i) {
        attempt([&] {
            const Kind first_as_it_was(*of_kind[i]);
            assign(*of_kind[i], *of_kind[i + 1]);
            assign(*of_kind[i + 1], first_as_it_was);
        });
    }
}

}  // namespace

void use_loaded_objects(const std::vector<PersistentObject*>& objects, RecordingDevice& device) {
    update(objects);
    for (PersistentObject* object : objects) {
        if (auto* geometry = dynamic_cast<GeometryProducer*>(object)) {
            pull(device, geometry, nullptr);
        } else if (auto* indices = dynamic_cast<IndexProducer*>(object)) {
            pull_indices(*indices);
        }
    }
    render(objects, device);
    copy_each_root(objects, device);
    draw_with_copies(objects, device);
    change_caster_references(objects, device);

    assign_each_way<Object3D>(objects);
    assign_each_way<Light>(objects);
    assign_each_way<Camera>(objects);
    assign_each_way<Model>(objects);
    assign_each_way<Material>(objects);
    assign_each_way<Geometry>(objects);
    update(objects);
    render(objects, device);
}

}  // namespace kst::testing
