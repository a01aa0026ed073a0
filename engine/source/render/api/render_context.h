#pragma once

#include <cstdint>
#include <vector>

#include "utility/kept_reference.h"

namespace kst {

class Camera;
class Light;
class StatsBlock;

// Convex volumes that hide what lies wholly inside one of them; each plane is (nx, ny, nz, d), with inside
// where n . p - d <= 0. A volume without planes hides everything.
struct OccluderVolume {
    struct Plane {
        float nx, ny, nz, d;
    };
    std::vector<std::vector<Plane>> volumes;
};

// The frame being drawn, as the renderer outside the engine describes it. The engine only reads it, through
// one process-wide pointer that is null until the renderer sets it.
struct RenderContext {
    static constexpr int32_t shadow_light_count = 4;

    // The current camera, whose matrices, frustum and far range are read.
    Camera* camera = nullptr;
    // Entry 0: the light that casts shadows now, or none. Assigned as plain pointers; a light the host deletes
    // while it is named reads as none.
    KeptReference<Light> shadow_lights[shadow_light_count];
    // The occluders that cull models; null for none.
    const OccluderVolume* occluders = nullptr;
    uint8_t fog = 0;
    float fog_value = 0.0f;
    uint32_t fog_word = 0;
    uint32_t light_word = 0;
    // Scales that cameras multiply into their perspective projection.
    float projection_scale_x = 1.0f;
    float projection_scale_y = 1.0f;
    // The renderer's capability and settings blocks that render templates require; null for none.
    const StatsBlock* required_caps = nullptr;
    const StatsBlock* required_settings = nullptr;
};

// The current context, or null.
RenderContext* render_context() noexcept;
// Stops the process when no context is set: for readers that cannot work without one.
RenderContext& require_render_context();
// Set by the renderer; null clears it.
void set_render_context(RenderContext* context) noexcept;

}  // namespace kst
