// Assignments that run out of memory part way: the target is left as it was, never naming the source's parts.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "allocation_budget.h"
#include "linked_float.h"
#include "render/custom_sp.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/render_system.h"
#include "scene/camera.h"
#include "scene/light.h"

namespace kst {
namespace {

using script::idstring;

using kst::testing::completes_with_request_refused;

bool assign_model(size_t n) {
    Material former, given;
    Object3D parent;
    Model target, source;
    target.set_parent(&parent);
    ModelBatch record;
    record.count = 1;
    target.set_batches(std::vector<ModelBatch>(2, record), {&former, &former});
    record.count = 2;
    source.set_batches(std::vector<ModelBatch>(3, record), {&given, &given, &given});
    const bool completed = completes_with_request_refused(n, [&] { target = source; });
    EXPECT_EQ(target.parent, completed ? nullptr : &parent);
    EXPECT_EQ(parent.children().size(), completed ? 0u : 1u);
    const size_t count = completed ? 3 : 2;
    EXPECT_EQ(target.batches().size(), count);
    EXPECT_EQ(target.materials().size(), count);
    EXPECT_EQ(target.material_indices().size(), count);
    EXPECT_EQ(target.parameters().size(), count);
    if (target.batches().size() != count || target.parameters().size() != count) return completed;
    for (size_t i = 0; i < count; ++i) {
        // Records name this model's own blocks only.
        EXPECT_EQ(target.batches()[i]->parameters, target.parameters()[i].get());
        EXPECT_EQ(target.batches()[i]->count, completed ? 2u : 1u);
        EXPECT_EQ(target.materials()[i], completed ? &given : &former);
        EXPECT_EQ(target.parameters()[i]->material.get(), target.materials()[i]);
        EXPECT_EQ(target.parameters()[i]->batch_index, i);
    }
    return completed;
}

bool assign_material(size_t n) {
    const idstring time("time"), own_name("own"), copied_name("copied");
    kst::testing::Holder own_value(2.0f), copied_value(3.0f);
    kst::testing::LinkedFloat own(own_value, false), copied(copied_value, true);
    Material target, source;
    target.add_float_variable(own_name, &own);
    // Deep copies clone this one: allocations between the lists.
    source.add_float_variable(copied_name, &copied);
    source.rasterizer_records.assign(2, nullptr);
    source.diffuse[0] = 0.5f;
    const bool completed = completes_with_request_refused(n, [&] { target = source; });
    EXPECT_EQ(target.variable_kind(own_name), completed ? CustomSP::no_kind : CustomSP::float_kind);
    EXPECT_EQ(target.variable_kind(copied_name), completed ? CustomSP::float_kind : CustomSP::no_kind);
    EXPECT_EQ(target.rasterizer_records.size(), completed ? 2u : 0u);
    EXPECT_EQ(target.diffuse[0], completed ? 0.5f : 0.0f);
    if (!completed) EXPECT_EQ(target.get_float(own_name), 2.0f);
    if (completed) EXPECT_EQ(target.get_float(copied_name), 3.0f);
    // The target's time is its own clock's, whatever the source's says.
    target.pause();
    target.set_time(7.0f);
    source.pause();
    source.set_time(9.0f);
    EXPECT_EQ(target.get_float(time), 7.0f);
    return completed;
}

bool assign_geometry(size_t n) {
    Geometry target, source;
    target.set_layout(4, {{channel_type::float3, channel_usage::position}});
    source.set_layout(300, {{channel_type::float3, channel_usage::position},
                            {channel_type::float2, channel_usage::texture_coordinates}});
    std::memset(source.bytes(), 7, size_t(source.vertex_count()) * source.vertex_size());
    const Geometry before(target);
    const bool completed = completes_with_request_refused(n, [&] { target.assign(source); });
    const Geometry& expected = completed ? source : before;
    EXPECT_EQ(target.vertex_count(), expected.vertex_count());
    EXPECT_EQ(target.channels(), expected.channels());
    EXPECT_EQ(target.channel_offsets(), expected.channel_offsets());
    EXPECT_EQ(target.vertex_size(), expected.vertex_size());
    // Only read once the count and layout agree: they say how many bytes there are.
    if (target.vertex_count() == expected.vertex_count() && target.vertex_size() == expected.vertex_size()) {
        EXPECT_EQ(std::memcmp(target.bytes(), expected.bytes(), size_t(target.vertex_count()) * target.vertex_size()),
                  0);
    }
    return completed;
}

// A producer of nothing: batches only name it.
class NamedProducer final : public GeometryProducer {
public:
    VertexChannels vertex_layout(uint32_t& vertex_count) const override {
        vertex_count = 0;
        return {};
    }
    void produce(uint8_t*, uint32_t, uint32_t) override {}
};

bool assign_batch(size_t n) {
    NamedProducer own_producer, given_producer;
    ShaderParameterSource own_parameters, given_parameters;
    RenderBatch target, source;
    target.kind = 1;
    target.parameters = &own_parameters;
    target.producers = {&own_producer};
    target.count = 4;
    source.kind = RenderBatch::shadow_volume_kind;
    source.parameters = &given_parameters;
    source.producers = {&given_producer, &given_producer, &given_producer};
    source.count = 24;
    const bool completed = completes_with_request_refused(n, [&] { target = source; });
    // Never another's kind and parameters over its own producers.
    EXPECT_EQ(target.kind, completed ? RenderBatch::shadow_volume_kind : 1u);
    EXPECT_EQ(target.parameters, completed ? &given_parameters : &own_parameters);
    EXPECT_EQ(target.producers.size(), completed ? 3u : 1u);
    EXPECT_EQ(target.producers.front().get(), completed ? &given_producer : &own_producer);
    EXPECT_EQ(target.count, completed ? 24u : 4u);
    EXPECT_EQ(source.producers.size(), 3u);
    return completed;
}

// A scene object assigned another while memory runs out stays where it was, in its parent.
template <class Object>
bool assign_object(size_t n) {
    Object3D parent;
    Object target, source;
    target.set_parent(&parent);
    source.set_local_pos({19, 0, 0});
    source.set_name(idstring("source"));
    source.update();
    const uint32_t stamp = target.stamp;
    const bool completed = completes_with_request_refused(n, [&] { target.assign(source); });
    EXPECT_EQ(target.parent, completed ? nullptr : &parent);
    EXPECT_EQ(parent.children().size(), completed ? 0u : 1u);
    EXPECT_EQ(target.name(), completed ? source.name() : idstring());
    EXPECT_EQ(target.local.m[12], completed ? 19.0f : 0.0f);
    EXPECT_EQ(target.stamp, completed ? stamp + 1 : stamp);
    return completed;
}

TEST(AssignmentOutOfMemory, AnAssignmentShortOfMemoryLeavesTheTargetAsItWas) {
    // Batches live only while a render system does.
    RenderSystem system;
    struct Row {
        const char* assigned;
        bool (*assign)(size_t n);
    };
    const Row rows[] = {{"model", assign_model},
                        {"material", assign_material},
                        {"geometry", assign_geometry},
                        {"batch", assign_batch},
                        {"scene object", assign_object<Object3D>},
                        {"light", assign_object<Light>},
                        {"camera", assign_object<Camera>}};
    // Each row refuses the n-th allocation of the assignment, from the first until it needs no more.
    for (const Row& row : rows) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << row.assigned << ", allocation " << n);
            ASSERT_LT(n, 200u);
            completed = row.assign(n);
        }
    }
}

