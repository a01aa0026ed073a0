// Copies made while memory runs out: a copy refused part way is deleted, never left behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "allocation_budget.h"
#include "render/custom_parameter_source.h"
#include "render/halo.h"
#include "render/line_object.h"
#include "render/material.h"
#include "render/model.h"
#include "render/render_system.h"
#include "render/shadow_caster.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object3d.h"
#include "scene/sound_source3d.h"
#include "utility/clone_manager.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

// A constant float variable that the sources below hold by address. One instance in the test body
// serves both the parameter source and the material, and outlives them.
class FixedFloat : public CustomShaderParameterSource::FloatVariable {
public:
    float value() const override { return 2.0f; }
    void assign(const script::ScriptValue&) override {}
};

// A node with a child, so that its copy has the children to re-point to make.
template <class Node>
std::unique_ptr<Clonable> with_child(Object3D& child) {
    auto node = std::make_unique<Node>();
    // The link is made before the node is returned as a Clonable. Moving the unique_ptr leaves the
    // node's address as it was, so the child's parent stays right.
    child.set_parent(node.get());
    return node;
}

TEST(CloneOutOfMemory, ACopyRefusedPartWayLeavesNoMemoryTaken) {
    // Declared first so that it is destroyed last, after every source and copy.
    RenderSystem system;
    Object3D child;
    FixedFloat strength;
    struct Row {
        const char* name;
        std::function<std::unique_ptr<Clonable>()> make;
    };
    // The lambdas build nothing until their row runs. As each source dies before the next row's is
    // made, the one child can serve every node in turn.
    const std::vector<Row> rows = {
        {"Object3D", [&] { return with_child<Object3D>(child); }},
        {"Light", [&] { return with_child<Light>(child); }},
        {"Camera", [&] { return with_child<Camera>(child); }},
        {"SoundSource3D", [&] { return with_child<SoundSource3D>(child); }},
        {"Model", [&] { return with_child<Model>(child); }},
        {"ShadowCaster", [&] { return with_child<ShadowCaster>(child); }},
        {"Halo", [&] { return with_child<Halo>(child); }},
        {"LineObject3D", [&] { return with_child<LineObject3D>(child); }},
        {"CustomShaderParameterSource",
         [&] {
             auto source = std::make_unique<CustomShaderParameterSource>();
             source->add_float_variable("strength", &strength);
             return std::unique_ptr<Clonable>(std::move(source));
         }},
        {"Material",
         [&] {
             auto material = std::make_unique<Material>();
             material->deep_clone = 1;
             material->add_float_variable("strength", &strength);
             return std::unique_ptr<Clonable>(std::move(material));
         }},
    };
    for (const Row& row : rows) {
        const std::unique_ptr<Clonable> source = row.make();
        // Made once whole first: what the source takes on its first copy (its life, named) stays with it.
        std::unique_ptr<Clonable>(source->clone());
        for (const bool managed : {false, true}) {
            bool completed = false;
            // If a copy makes five allocations and each refusal stops it, n = 1 to 5 fail and n =
            // 6 completes and ends the loop.
            for (size_t n = 1; !completed; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << row.name << (managed ? " by a clone manager" : "") << ", allocation " << n);
                // Taken after the trace message is built, so that the message's own memory counts
                // on both sides of the comparison.
                const size_t before = kst::testing::live_allocated_bytes();
                completed = completes_with_request_refused(n, [&] {
                    if (managed) {
                        // Local to the lambda, so the manager is destroyed before the bytes are
                        // compared, whether the call returns or throws.
                        CloneManager manager;
                        manager.clone({source.get()});
                    } else {
                        // Deletes a finished copy at once, so the round that completes must
                        // balance too.
                        std::unique_ptr<Clonable> copy(source->clone());
                    }
                });
                ASSERT_EQ(kst::testing::live_allocated_bytes(), before);
            }
        }
    }
}

}  // namespace
}  // namespace kst
