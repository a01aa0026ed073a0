/*
 * Answers type queries for the method classes by id: the two derived classes accept their own id
 * or defer to RenderMethod, so neither passes as the other.
 */
#include "render/render_methods.h"

namespace kst {

bool RenderMethod::is_a(uint32_t type_id) const { return type_id == class_type_id; }
uint32_t RenderMethod::type_id() const { return class_type_id; }

bool DefaultRenderMethod::is_a(uint32_t type_id) const {
    return type_id == class_type_id || RenderMethod::is_a(type_id);
}
uint32_t DefaultRenderMethod::type_id() const { return class_type_id; }

bool CustomRenderMethod::is_a(uint32_t type_id) const {
    return type_id == class_type_id || RenderMethod::is_a(type_id);
}
uint32_t CustomRenderMethod::type_id() const { return class_type_id; }

}  // namespace kst
