#pragma once

#include <functional>
#include <utility>

#include "render/reference/recording_device.h"

namespace kst::testing {

// A device of the host's: its code (the step) runs once, right after it takes a batch, as a device's or a source's
// code may while a draw goes on.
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

    std::function<void()> step;

private:
    void run_step() {
        if (std::function<void()> once = std::exchange(step, nullptr)) once();
    }
};

}  // namespace kst::testing
