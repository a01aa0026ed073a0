/*
 * Checks how a Material picks its render template from its filled texture slots, what survives
 * saving, loading and deep copying, and what scripts and its shader block see of it. The textures
 * are mostly bare objects without an image, because the tests look at which texture sits in which
 * slot and not at pixels. A second part at the end follows image producers that are destroyed
 * while textures still refer to them. The render context is global state, so the test that sets
 * one clears it before the context goes out of scope.
 */
#include <gtest/gtest.h>

#include <functional>

#include "held_texture.h"
#include "image/general_image_parser.h"
#include "render/api/render_context.h"
#include "render/material.h"
#include "render/texture.h"
#include "render_fixture.h"
#include "scene_records.h"
#include "script/libraries/math_values.h"
#include "tests/support/script_runner.h"
#include "tests/support/temp_dir.h"
#include "utility/clone_manager.h"
#include "utility/disk_file_system.h"
#include "utility/reference_map.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

using script::idstring;
using testing::HeldTexture;
using testing::RecordBytes;

class MaterialTest : public testing::RenderSystemTest {
protected:
    // Asks the registry at the moment of the call and gives null for an unknown name, which is why
    // callers check the result before comparing with it.
    const RenderTemplate* named(const char* name) { return system->registry().find_template(name); }
    SimpleTexture a{nullptr}, b{nullptr}, c{nullptr};
};

TEST_F(MaterialTest, TheFilledSlotsChooseTheTemplate) {
    using Slots = std::vector<uint32_t>;
    // The order in which slots are filled does not matter, as {4, 6, 0, 2, 5} shows, and the
    // richest combination wins there over the plainer ones it contains. Gouraud is the fallback:
    // for no textures, for slots that take no part in the choice, and for slots such as 4 that
    // count only together with another.
    const struct {
        Slots slots;
        const char* expected;
    } cases[] = {
        {{0}, "Diffuse"},
        {{0, 2}, "DiffuseSelfIllumination"},
        {{0, 6}, "DiffuseEnvironmentalReflection"},
        {{4, 6, 0, 2, 5}, "EnvironmentalReflectionBump"},
        {{4, 0}, "DiffuseBump"},
        {{5, 2}, "EMBMDistortedSelfIllumination"},
        {{6}, "Reflection"},
        {{}, "Gouraud"},
        {{3, 7, 8, 9, 10, 11, 12, 13, 1}, "Gouraud"},
        {{4}, "Gouraud"},
        {{5, 0}, "Gouraud"},
    };
    for (const auto& c : cases) {
        Material material;
        for (uint32_t slot : c.slots) material.textures[slot] = &a;
        ASSERT_NE(named(c.expected), nullptr) << c.expected;
        EXPECT_EQ(material.resolve_render_template(), named(c.expected)) << c.expected;
    }
    Material explicit_template;
    explicit_template.textures[0] = &a;
    explicit_template.render_template_name = idstring("Reflection");
    EXPECT_EQ(explicit_template.resolve_render_template(), named("Reflection"));
    // A name the registry does not know is passed over, and the choice falls back to the filled
    // slots, here slot 0 and so Diffuse.
    explicit_template.render_template_name = idstring("NoSuchTemplate");
    EXPECT_EQ(explicit_template.resolve_render_template(), named("Diffuse"));
}

