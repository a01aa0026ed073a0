#include "render/render_batch.h"

#include "platform/recursive_lock.h"
#include "render/api/device_holder.h"

namespace kst {

RenderBatch::~RenderBatch() {
    RenderDeviceHolder* holder = RenderDeviceHolder::try_instance();
    if (holder == nullptr) platform::fatal_stop("A render batch was released while no render system exists");
    holder->batch_released(this);
}

}  // namespace kst
