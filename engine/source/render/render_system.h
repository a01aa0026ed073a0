#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/singleton.h"
#include "render/api/device_holder.h"
#include "render/render_method_registry.h"
#include "utility/persistent_type_registry.h"

namespace kst {

class LineObject3D;
inline constexpr size_t shared_line_object_count = 5;
class RenderDevice;

// Brings the render data to life: the host that renders constructs one render system, installs its device
// in holder().device and destroys the render system when it is done. While it lives, stored object
// databases can be loaded, render templates exist and notices reach the device. A second render system, and
// asking for the instance while none lives, stop the process.
class RenderSystem : public Singleton<RenderSystem> {
public:
    // The resource id under which programs link the built-in render-system document (see
    // kst_link_render_methods in the render CMakeLists).
    static constexpr uint16_t builtin_methods_resource = 1001;
    // The document name of the built-in document.
    static constexpr const char* builtin_methods_name = "render_methods.h";

    // Publishes the device holder, the template registry and the persistent type registry, then registers the
    // persistent classes and image readers, loads the built-in document and builds the engine-wide tables.
    RenderSystem();
    ~RenderSystem();
    RenderSystem(const RenderSystem&) = delete;
    RenderSystem& operator=(const RenderSystem&) = delete;

    RenderDeviceHolder& holder() { return holder_; }
    RenderMethodRegistry& registry() { return registry_; }
    PersistentTypeRegistry& types() { return types_; }
    // The installed device; stops the process when none is installed.
    RenderDevice& require_device();

private:
    RenderDeviceHolder holder_;
    RenderMethodRegistry registry_;
    PersistentTypeRegistry types_;
    // Last, so they go first, while the holder can still tell the device about their batches.
    std::array<std::unique_ptr<LineObject3D>, shared_line_object_count> shared_lines_;
};

// Adds the creator of every persistent class that the render system makes loadable.
void register_persistent_types(PersistentTypeRegistry& registry);

}  // namespace kst
