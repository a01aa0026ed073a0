#include "shadow_fuzz_entry.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "render/triangle_normals.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene/float_vector_controllers.h"
#include "scene/light.h"
#include "uploading_device.h"
#include "utility/clone_manager.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/reference_map.h"

namespace kst::testing {

namespace {
ShadowFuzzHost* living_host = nullptr;

// The shadow-volume templates both shadow methods look up, which the built-in document lacks, after `others` of no
// use to them, so that the tables of two render systems hold the same names at different places.
void load_templates(RenderSystem& system, size_t others) {
    std::string templates;
    for (size_t i = 0; i < others; ++i)
        templates += template_definition("other" + std::to_string(i), reference("Gouraud"));
    for (const char* name :
         {"silhouette_shadow_volume", "cap_shadow_volume", "shadow_volume", "skinned_shadow_volume"}) {
        templates += template_definition(name, reference("Gouraud"));
    }
    system.registry().load_xml(document("", templates), "shadow_fuzz.xml", false);
}
}  // namespace

ShadowFuzzHost::ShadowFuzzHost()
    : system_(std::make_unique<RenderSystem>()),
      camera_(std::make_unique<Camera>()),
      light_(std::make_unique<Light>()),
      context_(std::make_unique<RenderContext>()) {
    camera_->update();
    light_->local.set_translation({5, 5, -45});
    light_->update_world_transform();
    context_->camera = camera_.get();
    context_->shadow_lights[0] = light_.get();
    set_render_context(context_.get());
    load_templates(*system_, 0);
    living_host = this;
}

ShadowFuzzHost::~ShadowFuzzHost() {
    living_host = nullptr;
    set_render_context(nullptr);
    system_.reset();
}

void ShadowFuzzHost::replace_render_system() {
    living_host->system_.reset();
    living_host->system_ = std::make_unique<RenderSystem>();
    load_templates(*living_host->system_, 1 + living_host->replacements_++ % 3);
}

namespace {

const std::vector<uint16_t> tetrahedron = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
const std::vector<Vector3> corners = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

constexpr size_t draw_vertex_count = 3;
constexpr size_t material_count = 3;
constexpr size_t bones_count = 2;
constexpr size_t model_count = 2;
constexpr size_t first_casters = 2;
// Enough live casters and copies for sharing in every direction, few enough to keep each input short.
constexpr size_t max_casters = 12;
constexpr size_t max_copies = 6;
constexpr size_t max_loaded_parents = 4;
constexpr size_t max_keys = 12;
// Step bytes from here on open, fill or close a load's window; below it, byte % 22 chooses the other steps, so
// the inputs kept before the window came keep their meaning.
constexpr uint8_t first_window_step = 22 * 11;
constexpr uint32_t window_parent_id = 1;

// The tetrahedron's corners, scaled, with two bone indices and two weights each.
std::unique_ptr<MemoryVertices> skinned_corners(float scale) {
    std::vector<uint8_t> bytes;
    const auto append = [&](const void* data, size_t size) {
        const auto* from = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
    };
    for (const Vector3& corner : corners) {
        const Vector3 position = corner * scale;
        append(&position, sizeof position);
        const uint16_t bones[4] = {0, 1, 0, 0};
        const float weights[2] = {0.75f, 0.25f};
        append(bones, sizeof bones);
        append(weights, sizeof weights);
    }
    return std::make_unique<MemoryVertices>(VertexChannels{{channel_type::float3, channel_usage::position},
                                                           {channel_type::bytes8, channel_usage::bone_indices},
                                                           {channel_type::float2, channel_usage::blend_weights}},
                                            uint32_t(corners.size()), std::move(bytes));
}

// Reads the input a byte at a time; past its end every byte is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    size_t pick(size_t count) { return count == 0 ? 0 : byte() % count; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

template <class Step>
void attempt(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// Everything the host made and keeps, and what it does with it.
class Scene {
public:
    Scene()
        : topology_(std::make_unique<Topology>(Topology::triangle_list, uint32_t(tetrahedron.size()))),
          indices_(std::make_unique<TopologyIP>(topology_.get())),
          kept_keys_(track_.track.edit_keys()) {
        topology_->indices() = tetrahedron;
        base_ = skinned_corners(1.0f);
        normals_ = std::make_unique<TriangleNormals>(base_.get(), indices_.get());
        edges_ = edges_of(tetrahedron);
        for (size_t i = 0; i < draw_vertex_count; ++i) draw_vertices_.push_back(skinned_corners(1.0f + float(i)));
        for (size_t i = 0; i < material_count; ++i) materials_.push_back(std::make_unique<Material>());
        group_ = std::make_unique<MaterialGroup>(uint32_t(material_count));
        for (size_t i = 0; i < material_count; ++i) group_->materials[i] = materials_[i].get();
        for (size_t i = 0; i < 3; ++i) {
            bone_objects_.push_back(std::make_unique<Object3D>());
            bone_objects_.back()->update_world_transform();
        }
        for (size_t i = 0; i < bones_count; ++i) {
            bones_.push_back(std::make_unique<SkinBones>());
            bones_.back()->palettes = {{0, 1}};
            rebuild_skeleton(i, 2);
        }
        for (size_t i = 0; i < model_count; ++i) {
            models_.push_back(std::make_unique<Model>());
            place_model(*models_.back(), float(i));
            give_draw(*models_.back(), i, i);
        }
        for (size_t i = 0; i < first_casters; ++i) {
            auto caster = std::make_unique<ShadowCaster>();
            caster->model = models_[i % model_count].get();
            caster->edges = &edges_;
            caster->normals = normals_.get();
            give_mesh(*caster, i);
            casters_.push_back(std::move(caster));
        }
    }

    ~Scene() {
        window_map_.reset();
        // Copies first (their casters may share the methods of the host's), then the host's casters, then what
        // they draw.
        while (!copies_.empty()) destroy_copy(copies_.size() - 1);
        casters_.clear();
        models_.clear();
        loaded_parents_.clear();
    }

    void step(Input& input, UploadingDevice& device) {
        const uint8_t step = input.byte();
        if (step >= first_window_step) {
            load_window(input);
            return;
        }
        switch (step % 22) {
            case 0: {
                ShadowCaster* caster = any_caster(input);
                const uint32_t code = uint32_t(input.pick(3));
                if (caster != nullptr) attempt([&] { caster->select_shadow_method(code); });
                break;
            }
            case 1: {
                const size_t which = input.pick(bones_count);
                rebuild_skeleton(which, 1 + input.pick(40));
                break;
            }
            case 2: {
                Model& model = *models_[input.pick(model_count)];
                const size_t vertices = input.pick(draw_vertex_count);
                give_draw(model, vertices, input.pick(material_count));
                break;
            }
            case 3: {
                const size_t entry = input.pick(material_count);
                group_->materials[entry] = materials_[input.pick(material_count)].get();
                break;
            }
            case 4: replace_material(input.pick(material_count)); break;
            case 5: replace_draw_vertices(input.pick(draw_vertex_count)); break;
            case 6: {
                Model& model = *models_[input.pick(model_count)];
                const size_t bones = input.pick(bones_count + 1);
                model.bones = bones < bones_count ? bones_[bones].get() : nullptr;
                break;
            }
            case 7: {
                if (casters_.empty()) break;
                ShadowCaster& caster = *casters_[input.pick(casters_.size())];
                caster.model = models_[input.pick(model_count)].get();
                break;
            }
            case 8: {
                ShadowCaster* caster = any_caster(input);
                if (caster != nullptr && casters_.size() < max_casters)
                    casters_.push_back(std::make_unique<ShadowCaster>(*caster));
                break;
            }
            case 9: {
                ShadowCaster* caster = any_caster(input);
                if (caster == nullptr || copies_.size() >= max_copies) break;
                attempt([&] {
                    CloneManager manager;
                    copies_.push_back(manager.take(manager.clone({caster})));
                });
                break;
            }
            case 10: {
                if (input.byte() % 2 == 0) {
                    Model& target = *models_[input.pick(model_count)];
                    target = *models_[input.pick(model_count)];
                } else {
                    Material& target = *materials_[input.pick(material_count)];
                    target = *materials_[input.pick(material_count)];
                }
                break;
            }
            case 11: {
                ShadowCaster* caster = any_caster(input);
                if (caster != nullptr) destroy_caster(caster);
                break;
            }
            case 12:
                if (!copies_.empty()) destroy_copy(input.pick(copies_.size()));
                break;
            case 13: draw_everything(device); break;
            case 14: device.lose(); break;
            case 15: {
                ShadowCaster* caster = any_caster(input);
                if (caster != nullptr) attempt([&] { caster->render(device); });
                break;
            }
            case 16: load_caster_with_parent(input); break;
            case 17: {
                // The parent goes; whatever it was to anything is then read.
                if (!loaded_parents_.empty()) {
                    const auto gone = loaded_parents_.begin() + std::ptrdiff_t(input.pick(loaded_parents_.size()));
                    forget_model(**gone);
                    loaded_parents_.erase(gone);
                }
                for (Object3D* object : scene_objects()) {
                    object->update();
                    object->root();
                }
                break;
            }
            case 18: rearrange(input); break;
            case 19:
                ShadowFuzzHost::replace_render_system();
                RenderSystem::instance()->holder().device = &device;
                break;
            case 20: edit_keys(input); break;
            case 21: replace_caster_mesh(input); break;
        }
    }

    void draw_everything(UploadingDevice& device) {
        for (const auto& model : models_) attempt([&] { model->render(device); });
        for (ShadowCaster* caster : all_casters()) attempt([&] { caster->render(device); });
    }

private:
    // The references a caster of the host draws with: the shared mesh and one of the models.
    void give_mesh(ShadowCaster& caster, size_t model) {
        caster.model = models_[model % model_count].get();
        caster.edges = &edges_;
        caster.normals = normals_.get();
        caster.geometry = base_.get();
        caster.indices = indices_.get();
    }

    // A caster saved with a parent of its own and loaded back: the host keeps the parent and gives the caster
    // the references it draws with. A parent that is a model is the one the caster draws the shadow of, as for
    // a caster saved below its model; the host gives that model a draw.
    void load_caster_with_parent(Input& input) {
        if (casters_.size() >= max_casters || loaded_parents_.size() >= max_loaded_parents) return;
        const bool below_its_model = input.pick(2) == 0;
        Model saved_model;
        Object3D saved_object;
        Object3D& parent = below_its_model ? saved_model : saved_object;
        ShadowCaster child;
        child.set_parent(&parent);
        if (below_its_model) child.model = &saved_model;
        ObjectDatabase saved;
        saved.objects() = {&parent, &child};
        Archive out("scene", new MemoryDataStore, 0, 0, true);
        saved.save_content(out);
        out.set_position(0, 0);
        ObjectDatabase loaded;
        loaded.load_content(out);
        loaded_parents_.emplace_back(dynamic_cast<Object3D*>(loaded.objects()[0]));
        auto caster = std::unique_ptr<ShadowCaster>(dynamic_cast<ShadowCaster*>(loaded.objects()[1]));
        Model* const loaded_model = caster->model;
        give_mesh(*caster, input.pick(model_count));
        if (loaded_model != nullptr) {
            place_model(*loaded_model, 0);
            give_draw(*loaded_model, input.pick(draw_vertex_count), input.pick(material_count));
            caster->model = loaded_model;
        }
        caster->update();
        casters_.push_back(std::move(caster));
    }

    // A host's load with a map of its own, one step at a time, the host's other steps coming between: a caster
    // (a new one, or one of the host's loaded again in place) reads a record naming a parent (and, at times, that
    // parent as its model); the parent arrives (any scene object, the caster itself or one below it, or a new
    // loaded parent); post_load ends the window. A window opened while one is open ends that one first.
    void load_window(Input& input) {
        switch (input.pick(3)) {
            case 0: {
                close_window();
                ShadowCaster* caster = nullptr;
                if (input.pick(2) == 0 && casters_.size() < max_casters) {
                    casters_.push_back(std::make_unique<ShadowCaster>());
                    caster = casters_.back().get();
                } else {
                    caster = any_caster(input);
                }
                if (caster == nullptr) break;
                window_map_ = std::make_unique<ReferenceMap>();
                window_object_ = caster;
                Archive record = caster_record(input.pick(2) == 0);
                attempt([&] { caster->load(record, *window_map_); });
                give_mesh(*caster, input.pick(model_count));
                break;
            }
            case 1: {
                if (window_map_ == nullptr) break;
                Object3D* parent = nullptr;
                const std::vector<Object3D*> all = scene_objects();
                if (input.pick(4) == 0 || all.empty()) {
                    if (loaded_parents_.size() >= max_loaded_parents) break;
                    if (input.pick(2) == 0) {
                        auto model = std::make_unique<Model>();
                        place_model(*model, 0);
                        give_draw(*model, input.pick(draw_vertex_count), input.pick(material_count));
                        loaded_parents_.push_back(std::move(model));
                    } else {
                        loaded_parents_.push_back(std::make_unique<Object3D>());
                    }
                    parent = loaded_parents_.back().get();
                } else {
                    parent = all[input.pick(all.size())];
                }
                attempt([&] { window_map_->register_ref(window_parent_id, parent); });
                break;
            }
            case 2: close_window(); break;
        }
        for (Object3D* object : scene_objects()) {
            object->update();
            object->root();
        }
    }

    void close_window() {
        if (ShadowCaster* caster = window_object_.get()) caster->post_load();
        window_object_ = nullptr;
        window_map_.reset();
    }

    // A caster's record below the parent of window_parent_id, its other references none or (below_its_model)
    // that parent as its model.
    static Archive caster_record(bool below_its_model) {
        Model saved_model;
        Object3D saved_object;
        Object3D& parent = below_its_model ? saved_model : saved_object;
        ShadowCaster saved;
        saved.set_parent(&parent);
        if (below_its_model) saved.model = &saved_model;
        ReferenceMap references;
        references.register_object(&parent);
        Archive record("window", new MemoryDataStore, 0, 0, true);
        saved.save(record, references);
        record.set_position(0, 0);
        return record;
    }

    // A model goes: the casters that draw its shadow without being loaded below it are the host's to point at
    // another (a caster still loaded below it forgets it itself).
    void forget_model(const Object3D& model) {
        for (ShadowCaster* caster : all_casters()) {
            if (static_cast<const Object3D*>(caster->model) != &model) continue;
            const std::vector<Object3D*> listed = model.children();
            if (caster->parent != &model || std::find(listed.begin(), listed.end(), caster) != listed.end()) {
                caster->model = models_[0].get();
            }
        }
    }

    // The host's scene objects that can be parents: loaded parents, casters and models.
    std::vector<Object3D*> scene_objects() const {
        std::vector<Object3D*> all;
        // Loaded parents that are models are among the models.
        for (const auto& parent : loaded_parents_) {
            if (dynamic_cast<Model*>(parent.get()) == nullptr) all.push_back(parent.get());
        }
        for (ShadowCaster* caster : all_casters()) all.push_back(caster);
        for (Model* model : all_models()) all.push_back(model);
        return all;
    }

    // One object put below another, taking over another's place, or let go of its parent.
    void rearrange(Input& input) {
        const std::vector<Object3D*> all = scene_objects();
        if (all.empty()) return;
        Object3D& object = *all[input.pick(all.size())];
        Object3D* other = all[input.pick(all.size())];
        switch (input.pick(3)) {
            case 0: attempt([&] { object.set_parent(input.pick(4) == 0 ? nullptr : other); }); break;
            case 1: attempt([&] { object.take_over(*other); }); break;
            case 2: object.unlink(); break;
        }
        object.update();
        object.root();
    }

    // Keys set, evaluated, and replaced through the list kept since the start.
    void edit_keys(Input& input) {
        const auto time = [&input] { return float(input.byte() % 32) * 0.5f; };
        switch (input.pick(4)) {
            case 0: {
                const float at = time();
                track_.set_key(at, {time(), 0, 0});
                break;
            }
            case 1: {
                const size_t count = input.pick(max_keys + 1);
                std::vector<Vector3Key> keys;
                for (size_t i = 0; i < count; ++i) keys.push_back({time(), {float(i), 0, 0}});
                // Sorted or not, as a host may leave them.
                if (input.pick(2) == 0) {
                    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
                }
                kept_keys_ = std::move(keys);
                break;
            }
            case 2: track_.track.loop = !track_.track.loop; break;
            case 3: break;
        }
        Vector3 value;
        track_.evaluate(time(), value);
    }

    // New vertices and indices, brought to the old ones' versions, take their place in every caster, the
    // normals and every model; then the old ones are destroyed.
    void replace_caster_mesh(Input& input) {
        auto fresh_vertices = skinned_corners(0.5f + float(input.pick(4)));
        const size_t triangles = 1 + input.pick(tetrahedron.size() / 3);
        const size_t first = input.pick(tetrahedron.size() / 3);
        auto fresh_topology = std::make_unique<Topology>(Topology::triangle_list, uint32_t(3 * triangles));
        for (size_t t = 0; t < triangles; ++t) {
            const size_t at = 3 * ((first + t) % (tetrahedron.size() / 3));
            std::copy_n(tetrahedron.begin() + std::ptrdiff_t(at), 3, fresh_topology->indices().begin() + 3 * t);
        }
        auto fresh_indices = std::make_unique<TopologyIP>(fresh_topology.get());
        // Versions are counted from 0; a few steps reach any the old ones can have had in one input.
        for (int i = 0; i < 1000 && fresh_vertices->version() != base_->version(); ++i) {
            fresh_vertices->increment_version();
        }
        for (int i = 0; i < 1000 && fresh_indices->version() != indices_->version(); ++i) {
            fresh_indices->increment_version();
        }
        for (ShadowCaster* caster : all_casters()) {
            if (caster->geometry == base_.get()) caster->geometry = fresh_vertices.get();
            if (caster->indices == indices_.get()) caster->indices = fresh_indices.get();
        }
        normals_->geometry_producer = fresh_vertices.get();
        normals_->index_producer = fresh_indices.get();
        for (Model* model : all_models()) {
            bool draws_them = false;
            for (const auto& batch : model->batches()) draws_them |= batch->index_producer == indices_.get();
            if (draws_them) redraw_indices(*model, indices_.get(), fresh_indices.get());
        }
        base_ = std::move(fresh_vertices);
        indices_ = std::move(fresh_indices);
        topology_ = std::move(fresh_topology);
    }

    static void redraw_indices(Model& model, const IndexProducer* old_indices, IndexProducer* new_indices) {
        std::vector<ModelBatch> records;
        for (const auto& batch : model.batches()) {
            records.push_back(*batch);
            if (records.back().index_producer == old_indices) records.back().index_producer = new_indices;
        }
        attempt([&] { model.set_batches(records, model.materials()); });
    }

    std::vector<ShadowCaster*> all_casters() const {
        std::vector<ShadowCaster*> all;
        for (const auto& caster : casters_) all.push_back(caster.get());
        for (const auto& copy : copies_) {
            for (const CloneManager::Result& result : copy) {
                // Objects not owned are the host's own, which it may have destroyed since.
                if (!result.owned) continue;
                if (auto* caster = dynamic_cast<ShadowCaster*>(result.object)) all.push_back(caster);
            }
        }
        return all;
    }

    std::vector<Model*> all_models() const {
        std::vector<Model*> all;
        for (const auto& model : models_) all.push_back(model.get());
        for (const auto& parent : loaded_parents_) {
            if (auto* model = dynamic_cast<Model*>(parent.get())) all.push_back(model);
        }
        for (const auto& copy : copies_) {
            for (const CloneManager::Result& result : copy) {
                if (!result.owned) continue;
                if (auto* model = dynamic_cast<Model*>(result.object)) all.push_back(model);
            }
        }
        return all;
    }

    ShadowCaster* any_caster(Input& input) const {
        const std::vector<ShadowCaster*> all = all_casters();
        return all.empty() ? nullptr : all[input.pick(all.size())];
    }

    void rebuild_skeleton(size_t which, size_t bone_count) {
        std::vector<Object3D*> bones;
        for (size_t i = 0; i < bone_count; ++i) bones.push_back(bone_objects_[i % bone_objects_.size()].get());
        SkinBones& skin = *bones_[which];
        skin.set_skeleton(bone_objects_[0].get(), std::move(bones), std::vector<Matrix4>(bone_count));
        skin.post_load();
    }

    // Drawn with the host's materials, in front of the camera and near the light.
    void place_model(Model& model, float x) {
        model.material_group = group_.get();
        model.bounding_volume_.radius = 2;
        model.bounding_volume_.flags = BoundingVolume::sphere_valid;
        model.local.set_translation({x, 0, -50});
        model.update_world_transform();
    }

    // One draw of the whole tetrahedron on the given vertices with the given material.
    void give_draw(Model& model, size_t vertices, size_t material) {
        ModelBatch record;
        record.producers = {draw_vertices_[vertices].get()};
        record.index_producer = indices_.get();
        record.count = uint32_t(tetrahedron.size() / 3);
        record.vertex_count = uint32_t(corners.size());
        model.set_batches({record}, {materials_[material].get()});
    }

    // The draws of a model as records, with one producer and material replaced.
    static void redraw(Model& model, const GeometryProducer* old_vertices, GeometryProducer* new_vertices,
                       const Material* old_material, Material* new_material) {
        std::vector<ModelBatch> records;
        for (const auto& batch : model.batches()) {
            records.push_back(*batch);
            for (KeptReference<GeometryProducer>& producer : records.back().producers) {
                if (producer == old_vertices) producer = new_vertices;
            }
        }
        std::vector<Material*> materials = model.materials();
        for (Material*& material : materials) {
            if (material == old_material) material = new_material;
        }
        attempt([&] { model.set_batches(records, materials); });
    }

    // A new material takes the old one's place in the group and in every model, then the old one is destroyed.
    void replace_material(size_t which) {
        auto fresh = std::make_unique<Material>();
        Material* old = materials_[which].get();
        for (auto& entry : group_->materials) {
            if (entry == old) entry = fresh.get();
        }
        for (Model* model : all_models()) {
            const std::vector<Material*> drawn = model->materials();
            if (std::find(drawn.begin(), drawn.end(), old) != drawn.end())
                redraw(*model, nullptr, nullptr, old, fresh.get());
        }
        materials_[which] = std::move(fresh);
    }

    // New vertices take the old ones' place in every model, then the old ones are destroyed.
    void replace_draw_vertices(size_t which) {
        std::unique_ptr<MemoryVertices> fresh = skinned_corners(1.0f + float(which));
        const GeometryProducer* old = draw_vertices_[which].get();
        for (Model* model : all_models()) {
            bool draws_it = false;
            for (const auto& batch : model->batches()) {
                draws_it |= std::find(batch->producers.begin(), batch->producers.end(), old) != batch->producers.end();
            }
            if (draws_it) redraw(*model, old, fresh.get(), nullptr, nullptr);
        }
        draw_vertices_[which] = std::move(fresh);
    }

    // One of the host's casters, or one of a copy on its own.
    void destroy_caster(ShadowCaster* caster) {
        for (auto it = casters_.begin(); it != casters_.end(); ++it) {
            if (it->get() == caster) {
                casters_.erase(it);
                return;
            }
        }
        for (auto& copy : copies_) {
            for (CloneManager::Result& result : copy) {
                if (result.object == caster && result.owned) {
                    delete caster;
                    result.owned = false;
                    return;
                }
            }
        }
    }

    // The host's casters that were pointed at a model of the copy are pointed at one of its own first.
    void destroy_copy(size_t which) {
        std::vector<CloneManager::Result> copy = std::move(copies_[which]);
        copies_.erase(copies_.begin() + std::ptrdiff_t(which));
        for (const CloneManager::Result& result : copy) {
            if (!result.owned) continue;
            for (const auto& caster : casters_) {
                if (caster->model == result.object) caster->model = models_[0].get();
            }
        }
        // Casters first: they refer to the copies of their models.
        for (CloneManager::Result& result : copy) {
            if (result.owned && dynamic_cast<ShadowCaster*>(result.object) != nullptr) {
                delete result.object;
                result.owned = false;
            }
        }
        for (const CloneManager::Result& result : copy) {
            if (result.owned) delete result.object;
        }
    }

    std::unique_ptr<Topology> topology_;
    std::unique_ptr<TopologyIP> indices_;
    std::unique_ptr<MemoryVertices> base_;
    std::unique_ptr<TriangleNormals> normals_;
    Edges edges_;
    std::vector<std::unique_ptr<MemoryVertices>> draw_vertices_;
    std::vector<std::unique_ptr<Material>> materials_;
    std::unique_ptr<MaterialGroup> group_;
    std::vector<std::unique_ptr<Object3D>> bone_objects_;
    std::vector<std::unique_ptr<SkinBones>> bones_;
    std::vector<std::unique_ptr<Model>> models_;
    std::vector<std::unique_ptr<ShadowCaster>> casters_;
    std::vector<std::vector<CloneManager::Result>> copies_;
    // Declared last: destroyed first, as the casters they parent must outlive nothing of theirs.
    std::vector<std::unique_ptr<Object3D>> loaded_parents_;
    // The open window's map and the caster it loads (null once the host destroyed it).
    std::unique_ptr<ReferenceMap> window_map_;
    KeptReference<ShadowCaster> window_object_;
    LinearVector3Controller track_;
    std::vector<Vector3Key>& kept_keys_;
};

}  // namespace

void shadow_fuzz_one_input(const uint8_t* data, size_t size) {
    UploadingDevice device;
    // Stored data may name vertices beyond those produced: that tells of the data, not of the engine.
    device.check_produced_indices = false;
    RenderSystem::instance()->holder().device = &device;
    {
        Input input(data, size);
        Scene scene;
        for (size_t steps = 0; !input.done() && steps < 400; ++steps) scene.step(input, device);
        scene.draw_everything(device);
    }
    RenderSystem::instance()->holder().device = nullptr;
}

}  // namespace kst::testing
