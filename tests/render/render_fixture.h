#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "render/reference/recording_device.h"
#include "render/render_system.h"

namespace kst::testing {

// A render system with a recording device installed; the device must have seen nothing wrong by the end.
class RenderSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = std::make_unique<RenderSystem>();
        system->holder().device = &device;
    }
    void TearDown() override {
        EXPECT_EQ(device.violations(), std::vector<std::string>{});
        system.reset();
    }

    RecordingDevice device;
    std::unique_ptr<RenderSystem> system;
};

}  // namespace kst::testing
