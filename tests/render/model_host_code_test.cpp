#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host_code_device.h"
#include "mesh_fixtures.h"
#include "render/custom_sp.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render_fixture.h"
#include "scene_records.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using script::idstring;

// A float variable of a fixed value; the first time it is asked, runs the host's step if it has one.
class FixedFloat : public CustomShaderParameterSource::FloatVariable {
public:
    explicit FixedFloat(float held) : held_(held) {}
    float value() const override {
        if (++asked == 1 && step) step();
        return held_;
    }
    void assign(const script::ScriptValue&) override {}

    std::function<void()> step;
    mutable int asked = 0;

private:
    float held_;
};

// A host's source: the first time it is asked for a kind or a float, runs the host's step; it has no variable of
// its own.
class HostSource : public CustomSP {
public:
    uint32_t variable_kind(idstring) override {
        run();
        return no_kind;
    }
    float get_float(idstring) override {
        run();
        return 0.0f;
    }
    void run() {
        if (++asked == 1 && step) step();
    }

    std::function<void()> step;
    int asked = 0;
};

// Draws of the cube on the recording device, with two materials; "glow" is 5 in wood's own variables.
class ModelHostCodeTest : public testing::CameraContextTest {
protected:
    void SetUp() override {
        CameraContextTest::SetUp();
        vertices.source_geometry = &geometry;
        vertices.source_topology = &topology;
        wood.set_name(idstring("wood"));
        metal.set_name(idstring("metal"));
        wood.add_float_variable(glow, &five);
        group.materials = {&wood, &metal};
    }

    // Record i draws the two triangles from index 6 i.
    std::vector<ModelBatch> records(size_t count) {
        std::vector<ModelBatch> made(count);
        for (size_t i = 0; i < count; ++i) {
            made[i].kind = 3;
            made[i].producers = {&vertices};
            made[i].index_producer = &indices;
            made[i].start_index = uint32_t(6 * i);
            made[i].count = 2;
        }
        return made;
    }

    // The stored record of a model drawing three records of metal; the producers and the group of wood and
    // metal have the reference ids 1, 2 and 3.
    testing::Bytes stored_three_of_metal() {
        Model stored;
        stored.material_group = &group;
        stored.set_batches(records(3), {&metal, &metal, &metal});
        ReferenceMap saving;
        const std::initializer_list<PersistentObject*> targets = {&vertices, &indices, &group};
        for (PersistentObject* object : targets) saving.register_object(object);
        return testing::saved_record(stored, saving);
    }
    static void register_targets(ReferenceMap& loading, std::initializer_list<PersistentObject*> targets) {
        uint32_t id = 0;
        for (PersistentObject* target : targets) loading.register_ref(++id, target);
    }

    const idstring glow{"glow"};
    const testing::TestMesh cube = testing::cube_mesh();
    Geometry geometry = testing::geometry_of(cube);
    Topology topology = testing::topology_of(cube);
    NormalManagingGP vertices;
    TopologyIP indices{&topology};
    FixedFloat five{5.0f};
    Material wood, metal;
    MaterialGroup group{2};
};

// The host's source, asked through a block's combiner for a name no source has, makes the model let go of that
// combiner (removing a source again, or giving the model fewer records), also while the model draws (the
// material's custom source is then the host's, asked by the device for "time"). The host's call takes effect,
// the query answers the default, and nothing let go is read.
TEST_F(ModelHostCodeTest, ACombinerLetGoByItsSourcesAnswerAnswersTheDefault) {
    enum class Step {
        remove,
        fewer,
        remove_while_drawn
    };
    const idstring missing("shine");
    for (const Step step : {Step::remove, Step::fewer, Step::remove_while_drawn}) {
        SCOPED_TRACE(int(step));
        Model model;
        model.always_visible = 1;
        model.set_batches(records(2), {&wood, &wood});
        HostSource host, extra;
        host.step = [&] {
            if (step == Step::fewer) {
                model.set_batches(records(1), {&wood});
            } else {
                model.remove_custom_source(step == Step::remove ? &host : &extra, idstring());
            }
        };
        if (step == Step::remove_while_drawn) {
            wood.custom_source = &host;
            model.add_custom_source(&extra, idstring());
            model.render(device);
            EXPECT_EQ(device.submissions().size(), 2u);
            EXPECT_EQ(model.parameters()[0]->custom(), &host);
            wood.custom_source = nullptr;
        } else {
            model.add_custom_source(&host, idstring());
            // The block the host's call lets go of asks, as a device does while the model draws.
            CustomSP* custom = model.parameters()[step == Step::fewer ? 1 : 0]->custom();
            EXPECT_EQ(custom->get_float(missing), 0.0f);
            EXPECT_EQ(model.parameters()[0]->combiner() != nullptr, step == Step::fewer);
            EXPECT_EQ(model.parameters()[0]->custom()->get_float(glow), 5.0f);
        }
        EXPECT_GE(host.asked, 1);
        EXPECT_EQ(model.batches().size(), step == Step::fewer ? 1u : 2u);
        device.clear();
    }
}

