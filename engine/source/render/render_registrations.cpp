#include "image/general_image_parser.h"
#include "render/render_system.h"
#include "scene/scene_registration.h"

namespace kst {

void register_persistent_types(PersistentTypeRegistry& registry) {
    register_scene_persistent_types(registry);
    registry.add(GeneralImageParser::class_type_id, &create_general_image_parser);
}

}  // namespace kst
