#include "render/shader_shadow.h"

#include <algorithm>

#include "render/api/render_device.h"
#include "render/bones.h"
#include "render/edges.h"
#include "render/geometry.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "render/triangle_normals.h"
#include "scene/camera.h"
#include "utility/clone_manager.h"

namespace kst {

namespace {

// Whether the model is drawn with bone groups.
bool skinned(const Model& model) { return model.bones != nullptr; }

}  // namespace

ShaderShadowMethod::ShaderShadowMethod(const ShaderShadowMethod& other)
    : ShadowMethod(other),
      tables_(other.tables_),
      volume_indices_(other.volume_indices_),
      volume_geometry_(other.volume_geometry_),
      material_source_(other.material_source_),
      skinned_volume_(other.skinned_volume_),
      skinned_source_indices_(other.skinned_source_indices_) {
    if (volume_indices_ != nullptr) volume_indices_->add_reference();
    if (volume_geometry_ != nullptr) volume_geometry_->add_reference();
    // The source's matrix lists stay with the source: after_clone points the copy at its own.
    for (const auto& parameters : other.parameters_) {
        parameters_.push_back(std::make_unique<ShaderParameters>(*parameters));
        parameters_.back()->bone_matrices = nullptr;
    }
    for (const auto& batch : other.batches_) batches_.push_back(std::make_unique<ModelBatch>(*batch));
}

ShaderShadowMethod::~ShaderShadowMethod() { release_producers(); }

void ShaderShadowMethod::release_producers() {
    if (volume_geometry_ != nullptr) volume_geometry_->release();
    if (volume_indices_ != nullptr) volume_indices_->release();
    volume_geometry_ = nullptr;
    volume_indices_ = nullptr;
}

void ShaderShadowMethod::collect_references(CloneManager& manager) const {
    ShadowMethod::collect_references(manager);
    manager.add_object(volume_indices_);
    manager.add_object(volume_geometry_);
}

void ShaderShadowMethod::patch_references(const CloneMap& map) {
    ShadowMethod::patch_references(map);
    volume_indices_ = map.remap(volume_indices_);
    volume_geometry_ = map.remap(volume_geometry_);
    // The caster copy is patched already: a producer of its own is a copy, which the map does not hold.
    const auto maps_to_itself = [&](const Clonable* object) {
        const CloneMap::Entry* entry = object != nullptr ? map.find(object) : nullptr;
        return entry != nullptr && entry->copy == object;
    };
    // The producers read the source mesh they were built from: the copy keeps them only when it reads that very
    // mesh (every reference they read shared, none copied), else what they read would not be the copy's.
    shares_producers_ = owner != nullptr && maps_to_itself(owner->geometry) && maps_to_itself(owner->indices) &&
                        maps_to_itself(owner->edges) && maps_to_itself(owner->normals);
}

const std::vector<uint32_t>& ShaderShadowMethod::group_edge_ends() const {
    static const std::vector<uint32_t> none;
    return tables_ != nullptr ? tables_->group_edge_ends : none;
}

void ShaderShadowMethod::after_clone() {
    // The copy of a method that cannot draw, or whose source's references changed since its set-up, has nothing
    // whole to keep, and sets nothing up: it cannot draw either.
    if (!drawable_ || owner == nullptr) {
        drawable_ = false;
        return;
    }
    if (!shares_producers_) {
        // A copy sets up with tables of its own; the shared producers keep theirs.
        tables_ = nullptr;
        set_up();
        return;
    }
    Model& model = *owner->model;
    // The shared volume is rigid or skinned as it was built: a copied model of the other kind cannot draw it.
    if (skinned(model) != skinned_volume_) {
        drawable_ = false;
        return;
    }
    if (skinned_volume_)
        static_cast<SkinnedEdgeGP*>(volume_geometry_)->bind_bone_matrices(group_bone_matrices_, *model.bones);
    material_source_ = MaterialSource::model_blocks;
    for (size_t i = 0; i < batches_.size(); ++i) {
        link_batch(i, skinned_volume_ && i < group_bone_matrices_.size() ? &group_bone_matrices_[i] : nullptr);
    }
    resolve_templates();
    note_owner_references();
}

void ShaderShadowMethod::resize_batches(size_t count) {
    while (batches_.size() > count) batches_.pop_back();
    while (parameters_.size() > count) parameters_.pop_back();
    while (parameters_.size() < count) parameters_.push_back(std::make_unique<ShaderParameters>());
    while (batches_.size() < count) batches_.push_back(std::make_unique<ModelBatch>());
}

Material* ShaderShadowMethod::batch_material(size_t i) const {
    const Model& model = *owner->model;
    switch (material_source_) {
        case MaterialSource::group_first:
            if (i == 0 && model.material_group != nullptr && !model.material_indices().empty() &&
                model.material_indices()[0] < model.material_group->materials.size()) {
                return model.material_group->materials[model.material_indices()[0]];
            }
            return nullptr;
        case MaterialSource::model_blocks:
            return i < model.parameters().size() ? model.parameters()[i]->material.get() : nullptr;
        case MaterialSource::none: break;
    }
    return nullptr;
}

void ShaderShadowMethod::link_batch(size_t i, std::vector<const Matrix4*>* bone_matrices) {
    ShaderParameters& parameters = *parameters_[i];
    parameters.model = owner->model;
    parameters.owner = owner;
    parameters.bone_matrices = bone_matrices;
    parameters.material = batch_material(i);
    ModelBatch& batch = *batches_[i];
    batch.parameters = &parameters;
    batch.producers = {volume_geometry_};
    batch.kind = RenderBatch::shadow_volume_kind;
    batch.mode = RenderBatch::shadow_volume_mode;
    batch.first = 0;
    batch.index_producer = volume_indices_;
}

void ShaderShadowMethod::resolve_templates() {
    const RenderMethodRegistry& registry = RenderSystem::instance()->registry();
    template_stamp_ = registry.template_stamp();
    const RenderTemplate* entry =
        registry.find_template(script::idstring(skinned(*owner->model) ? "skinned_shadow_volume" : "shadow_volume"));
    for (const auto& batch : batches_) batch->template_entry = entry;
}

bool ShaderShadowMethod::set_up() {
    // Not drawable until this set-up has finished: one that throws leaves the method unable to draw.
    drawable_ = false;
    note_owner_references();
    if (!owner_references_complete()) return false;
    Model* model = owner->model;
    // The volume's corners lie at the source positions: without positions to read it has none.
    uint32_t source_vertices = 0;
    if (!holds_positions(find_channel(owner->geometry->vertex_layout(source_vertices), channel_usage::position).type))
        return false;
    // A set-up again gives up the producers of the last one, and their tables, which copies may still share.
    release_producers();
    tables_ = std::make_shared<EdgeQuadTables>();
    auto* indices = new EdgeIP;
    indices->add_reference();
    indices->source = {owner->normals, owner->geometry, owner->indices, tables_};
    indices->edges = owner->edges;
    volume_indices_ = indices;

    const std::vector<Edges::Edge>& edges = owner->edges->edges;
    uint32_t kind = 0;
    uint32_t index_count = 0;
    owner->indices->describe(kind, index_count);
    const bool rigid = !skinned(*model);
    skinned_volume_ = !rigid;
    if (rigid) {
        auto* geometry = new EdgeGP;
        geometry->add_reference();
        geometry->source = indices->source;
        volume_geometry_ = geometry;
        tables_->group_edge_ends = {uint32_t(edges.size())};
        group_bone_matrices_.clear();
        resize_batches(1);
        material_source_ = MaterialSource::group_first;
        link_batch(0, nullptr);
        ModelBatch& batch = *batches_[0];
        batch.start_index = 0;
        resolve_templates();
        if (kind == Topology::refused_by_shader_shadow) return false;
        const std::vector<Vector3>& normals = owner->normals->normals();
        const auto normal_of = [&](uint32_t t) { return t < normals.size() ? normals[t] : Vector3{}; };
        // Counted as the indices are written, over the triangles the source mesh has now: a triangle the first
        // time an edge record names it, a quad per record whose triangles differ in normal; a record naming a
        // triangle beyond the mesh writes nothing. A count beyond what is written would draw missing indices.
        const uint32_t triangles = produced_source_mesh(owner->geometry, owner->indices).triangles;
        std::vector<bool> named(triangles, false);
        index_count = 0;
        for (const Edges::Edge& edge : edges) {
            if (edge.triangle0 >= triangles || edge.triangle1 >= triangles) continue;
            for (const uint32_t t : {edge.triangle0, edge.triangle1}) {
                if (!named[t]) index_count += 3;
                named[t] = true;
            }
            if (!(normal_of(edge.triangle0) == normal_of(edge.triangle1))) index_count += 6;
        }
        batch.count = index_count / 3;
        // One vertex per corner of those triangles: fewer described later (the source shrank) draws nothing.
        batch.vertex_count = 3 * triangles;
    } else {
        skinned_source_indices_ = index_count;
        index_count += 6 * uint32_t(edges.size());
        // Given up when the build refuses the source or throws.
        auto built = std::make_unique<SkinnedEdgeGP>();
        built->source = indices->source;
        std::vector<uint32_t> batch_triangles;
        for (const auto& batch : model->batches()) batch_triangles.push_back(batch->count);
        if (!built->build(*model->bones, std::move(batch_triangles), *owner->edges)) return false;
        SkinnedEdgeGP* geometry = built.release();
        geometry->add_reference();
        geometry->bind_bone_matrices(group_bone_matrices_, *model->bones);
        volume_geometry_ = geometry;
        uint32_t geometry_vertices = 0;
        geometry->vertex_layout(geometry_vertices);
        const size_t groups = group_bone_matrices_.size();
        resize_batches(groups);
        material_source_ = MaterialSource::none;
        for (size_t i = 0; i < groups; ++i) {
            const uint32_t end = geometry->group_index_ends()[i];
            const uint32_t start = i == 0 ? 0 : geometry->group_index_ends()[i - 1];
            link_batch(i, &group_bone_matrices_[i]);
            ModelBatch& batch = *batches_[i];
            batch.vertex_count = geometry_vertices;
            batch.start_index = start;
            batch.count = (end - start) / 3;
        }
        resolve_templates();
    }
    indices->index_count = index_count;
    indices->skip_flat_edges = rigid;
    return drawable_ = true;
}

void ShaderShadowMethod::update(RenderDevice& device) {
    if (shadow_light_for_update(device) == nullptr) return;
    Model& model = *owner->model;
    // The model's own render keeps its bones current, but an invisible model is not rendered.
    if (skinned(model) && model.visible == 0) model.bones->update();
    if (templates_outdated(template_stamp_)) resolve_templates();
    // A volume whose vertices now describe fewer than its indices use draws nothing (the prologue left out a
    // mesh the model would not draw: its quads would name corners that are not there).
    RecordRangeCheck check;
    // A skinned volume's vertices and groups were built over the source triangles described at its set-up: its
    // indices follow another description only after a new set-up.
    uint32_t kind = 0;
    uint32_t source_indices = 0;
    if (owner->indices != nullptr) owner->indices->describe(kind, source_indices);
    if (skinned_volume_ && (owner->indices == nullptr || source_indices != skinned_source_indices_)) return;
    if (!std::all_of(batches_.begin(), batches_.end(), [&](const auto& batch) { return check.holds(*batch); })) return;
    const float depth = require_camera().view_depth(model.world_position());
    const uint64_t set_ups_before = set_ups();
    for (size_t i = 0; i < batches_.size(); ++i) {
        // The host's code run by the last submission may have deleted or changed what the batches draw.
        if (i > 0 && (set_ups() != set_ups_before || !set_up_holds())) return;
        parameters_[i]->material = batch_material(i);
        batches_[i]->sort_key = depth;
        device.submit_sorted(batches_[i].get());
    }
}

}  // namespace kst
