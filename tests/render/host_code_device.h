#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "render/reference/recording_device.h"
#include "render/render_system.h"

namespace kst::testing {

// A device of the host's: its code (the step) runs once, right after it takes a batch, as a device's or a source's
// code may while a draw goes on; the released step runs once, right after it hears of a released batch.
class HostCodeDevice : public RecordingDevice {
public:
    void submit_sorted(RenderBatch* batch) override {
        RecordingDevice::submit_sorted(batch);
        run_step();
    }
    void submit(RenderBatch* batch) override {
        RecordingDevice::submit(batch);
        run_step();
    }
    void batch_released(RenderBatch* batch) override {
        RecordingDevice::batch_released(batch);
        if (std::function<void()> once = std::exchange(released_step, nullptr)) once();
    }

    std::function<void()> step;
    std::function<void()> released_step;

private:
    void run_step() {
        if (std::function<void()> once = std::exchange(step, nullptr)) once();
    }
};

// Draws what `draw` draws on a device of the host's, installed in `holder` for the draw, whose code run as it takes the
// first batch deletes what the draw reads (`deletion`): the draw ends there, one batch submitted, nothing deleted
// read. `after` runs while that device is still installed; then the device before it is put back.
inline void expect_the_draw_ended_by_a_deletion(RenderDeviceHolder& holder,
                                                const std::function<void(RenderDevice&)>& draw,
                                                std::function<void()> deletion, const std::function<void()>& after) {
    HostCodeDevice host;
    RenderDevice* const before = holder.device;
    holder.device = &host;
    host.step = std::move(deletion);
    draw(host);
    EXPECT_EQ(host.submissions().size(), 1u);
    EXPECT_EQ(host.violations(), std::vector<std::string>{});
    after();
    host.clear();
    holder.device = before;
}

}  // namespace kst::testing
