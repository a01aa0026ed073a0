#pragma once

#include "render/material.h"
#include "render/shader_parameters.h"

namespace kst {

class Model;
class ShadowCaster;

// The parameters of a shadow volume's draws: a material block without a material, answering the model's
// world matrix, the camera's view and projection, the model's bounding volume and light set, and the lights
// the renderer chose for the caster.
class ShadowParameters : public Material::Shader, public BoundingVolumeSP {
public:
    ShadowParameters() : Material::Shader(nullptr) {}
    ShadowParameters(const ShadowParameters& other) = default;
    ShadowParameters& operator=(const ShadowParameters&) = default;

    BoundingVolumeSP* bounding_volume() override { return this; }
    const Matrix4* world_matrix() const override;
    // The model's light set; the shared empty list without one.
    const void* lights() const override;
    // From the caster's light selection; null without one.
    Light* light_at(uint32_t index, bool second_list) const override;
    const BoundingVolume* bounding_volume() const override;

    ShadowCaster* owner = nullptr;
    Model* model = nullptr;
};

}  // namespace kst
