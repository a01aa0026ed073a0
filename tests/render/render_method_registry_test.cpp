/*
 * Checks how a render system's method registry turns XML documents into render methods and
 * templates, and how the recording device polices the batches submitted to it. Each fixture test
 * starts from a fresh render system that already holds the built-in document, loads further
 * documents on top, then looks methods and templates up by name. A lookup result reflects the
 * documents as they stand at that moment, so the tests look things up again after a load, reload
 * or clear. The device is shared by the whole test and its recorded violations must be empty at
 * the end, which is why tests that provoke some clear it first.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mesh_fixtures.h"
#include "render/api/render_context.h"
#include "render/custom_sp.h"
#include "render/render_batch.h"
#include "render/render_method_registry.h"
#include "render/renderable.h"
#include "render/shader_parameters.h"
#include "render_fixture.h"
#include "scene/bounding_volume.h"
#include "scene/light.h"
#include "script/libraries/stats_block.h"

namespace kst {
namespace {

using Op = RecordingDevice::Op;
using script::idstring;
using testing::document;
using testing::method_definition;
using testing::reference;
using testing::template_definition;

// Inherits the device check at teardown, so a violation recorded during a registry test fails it
// even where the test never looks at the device.
class RenderMethodRegistryTest : public testing::RenderSystemTest {
protected:
    RenderMethodRegistry& registry() { return system->registry(); }
    // The name identifies the document: loading under a name already in use replaces that
    // document, while a new name stacks another on top. Tests that need two documents side by side
    // must therefore pass distinct names.
    void load(const std::string& text, const std::string& name = "test.xml", bool permanent = false) {
        registry().load_xml(text, name, permanent);
    }
    // An unknown template is reported as a failure and gives the static empty list, so the
    // returned reference stays valid. A known template without the technique gives the same empty
    // list but no failure. Otherwise the reference points into the registry's own template, so it
    // is fetched anew after a load.
    const std::vector<MethodChoice>& choices(const char* template_name, uint32_t technique = 0) {
        const RenderTemplate* entry = registry().find_template(template_name);
        EXPECT_NE(entry, nullptr) << template_name;
        static const std::vector<MethodChoice> none;
        const std::vector<MethodChoice>* list = entry == nullptr ? nullptr : entry->find_technique(technique);
        return list == nullptr ? none : *list;
    }
};

// One expected row: the shader number and the parameter sources in the order the method text names
// them, repeats included.
struct BuiltinMethod {
    const char* name;
    int32_t shader;
    std::vector<uint32_t> sources;  // 0 transform, 1 light, 2 emissive_vertex, 3 cubic_reflection_worldspace
};

// Nothing is loaded here; what is found comes from constructing the render system. The casts to
// DefaultRenderMethod rely on the is_a assertion before them.
TEST_F(RenderMethodRegistryTest, TheBuiltInDocumentGivesItsMethodsAndTemplates) {
    const BuiltinMethod methods[] = {
        {"Gouraud", 1, {0, 2, 1, 1, 1}},
        {"GouraudDiffuse", 2, {0, 2, 1, 1, 1}},
        {"GouraudDiffuseNoLight", 2, {0, 2}},
        {"GouraudDiffuseClamp", 3, {0, 2, 1, 1, 1}},
        {"Reflection", 6, {0, 2, 1, 1, 1}},
        {"DiffuseSelfIllumination", 5, {0, 2, 1, 1, 1}},
        {"DiffuseEnvironmentalReflection", 7, {0, 2, 3, 1, 1, 1}},
        {"EnvironmentalReflection", 6, {0, 3}},
        {"ShadowDecal", 3, {0}},
        {"GouraudTextureBlend", 8, {0, 2}},
    };
    for (const BuiltinMethod& expected : methods) {
        const RenderMethod* method = registry().find_method(expected.name);
        ASSERT_NE(method, nullptr) << expected.name;
        ASSERT_TRUE(method->is_a(DefaultRenderMethod::class_type_id)) << expected.name;
        const auto& definition = static_cast<const DefaultRenderMethod&>(*method);
        EXPECT_EQ(definition.shader_id, expected.shader) << expected.name;
        EXPECT_EQ(definition.parameter_sources, expected.sources) << expected.name;
    }

    // The method names stand in the order the template must offer them as choices. "Diffuse" is
    // referenced here but has no row in the table above, so it must resolve to a placeholder.
    const std::pair<const char*, std::vector<const char*>> templates[] = {
        {"Gouraud", {"Gouraud"}},
        {"Diffuse", {"GouraudDiffuse", "Diffuse"}},
        {"Reflection", {"Reflection"}},
        {"DiffuseSelfIllumination", {"DiffuseSelfIllumination", "GouraudDiffuse", "Gouraud"}},
        {"DiffuseEnvironmentalReflection", {"DiffuseEnvironmentalReflection", "Gouraud"}},
        {"DiffuseBump", {"GouraudDiffuse", "Gouraud"}},
        {"EnvironmentalReflectionBump", {"EnvironmentalReflection", "Gouraud"}},
        {"EMBMDistortedSelfIllumination", {"Gouraud"}},
        {"Sprite", {"GouraudDiffuseClamp"}},
        {"Halo", {"GouraudDiffuseNoLight"}},
        {"LineObject", {"Gouraud"}},
        {"ShadowDecal", {"ShadowDecal"}},
        {"Landscape", {"GouraudTextureBlend", "GouraudDiffuse", "Gouraud"}},
        {"Text", {"GouraudDiffuse"}},
    };
    // Comparing the counts makes a built-in template that is not in the table fail too, which the
    // lookups by name alone would not notice.
    EXPECT_EQ(registry().templates().size(), std::size(templates));
    for (const auto& [name, method_names] : templates) {
        const RenderTemplate* entry = registry().find_template(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->sort_value, 0);
        ASSERT_EQ(entry->techniques.size(), 1u) << name;
        EXPECT_EQ(entry->techniques[0].id, 0u) << name;
        const std::vector<MethodChoice>& list = entry->techniques[0].choices;
        ASSERT_EQ(list.size(), method_names.size()) << name;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].method, registry().find_method(method_names[i])) << name;
            EXPECT_FALSE(list[i].has_lod_distance);
            // Without lod distances the first choice spans the whole range from lowest to highest.
            // A later choice starts where the one before it ended, at the highest distance, and so
            // gets an empty range: it is a fallback, not a distance step.
            EXPECT_EQ(list[i].lod_start, i == 0 ? lowest_lod_distance : highest_lod_distance);
            EXPECT_EQ(list[i].lod_end, highest_lod_distance);
            const bool placeholder = std::string(method_names[i]) == "Diffuse";
            // A reference to a method nobody has defined yields a CustomRenderMethod instead of a
            // null pointer, so each choice has a method to ask.
            EXPECT_EQ(list[i].method->is_a(CustomRenderMethod::class_type_id), placeholder) << name;
        }
    }
    for (const char* shadow :
         {"shadow_volume", "skinned_shadow_volume", "silhouette_shadow_volume", "cap_shadow_volume"}) {
        EXPECT_EQ(registry().find_template(shadow), nullptr) << shadow;
    }
    EXPECT_EQ(registry().load_order(), std::vector<idstring>{idstring("render_methods.h")});
}

// A method text with the shader number and sources it should give; sources are not compared when
// the definition is dropped.
struct MethodTextCase {
    const char* text;
    int32_t shader;  // -1: the definition is dropped and the reference gets a placeholder
    std::vector<uint32_t> sources;
};

// A later "shader" word overrides an earlier one while sources accumulate: "shader Gouraud
// transform shader Reflection" gives shader 6 with source 0. One unknown word, a "shader" with no
// name after it, an unknown shader name or no shader at all drops the whole definition.
TEST_F(RenderMethodRegistryTest, MethodTextsAreReadWordByWordAndInvalidOnesDropped) {
    const MethodTextCase cases[] = {
        {"shader White", 0, {}},
        {"\n\t\tshader Gouraud\n\t\tlight\n\t\t", 1, {1}},
        {"shader Gouraud transform shader Reflection", 6, {0}},
        {"shader Gouraud lights", -1, {}},
        {"transform shader", -1, {}},
        {"transform light", -1, {}},
        {"shader Nowhere transform", -1, {}},
    };
    int document_number = 0;
    for (const MethodTextCase& c : cases) {
        const std::string name = "Method" + std::to_string(document_number);
        // The template's reference matters for the dropped cases: it is what makes the registry
        // create a placeholder under the name, so the lookup below finds something. A fresh method
        // and document name per case keeps earlier cases from answering for later ones.
        load(document(method_definition(name, c.text), template_definition("T" + name, reference(name))),
             "doc" + std::to_string(document_number++) + ".xml");
        const RenderMethod* method = registry().find_method(idstring(name));
        ASSERT_NE(method, nullptr) << c.text;
        if (c.shader < 0) {
            EXPECT_TRUE(method->is_a(CustomRenderMethod::class_type_id)) << c.text;
            continue;
        }
        ASSERT_TRUE(method->is_a(DefaultRenderMethod::class_type_id)) << c.text;
        EXPECT_EQ(static_cast<const DefaultRenderMethod&>(*method).shader_id, c.shader) << c.text;
        EXPECT_EQ(static_cast<const DefaultRenderMethod&>(*method).parameter_sources, c.sources) << c.text;
    }
}

// The outcome depends on the sources gathered by the first definition. "Plain" has none, so the
// broken second definition removes it and the reference falls back to a placeholder; "Full" has
// one, transform, and survives.
TEST_F(RenderMethodRegistryTest, ALaterBrokenDefinitionRemovesAnEarlierOneWithoutSources) {
    load(document(method_definition("Plain", "shader White") + method_definition("Plain", "shader"),
                  template_definition("UsesPlain", reference("Plain"))));
    EXPECT_TRUE(registry().find_method("Plain")->is_a(CustomRenderMethod::class_type_id));
    load(document(method_definition("Full", "shader White transform") + method_definition("Full", "shader"),
                  template_definition("UsesFull", reference("Full"))),
         "second.xml");
    EXPECT_TRUE(registry().find_method("Full")->is_a(DefaultRenderMethod::class_type_id));
}

// Each range starts at the previous choice's end. The second technique gives lowest to 10, then 10
// to highest because Reflection names no distance, then highest to 50. The last range runs
// backwards: distances are taken in document order, neither sorted nor clamped. Three choices
// rather than one show that the first "default" technique was replaced, not extended.
TEST_F(RenderMethodRegistryTest, LodRangesChainAndARepeatedTechniqueReplacesTheFirst) {
    load(document("", "<template name=\"Lod\"><technique name=\"default\">" + reference("Gouraud") +
                          "</technique><technique name=\"default\">" + reference("Gouraud", " lod_distance=\"10\"") +
                          reference("Reflection") + reference("Gouraud", " lod_distance=\"50\"") +
                          "</technique></template>"));
    const std::vector<MethodChoice>& list = choices("Lod");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].has_lod_distance);
    EXPECT_EQ(list[0].lod_start, lowest_lod_distance);
    EXPECT_EQ(list[0].lod_end, 10.0f);
    EXPECT_FALSE(list[1].has_lod_distance);
    EXPECT_EQ(list[1].lod_start, 10.0f);
    EXPECT_EQ(list[1].lod_end, highest_lod_distance);
    EXPECT_EQ(list[2].lod_start, highest_lod_distance);
    EXPECT_EQ(list[2].lod_end, 50.0f);
}

// With no context the requirement is not judged and both choices stay. With pixel_shaders set to
// false the Gouraud reference is dropped, and Reflection, now first, starts at the lowest distance
// as if the other had never been written.
TEST_F(RenderMethodRegistryTest, RequiredCapsAreJudgedAgainstTheContextWhenTheDocumentIsRead) {
    const std::string text =
        document("", template_definition(
                         "Caps", reference("Gouraud", " required_caps=\"pixel_shaders\"") + reference("Reflection")));
    load(text, "without_context.xml");
    EXPECT_EQ(choices("Caps").size(), 2u);

    StatsBlock caps;
    caps.set_bool_at(caps.add_value("pixel_shaders", StatsBlock::BOOLEAN), false);
    RenderContext context;
    context.required_caps = &caps;
    set_render_context(&context);
    load(text, "with_context.xml");
    // The context and its caps are locals, so the global pointer is withdrawn before they go out
    // of scope. The template keeps its single choice afterwards, because the decision was made
    // while reading.
    set_render_context(nullptr);
    const std::vector<MethodChoice>& list = choices("Caps");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].method, registry().find_method("Reflection"));
    EXPECT_EQ(list[0].lod_start, lowest_lod_distance);
}

struct RequirementCase {
    const char* text;
    bool met;
};

// Terms are separated by "|" and must all hold, so "a|off" fails; an empty term, as in "a||a", is
// ignored. A bare name needs a true boolean, so "level" alone fails although it has a value.
// Numbers are compared as whole numbers: 2.9 is cut to 2 and matches both "2" and "02". Texts are
// compared with case. The value 1e10 does not fit an int and must not pass as 2147483647.
TEST(RenderMethodRequirements, TermsOfNamesNumbersAndTexts) {
    StatsBlock block;
    block.set_bool_at(block.add_value("a", StatsBlock::BOOLEAN), true);
    block.set_bool_at(block.add_value("off", StatsBlock::BOOLEAN), false);
    block.set_number_at(block.add_value("level", StatsBlock::NUMBER), 2.9f);
    block.set_number_at(block.add_value("huge", StatsBlock::NUMBER), 1e10f);
    block.set_string_at(block.add_value("mode", StatsBlock::STRING), "High");
    const RequirementCase cases[] = {
        {"", true},           {"a", true},
        {"off", false},       {"missing", false},
        {"a|off", false},     {"a||a", true},
        {"level=2", true},    {"level=02", true},
        {"level=3", false},   {"level", false},
        {"mode=high", false}, {"mode=High", true},
        {"level=-2", false},  {"huge=2147483647", false},
        {"===", true},        {"mode=High|level=2", true},
    };
    for (const RequirementCase& c : cases) {
        EXPECT_EQ(RenderMethodRegistry::requirements_met(c.text, &block), c.met) << c.text;
        // With no block to judge against, each requirement counts as met, even the ones that fail
        // above.
        EXPECT_TRUE(RenderMethodRegistry::requirements_met(c.text, nullptr)) << c.text;
    }
}

// The 14 built-in templates plus these two make 16, with -1 sorted to the front and 5 to the back.
TEST_F(RenderMethodRegistryTest, TemplatesSortByValueAndKeepTheirOrderWhenEqual) {
    load(document("", template_definition("Five", reference("Gouraud"), " sort_value=\"5\"") +
                          template_definition("MinusOne", reference("Gouraud"), " sort_value=\"-1\"")));
    const std::vector<RenderTemplate>& all = registry().templates();
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all.front().name, idstring("MinusOne"));
    EXPECT_EQ(all.back().name, idstring("Five"));
    // The built-in templates, all of sort value 0, stay in the order they had.
    std::vector<idstring> before;
    // The first and last entries are skipped, leaving the 14 that share sort value 0.
    for (size_t i = 1; i + 1 < all.size(); ++i) before.push_back(all[i].name);
    // Supplying "Five" again from another document makes the list be built anew, which is when an
    // unstable sort could shuffle the equal entries.
    load(document("", template_definition("Five", reference("Gouraud"), " sort_value=\"5\"")), "again.xml");
    std::vector<idstring> after;
    for (size_t i = 1; i + 1 < registry().templates().size(); ++i) after.push_back(registry().templates()[i].name);
    EXPECT_EQ(before, after);
}

// Technique ids count every technique name the registry has met; a template holds only the techniques it
// names, however high their ids.
TEST_F(RenderMethodRegistryTest, TemplatesHoldOnlyTheTechniquesTheyName) {
    // Adds up the technique entries stored across the templates, so that padding for unused ids
    // would show up in the total.
    const auto techniques_held = [this] {
        size_t held = 0;
        for (const RenderTemplate& entry : registry().templates()) held += entry.techniques.size();
        return held;
    };
    const size_t builtin = registry().templates().size();
    // Each built-in template has one technique, so the two counts start out equal.
    ASSERT_EQ(techniques_held(), builtin);

    // Large enough to expose storage that grows with the ids: a slot for each id up to a
    // template's own would come to about two million entries here instead of two thousand.
    constexpr int count = 2000;
    std::string templates;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        templates += "<template name=\"T" + n + "\"><technique name=\"t" + n + "\">" + reference("Gouraud") +
                     "</technique></template>";
    }
    // One template with three techniques, one of them met only here.
    templates += "<template name=\"Three\"><technique name=\"t7\">" + reference("Reflection") +
                 "</technique><technique name=\"only_here\">" + reference("Gouraud") +
                 "</technique><technique name=\"default\">" + reference("ShadowDecal") + "</technique></template>";
    load(document("", templates));
    // 14 built-in techniques, 2000 from the loop and 3 from "Three" make 2017.
    EXPECT_EQ(techniques_held(), builtin + count + 3);

    const RenderMethod* gouraud = registry().find_method("Gouraud");
    for (int i : {0, 1, 999, count - 1}) {
        const std::string n = std::to_string(i);
        const RenderTemplate* entry = registry().find_template(idstring(("T" + n).c_str()));
        ASSERT_NE(entry, nullptr) << n;
        const int32_t id = registry().technique_id(idstring(("t" + n).c_str()));
        // The id is signed, so it is checked before being passed on as an unsigned technique
        // number.
        ASSERT_GE(id, 0) << n;
        ASSERT_NE(entry->find_technique(id), nullptr) << n;
        EXPECT_EQ((*entry->find_technique(id))[0].method, gouraud) << n;
        // Id 0 belongs to "default", which these templates do not name, and id + 1 is the next
        // technique met, held by another template. Neither may be answered with a neighbour's
        // choices.
        EXPECT_EQ(entry->find_technique(0), nullptr) << n;
        EXPECT_EQ(entry->find_technique(id + 1), nullptr) << n;
    }
    const RenderTemplate* three = registry().find_template("Three");
    ASSERT_EQ(three->techniques.size(), 3u);
    // Techniques are kept in strictly ascending id order, whatever order the document used:
    // "default" is written last but has id 0 and comes first.
    for (size_t i = 1; i < three->techniques.size(); ++i) {
        EXPECT_LT(three->techniques[i - 1].id, three->techniques[i].id);
    }
    EXPECT_EQ(choices("Three", 0)[0].method, registry().find_method("ShadowDecal"));
    EXPECT_EQ(choices("Three", registry().technique_id("t7"))[0].method, registry().find_method("Reflection"));
    EXPECT_EQ(choices("Three", registry().technique_id("only_here"))[0].method, gouraud);

    // Reloading without reading must rebuild the same entries rather than add to them, and
    // clear(false) must drop the loaded document's share while leaving the built-in one.
    registry().reload("test.xml", false);
    EXPECT_EQ(techniques_held(), builtin + count + 3);
    registry().clear(false);
    EXPECT_EQ(techniques_held(), builtin);
}

// Replacement is by whole template: the new "Gouraud" names just the technique "fast", so its
// built-in "default" technique disappears instead of being merged in. A method definition, by
// contrast, also reaches templates from older documents that refer to it.
TEST_F(RenderMethodRegistryTest, ANewerDocumentSuppliesWholeTemplatesAndMethods) {
    const RenderMethod* placeholder = registry().find_method("Diffuse");
    ASSERT_TRUE(placeholder->is_a(CustomRenderMethod::class_type_id));
    const uint32_t generation = registry().generation();
    // Forgets what was recorded during set-up, so the count of one below belongs to this load
    // alone.
    device.clear();

    load(document(
        method_definition("Diffuse", "shader PerPixelDiffuse1 transform"),
        "<template name=\"Gouraud\"><technique name=\"fast\">" + reference("Reflection") + "</technique></template>"));
    EXPECT_EQ(registry().generation(), generation + 1);
    EXPECT_EQ(device.count(Op::render_methods_changed), 1u);
    const RenderTemplate* gouraud = registry().find_template("Gouraud");
    const int32_t fast = registry().technique_id("fast");
    ASSERT_GT(fast, 0);
    ASSERT_EQ(gouraud->techniques.size(), 1u);
    EXPECT_EQ(gouraud->find_technique(0), nullptr);
    ASSERT_NE(gouraud->find_technique(fast), nullptr);
    EXPECT_EQ((*gouraud->find_technique(fast))[0].method, registry().find_method("Reflection"));

    const RenderMethod* defined = registry().find_method("Diffuse");
    ASSERT_TRUE(defined->is_a(DefaultRenderMethod::class_type_id));
    EXPECT_EQ(static_cast<const DefaultRenderMethod*>(defined)->shader_id, 9);
    // The built-in "Diffuse" template was read before this definition existed, yet its second
    // choice now leads to the defined method instead of the placeholder.
    EXPECT_EQ(choices("Diffuse")[1].method, defined);

    // clear(false) brings back the built-in "Gouraud" template with its default technique, but the
    // definition of "Diffuse" outlives the document it came from, as the same object.
    registry().clear(false);
    EXPECT_EQ(registry().generation(), generation + 2);
    EXPECT_EQ(registry().find_method("Diffuse"), defined);
    EXPECT_TRUE(registry().find_method("Diffuse")->is_a(DefaultRenderMethod::class_type_id));
    EXPECT_EQ(choices("Gouraud").size(), 1u);

    // clear(true) removes the built-in document as well, so even "Gouraud" is gone. Each kind of
    // clear raises the generation by one.
    registry().clear(true);
    EXPECT_EQ(registry().generation(), generation + 3);
    EXPECT_TRUE(registry().templates().empty());
    EXPECT_EQ(registry().find_template("Gouraud"), nullptr);
    EXPECT_EQ(registry().find_method("Gouraud"), nullptr);
}

// References are bound by name and settled again on each load. Loading "new.xml" swaps the
// placeholder for a real method, and the template from "old.xml" follows without being read again.
TEST_F(RenderMethodRegistryTest, AnOlderTemplateUsesTheNewestDefinitionOfItsMethods) {
    load(document("", template_definition("Old", reference("LaterMethod"))), "old.xml");
    EXPECT_TRUE(registry().find_method("LaterMethod")->is_a(CustomRenderMethod::class_type_id));
    load(document(method_definition("LaterMethod", "shader White"), ""), "new.xml");
    const RenderMethod* method = registry().find_method("LaterMethod");
    ASSERT_TRUE(method->is_a(DefaultRenderMethod::class_type_id));
    EXPECT_EQ(choices("Old")[0].method, method);
}

// Priority follows load order. After a.xml and b.xml, "Shared" comes from b; reloading a moves it
// to the end, so Gouraud wins; loading b once more moves b behind a. The final order lists each
// name once, with the built-in document still first.
TEST_F(RenderMethodRegistryTest, LoadingANameAgainOrReloadingItMakesItTheNewestOnce) {
    load(document("", template_definition("Shared", reference("Gouraud"))), "a.xml");
    load(document("", template_definition("Shared", reference("Reflection"))), "b.xml");
    EXPECT_EQ(choices("Shared")[0].method, registry().find_method("Reflection"));

    const uint32_t generation = registry().generation();
    // Not read again: without a virtual file system a read would stop the test.
    registry().reload("a.xml", false);
    EXPECT_EQ(registry().generation(), generation + 1);
    EXPECT_EQ(choices("Shared")[0].method, registry().find_method("Gouraud"));

    load(document("", template_definition("Other", reference("Gouraud"))), "b.xml");
    EXPECT_EQ(registry().load_order(),
              (std::vector<idstring>{idstring("render_methods.h"), idstring("a.xml"), idstring("b.xml")}));
    EXPECT_EQ(choices("Shared")[0].method, registry().find_method("Reflection"));
}

// A foreign root element is ignored silently, while malformed XML throws; in both cases the
// generation, the template pointer and the load order stay as they were.
TEST_F(RenderMethodRegistryTest, OtherRootsAndMalformedTextsChangeNothing) {
    const uint32_t generation = registry().generation();
    const RenderTemplate* gouraud = registry().find_template("Gouraud");
    load("<other_root><render_templates>" + template_definition("Gouraud", reference("White")) +
         "</render_templates></other_root>");
    EXPECT_EQ(registry().generation(), generation);
    try {
        load("<kestrel_render_system>\n<render_templates>\n<template name=\"x\">\n</kestrel_render_system>",
             "broken.xml");
        FAIL() << "malformed XML was accepted";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("broken.xml (4)"), std::string::npos) << error.what();
    }
    EXPECT_EQ(registry().generation(), generation);
    EXPECT_EQ(registry().find_template("Gouraud"), gouraud);
    EXPECT_EQ(registry().load_order().size(), 1u);
}

// With true as the second argument the revision stays at 0. With false each placeholder's revision
// goes up, also for "Unnamed", which is not in the map and is left with no_custom_id. Methods with
// a real definition keep revision 0. No document is loaded in between, so the pointers stay
// usable.
TEST_F(RenderMethodRegistryTest, AssigningCustomIdsTouchesOnlyPlaceholders) {
    load(document("", template_definition("Custom", reference("Unnamed"))));
    registry().assign_custom_ids({{idstring("Diffuse"), 7}}, true);
    const auto* diffuse = static_cast<const CustomRenderMethod*>(registry().find_method("Diffuse"));
    EXPECT_EQ(diffuse->revision, 0u);
    registry().assign_custom_ids({{idstring("Diffuse"), 7}}, false);
    EXPECT_EQ(diffuse->custom_id, 7u);
    EXPECT_EQ(diffuse->revision, 1u);
    const auto* unnamed = static_cast<const CustomRenderMethod*>(registry().find_method("Unnamed"));
    EXPECT_EQ(unnamed->custom_id, CustomRenderMethod::no_custom_id);
    EXPECT_EQ(unnamed->revision, 1u);
    EXPECT_EQ(registry().find_method("Gouraud")->revision, 0u);
}

// The first submission is accepted. Before the second, three things change under the same batch:
// its template is cleared away, its producer is reported destroyed and its parameters point to
// another block. The device reports three violations.
TEST_F(RenderMethodRegistryTest, TheRecordingDeviceRefusesStaleTemplatesAndDestroyedProducers) {
    ShaderParameterSource parameters;
    // The device reads what it is given: a producer it heard was destroyed, whose storage still holds it.
    testing::MemoryVertices vertices{{{0, 0, 0}}};
    GeometryProducer* producer = &vertices;
    {
        RenderBatch batch;
        batch.parameters = &parameters;
        batch.template_entry = registry().find_template("Gouraud");
        batch.producers.push_back(producer);
        device.submit(&batch);
        EXPECT_TRUE(device.violations().empty());
        registry().clear(true);
        device.geometry_producer_destroyed(producer);
        ShaderParameterSource moved;
        batch.parameters = &moved;
        device.submit(&batch);
        EXPECT_EQ(device.violations().size(), 3u);
        // Submitting the same batch twice leaves one held batch, not two. Leaving the inner scope
        // destroys the batch, and the device must then hold none, while its submission records
        // remain readable.
        EXPECT_EQ(device.held_batches(), 1u);
    }
    EXPECT_EQ(device.held_batches(), 0u);
    ASSERT_EQ(device.submissions().size(), 2u);
    EXPECT_EQ(device.submissions()[0].producers, std::vector<GeometryProducer*>{producer});
    // The violations were wanted here, so they are wiped before TearDown demands an empty list.
    device.clear();
}

// A device moved to a new render system hears of no change there: it takes that system's templates as they
// stand at its next submission.
TEST_F(RenderMethodRegistryTest, TheRecordingDeviceTakesTheTemplatesOfARenderSystemItIsMovedTo) {
    ShaderParameterSource parameters;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The explicit reset destroys the old system before the new one is built; the
            // assignment alone would construct the new one while the old still lived.
            system.reset();
            system = std::make_unique<RenderSystem>();
            system->holder().device = &device;
        }
        RenderBatch batch;
        batch.parameters = &parameters;
        batch.template_entry = registry().find_template("Gouraud");
        ASSERT_NE(batch.template_entry, nullptr);
        device.submit(&batch);
        EXPECT_EQ(device.violations(), std::vector<std::string>{}) << "round " << round;
    }
    device.clear();
}

// Notes which parts of a parameter block are asked for; it lists one light and one palette matrix.
class PartsAsked : public ShaderParameterSource,
                   public TransformSP,
                   public LightSP,
                   public MatrixBlendingSP,
                   public BoundingVolumeSP {
public:
    class Variables : public CustomSP {
    public:
        explicit Variables(std::set<std::string>& asked) : asked_(asked) {}
        float get_float(idstring name) override {
            asked_.insert("float " + name.str());
            return 0.0f;
        }
        // Answering float_kind for each name tells the reader which getter fits, so a variable
        // read by its kind leaves both a "kind" and a "float" entry.
        uint32_t variable_kind(idstring name) override {
            asked_.insert("kind " + name.str());
            return float_kind;
        }

    private:
        std::set<std::string>& asked_;
    };

    PartsAsked() { combined.add_source(&variables); }

    TransformSP* transform() override { return this; }
    LightSP* light() override { return this; }
    MatrixBlendingSP* matrix_blending() override { return this; }
    BoundingVolumeSP* bounding_volume() override { return this; }
    CustomSP* custom() override { return &combined; }

    const Matrix4* world_matrix() const override { return note("world", &Matrix4::identity()); }
    const Matrix4* view_matrix() const override { return note("view", &Matrix4::identity()); }
    const Matrix4* projection_matrix() const override { return note("projection", &Matrix4::identity()); }
    const void* lights() const override { return note("lights", &light_list); }
    const float* diffuse() const override { return note("diffuse", cube); }
    const float* extra_colour() const override { return note("extra colour", cube); }
    // The two scalars are not noted, so reading them or leaving them out makes no difference to
    // the result.
    float scalar_a() const override { return 0.0f; }
    float scalar_b() const override { return 0.0f; }
    // The label is recorded before the index is judged, so requests past the single light are
    // noted too, although they are answered with null.
    Light* light_at(uint32_t index, bool second_list) const override {
        note("light " + std::to_string(index) + (second_list ? " of list 1" : " of list 0"), this);
        return index == 0 ? light_list.front() : nullptr;
    }
    const float* ambient_cube() const override { return note("ambient cube", cube); }
    const void* matrices() const override { return note("palette", &palette); }
    const BoundingVolume* bounding_volume() const override { return note("bounding volume", &volume); }

    // Mutable because the const getters write to it. It is declared before the variables member
    // that keeps a reference to it, so it is constructed first and destroyed last.
    mutable std::set<std::string> asked;
    Light lit;
    // The null entry after the light marks the end of the list; the palette below is closed the
    // same way.
    std::vector<Light*> light_list{&lit, nullptr};
    Matrix4 bone;
    std::vector<const Matrix4*> palette{&bone, nullptr};
    BoundingVolume volume;
    float cube[24] = {};
    Variables variables{asked};
    CustomSPCombiner combined;

private:
    // The answer's type is deduced, const included, so one helper serves the differently typed
    // getters without casts.
    template <class T>
    T* note(const std::string& part, T* answer) const {
        asked.insert(part);
        return answer;
    }
};

TEST_F(RenderMethodRegistryTest, TheRecordingDeviceReadsEverySubmittedParameterBlockWhole) {
    PartsAsked parameters;
    RenderBatch batch;
    batch.parameters = &parameters;
    device.submit_sorted(&batch);
    // The sets are compared for equality, so an extra request fails as much as an absent one:
    // asking for the view or projection matrix, the diffuse colour or the extra colour would add a
    // label not listed here.
    std::set<std::string> expected = {"world",           "lights",     "ambient cube", "palette",
                                      "bounding volume", "float time", "kind time"};
    // Both lists are asked for each index up to the group capacity, not just up to the first null
    // light, so the expected set grows with that constant.
    for (uint32_t index = 0; index < LightSelection::group0_capacity; ++index) {
        expected.insert("light " + std::to_string(index) + " of list 0");
        expected.insert("light " + std::to_string(index) + " of list 1");
    }
    EXPECT_EQ(parameters.asked, expected);
    device.clear();
}

}  // namespace
}  // namespace kst
