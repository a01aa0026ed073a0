#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst {
class Camera;
class Light;
class RenderSystem;
struct RenderContext;
}  // namespace kst

namespace kst::testing {

// What the shadow fuzz entry draws with, as a host that renders keeps it: the render system, a render context
// whose camera looks down the negative z axis and whose shadow light lies near the models. One at a time.
class ShadowFuzzHost {
public:
    ShadowFuzzHost();
    ~ShadowFuzzHost();
    ShadowFuzzHost(const ShadowFuzzHost&) = delete;
    ShadowFuzzHost& operator=(const ShadowFuzzHost&) = delete;

    // Destroys the living host's render system and makes a new one, as a host that restarts its renderer does.
    static void replace_render_system();

private:
    std::unique_ptr<RenderSystem> system_;
    std::unique_ptr<Camera> camera_;
    std::unique_ptr<Light> light_;
    std::unique_ptr<RenderContext> context_;
    size_t replacements_ = 0;
};

// Reads the input as a sequence of a host's calls on shadow casters and what they draw and draws it on a
// device that uploads producers when it first meets them: method set-ups, skeletons rebuilt, models given new
// draws, materials and bones, materials and vertex producers replaced and destroyed, casters pointed at other
// models, copied, deep-copied (with everything they reach) and destroyed, models assigned, the device lost;
// casters loaded with a parent that is then deleted, re-parented or taken over; casters loaded through a map of
// the host's own, the host's steps coming between the record's read, its parent's arrival and post_load (the
// parent deleted, moved below the caster, the caster moved or taken over); the render system replaced;
// a key track evaluated while its keys change through a list kept from edit_keys; the casters' mesh replaced by
// producers brought to the old ones' versions. Every object the host destroys is first taken out of everything
// the host gave it to; nothing else is steered around. Needs a ShadowFuzzHost. Any crash, stop or sanitizer
// report is a fault.
void shadow_fuzz_one_input(const uint8_t* data, size_t size);

}  // namespace kst::testing
