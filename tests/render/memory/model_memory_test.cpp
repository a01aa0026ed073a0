// Model calls that run out of memory part way: the model is left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_budget.h"
#include "render/bones.h"
#include "render/custom_sp.h"
#include "render/material.h"
#include "render/model.h"
#include "render/producers.h"
#include "render/render_system.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

// How many times each block of the model lists the source.
std::vector<size_t> listings(const Model& model, CustomSP* source) {
    std::vector<size_t> counts;
    for (const auto& block : model.parameters()) {
        const std::vector<CustomSP*> sources =
            block->combiner() != nullptr ? block->combiner()->sources() : std::vector<CustomSP*>();
        counts.push_back(size_t(std::count(sources.begin(), sources.end(), source)));
    }
    return counts;
}

// A custom source the host keeps alive.
class HostSource : public CustomSP {
public:
    uint32_t variable_kind(script::idstring) override { return float_kind; }
};

TEST(ModelOutOfMemory, RecordsGivenWhileMemoryRunsOutLeaveTheModelAsItWas) {
    // Batches live only while a render system does.
    RenderSystem system;
    HostSource extra;
    // A block with an extra source owns a combiner, whose entry for the material's answer follows the new
    // material; a deleted former material leaves a gone entry to drop and the new answer to put first.
    struct Row {
        bool extra_source;
        bool former_deleted;
    };
    for (const Row row : {Row{false, false}, Row{true, false}, Row{true, true}}) {
        // Each row refuses the n-th allocation of one call, from the first until the call needs no more.
        for (const size_t before : {1u, 3u}) {
            const size_t after = before == 1 ? 3 : 1;
            bool completed = false;
            for (size_t n = 1; !completed; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << "extra source " << row.extra_source << ", former deleted " << row.former_deleted << ", "
                             << before << " records to " << after << ", allocation " << n);
                auto former = std::make_unique<Material>();
                Model model;
                ModelBatch record;
                record.count = 1;
                model.set_batches(std::vector<ModelBatch>(before, record),
                                  std::vector<Material*>(before, former.get()));
                if (row.extra_source) model.add_custom_source(&extra, script::idstring());
                if (row.former_deleted) former.reset();
                // Materials whose lives are not taken yet: naming them allocates.
                Material given[2];
                std::vector<Material*> materials;
                for (size_t i = 0; i < after; ++i) materials.push_back(&given[i % 2]);
                record.count = 2;
                kst::testing::fail_request(n, false);
                try {
                    model.set_batches(std::vector<ModelBatch>(after, record), materials);
                    completed = true;
                } catch (const std::bad_alloc&) {
                }
                kst::testing::clear_allocation_budget();
                const size_t count = completed ? after : before;
                ASSERT_EQ(model.batches().size(), count);
                ASSERT_EQ(model.materials().size(), count);
                ASSERT_EQ(model.parameters().size(), count);
                ASSERT_EQ(model.material_indices().size(), count);
                for (size_t i = 0; i < count; ++i) {
                    Material* const drawn = completed ? materials[i] : former.get();
                    const Model::ShaderParameters& block = *model.parameters()[i];
                    EXPECT_EQ(model.batches()[i]->count, completed ? 2u : 1u);
                    EXPECT_EQ(model.batches()[i]->parameters, &block);
                    EXPECT_EQ(model.materials()[i], drawn);
                    EXPECT_EQ(block.material.get(), drawn);
                    EXPECT_EQ(block.batch_index, i);
                    // Only the blocks kept from before own a combiner: the material's answer, then the extra one.
                    if (!row.extra_source || i >= before) {
                        EXPECT_EQ(block.combiner(), nullptr);
                        continue;
                    }
                    ASSERT_NE(block.combiner(), nullptr);
                    std::vector<CustomSP*> expected;
                    if (drawn != nullptr) expected.push_back(drawn);
                    expected.push_back(&extra);
                    EXPECT_EQ(block.combiner()->sources(), expected);
                }
            }
        }
    }
}

