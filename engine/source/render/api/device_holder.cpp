/*
 * Passes each engine notice straight to the installed render device, on the calling thread and
 * before returning. The device pointer is read anew for each notice and nothing is queued, so a
 * device installed later hears only of what follows. Producers or textures that came before it are
 * not announced again.
 */
#include "render/api/device_holder.h"

#include "render/api/render_device.h"

namespace kst {

// Defined out of line, which gives the interface's virtual table one home in the engine.
RenderDevice::~RenderDevice() = default;

void RenderDeviceHolder::index_producer_loaded(IndexProducer* producer) const {
    if (device != nullptr) device->index_producer_loaded(producer);
}

void RenderDeviceHolder::geometry_producer_loaded(GeometryProducer* producer) const {
    if (device != nullptr) device->geometry_producer_loaded(producer);
}

void RenderDeviceHolder::video_texture_added(VideoTexture* texture) const {
    if (device != nullptr) device->video_texture_added(texture);
}

void RenderDeviceHolder::batch_released(RenderBatch* batch) const {
    if (device != nullptr) device->batch_released(batch);
}

void RenderDeviceHolder::index_producer_destroyed(IndexProducer* producer) const {
    if (device != nullptr) device->index_producer_destroyed(producer);
}

void RenderDeviceHolder::geometry_producer_destroyed(GeometryProducer* producer) const {
    if (device != nullptr) device->geometry_producer_destroyed(producer);
}

void RenderDeviceHolder::texture_destroyed(Texture* texture) const {
    if (device != nullptr) device->texture_destroyed(texture);
}

void RenderDeviceHolder::light_destroyed(Light* light) const {
    if (device != nullptr) device->light_destroyed(light);
}

void RenderDeviceHolder::render_methods_changed() const {
    if (device != nullptr) device->render_methods_changed();
}

}  // namespace kst