TEST_F(MaterialTest, TheRecordKeepsTheFilledSlotsOnly) {
    Material material;
    material.set_name(idstring("stone"));
    material.textures[0] = &a;
    material.textures[6] = &b;
    // The template name and the diffuse colour are set so that their absence can be seen: the
    // loaded material has an empty name and a diffuse of 0.
    material.render_template_name = idstring("Reflection");
    material.diffuse[0] = 1.0f;
    auto objects = testing::load_database(testing::save_database({&material, &a, &b}));
    ASSERT_EQ(objects.size(), 3u);
    auto* loaded = dynamic_cast<Material*>(objects[0].get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->name(), idstring("stone"));
    // Saved before its textures, and still filled.
    EXPECT_EQ(loaded->textures[0], dynamic_cast<Texture*>(objects[1].get()));
    EXPECT_EQ(loaded->textures[6], dynamic_cast<Texture*>(objects[2].get()));
    EXPECT_EQ(loaded->render_template_name, idstring());
    EXPECT_EQ(loaded->diffuse[0], 0.0f);

    ReferenceMap references;
    // References are numbered from 1 in the order of registration, so a is 1 and b is 2 in the
    // expected bytes.
    references.register_object(&a);
    references.register_object(&b);
    // The diffuse value of 1 set above is not among the eight floats, which stay fixed. The last
    // five words are the number of filled slots, 2, followed by pairs of slot and reference: slot
    // 0 holds texture 1 and slot 6 texture 2.
    const testing::Bytes expected = RecordBytes()
                                        .name("stone")
                                        .u32(0)
                                        .u32(0)
                                        .floats({0, 0, 0, 1, 0, 0, 0, 1})
                                        .u32(0)
                                        .u32(0)
                                        .u32(2)
                                        .u32(0)
                                        .u32(1)
                                        .u32(6)
                                        .u32(2);
    EXPECT_EQ(testing::saved_record(material, references), expected);
}

TEST_F(MaterialTest, HostileRecordsAreRefused) {
    const auto record = [](uint32_t count, uint32_t slot) {
        // The 48 zero bytes stand for the twelve words between the name and the slot count: two
        // integers, eight floats and two integers.
        return RecordBytes().name("m").bytes(testing::Bytes(48, 0)).u32(count).u32(slot).u32(0).get();
    };
    Material material;
    // Slot 13 is the highest one a material has, so 14 must be refused before it is used as an
    // index.
    EXPECT_THROW(testing::load_record(material, record(1, 14)), ErrorWithCStack);
    // The record claims about a billion slots but holds one pair. At 8 bytes a pair the claim
    // comes to 2^33 bytes, which wraps to 0 in 32 bits, so a size check done in that width would
    // let it through.
    EXPECT_THROW(testing::load_record(material, record(0x40000000, 0)), std::exception);
    MaterialGroup group(0);
    // A million materials are announced and no data follows, so loading has to fail rather than
    // leave a group of unread entries.
    EXPECT_THROW(testing::load_record(group, RecordBytes().u32(1000000)), std::exception);
}

TEST_F(MaterialTest, AGroupKeepsItsNullEntries) {
    Material first, third;
    MaterialGroup group(3);
    group.materials[0] = &first;
    group.materials[2] = &third;
    ReferenceMap references;
    references.register_object(&first);
    references.register_object(&third);
    // The count comes first, then one reference per entry. A null entry is written as 0, which no
    // registered object has, and so keeps its place between the other two.
    EXPECT_EQ(testing::saved_record(group, references), RecordBytes().u32(3).u32(1).u32(0).u32(2).get());
    // The group is saved last and is therefore objects[2]; its materials come back as objects 0
    // and 1.
    auto objects = testing::load_database(testing::save_database({&first, &third, &group}));
    auto* loaded = dynamic_cast<MaterialGroup*>(objects[2].get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::vector<Material*>(loaded->materials.begin(), loaded->materials.end()),
              (std::vector<Material*>{dynamic_cast<Material*>(objects[0].get()), nullptr,
                                      dynamic_cast<Material*>(objects[1].get())}));
    EXPECT_TRUE(group.is_a(0x2eb43c77));
}

