#include "render/shadow_caster.h"

#include <memory>

#include "render/api/render_context.h"
#include "render/edges.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/shader_shadow.h"
#include "render/silhouette_shadow.h"
#include "render/triangle_normals.h"
#include "utility/archive.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {

ShadowCaster::ShadowCaster(const ShadowCaster& other)
    : RenderableObject3D(other),
      model(other.model),
      edges(other.edges),
      normals(other.normals),
      geometry(other.geometry),
      indices(other.indices) {
    use_method(other.method_);
}

ShadowCaster::~ShadowCaster() { use_method(nullptr); }

bool ShadowCaster::is_a(uint32_t type_id) const {
    return type_id == class_type_id || RenderableObject3D::is_a(type_id);
}
uint32_t ShadowCaster::type_id() const { return class_type_id; }

void ShadowCaster::collect_references(CloneManager& manager) const {
    RenderableObject3D::collect_references(manager);
    manager.add_object(model);
    manager.add_object(geometry);
    manager.add_object(indices);
    manager.add_object(edges);
    manager.add_object(normals);
    // The method itself is copied by the caster copy, which owns what it copies (see patch_references).
    if (method_ != nullptr) method_->collect_references(manager);
}

Clonable* ShadowCaster::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    std::unique_ptr<ShadowCaster> copy(new ShadowCaster(*this));
    prepare_clone(*copy);
    return copy.release();
}

void ShadowCaster::patch_references(const CloneMap& map) {
    RenderableObject3D::patch_references(map);
    model = map.remap(model);
    edges = map.remap(edges);
    normals = map.remap(normals);
    geometry = map.remap(geometry);
    indices = map.remap(indices);
    // A method that answers no copy is shared; one that copies itself belongs to this copy alone, when the
    // source created it: the copy of a method the source shared from its creator works for the creator's copy,
    // which makes its own, so this copy keeps sharing the source's and, like the source, does not draw.
    if (method_ == nullptr || method_->owner == nullptr) return;
    const CloneMap::Entry* creator = map.find(method_->owner);
    if (creator == nullptr || creator->copy != this) return;
    std::unique_ptr<Clonable> copy(method_->clone());
    if (copy == nullptr) return;
    auto* own = static_cast<ShadowMethod*>(copy.get());
    own->patch_references(map);
    copy.release();
    use_method(own);
    owns_method = true;
    method_copied_ = true;
}

void ShadowCaster::after_clone() {
    if (method_copied_) {
        method_->after_clone();
        ready = method_->drawable();
    }
    method_copied_ = false;
}

void ShadowCaster::load(Archive& archive, ReferenceMap& references) {
    RenderableObject3D::load(archive, references);
    uint32_t ids[5] = {};
    for (uint32_t& id : ids) archive.read(id);
    waiting_fills_.drop();
    waiting_fills_.request(references, ids[0], geometry);
    waiting_fills_.request(references, ids[1], indices);
    waiting_fills_.request(references, ids[2], model);
    waiting_fills_.request(references, ids[3], edges);
    waiting_fills_.request(references, ids[4], normals);
}

void ShadowCaster::save(Archive& archive, ReferenceMap& references) const {
    RenderableObject3D::save(archive, references);
    archive.write(references.reference_id(geometry, false));
    archive.write(references.reference_id(indices, false));
    archive.write(references.reference_id(model, false));
    archive.write(references.reference_id(edges, false));
    archive.write(references.reference_id(normals, false));
}

void ShadowCaster::unlisted_parent_gone() noexcept {
    if (model != nullptr && static_cast<Object3D*>(model) == parent) model = nullptr;
}

void ShadowCaster::dependencies(std::vector<Object3D*>& objects) const {
    if (model != nullptr) objects.push_back(model);
}

void ShadowCaster::render(RenderDevice& device) {
    if (!is_visible() || !ready || method_ == nullptr) return;
    // The host's code run by a submission may delete this caster or give it another method: the method is kept
    // until its update returns (it draws nothing more once its owner is gone).
    struct Use {
        ShadowMethod& method;
        explicit Use(ShadowMethod& used) : method(used) { method.add_use(); }
        ~Use() { method.release_use(); }
    } const use(*method_);
    use.method.update(device);
}

void ShadowCaster::select_shadow_method(uint32_t code) {
    ShadowMethod* created = nullptr;
    if (code == silhouette_finding) {
        created = new SilhouetteFindingShadowMethod(this);
    } else if (code == shader_extruded) {
        created = new ShaderShadowMethod(this);
    } else if (method_ == nullptr || method_->owner != this) {
        // A method shared from the caster that created it is set up for that caster's references, and only by
        // it: this caster neither sets it up nor draws with it.
        return;
    }
    if (created != nullptr) use_method(created);
    owns_method = true;
    // A set-up that throws leaves the caster unable to draw.
    ready = false;
    ready = method_->set_up();
}

Light* ShadowCaster::shadow_light() const {
    if (Light* light = require_render_context().shadow_lights[0]; light != nullptr) return light;
    if (light_selection == nullptr || light_selection->group0_count == 0) return nullptr;
    return light_selection->group0[0];
}

void ShadowCaster::use_method(ShadowMethod* method) {
    if (method == method_) return;
    if (method != nullptr) method->add_use();
    if (method_ != nullptr) {
        // A method other casters still share cannot work for this one any more.
        if (method_->owner == this) method_->owner = nullptr;
        method_->release_use();
    }
    method_ = method;
}

}  // namespace kst
