/*
 * Supplies the fallback answers of the shader parameter interfaces, so a source overrides just the
 * groups and values it has. A caller asks a ShaderParameterSource for a group, gets null where the
 * source lacks it, and otherwise reads values through the returned interface. The camera transform
 * keeps no state and finds its camera through the render context.
 */
#include "render/shader_parameters.h"

#include "core/matrix.h"
#include "platform/recursive_lock.h"
#include "render/api/render_context.h"
#include "scene/camera.h"

namespace kst {

namespace {

// Built on the first call, so static objects elsewhere can ask for it during their own start-up.
const script::idstring& gouraud_name() {
    static const script::idstring name("GOURAUD");
    return name;
}

}  // namespace

const Camera& require_camera() {
    const Camera* camera = require_render_context().camera;
    if (camera == nullptr) platform::fatal_stop("Drawing needs the render context's camera");
    return *camera;
}

// RasterizerSPConfigurable starts its matching fields with the same four values (0, 0, 1.0 and 0),
// so an unset field answers like this default.
uint8_t RasterizerSP::flag6() const { return 0; }
uint8_t RasterizerSP::flag7() const { return 0; }
float RasterizerSP::scalar8() const { return 1.0f; }
uint32_t RasterizerSP::word9() const { return 0; }
script::idstring RasterizerSP::template_name() const { return gouraud_name(); }

const RasterizerRecords* RasterizerSP::records() const {
    // Never destroyed: sources owned by other static objects may still ask at exit.
    static const RasterizerRecords* const empty = new RasterizerRecords;
    return empty;
}

const Matrix4* TransformSPCamera::world_matrix() const { return &Matrix4::identity(); }
// View and projection each look the camera up anew: if the context's camera changes between the
// two calls, the matrices belong to different cameras.
const Matrix4* TransformSPCamera::view_matrix() const { return &require_camera().view_matrix(); }
const Matrix4* TransformSPCamera::projection_matrix() const { return &require_camera().projection_matrix(); }

uint32_t LightSP::light_word() const { return 0; }
Light* LightSP::light_at(uint32_t, bool) const { return nullptr; }
const float* LightSP::ambient_cube() const { return nullptr; }

ShaderParameterSource::~ShaderParameterSource() = default;

RasterizerSP* ShaderParameterSource::rasterizer() { return nullptr; }
TransformSP* ShaderParameterSource::transform() { return nullptr; }
LightSP* ShaderParameterSource::light() { return nullptr; }
void* ShaderParameterSource::reserved_query_a() { return nullptr; }
ExponentialFogSP* ShaderParameterSource::exponential_fog() { return nullptr; }
MatrixBlendingSP* ShaderParameterSource::matrix_blending() { return nullptr; }
void* ShaderParameterSource::reserved_query_b() { return nullptr; }
void* ShaderParameterSource::reserved_query_c() { return nullptr; }
Texture* ShaderParameterSource::texture(uint32_t) { return nullptr; }
CustomSP* ShaderParameterSource::custom() { return nullptr; }
BoundingVolumeSP* ShaderParameterSource::bounding_volume() { return nullptr; }

}  // namespace kst
