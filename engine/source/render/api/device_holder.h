#pragma once

#include "core/singleton.h"

namespace kst {

class GeometryProducer;
class IndexProducer;
class Light;
class RenderDevice;
struct RenderBatch;
class Texture;
class VideoTexture;

// Holds the installed render device (not owned; the renderer outside the engine stores it) and forwards the
// engine's notices to it. Without an installed device every notice does nothing. The render system makes the
// one holder; while it lives it is published as RenderDeviceHolder::try_instance(), which callers test first.
class RenderDeviceHolder : public Singleton<RenderDeviceHolder> {
public:
    RenderDeviceHolder() = default;
    RenderDeviceHolder(const RenderDeviceHolder&) = delete;
    RenderDeviceHolder& operator=(const RenderDeviceHolder&) = delete;

    RenderDevice* device = nullptr;

    void index_producer_loaded(IndexProducer* producer) const;
    void geometry_producer_loaded(GeometryProducer* producer) const;
    void video_texture_added(VideoTexture* texture) const;
    void batch_released(RenderBatch* batch) const;
    void index_producer_destroyed(IndexProducer* producer) const;
    void geometry_producer_destroyed(GeometryProducer* producer) const;
    void texture_destroyed(Texture* texture) const;
    // The light is still whole when the device hears of it.
    void light_destroyed(Light* light) const;
    void render_methods_changed() const;
};

}  // namespace kst
