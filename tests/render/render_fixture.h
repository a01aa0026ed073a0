#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/api/render_context.h"
#include "render/reference/recording_device.h"
#include "render/render_system.h"
#include "scene/camera.h"
#include "utility/clone_manager.h"

namespace kst::testing {

// Render-system documents for tests.
inline std::string document(const std::string& methods, const std::string& templates) {
    return "<kestrel_render_system><render_methods>" + methods + "</render_methods><render_templates>" + templates +
           "</render_templates></kestrel_render_system>";
}

inline std::string method_definition(const std::string& name, const std::string& text) {
    return "<method name=\"" + name + "\"><![CDATA[" + text + "]]></method>";
}

inline std::string template_definition(const std::string& name, const std::string& references,
                                       const std::string& attributes = "") {
    return "<template name=\"" + name + "\"" + attributes + "><technique name=\"default\">" + references +
           "</technique></template>";
}

inline std::string reference(const std::string& name, const std::string& attributes = "") {
    return "<method name=\"" + name + "\"" + attributes + "/>";
}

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

// A render system as above, and a render context whose camera sits unturned at the origin.
class CameraContextTest : public RenderSystemTest {
protected:
    void SetUp() override {
        RenderSystemTest::SetUp();
        camera.update();
        context.camera = &camera;
        set_render_context(&context);
    }
    void TearDown() override {
        set_render_context(nullptr);
        RenderSystemTest::TearDown();
    }

    Camera camera;
    RenderContext context;
};

// A deep copy of one hierarchy: the results in the manager's order, and the copies it made, owned here.
struct DeepCopy {
    std::vector<CloneManager::Result> results;
    std::vector<std::unique_ptr<Clonable>> owned;
};

inline DeepCopy deep_copy(Clonable& root) {
    CloneManager manager;
    DeepCopy copy;
    copy.results = manager.take(manager.clone({&root}));
    for (const CloneManager::Result& result : copy.results) {
        if (result.owned) copy.owned.emplace_back(result.object);
    }
    return copy;
}

}  // namespace kst::testing
