#pragma once

namespace kst {

class GeometryProducer;
class IndexProducer;
class Light;
class ProducedMesh;
class Texture;
class VideoTexture;
struct Matrix4;
struct RenderBatch;

// The rendering back end. Its implementation lies outside the engine: the renderer creates one device and
// installs it in the RenderDeviceHolder. These are the operations the engine calls, in declaration order.
//
// The *_destroyed notices come from the destructor of the named base class, after any derived part is gone:
// a device may use the pointer as an identity but must not call virtual operations on it.
class RenderDevice {
public:
    virtual ~RenderDevice();

    // A producer has read its stored header and keeps its archive at the payload; the device may pull the
    // data during the call.
    virtual void index_producer_loaded(IndexProducer* producer) = 0;
    virtual void geometry_producer_loaded(GeometryProducer* producer) = 0;
    virtual void video_texture_added(VideoTexture* texture) = 0;
    // The batch is about to be destroyed; its fields are intact during the call and never used after it.
    virtual void batch_released(RenderBatch* batch) = 0;
    virtual void index_producer_destroyed(IndexProducer* producer) = 0;
    virtual void geometry_producer_destroyed(GeometryProducer* producer) = 0;
    virtual void texture_destroyed(Texture* texture) = 0;
    virtual void light_destroyed(Light* light) = 0;
    // The mesh that a producer pair produces (the index producer may be null); owned by the device, never null.
    virtual ProducedMesh* produced_mesh(GeometryProducer* geometry, IndexProducer* indices) = 0;
    // Every render template or method pointer the device keeps may be stale now.
    virtual void render_methods_changed() = 0;
    virtual void shadow_update_started() = 0;
    // Whether models may submit without computing sort keys.
    virtual bool skips_sorting() = 0;
    virtual void object_transform(Matrix4* out, const Matrix4* in) = 0;
    virtual void submit_sorted(RenderBatch* batch) = 0;
    virtual void submit(RenderBatch* batch) = 0;
};

}  // namespace kst