// A post_load that runs out of memory part way, linking a model's records to the materials its group's entries
// hold now (with or without a combiner on each block, with or without bones): the model keeps its former
// materials, blocks, record names and whole-model draws, or takes the new ones whole.
TEST(ModelOutOfMemory, APostLoadShortOfMemoryLeavesTheModelAsItWas) {
    RenderSystem system;
    HostSource extra;
    Object3D bone;
    SkinBones skin;
    skin.set_skeleton(nullptr, {&bone}, {Matrix4()});
    skin.palettes = {{0}, {0}};
    InterleavedArchiveGP vertices;
    TopologyIP indices;
    for (const bool extra_source : {false, true}) {
        for (const bool skinned : {false, true}) {
            bool completed = false;
            for (size_t n = 1; !completed; ++n) {
                SCOPED_TRACE(::testing::Message()
                             << "extra source " << extra_source << ", bones " << skinned << ", allocation " << n);
                // Materials whose lives are not taken yet, and names not interned yet: taking and naming allocate.
                Material former[2], given[2];
                const std::string round = std::to_string(extra_source) + std::to_string(skinned) + std::to_string(n);
                for (size_t i = 0; i < 2; ++i) {
                    former[i].set_name(script::idstring("former" + std::to_string(i) + "_" + round));
                }
                MaterialGroup group(2);
                group.materials = {&former[0], &former[1]};
                Model model;
                model.material_group = &group;
                if (skinned) model.bones = &skin;
                ModelBatch record;
                record.count = 1;
                record.producers = {&vertices};
                record.index_producer = &indices;
                model.set_batches({record, record}, {&former[0], &former[1]});
                if (extra_source) model.add_custom_source(&extra, script::idstring());
                std::vector<const ModelBatch*> whole;
                for (const auto& draw : model.whole_batches()) whole.push_back(draw.get());
                const std::vector<script::idstring> names = {model.batches()[0]->name, model.batches()[1]->name};
                group.materials = {&given[0], &given[1]};

                completed = completes_with_request_refused(n, [&] { model.post_load(); });
                ASSERT_EQ(model.batches().size(), 2u);
                ASSERT_EQ(model.parameters().size(), 2u);
                ASSERT_EQ(model.whole_batches().size(), skinned ? 2u : 1u);
                for (size_t i = 0; i < 2; ++i) {
                    Material* const drawn = completed ? &given[i] : &former[i];
                    const Model::ShaderParameters& block = *model.parameters()[i];
                    EXPECT_EQ(model.materials()[i], drawn);
                    EXPECT_EQ(block.material.get(), drawn);
                    EXPECT_EQ(model.batches()[i]->parameters, &block);
                    EXPECT_EQ(model.batches()[i]->name, completed ? model.batch_name(drawn) : names[i]);
                    if (extra_source) {
                        ASSERT_NE(block.combiner(), nullptr);
                        EXPECT_EQ(block.combiner()->sources(), (std::vector<CustomSP*>{drawn, &extra}));
                    }
                }
                for (size_t i = 0; i < model.whole_batches().size(); ++i) {
                    const ModelBatch& draw = *model.whole_batches()[i];
                    if (!completed) EXPECT_EQ(&draw, whole[i]);
                    EXPECT_EQ(draw.parameters, model.parameters()[i].get());
                    EXPECT_EQ(draw.name, model.batches()[i]->name);
                }
            }
        }
    }
}

// Answers every float name with its own value.
class ValueSource : public CustomSP {
public:
    explicit ValueSource(float value) : value_(value) {}
    uint32_t variable_kind(script::idstring) override { return float_kind; }
    float get_float(script::idstring) override { return value_; }

private:
    float value_;
};

TEST(ModelOutOfMemory, ASourceAddedWhileMemoryRunsOutLeavesTheOwnAnswerFirst) {
    RenderSystem system;
    ValueSource own(5.0f);
    ValueSource extra(7.0f);
    Material material;
    material.custom_source = &own;
    const script::idstring name("strength");
    bool completed = false;
    for (size_t n = 1; !completed; ++n) {
        SCOPED_TRACE(::testing::Message() << "allocation " << n);
        Model model;
        ModelBatch record;
        record.count = 1;
        model.set_batches({record}, {&material});
        completed = completes_with_request_refused(n, [&] { model.add_custom_source(&extra, script::idstring()); });
        EXPECT_FLOAT_EQ(model.parameters()[0]->custom()->get_float(name), 5.0f);
    }
}

// A source added to every block while memory runs out reaches all of them or none, whether the blocks have
// combiners yet or not. Added again it is listed once; removed, no block lists it.
TEST(ModelOutOfMemory, ASourceAddedWhileMemoryRunsOutReachesEveryBlockOrNone) {
    RenderSystem system;
    ValueSource own(5.0f);
    ValueSource earlier(3.0f);
    Material material;
    material.custom_source = &own;
    for (const bool combined : {false, true}) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << "combiners before " << combined << ", allocation " << n);
            Model model;
            ModelBatch record;
            record.count = 1;
            model.set_batches({record, record, record}, {&material, &material, &material});
            if (combined) model.add_custom_source(&earlier, script::idstring());
            ValueSource extra(7.0f);
            completed = completes_with_request_refused(n, [&] { model.add_custom_source(&extra, script::idstring()); });
            EXPECT_EQ(listings(model, &extra), std::vector<size_t>(3, completed ? 1 : 0));
            model.add_custom_source(&extra, script::idstring());
            EXPECT_EQ(listings(model, &extra), std::vector<size_t>(3, 1));
            model.remove_custom_source(&extra, script::idstring());
            EXPECT_EQ(listings(model, &extra), std::vector<size_t>(3, 0));
        }
    }
}

// A source taken off every block while memory runs out leaves all of them or none, whether the blocks' own
// answers stand in their combiners as they were added or have changed since; each block answers its own value.
TEST(ModelOutOfMemory, ASourceRemovedWhileMemoryRunsOutLeavesEveryBlockOrNone) {
    RenderSystem system;
    const script::idstring name("strength");
    for (const bool own_changed : {false, true}) {
        bool completed = false;
        for (size_t n = 1; !completed; ++n) {
            SCOPED_TRACE(::testing::Message() << "own answer changed " << own_changed << ", allocation " << n);
            ASSERT_LT(n, 200u);
            ValueSource own(5.0f), changed(6.0f), extra(7.0f);
            Material material;
            material.custom_source = &own;
            Model model;
            ModelBatch record;
            record.count = 1;
            model.set_batches({record, record, record}, {&material, &material, &material});
            model.add_custom_source(&extra, script::idstring());
            if (own_changed) material.custom_source = &changed;
            completed =
                completes_with_request_refused(n, [&] { model.remove_custom_source(&extra, script::idstring()); });
            EXPECT_EQ(listings(model, &extra), std::vector<size_t>(3, completed ? 0 : 1));
            for (const auto& block : model.parameters()) {
                EXPECT_FLOAT_EQ(block->custom()->get_float(name), own_changed ? 6.0f : 5.0f);
            }
        }
    }
}

}  // namespace
}  // namespace kst