TEST_F(MaterialTest, ScriptsSetTexturesColoursAndTemplates) {
    Material material;
    material.set_name(idstring("glass"));
    HeldTexture wrapper(&a);
    script::testing::ScriptRunner script(
        "texture(m, n, t) { m.set_texture(n, t); }\n"
        "colour(m, c) { m.set_diffuse_color(c, 255); m.set_render_template(\"Diffuse\");\n"
        "    return m.diffuse_color(); }\n"
        "alpha(m) { return m.diffuse_color_alpha(); }\n"
        "name(m) { return m.name() + \"/\" + m.render_template(); }\n");
    const script::ScriptValue value = material.to_script_value();
    script.call("texture",
                {value, script::make_idstring_value(idstring("glossiness_texture")), wrapper.to_script_value()});
    // The name glossiness_texture leads to slot 9.
    EXPECT_EQ(material.textures[9], &a);
    // A name that belongs to no slot is ignored without an error, so the texture is still found
    // once, in slot 9.
    script.call("texture", {value, script::make_idstring_value(idstring("gloss")), wrapper.to_script_value()});
    EXPECT_EQ(std::count(material.textures.begin(), material.textures.end(), &a), 1);
    // The texture argument is checked even though the slot name is unknown, and the error names
    // the script and the line of the call.
    EXPECT_EQ(script.error_of("texture", {value, script::make_idstring_value(idstring("gloss")),
                                          script::ClassNumber::make_value(3.0f)}),
              "test.ksf(1): Value is not of type <TextureWrapper> it is of type <number>");

    // Scripts give and read colours in the range 0 to 255, and the round trip has to be exact
    // although the material stores them scaled to about 0 to 1.
    EXPECT_EQ(script::value_cast<Vector3>(script.call("colour", {value, script::make_value(Vector3{255, 128, 0})})),
              (Vector3{255, 128, 0}));
    EXPECT_EQ(script.call("alpha", {value}).to_number(), 255.0f);
    // The template name was set by the call of colour above, so this check depends on that one
    // having run.
    EXPECT_EQ(script.call("name", {value}).to_string(), "glass/Diffuse");
}

TEST_F(MaterialTest, MaterialsMatchOnTemplateAndTexturesOrTheirAtlas) {
    // Two halves of the same atlas c. Materials that use them can match, because what counts for
    // an atlas part is the texture behind it.
    AtlasSubTexture left(&c, {0, 0}, {0.5f, 1}, 0, 0, 0), right(&c, {0.5f, 0}, {0.5f, 1}, 0, 0, 0);
    AtlasSubTexture elsewhere(&b, {0, 0}, {1, 1}, 0, 0, 0);
    Material m1, m2, empty;
    m1.textures[0] = &left;
    m2.textures[0] = &right;
    EXPECT_TRUE(m1.matches(m2));
    m2.textures[0] = &elsewhere;
    EXPECT_FALSE(m1.matches(m2));
    // A plain texture against a part of an atlas: they are different textures and share no atlas,
    // so the materials differ.
    m2.textures[0] = &a;
    EXPECT_FALSE(m1.matches(m2));
    // An empty slot never disagrees, but here the templates do (Diffuse against Gouraud).
    EXPECT_FALSE(m1.matches(empty));
    // With the template named outright both materials resolve to Diffuse, and the empty slot 0 no
    // longer stands in the way.
    empty.render_template_name = idstring("Diffuse");
    EXPECT_TRUE(m1.matches(empty));
}

TEST_F(MaterialTest, TheShaderBlockAnswersFromTheMaterialAndContext) {
    Material material;
    material.textures[3] = &a;
    material.set_diffuse_color({255, 0, 0}, 255);
    Material::Shader shader(&material);
    RenderContext context;
    context.light_word = 7;
    set_render_context(&context);
    EXPECT_EQ(shader.exponential_fog(), nullptr);
    // The context is changed after it was set, and the block sees the change: it reads the context
    // at the time of the call and answers null for fog while the switch is off.
    context.fog = 1;
    context.fog_word = 3;
    ASSERT_EQ(shader.exponential_fog(), static_cast<ExponentialFogSP*>(&shader));
    EXPECT_EQ(shader.exponential_fog()->fog_word(), 3u);
    EXPECT_EQ(shader.light()->light_word(), 7u);
    // The context is a local variable, so the global pointer must not outlive it. The checks below
    // get by with the material alone.
    set_render_context(nullptr);

    EXPECT_EQ(shader.texture(3), &a);
    // A slot beyond the last one gives null instead of reading past the array.
    EXPECT_EQ(shader.texture(99), nullptr);
    EXPECT_EQ(shader.custom(), static_cast<CustomSP*>(&material));
    Material other;
    // Until a custom source is set the material answers for itself; afterwards the block passes on
    // the other one.
    material.custom_source = &other;
    EXPECT_EQ(shader.custom(), static_cast<CustomSP*>(&other));
    // The expected value is written as the same float product, because 0.003921569f is a rounded
    // 1/255 and the comparison is exact.
    EXPECT_EQ(shader.light()->diffuse()[0], 255 * 0.003921569f);
    const RasterizerSP& r = *shader.rasterizer();
    EXPECT_EQ((std::vector<uint32_t>{r.word0(), r.word1(), r.word2(), r.word3(), r.word4()}),
              (std::vector<uint32_t>{1, 2, 2, 1, 0}));
    EXPECT_EQ(r.records(), &material.rasterizer_records);
    EXPECT_EQ(shader.transform()->world_matrix(), &Matrix4::identity());
}

