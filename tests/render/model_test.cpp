/*
 * Exercises Model through loading, saving, drawing, copying, visibility and custom shader sources,
 * and tests the blended ambient cube on its own. Most model tests start from load_crate, which
 * saves a small object graph and loads it back, so that `loaded` owns every object at a fixed
 * index with the model last. Draws go to a recording device, which tests clear before the step
 * they measure and then query for submissions or released records. Many checks compare addresses,
 * because what matters is whether a record, block or material is the same object or a copy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/bones.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/light_set.h"
#include "scene_records.h"
#include "script/containers/script_vector.h"
#include "script/libraries/math_values.h"
#include "tests/support/script_runner.h"
#include "utility/clone_manager.h"
#include "utility/reference_map.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using script::idstring;
using testing::MemoryVertices;
using testing::RecordBytes;

// A stored crate: two draws of the cube (wood with a diffuse texture, metal without), skinned by one bone,
// saved as one object database and loaded back.
class ModelTest : public testing::CameraContextTest {
protected:
    // Destroying a model reports its released records to the device, so the loaded objects go
    // before the base class tears down.
    void TearDown() override {
        loaded.clear();
        CameraContextTest::TearDown();
    }

    // Builds the originals on the stack and returns the loaded model, which shares nothing with
    // them. The reference is good until `loaded` is cleared or filled again, which the next call
    // does.
    Model& load_crate() {
        const testing::TestMesh cube = testing::cube_mesh();
        Geometry geometry = testing::geometry_of(cube);
        Topology topology = testing::topology_of(cube);
        SimpleTexture texture(nullptr);
        Material wood, metal;
        wood.set_name(idstring("wood"));
        metal.set_name(idstring("metal"));
        wood.textures[Material::diffuse_slot] = &texture;
        MaterialGroup group(2);
        group.materials = {&wood, &metal};
        NormalManagingGP vertices;
        vertices.source_geometry = &geometry;
        vertices.source_topology = &topology;
        TopologyIP indices(&topology);
        LightSet lights;
        Object3D bone;
        SkinBones skin;
        skin.set_skeleton(nullptr, {&bone}, {Matrix4()});
        // One palette for each of the two records, both holding just bone 0.
        skin.palettes = {{0}, {0}};

        Model model;
        model.set_name(idstring("crate"));
        ModelBatch first, second;
        first.kind = second.kind = 3;
        first.mode = second.mode = 9;
        first.producers = second.producers = {&vertices};
        first.index_producer = second.index_producer = &indices;
        // Six triangles use indices 0 to 17, so the second record starts at 18 and the two
        // together draw the cube's 12 triangles.
        first.count = 6;
        second.start_index = 18;
        second.count = 6;
        // The group must be set before set_batches, which looks up each material's index in it.
        // Set afterwards, the indices would not match the group and the save would be refused.
        model.material_group = &group;
        model.set_batches({first, second}, {&wood, &metal});
        model.light_set = &lights;
        model.bones = &skin;
        model.compute_bounding_volume(model.bounding_volume_);
        model.flags = Model::opacity_flag | Model::rasterizer_setting_flag;

        // This order fixes the indices that loaded_at takes: 0 texture, 1 wood, 2 metal, 3 group,
        // 4 geometry, 5 topology, 6 vertices, 7 indices, 8 lights, 9 bone, 10 skin, 11 model.
        // Adding an object anywhere but next to the end shifts them for every test.
        loaded = testing::load_database({testing::save_database({&texture, &wood, &metal, &group, &geometry, &topology,
                                                                 &vertices, &indices, &lights, &bone, &skin, &model})});
        return dynamic_cast<Model&>(*loaded.back());
    }
    // Gives null for an object of another type or an emptied slot. An index past the end is not
    // checked.
    template <class T>
    T* loaded_at(size_t i) {
        return dynamic_cast<T*>(loaded[i].get());
    }

    std::vector<std::unique_ptr<PersistentObject>> loaded;
};

// A producer the host leaves in place while deleting what it produces from describes fewer vertices or indices
// than the records use: the model and its copies then draw nothing, as for a producer that is gone.
TEST_F(ModelTest, AModelWhoseProducersLostTheirSourceDrawsNothing) {
    const struct {
        const char* name;
        size_t deleted;
    } rows[] = {{"geometry of the vertices", 4}, {"topology of the indices", 5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Model& model = load_crate();
        // Fifty units in front of the camera, so that a missing draw cannot be put down to the
        // frustum.
        model.set_local_pos({0, 0, -50});
        model.update();
        // Counts both ways of drawing: render submits one batch per record and
        // render_with_template one per whole-model record. A skinned crate has two of each, which
        // makes 4.
        const auto drawn = [&](Model& drawn_model) {
            device.clear();
            drawn_model.render(device);
            drawn_model.render_with_template(device, system->registry().find_template("Diffuse"));
            return device.submissions().size();
        };
        ASSERT_EQ(drawn(model), 4u);
        loaded[row.deleted].reset();
        EXPECT_EQ(drawn(model), 0u);
        // take hands the copies over to the test. The first result is the model's copy, which the
        // unique_ptr deletes if it is an owned one.
        CloneManager copies;
        auto results = copies.take(copies.clone({&model}));
        std::unique_ptr<Clonable> copy(results[0].owned ? results[0].object : nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(drawn(dynamic_cast<Model&>(*copy)), 0u);
        copy.reset();
        // Cloning the model can also have made copies of what it refers to. Those are deleted
        // here, and the first result is skipped because copy.reset() has already freed it.
        for (const auto& result : results) {
            if (result.owned && result.object != results[0].object) delete result.object;
        }
        loaded.clear();
    }
}

TEST_F(ModelTest, AStoredModelLoadsLinkedAndRendersItsDraws) {
    Model& model = load_crate();
    auto* wood = loaded_at<Material>(1);
    auto* metal = loaded_at<Material>(2);
    ASSERT_EQ(model.batches().size(), 2u);
    EXPECT_EQ(model.materials(), (std::vector<Material*>{wood, metal}));
    EXPECT_EQ(model.material_group, loaded_at<MaterialGroup>(3));
    EXPECT_EQ(model.light_set, loaded_at<LightSet>(8));
    EXPECT_EQ(model.bones, loaded_at<Bones>(10));
    EXPECT_EQ(model.flags, Model::opacity_flag | Model::rasterizer_setting_flag);  // kept as loaded
    // 6 is the box and sphere bits together. The radius is that of a cube reaching 1 along each
    // axis: the square root of 1 + 1 + 1.
    EXPECT_EQ(model.bounding_volume().flags, 6u);
    EXPECT_FLOAT_EQ(model.bounding_volume().radius, std::sqrt(3.0f));
    EXPECT_EQ(model.vertex_count(), 24u);
    EXPECT_EQ(model.triangle_count(), 12);
    EXPECT_EQ(model.batches()[0]->name, idstring("crate:wood"));
    EXPECT_EQ(model.batches()[1]->name, idstring("crate:metal"));
    EXPECT_EQ(model.batches()[1]->start_index, 18u);
    for (size_t i = 0; i < 2; ++i) {
        // A record draws with the block at its own index. The loaded record must point at the
        // loaded model's block and producer, since the stored originals are gone by now.
        EXPECT_EQ(model.batches()[i]->parameters, model.parameters()[i].get());
        EXPECT_EQ(
            std::vector<GeometryProducer*>(model.batches()[i]->producers.begin(), model.batches()[i]->producers.end()),
            std::vector<GeometryProducer*>{loaded_at<GeometryProducer>(6)});
        EXPECT_EQ(model.batches()[i]->mode, 9u);
    }
    // With bones the whole-model draws mirror the records.
    EXPECT_EQ(model.whole_batches().size(), 2u);

    model.set_local_pos({0, 0, -50});
    model.update();
    model.render(device);
    auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(device.count(Op::submit_sorted), 2u);
    // No template was named, so the choice follows the material: wood has a diffuse texture and
    // gets Diffuse, metal has none and gets Gouraud. The sort key of 50 is the distance to the
    // model at z = -50.
    EXPECT_EQ(submitted[0].template_entry, system->registry().find_template("Diffuse"));
    EXPECT_EQ(submitted[1].template_entry, system->registry().find_template("Gouraud"));
    for (const auto& batch : submitted) EXPECT_FLOAT_EQ(batch.sort_key, 50.0f);

    // A new document is looked up at the next render.
    system->registry().load_xml(
        testing::document("", testing::template_definition("Diffuse", testing::reference("Gouraud"))), "d.xml", false);
    device.clear();
    // The override replaces the distance as sort key, even with a negative value.
    model.sort_key_override = -3.0f;
    model.render(device);
    submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].template_entry, system->registry().find_template("Diffuse"));
    EXPECT_EQ(submitted[1].sort_key, -3.0f);

    // The parameter blocks answer from the model.
    Model::ShaderParameters& block = *model.parameters()[0];
    // The blocks hand out addresses inside the model and its bones, not copies, so later changes
    // there are seen without linking again. With no extra source added, the custom answer is the
    // material itself.
    EXPECT_EQ(block.transform()->world_matrix(), &model.world);
    EXPECT_EQ(block.rasterizer()->word2(), 0u);
    EXPECT_EQ(block.light()->lights(), &model.light_set->light_list());
    EXPECT_EQ(block.matrix_blending()->matrices(), &model.bones->palette(0));
    EXPECT_EQ(static_cast<const BoundingVolumeSP&>(block).bounding_volume(), &model.bounding_volume());
    EXPECT_EQ(block.custom(), static_cast<CustomSP*>(wood));
}

// Blocks cannot be shared between copies, because a block answers for the one model it points at:
// a copy using the source's blocks would draw with the source's world matrix.
TEST_F(ModelTest, ADeepCopyHasItsOwnBlocksAndSharesIndicesGroupAndLights) {
    Model& model = load_crate();
    model.set_name(idstring("crate"));
    CloneManager manager;
    auto* copy = dynamic_cast<Model*>(manager.results(manager.clone({&model}))->front().object);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, &model);
    ASSERT_EQ(copy->batches().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(copy->batches()[i]->parameters, copy->parameters()[i].get());
        EXPECT_EQ(copy->parameters()[i]->model, copy);
        EXPECT_EQ(copy->batches()[i]->index_producer, model.batches()[i]->index_producer);
    }
    EXPECT_EQ(copy->batches()[0]->name, idstring("crate:wood"));
    EXPECT_EQ(copy->material_group, model.material_group);
    EXPECT_EQ(copy->light_set, model.light_set);
    EXPECT_EQ(copy->flags, model.flags);
}

TEST_F(ModelTest, VisibilityFollowsTheFlagsFrustumAndOccluders) {
    Model& model = load_crate();
    const Vector3 behind{0, 0, 50};
    // Finds the plane that the point lies furthest outside of. The normals point inwards, so the
    // smallest signed distance is negative, and its magnitude is the radius at which a sphere
    // there just touches the frustum.
    float nearest = 1e30f;
    for (const Frustum::Plane& plane : camera.frustum().planes) {
        nearest = std::min(nearest, dot(behind - plane.point, plane.normal));
    }
    model.set_local_pos(behind);
    model.update();
    // Touching counts as visible. If nearest were -50, a radius of 50 would pass and one of 49.5
    // would not.
    model.bounding_volume_.radius = -nearest;
    EXPECT_TRUE(model.is_visible());
    model.bounding_volume_.radius = -nearest * 0.99f;
    EXPECT_FALSE(model.is_visible());
    // always_visible wins over both reasons to hide: the model is still outside the frustum here
    // and is switched off as well.
    model.always_visible = 1;
    model.set_visible(false);
    EXPECT_TRUE(model.is_visible());
    model.always_visible = 0;
    EXPECT_FALSE(model.is_visible());
    model.set_visible(true);

    // Without a camera only the occluders count; an empty volume hides everything.
    context.camera = nullptr;
    EXPECT_TRUE(model.is_visible());
    OccluderVolume occluders;
    // The first volume has a single plane, the second has none. With no plane to reject the model,
    // the second counts as enclosing it; once that volume is popped, the first does not hide the
    // model.
    occluders.volumes = {{{1, 0, 0, -1000}}, {}};
    context.occluders = &occluders;
    EXPECT_FALSE(model.is_visible());
    occluders.volumes.pop_back();
    EXPECT_TRUE(model.is_visible());
    // The volumes are local to this test, so the context must not keep pointing at them.
    context.occluders = nullptr;
}

TEST_F(ModelTest, NamesOverridesAndCustomSources) {
    Model& model = load_crate();
    Model unnamed;
    Material plain;
    plain.set_name(idstring("steel"));
    // A model without a name gets a fixed placeholder, and a null material adds no suffix. A
    // prefix goes in front, with colons between the parts.
    EXPECT_EQ(unnamed.batch_name(nullptr), idstring("MODEL_WITHOUT_NAME"));
    EXPECT_EQ(unnamed.batch_name(&plain), idstring("MODEL_WITHOUT_NAME:steel"));
    unnamed.name_prefix = idstring("level");
    EXPECT_EQ(unnamed.batch_name(&plain), idstring("level:MODEL_WITHOUT_NAME:steel"));

    EXPECT_EQ(model.render_template(idstring("wood"), true), idstring());
    // The override is kept by material name and reaches the matching record at once, without
    // waiting for a render.
    model.set_render_template(idstring("Reflection"), idstring("metal"));
    EXPECT_EQ(model.render_template(idstring("metal"), false), idstring("Reflection"));
    EXPECT_EQ(model.batches()[1]->template_entry, system->registry().find_template("Reflection"));
    // A default idstring names no single material, so wood's record is set here too. The block
    // reports the same template name through its rasterizer answer.
    model.set_render_template(idstring("Gouraud"), idstring());
    EXPECT_EQ(model.batches()[0]->template_entry, system->registry().find_template("Gouraud"));
    EXPECT_EQ(model.parameters()[0]->rasterizer()->template_name(), idstring("Gouraud"));

    CustomShaderParameterSource extra;
    Model::ShaderParameters& block = *model.parameters()[0];
    // The first extra source makes the block build a combiner, which lists the material and then
    // the extra, hence 2 sources. Metal's block is left alone because only wood was named.
    model.add_custom_source(&extra, idstring("wood"));
    ASSERT_NE(block.combiner(), nullptr);
    EXPECT_EQ(block.custom(), static_cast<const CustomSP*>(block.combiner()));
    EXPECT_EQ(block.combiner()->sources().size(), 2u);
    EXPECT_EQ(model.parameters()[1]->combiner(), nullptr);
    model.remove_custom_source(&extra, idstring("wood"));
    EXPECT_EQ(block.combiner(), nullptr);
}

// An extra source of the host's made where a gone extra source was: the block's removal of it takes it out of
// the combiner (which then goes, the material alone left), and what the host frees afterwards is never read.
TEST(ModelShaderParameters, AnExtraSourceMadeWhereAGoneOneWasIsRemoved) {
    // Answers every name with 7, so a reading of 7 proves that this object was asked.
    struct HostSource : CustomSP {
        float get_float(idstring) override { return 7.0f; }
        uint32_t variable_kind(idstring) override { return float_kind; }
    };
    const idstring value("host_value");
    Model model;
    Material material;
    Model::ShaderParameters block(&model);
    block.set_material(&material);
    // Large enough for either type, so that both can be built at the same address, one after the
    // other. A block that told sources apart by address alone would confuse them.
    unsigned char* place = new unsigned char[std::max(sizeof(CustomShaderParameterSource), sizeof(HostSource))];
    auto* gone = new (place) CustomShaderParameterSource;
    block.add_custom_source(gone);
    // Destroyed while the block still lists it, as a host may do without telling the block.
    gone->~CustomShaderParameterSource();
    auto* host = new (place) HostSource;
    block.add_custom_source(host);
    EXPECT_EQ(block.custom()->get_float(value), 7.0f);
    block.remove_custom_source(host);
    EXPECT_EQ(block.combiner(), nullptr);
    host->~HostSource();
    delete[] place;
    // With the combiner gone the block is back to the material itself, which knows no such value.
    // Asking the host source here would read freed memory.
    EXPECT_EQ(block.custom(), &material);
    EXPECT_EQ(block.custom()->variable_kind(value), CustomSP::no_kind);
}

// The material's own answer listed as an extra source as well and taken off again, or taken off without having
// been listed: the block goes on answering its material's values, and once the other extra source goes too it
// answers them without a combiner.
TEST_F(ModelTest, TakingTheOwnAnswerOffAsAnExtraSourceLeavesItAnswering) {
    // A source with one fixed answer, so that the value read tells which source came first: 5 is
    // the material's own, 3 the other one.
    struct Fixed : CustomSP {
        explicit Fixed(float value) : value(value) {}
        float get_float(idstring) override { return value; }
        uint32_t variable_kind(idstring) override { return float_kind; }
        float value;
    };
    struct Case {
        const char* what;
        bool other_first;
        bool own_added;
    };
    const Case cases[] = {{"added and taken off", false, true},
                          {"added after another and taken off", true, true},
                          {"taken off without being added", true, false}};
    const idstring name("strength");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixed own(5.0f), other(3.0f);
        Material material;
        // A material with a custom source lets that source answer in its place, so the block's own
        // answer is &own and not the material.
        material.custom_source = &own;
        Model model;
        ModelBatch record;
        record.count = 1;
        model.set_batches({record}, {&material});
        if (c.other_first) model.add_custom_source(&other, idstring());
        if (c.own_added) model.add_custom_source(&own, idstring());
        model.remove_custom_source(&own, idstring());
        Model::ShaderParameters& block = *model.parameters()[0];
        // The own answer has to stay ahead of the extra source. If taking &own off removed the
        // base entry too, this would read 3 from the other source.
        EXPECT_EQ(block.custom()->get_float(name), 5.0f);
        model.remove_custom_source(&other, idstring());
        // An address comparison: a combiner left behind with a single source would give the same
        // value but fail here.
        EXPECT_EQ(block.custom(), &own);
    }
}

// A block's combiner, which the model owns, handed to the host as the block's custom answer and listed elsewhere:
// in another model's block and as a material's custom source. However the model lets go of it, those that list it
// no longer ask it, and answer as if it had never been listed.
TEST_F(ModelTest, ABlocksCombinerListedElsewhereIsNoLongerAskedOnceItsModelLetsGoOfIt) {
    struct Fixed : CustomSP {
        float get_float(idstring) override { return 5.0f; }
        uint32_t variable_kind(idstring) override { return float_kind; }
    };
    // The ways in which the owner can lose the combiner of its second block: dropping the extra
    // source it was built for, being destroyed, or ending up with fewer blocks.
    enum class Way {
        source_removed,
        model_deleted,
        model_assigned_over,
        model_given_fewer_records
    };
    const idstring strength("strength");
    for (const Way way :
         {Way::source_removed, Way::model_deleted, Way::model_assigned_over, Way::model_given_fewer_records}) {
        SCOPED_TRACE(int(way));
        Fixed extra;
        Material wood, metal, listing;
        ModelBatch record;
        record.count = 1;
        auto owner = std::make_unique<Model>();
        // Both records draw wood, so both blocks get a combiner. The test hands out the one at
        // index 1, because going down to one record drops exactly that block.
        owner->set_batches({record, record}, {&wood, &wood});
        owner->add_custom_source(&extra, idstring());
        CustomSP* handed = owner->parameters()[1]->custom();
        ASSERT_EQ(handed, static_cast<const CustomSP*>(owner->parameters()[1]->combiner()));

        Model other;
        other.set_batches({record}, {&metal});
        other.add_custom_source(handed, idstring());
        listing.custom_source = handed;
        Model::ShaderParameters& block = *other.parameters()[0];
        // The question passes through two combiners: the other model's asks the owner's, which
        // asks the extra source.
        ASSERT_EQ(block.custom()->get_float(strength), 5.0f);

        switch (way) {
            case Way::source_removed:
                owner->remove_custom_source(&extra, idstring());
                ASSERT_EQ(owner->parameters()[1]->combiner(), nullptr);
                break;
            case Way::model_deleted: owner.reset(); break;
            // A default model has no records, so the assignment takes away both of the owner's
            // blocks.
            case Way::model_assigned_over: *owner = Model(); break;
            case Way::model_given_fewer_records: owner->set_batches({record}, {&wood}); break;
        }
        EXPECT_EQ(block.custom()->variable_kind(strength), CustomSP::no_kind);
        EXPECT_EQ(block.custom()->get_float(strength), 0.0f);
        // The other model keeps its combiner, now listing only its metal material. The material
        // that used the combiner as its custom source has that pointer set to null instead.
        EXPECT_EQ(block.combiner()->sources(), std::vector<CustomSP*>{&metal});
        EXPECT_EQ(listing.custom_source, nullptr);
    }
}

TEST_F(ModelTest, HostileRecordsAreRefused) {
    Object3D plain;
    // A model's record begins with the bytes of a plain Object3D record, so a saved plain object
    // gives a valid start for handmade records.
    const testing::Bytes prefix = testing::saved_record(plain);
    Model model;
    // After mode and the two producer ids comes a count of 268,435,456 records with nothing behind
    // it. The load has to end in an exception.
    EXPECT_THROW(testing::load_record(model, RecordBytes().bytes(prefix).u32(0).u32(0).u32(0).u32(0x10000000)),
                 std::exception);
    // No draws: fields 1 to 3 are read and ignored.
    testing::load_record(model, RecordBytes()
                                    .bytes(prefix)
                                    .u32(5)
                                    .u32(0)
                                    .u32(0)
                                    .u32(0)
                                    .u32(0)
                                    .u32(0)
                                    .u32(0)
                                    .bytes(testing::Bytes(32, 0))
                                    .u32(0));
    EXPECT_TRUE(model.batches().empty());
    model.render(device);
    EXPECT_EQ(device.count(Op::submit_sorted), 0u);

    // Draws that name no material of a group, or an empty entry, are refused once linking starts.
    const auto one_draw = [&](uint32_t material_index) {
        // In order: mode, vertex producer id, index producer id and a count of 1; then the
        // record's kind, first vertex, count, start index, vertex count and material index; then
        // group, light set and flags. The 32 zero bytes are the box's six floats, the radius and
        // the valid parts, and the last value is the bones id.
        return RecordBytes()
            .bytes(prefix)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(1)
            .u32(3)
            .u32(0)
            .u32(1)
            .u32(0)
            .u32(3)
            .u32(material_index)
            .u32(0)
            .u32(0)
            .u32(0)
            .bytes(testing::Bytes(32, 0))
            .u32(0)
            .get();
    };
    Model hostile;
    // Loading alone accepts the record, since references are resolved later. It is post_load that
    // finds there is no group.
    testing::load_record(hostile, one_draw(0));
    EXPECT_THROW(hostile.post_load(), ErrorWithCStack);
    MaterialGroup group(1);
    // Index 5 lies outside a group of 1. The record stores no group id, so the test sets the group
    // by hand between loading and linking.
    testing::load_record(hostile, one_draw(5));
    hostile.material_group = &group;
    EXPECT_THROW(hostile.post_load(), ErrorWithCStack);
    // Index 0 is inside the group, but the entry has not been filled yet and is null.
    testing::load_record(hostile, one_draw(0));
    hostile.material_group = &group;
    EXPECT_THROW(hostile.post_load(), ErrorWithCStack);

    // Draws whose producers are missing (stored ids 0) would hand the device null producers.
    Material material;
    group.materials = {&material};
    MemoryVertices vertices({{0, 0, 0}});
    Topology topology(Topology::triangle_list, 3);
    TopologyIP indices(&topology);
    const struct {
        GeometryProducer* vertices;
        IndexProducer* indices;
        const char* error;
    } missing[] = {
        {nullptr, &indices, "[Model] '' has draws but no vertex producer"},
        {&vertices, nullptr, "[Model] '' has draws but no index producer"},
    };
    for (const auto& c : missing) {
        testing::load_record(hostile, one_draw(0));
        hostile.material_group = &group;
        // As the reference map leaves them for an id of 0 or an object of another type.
        hostile.batches()[0]->producers.front() = c.vertices;
        hostile.batches()[0]->index_producer = c.indices;
        try {
            hostile.post_load();
            ADD_FAILURE() << c.error;
        } catch (const ErrorWithCStack& error) {
            // The full text is compared. The empty quotes are where the name goes, as this model
            // has none.
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// A post_load the host runs on a linked model (wood, metal) after changing what it links from is refused whole:
// the model keeps its materials, its blocks' materials, its records' names and blocks, and its whole-model draws,
// so that it draws what it reports.
TEST_F(ModelTest, ARefusedPostLoadLeavesTheModelAsItWas) {
    Material other, another;
    other.set_name(idstring("other"));
    another.set_name(idstring("another"));
    // The first two groups cannot serve the crate's two records: one is too short for index 1, the
    // other is empty there. The third is valid but holds different materials.
    MaterialGroup one(1), with_gap(2), two(2);
    one.materials = {&other};
    with_gap.materials = {&other, nullptr};
    two.materials = {&other, &another};
    const struct {
        const char* name;
        std::function<void(Model&)> change;
        const char* error;
    } rows[] = {
        {"no group", [](Model& m) { m.material_group = nullptr; }, "[Model] 'crate' has draws but no material group"},
        {"a group of 1", [&](Model& m) { m.material_group = &one; },
         "[Model] 'crate' names material 1 of a group of 1"},
        {"an empty entry", [&](Model& m) { m.material_group = &with_gap; },
         "[Model] 'crate' draws record 1 with an empty entry of its material group"},
        {"vertices deleted",
         [&](Model& m) {
             // The valid group goes in together with the missing producer. Were the materials
             // taken over before the producers are checked, the model would end up with the new
             // ones and the comparisons below would show it.
             m.material_group = &two;
             loaded[6].reset();
         },
         "[Model] 'crate' has draws but no vertex producer"},
        {"indices deleted",
         [&](Model& m) {
             m.material_group = &two;
             loaded[7].reset();
         },
         "[Model] 'crate' has draws but no index producer"},
        {"a draw given no producers",
         [&](Model& m) {
             m.material_group = &two;
             // Only record 0 loses its producers while record 1 keeps them. One incomplete record
             // is enough to refuse the whole link.
             m.batches()[0]->producers.clear();
         },
         "[Model] 'crate' has draws but no vertex producer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Model& model = load_crate();
        const std::vector<Material*> materials = model.materials();
        ASSERT_EQ(materials, (std::vector<Material*>{loaded_at<Material>(1), loaded_at<Material>(2)}));
        std::vector<const ModelBatch*> whole;
        // Remembered by address, so that draws rebuilt with equal contents would still count as a
        // change.
        for (const auto& record : model.whole_batches()) whole.push_back(record.get());
        row.change(model);
        try {
            model.post_load();
            ADD_FAILURE() << "not refused";
        } catch (const ErrorWithCStack& error) {
            EXPECT_STREQ(error.what(), row.error);
        }
        EXPECT_EQ(model.materials(), materials);
        ASSERT_EQ(model.batches().size(), 2u);
        ASSERT_EQ(model.parameters().size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(model.parameters()[i]->material.get(), materials[i]);
            EXPECT_EQ(model.batches()[i]->parameters, model.parameters()[i].get());
        }
        EXPECT_EQ(model.batches()[0]->name, idstring("crate:wood"));
        EXPECT_EQ(model.batches()[1]->name, idstring("crate:metal"));
        ASSERT_EQ(model.whole_batches().size(), whole.size());
        for (size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(model.whole_batches()[i].get(), whole[i]);
        loaded.clear();
    }
}

// A stored record cut short after its draws is refused, and the model keeps its records, blocks, materials and
// references as they were, and draws as before; no reference is left waiting to fill records that never came in.
TEST_F(ModelTest, ARecordCutShortLeavesTheRecordsAsTheyWere) {
    Model& model = load_crate();
    // The crate stays at the origin in this test, so the draw at the end must not depend on the
    // frustum.
    model.always_visible = 1;
    ReferenceMap saving;
    // Registering in the order of `loaded` gives each object an id, so the saved record holds real
    // references and not zeros.
    for (const auto& object : loaded) saving.register_object(object.get());
    testing::Bytes stored = testing::saved_record(model, saving);
    const std::vector<const ModelBatch*> records = {model.batches()[0].get(), model.batches()[1].get()};
    const std::vector<const ModelBatch*> whole = {model.whole_batches()[0].get(), model.whole_batches()[1].get()};
    const std::vector<const Model::ShaderParameters*> blocks = {model.parameters()[0].get(),
                                                                model.parameters()[1].get()};
    const std::vector<Material*> materials = model.materials();
    const std::vector<uint32_t> material_indices = model.material_indices();
    const BoundingVolume volume = model.bounding_volume_;
    const uint32_t flags = model.flags;
    // Into the bounding volume, after the draws and the group, light set and flags.
    stored.resize(stored.size() - 20);
    // The record ends in 36 bytes: six box floats, the radius, the valid parts and the bones id.
    // With 20 removed, 16 are left, so the load reads four box floats and runs out at the fifth.
    Archive archive = testing::archive_over(stored);
    // This map knows none of the ids, so each reference read has to wait for its object. After the
    // failed load nothing may be waiting, or an object registered later would be written into
    // records that were thrown away.
    ReferenceMap loading;
    EXPECT_THROW(model.load(archive, loading), std::exception);
    EXPECT_EQ(loading.waiting_count(), 0u);

    ASSERT_EQ(model.batches().size(), 2u);
    ASSERT_EQ(model.whole_batches().size(), 2u);
    ASSERT_EQ(model.parameters().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The same objects in the same order: the load may only put new records in place once the
        // whole record has been read.
        EXPECT_EQ(model.batches()[i].get(), records[i]);
        EXPECT_EQ(model.whole_batches()[i].get(), whole[i]);
        EXPECT_EQ(model.parameters()[i].get(), blocks[i]);
        EXPECT_EQ(model.batches()[i]->parameters, blocks[i]);
        EXPECT_EQ(model.batches()[i]->index_producer, loaded_at<IndexProducer>(7));
    }
    EXPECT_EQ(model.materials(), materials);
    EXPECT_EQ(model.material_indices(), material_indices);
    EXPECT_EQ(model.material_group, loaded_at<MaterialGroup>(3));
    EXPECT_EQ(model.light_set, loaded_at<LightSet>(8));
    EXPECT_EQ(model.bones, loaded_at<Bones>(10));
    EXPECT_EQ(model.flags, flags);
    // Compared byte for byte, to catch a box that took over the four floats read before the data
    // ran out.
    EXPECT_EQ(std::memcmp(&model.bounding_volume_, &volume, sizeof(volume)), 0);
    device.clear();
    model.render(device);
    EXPECT_EQ(device.count(Op::submit_sorted), 2u);
}

// Fixes the byte layout in both directions: the saved bytes must equal a handwritten record, and
// loading that record must consume it exactly and save to the same bytes again.
TEST_F(ModelTest, TheRecordIsLaidOutFieldByField) {
    MemoryVertices vertices({{0, 0, 0}});
    Topology topology(Topology::triangle_list, 0);
    TopologyIP indices(&topology);
    Material wood, metal;
    MaterialGroup group(2);
    group.materials = {&wood, &metal};
    LightSet lights;
    PhysiqueBones skeleton;
    // Reference ids 1 to 5.
    PersistentObject* const targets[] = {&vertices, &indices, &group, &lights, &skeleton};
    ReferenceMap references;
    for (PersistentObject* object : targets) references.register_object(object);

    Model model;
    ModelBatch first, second;
    // The fields get different values where possible, so that two of them written in the wrong
    // order would show.
    first.kind = 3;
    first.mode = second.mode = 9;
    first.producers = second.producers = {&vertices};
    first.index_producer = second.index_producer = &indices;
    first.count = 6;
    first.vertex_count = 24;
    second.kind = 5;
    second.first = 4;
    second.count = 2;
    second.start_index = 18;
    second.vertex_count = 20;
    model.material_group = &group;
    // The materials are given in the reverse of the group's order, so the records must store
    // indices 1 and 0.
    model.set_batches({first, second}, {&metal, &wood});
    model.light_set = &lights;
    model.bones = &skeleton;
    model.flags = Model::casts_shadows_flag | Model::opacity_flag;
    model.bounding_volume_.min = {-1, -2, -3};
    model.bounding_volume_.max = {1, 2, 3};
    model.bounding_volume_.radius = 5;
    model.bounding_volume_.flags = BoundingVolume::box_valid | BoundingVolume::sphere_valid;

    RecordBytes expected;
    expected.bytes(testing::saved_record(Object3D()));
    // Mode and producers are written once for the whole model, not per record. This is why a save
    // demands that all records agree on them.
    expected.u32(9).u32(1).u32(2).u32(2);  // mode, vertex and index producer, record count
    // Per record: kind, first vertex, count, start index, vertex count, material index.
    expected.u32(3).u32(0).u32(6).u32(0).u32(24).u32(1);
    expected.u32(5).u32(4).u32(2).u32(18).u32(20).u32(0);
    expected.u32(3).u32(4).u32(9);                     // material group, light set, flags
    expected.floats({-1, -2, -3, 1, 2, 3, 5}).u32(6);  // box, radius, valid parts
    expected.u32(5);                                   // bones
    EXPECT_EQ(testing::saved_record(model, references), expected.get());

    Model loaded;
    Archive archive = testing::archive_over(expected);
    ReferenceMap loading;
    // The loading map gets the same ids that registration gave when saving, so the stored numbers
    // lead back to the same five objects.
    for (uint32_t id = 1; id <= 5; ++id) loading.register_ref(id, targets[id - 1]);
    loaded.load(archive, loading);
    // Every byte must be consumed; a reader that stopped short would leave whatever follows in a
    // database misaligned.
    EXPECT_EQ(archive.position(), expected.get().size());
    loaded.post_load();
    // The materials exist only after post_load, which turns the stored indices 1 and 0 into metal
    // and wood through the group.
    EXPECT_EQ(loaded.materials(), (std::vector<Material*>{&metal, &wood}));
    EXPECT_EQ(loaded.light_set, &lights);
    EXPECT_EQ(loaded.bones, &skeleton);
    ASSERT_EQ(loaded.batches().size(), 2u);
    EXPECT_EQ(
        std::vector<GeometryProducer*>(loaded.batches()[1]->producers.begin(), loaded.batches()[1]->producers.end()),
        std::vector<GeometryProducer*>{&vertices});
    EXPECT_EQ(loaded.batches()[1]->index_producer, &indices);
    loaded.flags = model.flags;
    EXPECT_EQ(testing::saved_record(loaded, references), expected.get());
}

TEST_F(ModelTest, SetBatchesRefusesRecordsWithoutAMaterial) {
    Model& model = load_crate();
    model.set_local_pos({0, 0, -50});
    model.update();
    const ModelBatch* kept = model.batches()[0].get();
    Material plain;
    // A null for the second record, one material for two records, and none at all.
    const std::vector<Material*> refused[] = {{&plain, nullptr}, {&plain}, {}};
    for (const auto& materials : refused) {
        EXPECT_THROW(model.set_batches({ModelBatch(), ModelBatch()}, materials), ErrorWithCStack) << materials.size();
        ASSERT_EQ(model.batches().size(), 2u);
        // The address shows that the check comes before any change: the old first record is still
        // in place, and the render below still draws both.
        EXPECT_EQ(model.batches()[0].get(), kept);
    }
    model.render(device);
    EXPECT_EQ(device.submissions().size(), 2u);
}

// Every way of building a model in code either saves what loads back with the same draws and materials, or
// is refused by the save with the reason, before the model's record is written.
TEST_F(ModelTest, ASaveRefusesWhatTheLoadWouldRefuseOrDrawOtherwise) {
    // Everything one case needs, made afresh for each case because the cases alter the group and
    // the records. Its members point at each other, so a Parts must not be copied or moved. The
    // model is declared last and thus destroyed first, while what it refers to is still alive.
    struct Parts {
        Parts() {
            wood.set_name(idstring("wood"));
            metal.set_name(idstring("metal"));
            group.materials = {&wood, &metal};
            for (NormalManagingGP* producer : {&vertices, &other_vertices}) {
                producer->source_geometry = &geometry;
                producer->source_topology = &topology;
            }
        }
        Material wood, metal;
        MaterialGroup group{2};
        const testing::TestMesh cube = testing::cube_mesh();
        Geometry geometry = testing::geometry_of(cube);
        Topology topology = testing::topology_of(cube);
        NormalManagingGP vertices, other_vertices;
        TopologyIP indices{&topology};
        Model model;
        // A complete record that would save. The cases start from it and spoil one thing.
        ModelBatch record() {
            ModelBatch made;
            made.producers = {&vertices};
            made.index_producer = &indices;
            made.count = 1;
            made.mode = 4;
            return made;
        }
    };
    struct Case {
        const char* name;
        std::function<void(Parts&)> build;
        // Empty: the save and load keep the draws.
        std::string refusal;
    };
    const Case cases[] = {
        {"no records", [](Parts&) {}, ""},
        {"group set before the records",
         [](Parts& p) {
             p.model.material_group = &p.group;
             // The order is the reverse of the group's, so indices stuck at 0 would swap or lose a
             // material on loading.
             p.model.set_batches({p.record(), p.record()}, {&p.metal, &p.wood});
         },
         ""},
        {"group set again after it changed, then the records",
         [](Parts& p) {
             p.model.set_batches({p.record()}, {&p.wood});
             p.model.material_group = &p.group;
             // The first call had no group to look in. Giving the records again with the group in
             // place finds the indices anew, which makes the model savable.
             p.model.set_batches({p.record()}, {&p.wood});
         },
         ""},
        {"no material group", [](Parts& p) { p.model.set_batches({p.record()}, {&p.wood}); },
         "has draws but no material group"},
        {"group set after the records",
         [](Parts& p) {
             p.model.set_batches({p.record()}, {&p.metal});
             // Setting the group does not look the indices up again. The record still has index 0,
             // where the group holds wood and not the metal it draws.
             p.model.material_group = &p.group;
         },
         "record 0 draws a material that entry 0"},
        {"group lacking the material",
         [](Parts& p) {
             // Metal is not in the group, so its record is left with index 0 as well and would
             // come back drawing wood.
             p.group.materials = {&p.wood};
             p.model.material_group = &p.group;
             p.model.set_batches({p.record(), p.record()}, {&p.wood, &p.metal});
         },
         "record 1 draws a material that entry 0"},
        {"group changed after the records",
         [](Parts& p) {
             p.model.material_group = &p.group;
             p.model.set_batches({p.record()}, {&p.wood});
             // Both materials are still there but have changed places, so entry 0 is now metal
             // while the record draws wood.
             p.group.materials = {&p.metal, &p.wood};
         },
         "record 0 draws a material that entry 0"},
        {"group entry emptied after the records",
         [](Parts& p) {
             p.model.material_group = &p.group;
             p.model.set_batches({p.record()}, {&p.wood});
             p.group.materials[0] = nullptr;
         },
         "record 0 draws a material that entry 0"},
        {"a record without vertex producer",
         [](Parts& p) {
             p.model.material_group = &p.group;
             ModelBatch bare = p.record();
             // The records share one stored vertex producer id, so a record must have exactly one
             // producer to give.
             bare.producers.clear();
             p.model.set_batches({bare}, {&p.wood});
         },
         "has draws but not one vertex producer"},
        {"a record without index producer",
         [](Parts& p) {
             p.model.material_group = &p.group;
             ModelBatch bare = p.record();
             bare.index_producer = nullptr;
             p.model.set_batches({bare}, {&p.wood});
         },
         "has draws but no index producer"},
        {"records of other vertices",
         [](Parts& p) {
             p.model.material_group = &p.group;
             ModelBatch other = p.record();
             // The other producer is just as valid and uses the same mesh, but the stored record
             // has room for one vertex producer only. Record 1 would come back drawing the first
             // one.
             other.producers = {&p.other_vertices};
             p.model.set_batches({p.record(), other}, {&p.wood, &p.wood});
         },
         "record 1 draws other producers or another mode"},
        {"records of another mode",
         [](Parts& p) {
             p.model.material_group = &p.group;
             ModelBatch other = p.record();
             other.mode = 5;
             p.model.set_batches({p.record(), other}, {&p.wood, &p.wood});
         },
         "record 1 draws other producers or another mode"},
        {"a record edited after set_batches",
         [](Parts& p) {
             p.model.material_group = &p.group;
             p.model.set_batches({p.record(), p.record()}, {&p.wood, &p.wood});
             // Changed directly in the model, past any check in set_batches, so the save has to
             // look at the records as they are now.
             p.model.batches()[1]->index_producer = nullptr;
         },
         "record 1 draws other producers or another mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p;
        c.build(p);
        // The model comes last so that it can be picked up as loaded.back() after loading.
        const std::vector<PersistentObject*> objects{&p.wood,     &p.metal,          &p.group,
                                                     &p.geometry, &p.topology,       &p.vertices,
                                                     &p.indices,  &p.other_vertices, &p.model};
        if (!c.refusal.empty()) {
            try {
                testing::save_database(objects);
                ADD_FAILURE() << "saved";
            } catch (const ErrorWithCStack& error) {
                // Only part of the message is looked for, as the cases give just the telling
                // words.
                EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            }
            continue;
        }
        auto loaded = testing::load_database(testing::save_database(objects));
        auto& model = dynamic_cast<Model&>(*loaded.back());
        ASSERT_EQ(model.batches().size(), p.model.batches().size());
        for (size_t i = 0; i < model.batches().size(); ++i) {
            // Compared by name, since the loaded materials are new objects with other addresses.
            EXPECT_EQ(model.materials()[i]->name(), p.model.materials()[i]->name()) << i;
            EXPECT_EQ(model.batches()[i]->mode, p.model.batches()[i]->mode);
        }
    }
}

TEST_F(ModelTest, AssignmentCopiesTheMembersAndLinksTheTargetsOwnBlocks) {
    Model& source = load_crate();
    source.set_local_pos({0, 0, -50});
    source.update();
    // An override on the source's block for wood, to show below that it does not travel with the
    // assignment.
    source.set_render_template(idstring("Reflection"), idstring("wood"));
    // As a renderer fills it: the parameter blocks blend the ambient cube at its owner.
    LightSelection selection;
    selection.owner = &source;
    source.set_light_selection(&selection);
    source.always_visible = 1;
    source.sort_key_override = 4.0f;

    // The target has a record of its own and a parent, and its templates are resolved.
    Object3D parent;
    Model target;
    target.set_parent(&parent);
    Material plain;
    ModelBatch own;
    own.count = 1;
    target.set_batches({own}, {&plain});
    // Leaves the target with templates already looked up for its old record, which the assignment
    // must not carry over to the new ones.
    target.resolve_templates();
    const void* own_record = target.batches()[0].get();
    const void* own_whole_record = target.whole_batches()[0].get();
    const Model::ShaderParameters* own_block = target.parameters()[0].get();

    // From here on the device records only what the assignment releases.
    device.clear();
    target = source;
    // The source has no parent, so the target leaves its own, and the former parent must no longer
    // list it as a child.
    EXPECT_EQ(target.parent, nullptr);
    EXPECT_TRUE(parent.children().empty());
    EXPECT_EQ(target.name(), source.name());
    EXPECT_EQ(target.world_position(), (Vector3{0, 0, -50}));
    EXPECT_EQ(target.light_selection, &selection);
    EXPECT_EQ(target.materials(), source.materials());
    EXPECT_EQ(target.material_indices(), source.material_indices());
    EXPECT_EQ(target.material_group, source.material_group);
    EXPECT_EQ(target.light_set, source.light_set);
    EXPECT_EQ(target.bones, source.bones);
    EXPECT_EQ(target.flags, source.flags);
    EXPECT_EQ(target.bounding_volume().radius, source.bounding_volume().radius);
    EXPECT_EQ(target.always_visible, 1u);
    EXPECT_EQ(target.sort_key_override, 4.0f);
    // The target's record and its whole-model record, rebuilt from the new records.
    EXPECT_EQ(device.objects(Op::batch_released), (std::vector<const void*>{own_record, own_whole_record}));
    // The records are copies linked to the target's own blocks; the first block is kept, the second fresh.
    ASSERT_EQ(target.batches().size(), 2u);
    ASSERT_EQ(target.parameters().size(), 2u);
    // Blocks are reused by position, so code holding the first block keeps a valid pointer. Only
    // the missing second one is created.
    EXPECT_EQ(target.parameters()[0].get(), own_block);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(target.batches()[i].get(), source.batches()[i].get());
        EXPECT_EQ(target.batches()[i]->start_index, source.batches()[i]->start_index);
        EXPECT_EQ(target.batches()[i]->producers, source.batches()[i]->producers);
        EXPECT_EQ(target.batches()[i]->parameters, target.parameters()[i].get());
        // The back pointer must name the target; copied from the source, it would make the target
        // draw with the source's transform and bones.
        EXPECT_EQ(target.parameters()[i]->model, &target);
        EXPECT_EQ(target.parameters()[i]->material, source.materials()[i]);
        EXPECT_EQ(target.batches()[i]->name, source.batches()[i]->name);
    }

    // The target draws with its own blocks and looks its templates up again: its first block has no
    // override, unlike the source's.
    target.render(device);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[0].parameters, target.parameters()[0].get());
    EXPECT_EQ(submitted[0].template_entry, system->registry().find_template("Diffuse"));
    EXPECT_EQ(submitted[1].sort_key, 4.0f);

    const void* record = target.batches()[0].get();
    // Self-assignment has to leave the records alone. Rebuilding them would release the very
    // records it is about to copy.
    target = static_cast<const Model&>(target);
    EXPECT_EQ(target.batches()[0].get(), record);
    // The source lives in `loaded` beyond the end of this function, while the selection is a
    // local.
    source.set_light_selection(nullptr);
    target.set_light_selection(nullptr);
}

// After taking another model's contents, a model draws only its own live blocks, each with its record's
// material: record by record, whole, as a deep copy, and after a second assignment.
TEST_F(ModelTest, AnAssignedModelDrawsOnlyItsOwnBlocks) {
    // The order is used in arithmetic: a rigid shape's value less 1 is its number of records, so
    // one_record (2) gives 1 and three_records (4) gives 3.
    enum Shape {
        crate,
        empty,
        one_record,
        two_records,
        three_records
    };
    struct Case {
        const char* what;
        Shape target;
        Shape source;
    };
    // The pairs cover growing, shrinking, emptying and keeping the number of blocks, with bones
    // gained or lost along the way, since bones change how many whole-model records there are.
    const Case cases[] = {
        {"fewer records and no bones", crate, one_record}, {"no records", crate, empty},
        {"more records", one_record, three_records},       {"more records with bone groups", one_record, crate},
        {"fewer records", three_records, one_record},      {"as many records with bone groups", two_records, crate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model& loaded_crate = load_crate();
        loaded_crate.always_visible = 1;
        // A rigid model of the crate's mesh with some draws, alternating its two materials.
        const auto rigid = [&](size_t records) {
            auto model = std::make_unique<Model>();
            model->material_group = loaded_at<MaterialGroup>(3);
            model->always_visible = 1;
            std::vector<ModelBatch> draws(records);
            std::vector<Material*> materials;
            for (size_t i = 0; i < records; ++i) {
                draws[i].kind = 3;
                draws[i].producers = {loaded_at<GeometryProducer>(6)};
                draws[i].index_producer = loaded_at<IndexProducer>(7);
                // Two triangles take 6 indices, so three records start at 0, 6 and 12. Materials
                // alternate between loaded objects 1 and 2, wood and metal.
                draws[i].start_index = uint32_t(6 * i);
                draws[i].count = 2;
                materials.push_back(loaded_at<Material>(1 + i % 2));
            }
            model->set_batches(draws, materials);
            return model;
        };
        std::vector<std::unique_ptr<Model>> made;
        const auto model_of = [&](Shape shape) -> Model& {
            if (shape == crate) return loaded_crate;
            // Held by pointer, so references to earlier models stay valid when this vector grows.
            made.push_back(shape == empty ? std::make_unique<Model>() : rigid(size_t(shape) - 1));
            return *made.back();
        };
        Model& target = model_of(c.target);
        Model& source = model_of(c.source);
        // Whole-model draws of its own, so that stale ones would name blocks the assignment frees.
        target.render_with_template(device, nullptr);

        const auto expect_own_draws = [&](Model& model) {
            // A block belongs to the model only if its address is among the model's parameters.
            // The pointer is never followed, so the question is harmless for a stale one too.
            const auto own = [&](const ShaderParameterSource* block) {
                for (const auto& parameters : model.parameters()) {
                    if (parameters.get() == block) return true;
                }
                return false;
            };
            // The loop below indexes both lists with one counter. A failed assertion leaves only
            // this lambda, and the outer test goes on.
            ASSERT_EQ(model.parameters().size(), model.batches().size());
            for (size_t i = 0; i < model.batches().size(); ++i) {
                EXPECT_EQ(model.batches()[i]->parameters, model.parameters()[i].get());
                ASSERT_NE(model.materials()[i], nullptr);
                EXPECT_EQ(model.parameters()[i]->material, model.materials()[i]);
            }
            for (const auto& whole : model.whole_batches()) EXPECT_TRUE(own(whole->parameters));
            device.clear();
            model.render(device);
            model.render_with_template(device, system->registry().find_template("Gouraud"));
            const auto submitted = device.submissions();
            EXPECT_EQ(submitted.size(), model.batches().size() + model.whole_batches().size());
            for (const auto& batch : submitted) EXPECT_TRUE(own(batch.parameters));
        };
        target = source;
        expect_own_draws(target);
        // With bones there is one whole-model record per record. Without them a single one covers
        // the model, and a model without records has none.
        EXPECT_EQ(target.whole_batches().size(),
                  target.bones != nullptr ? target.batches().size() : std::min<size_t>(1, target.batches().size()));
        {
            // A scope of its own, so that the manager and the copies are gone before the target is
            // assigned again.
            CloneManager manager;
            auto copies = manager.take(manager.clone({&target}));
            auto* copy = dynamic_cast<Model*>(copies.front().object);
            ASSERT_NE(copy, nullptr);
            expect_own_draws(*copy);
            for (const auto& made_copy : copies) {
                if (made_copy.owned) delete made_copy.object;
            }
        }
        // Assigning once more checks a target whose blocks were already reused or replaced by the
        // first assignment.
        target = model_of(two_records);
        expect_own_draws(target);
        // These models use materials and producers of the loaded crate, so they go before the next
        // round loads another.
        made.clear();
        device.clear();
    }
}

TEST_F(ModelTest, DestroyingAModelReleasesEveryRecord) {
    Model& model = load_crate();
    // Whole-model records are separate objects next to the plain ones, so both kinds must be
    // released: 2 + 2 for the skinned crate.
    const size_t records = model.batches().size() + model.whole_batches().size();
    device.clear();
    // Destroys only the model, which is last. What it refers to stays alive.
    loaded.pop_back();
    EXPECT_EQ(device.count(Op::batch_released), records);
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// A block's combined custom source answers from the block's present material, however the model gave it one;
// the former material may be gone by the time the model draws.
TEST_F(ModelTest, ACombinedCustomSourceFollowsTheBlocksMaterial) {
    const idstring time("time");
    enum class Relink {
        assignment,
        new_records,
        relinking
    };
    for (const Relink way : {Relink::assignment, Relink::new_records, Relink::relinking}) {
        SCOPED_TRACE(int(way));
        Model& crate = load_crate();
        ModelBatch record = *crate.batches()[0];
        // On the heap, so that it can be freed before the model draws.
        auto former = std::make_unique<Material>();
        former->set_time(1.0f);
        // Pausing holds the time still, so 1 always means the former material and 2 the latter.
        former->pause();
        Material latter;
        latter.set_time(2.0f);
        latter.pause();
        CustomShaderParameterSource extra;

        Model model;
        model.always_visible = 1;
        model.set_batches({record}, {former.get()});
        // The combiner now lists the former material and the extra source. This first entry is
        // what must change with the block's material.
        model.add_custom_source(&extra, idstring());
        Model other;
        other.always_visible = 1;
        other.set_batches({record}, {&latter});
        switch (way) {
            case Relink::assignment: model = other; break;
            case Relink::new_records: model.set_batches({record}, {&latter}); break;
            case Relink::relinking:
                model = other;
                // The assignment has already given the block its new material; linking again must
                // not add it twice or bring back the old one.
                model.relink_materials();
                break;
        }
        // From here a combiner still listing the former material would read freed memory when the
        // model draws.
        former.reset();

        Model::ShaderParameters& block = *model.parameters()[0];
        ASSERT_NE(block.combiner(), nullptr);
        // The material comes first and the extra after it. The extra survives even the assignment
        // from a model that has none, because it belongs to the block and not to the assigned
        // contents.
        EXPECT_EQ(block.combiner()->sources(), (std::vector<CustomSP*>{&latter, &extra}));
        device.clear();
        model.render(device);
        EXPECT_EQ(block.custom()->get_float(time), 2.0f);
        EXPECT_EQ(device.submissions().size(), 1u);
        loaded.clear();
    }
}

// A model made by the copy constructor draws with its own blocks, record by record and whole, also once the
// model it was copied from is gone.
TEST_F(ModelTest, ACopiedModelDrawsWithItsOwnBlocks) {
    Model& crate = load_crate();
    crate.always_visible = 1;
    // The compared models differ in lifetime below, so nothing in the copy may point into the
    // original.
    auto copy = std::make_unique<Model>(crate);
    ASSERT_EQ(copy->batches().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(copy->batches()[i]->parameters, copy->parameters()[i].get());
        ASSERT_EQ(copy->parameters()[i]->material, crate.materials()[i]);
        EXPECT_EQ(copy->parameters()[i]->model, copy.get());
        EXPECT_EQ(copy->batches()[i]->name, crate.batches()[i]->name);
    }
    ASSERT_EQ(copy->whole_batches().size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(copy->whole_batches()[i]->parameters, copy->parameters()[i].get());

    // The source goes; its materials, producers and bones stay with the other loaded objects.
    std::unique_ptr<PersistentObject> source = std::move(loaded.back());
    loaded.pop_back();
    source.reset();
    device.clear();
    copy->render(device);
    copy->render_with_template(device, nullptr);
    const auto submitted = device.submissions();
    ASSERT_EQ(submitted.size(), 4u);
    // render submits the two records and render_with_template the two whole-model records, so the
    // blocks come in the order 0, 1, 0, 1.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(submitted[i].parameters, copy->parameters()[i % 2].get());
    EXPECT_EQ(submitted[0].template_entry, system->registry().find_template("Diffuse"));
}

// A model reads the bone palettes that its bones have matrices for: a copy of the bones has its own from the
// start, and palettes added to the list later are not drawn until the bones are set up again.
TEST_F(ModelTest, BlocksReadOnlyThePalettesTheBonesHaveMatricesFor) {
    using Palette = std::vector<const Matrix4*>;
    Model& crate = load_crate();
    crate.always_visible = 1;
    const auto& skin = *loaded_at<SkinBones>(10);
    SkinBones skin_copy(skin);
    PhysiqueBones physique;
    physique.set_skeleton(nullptr, {loaded_at<Object3D>(9)}, {Matrix4()});
    physique.palettes = {{0}, {0}};
    // The palettes were assigned after the skeleton, so the bones must be set up again before
    // their palettes have matrices.
    physique.post_load();
    PhysiqueBones physique_copy(physique);
    for (Bones* copy : {static_cast<Bones*>(&skin_copy), static_cast<Bones*>(&physique_copy)}) {
        crate.bones = copy;
        for (size_t i = 0; i < 2; ++i) {
            // The block returns the palette untyped; it is a list of pointers to matrices, and the
            // cast has to match that exactly.
            const auto* palette = static_cast<const Palette*>(crate.parameters()[i]->matrices());
            ASSERT_NE(palette, nullptr);
            ASSERT_EQ(palette->size(), 1u);
            // The entry must point into the copy's own matrices. Pointing into the original's, the
            // copy would follow the wrong bones and dangle once the original is gone.
            EXPECT_EQ((*palette)[0], &copy->matrices()[0]);
        }
        device.clear();
        crate.render(device);
        crate.render_with_template(device, nullptr);
        EXPECT_EQ(device.submissions().size(), 4u);
    }

    // A third record whose palette the list gains after the set-up.
    std::vector<ModelBatch> records;
    for (const auto& record : crate.batches()) records.push_back(*record);
    records.push_back(records.back());
    crate.set_batches(records, {loaded_at<Material>(1), loaded_at<Material>(2), loaded_at<Material>(2)});
    crate.bones = &skin_copy;
    // Puts a third palette in the list without building its matrices, so the third block answers
    // null although index 2 exists in the list.
    skin_copy.palettes.push_back({0});
    EXPECT_EQ(crate.parameters()[2]->matrices(), nullptr);
    device.clear();
    crate.render(device);
    // A record without a palette is still submitted; just its matrices are absent.
    EXPECT_EQ(device.submissions().size(), 3u);
    skin_copy.post_load();
    EXPECT_NE(crate.parameters()[2]->matrices(), nullptr);
    // skin_copy ends with this function while the crate lives on in `loaded`, so the crate gets
    // its old bones back.
    crate.bones = loaded_at<SkinBones>(10);
}

// Blends lights into a selection's cached cube without any model or device. The cache is tied to
// the owner's stamp, which the tests set apart from the cube's to force a fresh blend.
class AmbientCubeTest : public ::testing::Test {
protected:
    void SetUp() override {
        owner.update();
        selection.owner = &owner;
        selection.cube_stamp = 999;
    }
    static void place(Light& light, const Vector3& position, float red) {
        light.set_local_pos(position);
        light.update_world_transform();
        // Red carries the light's strength and green the number of the side, so a value read from
        // the cube also tells which side it came from.
        for (int side = 0; side < Light::ambient_cube_sides; ++side) {
            light.set_ambient_cube_side(side, {red, float(side), 0});
        }
    }

    Object3D owner;
    LightSelection selection;
    Light near_light, far_light;
};

TEST_F(AmbientCubeTest, BlendsByInverseSquaredDistanceAndCachesUntilTheOwnerMoves) {
    const struct {
        const char* name;
        Vector3 near_at, far_at;
        bool near_first_entry;
        float red;
    } cases[] = {
        {"one light", {5, 0, 0}, {}, true, 40},
        {"equal distances", {2, 0, 0}, {0, 2, 0}, true, 0.5f * 40 + 0.5f * 10},
        {"4 against 16", {2, 0, 0}, {4, 0, 0}, true, 0.8f * 40 + 0.2f * 10},
        {"the first at the owner", {0, 0, 0}, {4, 0, 0}, true, 40},
        {"a null first entry", {3, 0, 0}, {}, false, 40},
    };
    for (const auto& c : cases) {
        place(near_light, c.near_at, 40);
        place(far_light, c.far_at, 10);
        selection.ambient_sources[0] = c.near_first_entry ? &near_light : nullptr;
        selection.ambient_sources[1] = c.near_first_entry ? nullptr : &near_light;
        // A far position of zero stands for no far light in these rows.
        selection.ambient_sources[2] = c.far_at == Vector3() ? nullptr : &far_light;
        // Any stamp other than the owner's makes the cached cube stale. Without this the second
        // row would read the first row's result.
        selection.cube_stamp = owner.stamp + 1;
        const float* cube = blend_ambient_cube(selection);
        EXPECT_FLOAT_EQ(cube[0], c.red) << c.name;
        // Four floats per side, so this is the green of side 5. Both lights have 5 there, and it
        // stays 5 only if the weights add up to 1.
        EXPECT_FLOAT_EQ(cube[4 * 5 + 1], 5.0f) << c.name;
    }
    // Cached: the source's colours alone do not count.
    place(near_light, {5, 0, 0}, 1);
    // The light has since changed both its place and its red, from 40 to 1, yet the old cube is
    // returned while the owner's stamp stands still. Once the owner moves, the single light's 1
    // comes through.
    EXPECT_FLOAT_EQ(blend_ambient_cube(selection)[0], 40.0f);
    owner.set_local_pos({1, 0, 0});
    owner.update();
    EXPECT_FLOAT_EQ(blend_ambient_cube(selection)[0], 1.0f);
}

TEST_F(AmbientCubeTest, TheCachedCubeIsKeyedByWhichLightsAndOwnerItBlended) {
    // Each row blends a light made in `storage` (entry 0, red 40) and the far light (entry 2, red 10) at equal
    // distances, changes what the selection names without moving the owner, and reads the next blend's red.
    alignas(Light) unsigned char storage[sizeof(Light)];
    // Tells whether the storage holds a live light, so that it is destroyed exactly once whether
    // or not a row has already ended it.
    bool stored = false;
    const auto make_stored = [&](float red) {
        // Built in the same storage each time, so a later light has the very address of an earlier
        // one. A cache keyed by address alone would take the two for the same.
        Light* light = new (storage) Light;
        stored = true;
        place(*light, {5, 0, 0}, red);
        return light;
    };
    const auto end_stored = [&] {
        reinterpret_cast<Light*>(storage)->~Light();
        stored = false;
    };
    Object3D other_owner;
    const struct {
        const char* name;
        std::function<void()> change;
        float red;
    } cases[] = {
        {"another light in the entry, the first deleted",
         [&] {
             selection.ambient_sources[0] = &near_light;
             // The entry is redirected before the light ends, and the next blend must notice the
             // change without reading the dead light. Red becomes (7 + 10) / 2 = 8.5, as both
             // lights are 5 away.
             end_stored();
         },
         8.5f},
        {"another light in the entry, the first kept", [&] { selection.ambient_sources[0] = &near_light; }, 8.5f},
        {"the light deleted and another made at its address",
         [&] {
             end_stored();
             selection.ambient_sources[0] = make_stored(7);
         },
         8.5f},
        {"an entry emptied", [&] { selection.ambient_sources[2] = nullptr; }, 40},
        {"another owner at the same stamp",
         [&] {
             other_owner.set_local_pos({10, 0, 0});
             other_owner.update_world_transform();
             // With equal stamps only the owner's identity tells the two apart. From (10, 0, 0)
             // the squared distances are 25 and 125, so the far light weighs a fifth of the near
             // one: 42 / 1.2 = 35.
             other_owner.stamp = owner.stamp;
             selection.owner = &other_owner;
         },
         (40 + 0.2f * 10) / 1.2f},
    };
    for (const auto& c : cases) {
        selection.owner = &owner;
        selection.ambient_sources[0] = make_stored(40);
        place(near_light, {5, 0, 0}, 7);
        place(far_light, {0, 5, 0}, 10);
        selection.ambient_sources[2] = &far_light;
        selection.cube_stamp = owner.stamp + 1;
        // The starting blend fills the cache: equal distances give (40 + 10) / 2 = 25. The rows
        // then read again without touching the stamp.
        ASSERT_NEAR(blend_ambient_cube(selection)[0], 25.0f, 1e-4f) << c.name;
        c.change();
        EXPECT_NEAR(blend_ambient_cube(selection)[0], c.red, 1e-4f) << c.name;
        if (stored) end_stored();
    }
    // The last row points the selection at a local owner, while the selection belongs to the
    // fixture and outlives it.
    selection.owner = &owner;
}

TEST_F(ModelTest, ScriptsReadFlagsMaterialsAndTheAmbientCube) {
    Model& model = load_crate();
    model.flags = Model::opacity_flag | 2;
    script::testing::ScriptRunner script(
        "bones(m) { return m.has_bones(); }\n"
        "opacity(m) { return m.has_opacity(); }\n"
        "shadows(m) { return m.cast_shadows(); }\n"
        "materials(m) { return m.materials(); }\n"
        "cube(m) { return m.ambient_cube(); }\n");
    const script::ScriptValue value = model.to_script_value();
    EXPECT_EQ(value.type_name(), "<Object3D>");
    EXPECT_TRUE(script.call("bones", {value}).to_bool());
    EXPECT_TRUE(script.call("opacity", {value}).to_bool());
    EXPECT_FALSE(script.call("shadows", {value}).to_bool());
    const script::ScriptValue materials = script.call("materials", {value});
    auto* list = script::BoundClassInfo<script::ScriptVector>::from_value(materials);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    // The script list holds the model's own material objects, so a script changing an entry
    // changes what the model draws.
    EXPECT_EQ(list->get(1).get_interface(Material::script_type_key),
              static_cast<script::ScriptInterface*>(model.materials()[1]));
    // Without a light selection there is nothing to blend, and the script gets a void value
    // instead of a black cube.
    EXPECT_TRUE(script.call("cube", {value}).is_void());

    LightSelection selection;
    selection.owner = &model;
    Light light;
    light.set_ambient_cube_side(2, {0.25f, 0.5f, 1});
    selection.ambient_sources[0] = &light;
    model.set_light_selection(&selection);
    const script::ScriptValue cube = script.call("cube", {value});
    auto* sides = script::BoundClassInfo<script::ScriptVector>::from_value(cube);
    ASSERT_NE(sides, nullptr);
    ASSERT_EQ(sides->size(), 6u);
    // A single light has the full weight whatever its distance, so the side's colour comes back
    // unchanged.
    EXPECT_EQ(script::value_cast<Vector3>(sides->get(2)), (Vector3{0.25f, 0.5f, 1}));
    // The block hands out the selection's cached cube itself, starting at its first side, and not
    // a copy.
    EXPECT_EQ(model.parameters()[0]->light()->ambient_cube(), selection.cached_cube[0]);
}

}  // namespace
}  // namespace kst
