/*
 * Checks three process-wide hooks of the render API: the device holder, the render context and the
 * debug line sinks. Each is null at first, is filled by a test and is null again at its end, since
 * the installed objects are locals that die with the test. The holder publishes itself for as long
 * as it lives, while the context and the sinks are set and cleared by explicit calls.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/api/debug_line_sink.h"
#include "render/api/device_holder.h"
#include "render/api/render_context.h"
#include "render/api/render_device.h"

namespace {

using namespace kst;

// Records the notices it receives by address only, as a device must.
class SpyDevice : public RenderDevice {
public:
    std::vector<const void*> lights;
    int methods_changed = 0;

    void index_producer_loaded(IndexProducer*) override {}
    void geometry_producer_loaded(GeometryProducer*) override {}
    void video_texture_added(VideoTexture*) override {}
    void batch_released(RenderBatch*) override {}
    void index_producer_destroyed(IndexProducer*) override {}
    void geometry_producer_destroyed(GeometryProducer*) override {}
    void texture_destroyed(Texture*) override {}
    void light_destroyed(Light* light) override { lights.push_back(light); }
    ProducedMesh* produced_mesh(GeometryProducer*, IndexProducer*) override { return nullptr; }
    void render_methods_changed() override { ++methods_changed; }
    void shadow_update_started() override {}
    bool skips_sorting() override { return false; }
    void object_transform(Matrix4*, const Matrix4*) override {}
    void submit_sorted(RenderBatch*) override {}
    void submit(RenderBatch*) override {}
};

TEST(RenderDeviceHolder, PublishedWhileItLivesAndForwardsOnlyToAnInstalledDevice) {
    EXPECT_EQ(RenderDeviceHolder::try_instance(), nullptr);
    // No light exists at this address; that works because the notice passes the pointer on without
    // reading through it.
    auto* light = reinterpret_cast<Light*>(0x1000);
    {
        RenderDeviceHolder holder;
        EXPECT_EQ(RenderDeviceHolder::try_instance(), &holder);
        holder.light_destroyed(light);  // no device: nothing happens
        SpyDevice device;
        holder.device = &device;
        holder.light_destroyed(light);
        holder.render_methods_changed();
        // One entry, not two: the notice sent before the device was installed is dropped, not kept
        // for later.
        EXPECT_EQ(device.lights, std::vector<const void*>{light});
        EXPECT_EQ(device.methods_changed, 1);
        // The device is declared after the holder and so dies first; clearing the pointer keeps
        // the holder from referring to a destroyed device.
        holder.device = nullptr;
    }
    EXPECT_EQ(RenderDeviceHolder::try_instance(), nullptr);
}

TEST(RenderContext, NullUntilTheRendererSetsIt) {
    EXPECT_EQ(render_context(), nullptr);
    RenderContext context;
    EXPECT_EQ(context.projection_scale_x, 1.0f);
    EXPECT_EQ(context.camera, nullptr);
    set_render_context(&context);
    EXPECT_EQ(render_context(), &context);
    EXPECT_EQ(&require_render_context(), &context);
    // The context is a local, so the global pointer must be cleared before it goes out of scope.
    set_render_context(nullptr);
    EXPECT_EQ(render_context(), nullptr);
}

TEST(RenderContextDeathTest, RequiringAMissingContextStops) {
    // Relies on no context being set, which is why the test above puts null back.
    EXPECT_DEATH(require_render_context(), "No render context is set");
}

struct CountingSink : DebugLineSink {
    int lines = 0;
    void add_line(const Vector3&, const Vector3&, uint32_t) override { ++lines; }
};

TEST(DebugLineSinks, InstalledByIndexAndNullOutsideTheRange) {
    CountingSink sink;
    EXPECT_EQ(debug_line_sink(DebugLineSink::hierarchy), nullptr);
    set_debug_line_sink(DebugLineSink::hierarchy, &sink);
    EXPECT_EQ(debug_line_sink(DebugLineSink::hierarchy), &sink);
    // Each index has a slot of its own: filling one leaves the other null.
    EXPECT_EQ(debug_line_sink(DebugLineSink::shared_debug), nullptr);
    // Setting a sink at 7 or -1 is ignored without an error, and reading there gives null.
    set_debug_line_sink(7, &sink);
    set_debug_line_sink(-1, &sink);
    EXPECT_EQ(debug_line_sink(7), nullptr);
    EXPECT_EQ(debug_line_sink(-1), nullptr);
    // Null empties the slot, which would otherwise still point to the local sink after the test.
    set_debug_line_sink(DebugLineSink::hierarchy, nullptr);
    EXPECT_EQ(debug_line_sink(DebugLineSink::hierarchy), nullptr);
}

}  // namespace