// The host's source, asked by the device while it takes the first of three records, gives the model other
// records, replaces the render system or deletes the material of the later records: the draw ends there (what
// the device took stays alive until it returns), and the next draw checks the model as it is then.
TEST_F(ModelHostCodeTest, WhatTheHostChangesWhileTheModelDrawsEndsTheDraw) {
    enum class Step {
        records_given,
        assigned,
        system_replaced,
        material_deleted
    };
    for (const Step step : {Step::records_given, Step::assigned, Step::system_replaced, Step::material_deleted}) {
        SCOPED_TRACE(int(step));
        auto doomed = std::make_unique<Material>();
        Model model, other;
        model.always_visible = other.always_visible = 1;
        model.set_batches(records(3), {&wood, doomed.get(), doomed.get()});
        other.set_batches(records(2), {&metal, &metal});
        model.render(device);
        HostSource host;
        wood.custom_source = &host;
        host.step = [&] {
            switch (step) {
                case Step::records_given: model.set_batches(records(2), {&metal, &metal}); break;
                case Step::assigned: model = other; break;
                case Step::system_replaced:
                    system.reset();
                    system = std::make_unique<RenderSystem>();
                    system->holder().device = &device;
                    break;
                case Step::material_deleted: doomed.reset(); break;
            }
        };
        device.clear();
        model.render(device);
        EXPECT_EQ(host.asked, 1);
        EXPECT_EQ(device.submissions().size(), 1u);
        device.clear();
        model.render(device);
        EXPECT_EQ(device.submissions().size(), step == Step::material_deleted  ? 0u
                                               : step == Step::system_replaced ? 3u
                                                                               : 2u);
        wood.custom_source = nullptr;
        device.clear();
    }
}

// The host's source, asked by the device while it takes the first record, merges the model's records: the draw
// ends there, and the records the device took stay alive until it returns.
TEST_F(ModelHostCodeTest, RecordsMergedWhileTheModelDrawsEndTheDraw) {
    Model model;
    model.always_visible = 1;
    std::vector<ModelBatch> given = records(3);
    for (ModelBatch& record : given) record.vertex_count = 24;
    model.set_batches(given, {&wood, &metal, &metal});
    HostSource host;
    host.step = [&] { model.prepare_uv_ranges(false); };
    wood.custom_source = &host;
    model.render(device);
    wood.custom_source = nullptr;
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(device.submissions().size(), 1u);
    EXPECT_EQ(model.batches().size(), 1u);
}

// The host deletes the model from an answer given while the device takes its first record (of a draw or a
// whole-model draw): the draw ends there without touching the model, and what the device took stays alive
// until it returns.
TEST_F(ModelHostCodeTest, AModelDeletedWhileItDrawsEndsTheDraw) {
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        auto model = std::make_unique<Model>();
        model->always_visible = 1;
        model->set_batches(records(2), {&wood, &wood});
        HostSource host;
        host.step = [&] { model.reset(); };
        wood.custom_source = &host;
        if (whole) {
            model->render_with_template(device, nullptr);
        } else {
            model->render(device);
        }
        wood.custom_source = nullptr;
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(device.submissions().size(), 1u);
        device.clear();
    }
}

// The host's source, asked by the device while it takes the first record, loads the model again from a stored
// record: the draw ends there, the record the device took stays alive until it returns, and the loaded records,
// filled as their references arrive and linked, are drawn from the next draw on.
TEST_F(ModelHostCodeTest, AModelLoadedAgainWhileItDrawsEndsTheDraw) {
    const testing::Bytes stored = stored_three_of_metal();
    Model model;
    model.always_visible = 1;
    model.set_batches(records(2), {&wood, &wood});
    ReferenceMap loading;
    HostSource host;
    host.step = [&] {
        Archive archive = testing::archive_over(stored);
        model.load(archive, loading);
    };
    wood.custom_source = &host;
    model.render(device);
    wood.custom_source = nullptr;
    EXPECT_EQ(host.asked, 1);
    EXPECT_EQ(device.submissions().size(), 1u);
    register_targets(loading, {&vertices, &indices, &group});
    model.post_load();
    device.clear();
    model.render(device);
    EXPECT_EQ(device.submissions().size(), 3u);
    EXPECT_EQ(model.materials(), (std::vector<Material*>{&metal, &metal, &metal}));
}