// A combiner assigned another's list while memory runs out keeps its own list and the names it remembered, or
// takes the other's whole.
TEST(CustomSPCombinerOutOfMemory, AnAssignmentShortOfMemoryLeavesTheTargetAsItWas) {
    // Knows every name, or none (value 0).
    struct Fixed : CustomSP {
        explicit Fixed(float value) : value(value) {}
        float get_float(idstring) override { return value; }
        uint32_t variable_kind(idstring) override { return value != 0.0f ? float_kind : no_kind; }
        float value;
    };
    const idstring name("strength");
    Fixed kept(1.0f), behind(2.0f), silent(0.0f), answering(4.0f);
    // More than the target has room for.
    std::vector<Fixed> more(8, Fixed(5.0f));
    bool completed = false;
    for (size_t n = 1; !completed; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        ASSERT_LT(n, 200u);
        CustomSPCombiner target, source;
        target.add_source(&kept);
        target.add_source(&behind);
        EXPECT_EQ(target.get_float(name), 1.0f);
        // The other remembers the name at another place of a longer list.
        source.add_source(&silent);
        source.add_source(&answering);
        for (Fixed& filler : more) source.add_source(&filler);
        EXPECT_EQ(source.get_float(name), 4.0f);
        completed = completes_with_request_refused(n, [&] { target = source; });
        EXPECT_EQ(target.sources(), completed ? source.sources() : (std::vector<CustomSP*>{&kept, &behind}));
        EXPECT_EQ(target.get_float(name), completed ? 4.0f : 1.0f);
    }
}

}  // namespace
}  // namespace kst