TEST_F(MaterialTest, DeepCopiesShareUnlessTheMaterialAsksForItsOwn) {
    Material material;
    material.textures[0] = &a;
    {
        CloneManager manager;
        // By default the manager's result for the material is the material itself, so copied
        // objects go on sharing it.
        EXPECT_EQ(manager.results(manager.clone({&material}))->front().object, &material);
    }
    material.deep_clone = 1;
    material.set_time(4.0f);
    // Stops the clock so that the time reads exactly 4 below.
    material.pause();
    CloneManager manager;
    const auto& results = *manager.results(manager.clone({&material}));
    auto* copy = dynamic_cast<Material*>(results.front().object);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, &material);
    EXPECT_EQ(copy->textures[0], &a);  // a texture decides itself whether copies share it
    copy->set_time(9.0f);
    // Setting the copy's time to 9 leaves the original at 4, so the copy has a clock of its own.
    EXPECT_EQ(copy->get_float(idstring("time")), 9.0f);
    EXPECT_EQ(material.get_float(idstring("time")), 4.0f);
}

}  // namespace
}  // namespace kst

namespace kst {
namespace {

// An image only its host keeps: no database holds it.
class HostImage : public ImageProducer {
public:
    bool producer_flag() const override { return false; }
    // Fixed values that the textures can pick up while the image lives and that can be compared
    // after it has been deleted.
    ImageInfo image_info() const override { return {10, 64, 32}; }
    uint32_t level_count() const override { return 1; }

protected:
    void read_into(const ImageReadTarget& /*target*/, const ImageInfo& /*info*/) override {}
};

// A producer that is no persistent object (the host's own, or the reader an image parser has open) is watched as
// one is: once its owner ends it, every texture over it reads it as none and keeps the image info it learnt.
TEST(TextureProducerTest, AProducerItsOwnerEndsReadsAsNoneInEveryTexture) {
    testing::TempDir folder;
    VirtualFileSystem vfs;
    vfs.mount("/", new DiskFileSystem(folder.path().string()), true);
    GeneralImageParser parser("no/such/image.tga");
    // Shared by the two functions of the first row: open stores the new image here and end deletes
    // it.
    HostImage* host_image = nullptr;
    const struct {
        const char* what;
        std::function<ImageProducer*()> open;
        // Ends the producer as its owner does.
        std::function<void()> end;
    } cases[] = {
        {"the host deletes its own image", [&] { return host_image = new HostImage; }, [&] { delete host_image; }},
        {"an image parser closes the reader it had open",
         [&] {
             parser.open();  // a missing file opens the engine's checker image
             return parser.current();
         },
         [&] { parser.close(); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        ImageProducer* image = row.open();
        ASSERT_NE(image, nullptr);
        // Taken as a copy, because the image no longer exists when the values are compared for the
        // last time.
        const ImageInfo info = image->image_info();
        SimpleTexture simple(image);
        UpdatableTexture updatable(image);
        CubicTexture cubic;
        for (auto& face : cubic.faces) face = image;
        VolumetricTexture volume;
        // The same image fills three slices, as it fills the faces of the cube, so ending it once
        // has to clear several references within one texture.
        volume.slices.assign(3, image);
        Texture* textures[] = {&simple, &updatable, &cubic, &volume};
        // This call is more than a check: it makes the textures learn the image info while the
        // producer is alive. The last loop expects the same values after the producer has gone.
        for (Texture* texture : textures) ASSERT_EQ(*texture->image_info(), info);
        row.end();
        // Gathers the state of all four textures into one flag, which a single reference that is
        // not null turns false.
        bool none = simple.producer == nullptr && updatable.producer == nullptr;
        for (const auto& face : cubic.faces) none = none && face == nullptr;
        for (const auto& slice : volume.slices) none = none && slice == nullptr;
        EXPECT_TRUE(none);
        for (Texture* texture : textures) EXPECT_EQ(*texture->image_info(), info);
    }
}

}  // namespace
}  // namespace kst
