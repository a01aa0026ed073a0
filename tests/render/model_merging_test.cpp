/*
 * Checks how Model::prepare_uv_ranges merges draw records and describes their texture placements,
 * using three records over one cube mesh. Two records draw parts of a shared atlas and the one
 * between them draws a plain texture, so merging has to reorder the indices as well. SetUp builds
 * all of this from a placement file; a test then calls prepare_uv_ranges and reads the outcome in
 * three places: the model's batches, the topology's indices, which are rewritten in place, and the
 * remap groups left on the vertex producer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "mesh_fixtures.h"
#include "render/model.h"
#include "render/normal_producers.h"
#include "render/producers.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "xml/xml_document.h"

namespace kst {
namespace {

using script::idstring;

// One placement of the generator's mapping file, as the generator wrote it.
struct Placement {
    float u_off, v_off, u_scale, v_scale;
    uint32_t rotation;
    bool tiled_u, tiled_v;
};

// The atlas parts of the generator's mapping file for the example props, read with the engine's XML reader.
std::map<std::string, Placement> read_mapping() {
    std::ifstream file(KST_RENDER_FIXTURES "/props_tdb_atlas_set.xml", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    XMLDocument document;
    // A failed expectation does not stop the read. A prop missing from the result surfaces later,
    // when mapping.at in SetUp throws std::out_of_range.
    EXPECT_TRUE(document.parse_text(text.str()));
    std::map<std::string, Placement> placements;
    // The document is its root element.
    EXPECT_EQ(document.name(), "atlas_set");
    for (const auto& entry : document.children()) {
        if (entry->name() != "atlas_mapping") continue;
        // Keyed by texture name, so a repeated name keeps its last entry. Any text other than
        // exactly "true" reads as not tiled.
        placements[entry->parameter("texture")] = {std::stof(entry->parameter("u_off")),
                                                   std::stof(entry->parameter("v_off")),
                                                   std::stof(entry->parameter("u_scale")),
                                                   std::stof(entry->parameter("v_scale")),
                                                   static_cast<uint32_t>(std::stoul(entry->parameter("rotation"))),
                                                   entry->parameter("tiled_u") == "true",
                                                   entry->parameter("tiled_v") == "true"};
    }
    return placements;
}

class ModelMergingTest : public testing::RenderSystemTest {
protected:
    // Fixture members are destroyed only after TearDown returns, so the model has to be reset by
    // hand before the base class runs. The reference `model` dangles from here on.
    void TearDown() override {
        owned_model.reset();
        RenderSystemTest::TearDown();
    }
    void SetUp() override {
        RenderSystemTest::SetUp();
        mapping = read_mapping();
        // The order of names matters: parts[0] is the crate and parts[1] the barrel, as the
        // materials below expect.
        for (const char* name : {"crate", "barrel"}) {
            const Placement& p = mapping.at(name);
            parts.push_back(std::make_unique<AtlasSubTexture>(&atlas, Vector2{p.u_off, p.v_off},
                                                              Vector2{p.u_scale, p.v_scale}, p.tiled_u ? 1 : 0,
                                                              p.tiled_v ? 1 : 0, p.rotation));
            parts.back()->set_name(idstring(name));
        }
        plain.set_name(idstring("plain"));
        crate.set_name(idstring("crate_material"));
        barrel.set_name(idstring("barrel_material"));
        other.set_name(idstring("other_material"));
        crate.textures[Material::diffuse_slot] = parts[0].get();
        barrel.textures[Material::diffuse_slot] = parts[1].get();
        other.textures[Material::diffuse_slot] = &plain;
        // The same texture in a second slot gives this material two remaps, where the atlas
        // materials get one each.
        other.textures[Material::bump_normal_slot] = &plain;

        vertices.source_geometry = &geometry;
        vertices.source_topology = &topology;
        model.set_name(idstring("props"));
        std::vector<ModelBatch> records(3);
        // Each record takes 4 triangles, so 12 indices, and 8 vertices. Record 2 starts at index
        // 24 and vertex 16, and the three together cover the cube's 36 indices and 24 vertices.
        for (uint32_t i = 0; i < 3; ++i) {
            records[i].kind = 3;
            records[i].producers = {&vertices};
            records[i].index_producer = &indices;
            records[i].start_index = 12 * i;
            records[i].count = 4;
            records[i].first = 8 * i;
            records[i].vertex_count = 8;
        }
        // The two atlas materials are deliberately not neighbours: their records can only become
        // one draw if the plain record's indices move out from between them.
        model.set_batches(records, {&crate, &other, &barrel});
    }

    std::map<std::string, Placement> mapping;
    const testing::TestMesh cube = testing::cube_mesh();
    Geometry geometry = testing::geometry_of(cube);
    Topology topology = testing::topology_of(cube);
    NormalManagingGP vertices;
    TopologyIP indices{&topology};
    SimpleTexture atlas{nullptr}, plain{nullptr};
    std::vector<std::unique_ptr<AtlasSubTexture>> parts;
    Material crate, barrel, other;
    // Gone before the render system is.
    std::unique_ptr<Model> owned_model = std::make_unique<Model>();
    // Bound to the object above, so it must stay declared after owned_model.
    Model& model = *owned_model;
};

TEST_F(ModelMergingTest, PartsOfOneAtlasMergeAndTakeTheGeneratorsPlacements) {
    // Copied first, because prepare_uv_ranges reorders the topology's own indices.
    const std::vector<uint16_t> before = topology.indices();
    model.prepare_uv_ranges(false);

    // Plain textures order before atlas parts, so the other material's record comes first.
    ASSERT_EQ(model.batches().size(), 2u);
    EXPECT_EQ(model.materials(), (std::vector<Material*>{&other, &crate}));
    const ModelBatch& single = *model.batches()[0];
    const ModelBatch& merged = *model.batches()[1];
    EXPECT_EQ(single.count, 4u);
    EXPECT_EQ(single.start_index, 0u);
    // The crate's 4 triangles and the barrel's 4 make 8, starting after the 12 indices of the
    // plain record. The crate uses vertices 0 to 7 and the barrel 16 to 23, so the merged vertex
    // range has to span 0 to 23.
    EXPECT_EQ(merged.count, 8u);
    EXPECT_EQ(merged.start_index, 12u);
    EXPECT_EQ(merged.first, 0u);
    EXPECT_EQ(merged.vertex_count, 24u);
    EXPECT_EQ(merged.parameters, model.parameters()[1].get());
    EXPECT_EQ(merged.name, idstring("props:crate_material"));
    // The other record's indices, then the crate's, then the barrel's.
    std::vector<uint16_t> expected(before.begin() + 12, before.begin() + 24);
    expected.insert(expected.end(), before.begin(), before.begin() + 12);
    expected.insert(expected.end(), before.begin() + 24, before.begin() + 36);
    EXPECT_EQ(topology.indices(), expected);

    const std::vector<UVRemapGroup>& groups = vertices.uv_remap_groups;
    ASSERT_EQ(groups.size(), 3u);
    // Two draws still give three groups: each source record keeps its own remap, since crate and
    // barrel lie at different places in the atlas. Both ends of a range are inclusive and count
    // positions in the reordered indices.
    const uint32_t ranges[3][2] = {{0, 11}, {12, 23}, {24, 35}};
    for (size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(groups[g].first_index, ranges[g][0]) << g;
        EXPECT_EQ(groups[g].last_index, ranges[g][1]) << g;
    }
    // The plain material: diffuse and bump with the identity placement; the cube has coordinates of usage 8.
    ASSERT_EQ(groups[0].remaps.size(), 2u);
    const UVRemap& diffuse = groups[0].remaps[0];
    EXPECT_EQ(diffuse.target_usage, 7u);
    EXPECT_EQ(diffuse.source_usage, 7u);
    EXPECT_EQ((std::vector<float>{diffuse.u_offset, diffuse.v_offset, diffuse.u_scale, diffuse.v_scale}),
              (std::vector<float>{0, 0, 1, 1}));
    EXPECT_TRUE(diffuse.tiled_u && diffuse.tiled_v);
    EXPECT_EQ(diffuse.rotation, 0u);
    EXPECT_EQ(groups[0].remaps[1].target_usage, 8u);
    EXPECT_EQ(groups[0].remaps[1].source_usage, 8u);

    for (const auto& [group, name] : {std::pair{1, "crate"}, std::pair{2, "barrel"}}) {
        ASSERT_EQ(groups[group].remaps.size(), 1u) << name;
        const UVRemap& remap = groups[group].remaps[0];
        const Placement& placed = mapping.at(name);
        EXPECT_EQ(remap.u_offset, placed.u_off) << name;
        EXPECT_EQ(remap.v_offset, placed.v_off) << name;
        EXPECT_EQ(remap.u_scale, placed.u_scale) << name;
        EXPECT_EQ(remap.v_scale, placed.v_scale) << name;
        EXPECT_EQ(remap.rotation, placed.rotation) << name;
        EXPECT_EQ(remap.tiled_u, placed.tiled_u) << name;
        EXPECT_EQ(remap.texture_name, idstring(name));
        EXPECT_EQ(remap.model_name, idstring("props"));
    }
    // Guards the fixture file: without a rotated prop, the rotation comparison above could pass
    // with zeros on both sides.
    EXPECT_EQ(mapping.at("barrel").rotation, 90u);
}

// With true the records are not merged, although the atlas parts would allow it. Group g covers
// indices 12 * g to 12 * g + 11, so the last one is 24 to 35.
TEST_F(ModelMergingTest, KeptRecordsGetConsecutiveRanges) {
    model.prepare_uv_ranges(true);
    EXPECT_EQ(model.batches().size(), 3u);
    const std::vector<UVRemapGroup>& groups = vertices.uv_remap_groups;
    ASSERT_EQ(groups.size(), 3u);
    for (uint32_t g = 0; g < 3; ++g) {
        EXPECT_EQ(groups[g].first_index, 12 * g);
        EXPECT_EQ(groups[g].last_index, 12 * g + 11);
    }
}

TEST_F(ModelMergingTest, DifferentPlainTexturesOrAnotherProducerLeaveTheRecords) {
    SimpleTexture second(nullptr);
    barrel.textures[Material::diffuse_slot] = &second;
    crate.textures[Material::diffuse_slot] = &plain;
    // The bump slot has to be emptied too, or other would still differ from crate, which has only
    // a diffuse texture.
    other.textures[Material::bump_normal_slot] = nullptr;
    model.prepare_uv_ranges(false);
    EXPECT_EQ(model.batches().size(), 2u);  // crate and other now match; barrel stays apart

    Model unmerged;
    TopologyArchiveIP archive_indices;
    InterleavedArchiveGP stream;
    ModelBatch record;
    // Records over an archive's vertex stream come through the same call with their number
    // unchanged.
    record.producers = {&stream};
    record.count = 1;
    unmerged.set_batches({record, record}, {&crate, &barrel});
    unmerged.prepare_uv_ranges(false);
    EXPECT_EQ(unmerged.batches().size(), 2u);
}

}  // namespace
}  // namespace kst
