/*
 * Answers shader parameters from the owner and model at each call, so both pointers must be set
 * before a draw asks.
 */
#include "render/shadow_parameters.h"

#include "render/model.h"
#include "render/shadow_caster.h"
#include "scene/light_set.h"

namespace kst {

// The pointer leads into the model itself and lasts only as long as the model.
const Matrix4* ShadowParameters::world_matrix() const { return &model->world; }

const void* ShadowParameters::lights() const {
    return model->light_set != nullptr ? &model->light_set->light_list() : Shader::lights();
}

Light* ShadowParameters::light_at(uint32_t index, bool second_list) const {
    const LightSelection* selection = owner->light_selection;
    return selection != nullptr ? selection->light(index, second_list) : nullptr;
}

const BoundingVolume* ShadowParameters::bounding_volume() const { return &model->bounding_volume(); }

}  // namespace kst
