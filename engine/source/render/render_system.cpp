#include "render/render_system.h"

#include <string>

#include "core/noise.h"
#include "core/sqrt_table.h"
#include "image/image_parser_registry.h"
#include "platform/recursive_lock.h"
#include "platform/resources.h"
#include "render/line_object.h"

namespace kst {

namespace {

std::string builtin_methods_text() {
    const platform::ResourceBytes resource =
        platform::find_resource(platform::current_module(), RenderSystem::builtin_methods_resource);
    if (resource.bytes == nullptr) {
        platform::fatal_stop(
            "The built-in render methods are not linked into this program "
            "(kst_link_render_methods)");
    }
    return std::string(reinterpret_cast<const char*>(resource.bytes), resource.size);
}

}  // namespace

RenderSystem::RenderSystem() : registry_(holder_) {
    register_persistent_types(types_);
    register_builtin_image_parsers();
    registry_.load_xml(builtin_methods_text(), builtin_methods_name, true);
    init_fast_sqrt_table();
    noise_init();
    shared_lines_ = create_shared_line_objects();
}

// The members go in reverse order: the shared line objects, the type registry, then the template registry
// (which tells the device that its templates are gone), then the holder.
RenderSystem::~RenderSystem() { forget_shared_line_objects(); }

RenderDevice& RenderSystem::require_device() {
    if (holder_.device == nullptr) platform::fatal_stop("No render device is installed");
    return *holder_.device;
}

}  // namespace kst
