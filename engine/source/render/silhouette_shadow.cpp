#include "render/silhouette_shadow.h"
#include <algorithm>

#include "render/api/render_device.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst {

bool SilhouetteFindingShadowMethod::set_up() {
    note_owner_references();
    if (!owner_references_complete() || owner->model->batches().empty()) return drawable_ = false;
    Model* model = owner->model;
    parameters_.owner = owner;
    parameters_.model = model;
    finder_ = {owner->edges, owner->geometry, owner->indices, owner->normals};
    records_.resize(1);
    if (!records_.front()) records_.front() = std::make_unique<VolumeRecord>();
    VolumeRecord& record = *records_.front();
    record.side_batch.kind = RenderBatch::shadow_volume_kind;
    record.side_batch.parameters = &parameters_;
    record.side_batch.producers = {&record.geometry};
    record.geometry.source_geometry = owner->geometry;
    geometry_identity_ = index_identity_ = 0;

    cap_batch_ = *model->batches().front();
    cap_batch_.first = 0;
    cap_batch_.parameters = &parameters_;
    cap_batch_.mode = RenderBatch::shadow_volume_mode;
    resolve_templates();
    return drawable_ = true;
}

bool SilhouetteFindingShadowMethod::model_copies_hold() const {
    if (owner->model == nullptr) return false;
    const auto& draws = owner->model->batches();
    if (draws.empty()) return false;
    // A producer the host deleted reads as none in both lists: none never holds, or the caps would draw it.
    const auto& producers = draws.front()->producers;
    return producers.size() == cap_batch_.producers.size() &&
           std::equal(producers.begin(), producers.end(), cap_batch_.producers.begin(),
                      [](const KeptReference<GeometryProducer>& drawn, const KeptReference<GeometryProducer>& capped) {
                          return drawn != nullptr && drawn.get() == capped.get();
                      });
}

void SilhouetteFindingShadowMethod::resolve_templates() {
    const RenderMethodRegistry& registry = RenderSystem::instance()->registry();
    template_stamp_ = registry.template_stamp();
    records_.front()->side_batch.template_entry = registry.find_template(script::idstring("silhouette_shadow_volume"));
    cap_batch_.template_entry = registry.find_template(script::idstring("cap_shadow_volume"));
}

void SilhouetteFindingShadowMethod::update(RenderDevice& device) {
    const Light* light = shadow_light_for_update(device);
    if (light == nullptr) return;
    const Model& model = *owner->model;
    const bool mesh_changed =
        owner->geometry->identity() != geometry_identity_ || owner->indices->identity() != index_identity_ ||
        owner->geometry->version() != geometry_version_ || owner->indices->version() != index_version_;
    const Vector3 light_position = light->world_position();
    VolumeRecord& record = *records_.front();
    const bool has_sides = record.refresh(finder_, object_space_point(model.world, light_position), mesh_changed);
    geometry_identity_ = owner->geometry->identity();
    index_identity_ = owner->indices->identity();
    geometry_version_ = owner->geometry->version();
    index_version_ = owner->indices->version();
    if (!has_sides) return;

    // The templates are valid only for the generation they were looked up at.
    if (templates_outdated(template_stamp_)) resolve_templates();
    const uint64_t set_ups_before = set_ups();
    device.submit(&record.side_batch);
    // The host's code run by the submission may have deleted or changed what the caps draw.
    if (set_ups() != set_ups_before || !set_up_holds()) return;
    // Caps are drawn only while the light lies within the model's radius of the view.
    if (!within_planes(require_camera().frustum(), light_position, -model.bounding_volume().radius)) return;
    cap_batch_.index_producer = &record.caps;
    cap_batch_.count = uint32_t(record.caps.indices.size()) / 3;
    cap_batch_.kind = RenderBatch::shadow_volume_kind;
    // The caps draw the model's vertices as the model's records do: not beyond what they describe now.
    if (!RecordRangeCheck().holds(cap_batch_)) return;
    device.submit_sorted(&cap_batch_);
}

}  // namespace kst