// The references of a loaded model still waiting for their objects when the host gives the model other records
// fill no record the model let go of, and leave the given records as they were.
TEST_F(ModelHostCodeTest, ReferencesStillWaitingFillNoRecordTheModelLetGo) {
    const testing::Bytes stored = stored_three_of_metal();
    Model model;
    model.always_visible = 1;
    ReferenceMap loading;
    Archive archive = testing::archive_over(stored);
    model.load(archive, loading);
    model.set_batches(records(2), {&wood, &wood});
    register_targets(loading, {&vertices, &indices, &group});
    model.render(device);
    EXPECT_EQ(device.submissions().size(), 2u);
    EXPECT_EQ(model.materials(), (std::vector<Material*>{&wood, &wood}));
}

// Whoever hears of a former record as the model is given other ones (the device, as each is released) finds the
// model whole: every record pointing at its own block, every block at its record's material, the whole-model
// draw at the first block.
TEST_F(ModelHostCodeTest, TheHostToldOfAFormerRecordFindsTheModelWhole) {
    const auto whole = [](const Model& model) {
        const auto& blocks = model.parameters();
        const size_t count = model.batches().size();
        if (blocks.size() != count || model.materials().size() != count || model.material_indices().size() != count) {
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            const Model::ShaderParameters& block = *blocks[i];
            if (model.batches()[i]->parameters != &block || block.batch_index != i || block.model != &model ||
                block.material != model.materials()[i]) {
                return false;
            }
        }
        return std::all_of(model.whole_batches().begin(), model.whole_batches().end(),
                           [&](const auto& draw) { return count != 0 && draw->parameters == blocks.front().get(); });
    };
    enum class Way {
        records_given,
        assigned,
        loaded,
        merged
    };
    const testing::Bytes stored = stored_three_of_metal();
    for (const Way way : {Way::records_given, Way::assigned, Way::loaded, Way::merged}) {
        SCOPED_TRACE(int(way));
        testing::HostCodeDevice host;
        system->holder().device = &host;
        Model other;
        other.set_batches(records(3), {&metal, &metal, &metal});
        Model model;
        std::vector<ModelBatch> given = records(3);
        for (ModelBatch& record : given) record.vertex_count = 24;
        model.set_batches(way == Way::merged ? given : records(2), way == Way::merged
                                                                       ? std::vector<Material*>{&wood, &metal, &metal}
                                                                       : std::vector<Material*>{&wood, &wood});
        bool told = false;
        host.released_step = [&] { told = whole(model); };
        ReferenceMap loading;
        register_targets(loading, {&vertices, &indices, &group});
        Archive archive = testing::archive_over(stored);
        switch (way) {
            case Way::records_given: model.set_batches(records(3), {&metal, &metal, &metal}); break;
            case Way::assigned: model = other; break;
            case Way::loaded: model.load(archive, loading); break;
            case Way::merged: model.prepare_uv_ranges(false); break;
        }
        EXPECT_EQ(host.released_step, nullptr);
        EXPECT_TRUE(told);
        EXPECT_TRUE(whole(model));
        EXPECT_EQ(host.violations(), std::vector<std::string>{});
        system->holder().device = &device;
    }
}

// A material answering for its block deletes itself from its own variable's answer while the device asks it:
// the device stops asking it, and the draw ends at the next record.
TEST_F(ModelHostCodeTest, AMaterialDeletedByItsOwnAnswerEndsTheDraw) {
    auto doomed = std::make_unique<Material>();
    FixedFloat time(1.0f);
    time.step = [&] { doomed.reset(); };
    doomed->add_float_variable(idstring("time"), &time);
    Model model;
    model.always_visible = 1;
    model.set_batches(records(2), {doomed.get(), doomed.get()});
    model.render(device);
    EXPECT_EQ(time.asked, 1);
    EXPECT_EQ(device.submissions().size(), 1u);
}

}  // namespace
}  // namespace kst
