/*
 * Holds the process-wide pointer to the renderer's frame description, which it neither owns nor
 * locks.
 */
#include "render/api/render_context.h"

#include "platform/recursive_lock.h"

namespace kst {

namespace {

RenderContext* current_context = nullptr;

}  // namespace

RenderContext* render_context() noexcept { return current_context; }

RenderContext& require_render_context() {
    // Stopping here keeps the dereference below from ever meeting null.
    if (current_context == nullptr) platform::fatal_stop("No render context is set");
    return *current_context;
}

void set_render_context(RenderContext* context) noexcept { current_context = context; }

}  // namespace kst
