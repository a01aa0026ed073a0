/*
 * Checks, against real XML files in a scratch folder, how block definitions are loaded into a
 * registry and how named instances are then built from them. Each test writes its files first and
 * loads afterwards, since the registry reads the folder while it is being constructed. A
 * constructed registry also publishes itself as the current instance, so its lifetime matters to
 * the tests. The second fixture builds on the first: it loads one block, feeds instance records to
 * a list, and checks the objects that come from copying a block and applying overrides.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "script/libraries/stats_block_registry.h"
#include "script_call_test_support.h"
#include "tests/support/file_bytes.h"
#include "xml/xml_document.h"

namespace kst {
namespace {

using namespace script_call_testing;
using script::idstring;

class StatsBlockRegistryTest : public ::testing::Test {
protected:
    // Wraps the body in the root element, so tests pass only the blocks. The path is relative to
    // defs, the folder that load() reads.
    void write(const std::string& relative, const std::string& body) {
        testing::write_file(scratch.folder.file("defs/" + relative), "<definitions>" + body + "</definitions>");
    }
    std::unique_ptr<StatsBlockRegistry> load() { return std::make_unique<StatsBlockRegistry>("defs"); }

    ScratchVfs scratch;
};

TEST_F(StatsBlockRegistryTest, ReadsEveryTypeWithDefaults) {
    write("sb_all.xml",
          "<block name='gun'>"
          "<var name='speed' type='NUMBER' default='  2.5abc'/>"
          "<var name='label' type='String' default=' Big Gun '/>"
          "<var name='loud' type='boolean' default='TRUE'/>"
          "<var name='quiet' type='boolean' default='1'/>"
          "<var name='owner' type='object' default='ignored'/>"
          "<var name='parts' type='list' default='ignored'/>"
          "<var name='slots' type='vector'/>"
          "<var name='table' type='map'/>"
          "<var name='plain' type='number'/>"
          "<var name='wordy' type='number' default='many'/>"
          "<var name='untyped' default='1'/>"
          "<other name='x' type='number'/>"
          "</block>");
    auto registry = load();
    ASSERT_TRUE(registry->contains(idstring("gun")));
    const StatsBlock& gun = registry->find(idstring("gun"));
    ASSERT_EQ(gun.value_count(), 10);
    EXPECT_EQ(gun.get_number_at(0), 2.5f);
    EXPECT_EQ(gun.get_string_at(1), " Big Gun ");
    EXPECT_TRUE(gun.get_bool_at(2));
    EXPECT_FALSE(gun.get_bool_at(3));
    EXPECT_TRUE(gun.get_value(4).is_void());
    // Object, list, vector and map sit at indexes 4 to 7 and carry type codes 3 to 6, so each code
    // is one less than its index here.
    for (int32_t index = 3; index < 7; ++index) EXPECT_EQ(gun.value_type_at(index + 1), index);
    EXPECT_EQ(gun.get_number_at(8), 0.0f);
    EXPECT_EQ(gun.get_number_at(9), 0.0f);
    EXPECT_EQ(gun.value_id_at(9), idstring("wordy"));
    EXPECT_TRUE(gun.shared_members().built);
    // Nine members are present even for a block without variables, and the ten values bring the
    // total to 19.
    EXPECT_EQ(gun.shared_members().members.size(), 19u);
    StatsBlock copy(gun);
    EXPECT_EQ(copy.find_index(idstring("table")), 7);  // a large block, found through the filled table
    EXPECT_EQ(read(copy, "label").to_string(), " Big Gun ");
}

// An unknown type word costs the whole block, including its valid variable 'a', whereas a missing
// type costs only that variable. A block without a name isn't registered, so just 'empty' counts.
TEST_F(StatsBlockRegistryTest, UnknownTypeWordDropsTheWholeBlock) {
    write("sb_a.xml",
          "<block name='bad'><var name='a' type='number' default='1'/><var name='b' type='float'/></block>"
          "<block name='empty'/>"
          "<block><var name='a' type='number'/></block>");
    auto registry = load();
    EXPECT_FALSE(registry->contains(idstring("bad")));
    ASSERT_TRUE(registry->contains(idstring("empty")));
    EXPECT_EQ(registry->find(idstring("empty")).shared_members().members.size(), 9u);
    EXPECT_EQ(registry->size(), 1u);

    // Looking up an unknown name yields an unnamed block with no values instead of failing, so
    // callers that must tell the difference need contains().
    const StatsBlock& fallback = registry->find(idstring("nowhere"));
    EXPECT_EQ(fallback.name(), idstring());
    EXPECT_EQ(fallback.value_count(), 0);
    StatsBlock copy(fallback);
    EXPECT_TRUE(member(copy, "assign").is_void());
}

// Files are taken in name order, not in the order written, and a folder's own files come before
// its subfolders: sb_a.xml beats both sb_b.xml and aaa/sb_0.xml. Within one file the earlier block
// wins. A later file still adds names that are new, such as 'knife'.
TEST_F(StatsBlockRegistryTest, FirstDefinitionReadWins) {
    write("sb_b.xml", "<block name='gun'><var name='from' type='string' default='b'/></block>");
    write("sb_a.xml",
          "<block name='gun'><var name='from' type='string' default='a'/></block>"
          "<block name='gun'><var name='from' type='string' default='a2'/></block>");
    write("aaa/sb_0.xml",
          "<block name='gun'><var name='from' type='string' default='sub'/></block>"
          "<block name='knife'/>");
    write("not_a_definition.xml", "<block name='hidden'/>");
    auto registry = load();
    EXPECT_EQ(registry->find(idstring("gun")).get_string_at(0), "a");
    EXPECT_TRUE(registry->contains(idstring("knife")));
    EXPECT_FALSE(registry->contains(idstring("hidden")));
}

// A load is all or nothing: 'second' comes from a well-formed file, yet it is not added because
// its neighbour fails to parse. Blocks from an earlier load stay.
TEST_F(StatsBlockRegistryTest, MalformedFileIsAnErrorNamingItAndChangesNothing) {
    write("sb_a.xml", "<block name='first'/>");
    auto registry = load();
    write("more/sb_a.xml", "<block name='second'/>");
    write("more/sb_b.xml", "<block name='third'>");  // not closed
    const std::string text = error_of([&] { registry->load_directory("defs/more"); });
    EXPECT_NE(text.find("Cannot read StatsBlock definition file defs/more/sb_b.xml"), std::string::npos) << text;
    EXPECT_TRUE(registry->contains(idstring("first")));
    EXPECT_FALSE(registry->contains(idstring("second")));
    EXPECT_FALSE(registry->contains(idstring("third")));
    // The working registry has to go first, or the null check below could not show what the failed
    // constructor left behind.
    registry.reset();

    // Thrown from the constructor, the failed registry is no longer published.
    EXPECT_NE(error_of([&] { load(); }), "(no error)");
    EXPECT_EQ(StatsBlockRegistry::try_instance(), nullptr);
}

// A float ends near 3.4e38, so 1e39 becomes infinity with its sign kept, while 1e-50 is too small
// to represent and becomes 0. The value after them shows that reading goes on normally.
TEST_F(StatsBlockRegistryTest, NumberDefaultsBeyondTheFloatRangeAreInfinities) {
    write("sb_a.xml", "<block name='ok'/>");
    write("sb_b.xml",
          "<block name='huge'>"
          "<var name='big' type='number' default='1e39'/>"
          "<var name='low' type='number' default=' -1e39x'/>"
          "<var name='tiny' type='number' default='1e-50'/>"
          "<var name='after' type='number' default='3'/>"
          "</block>");
    auto registry = load();
    EXPECT_TRUE(registry->contains(idstring("ok")));
    ASSERT_TRUE(registry->contains(idstring("huge")));
    const StatsBlock& huge = registry->find(idstring("huge"));
    EXPECT_EQ(huge.get_number_at(0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(huge.get_number_at(1), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(huge.get_number_at(2), 0.0f);
    EXPECT_EQ(huge.get_number_at(3), 3.0f);
}

TEST_F(StatsBlockRegistryTest, FolderLinkLoopsAreReadOnce) {
    write("sb_a.xml", "<block name='top'/>");
    write("inner/sb_b.xml", "<block name='inner'/>");
    // The link inside inner points back to defs, so following it blindly would descend through
    // inner/up/inner/up without end. The folder inner must already exist, which the write above
    // ensures.
    std::filesystem::create_directory_symlink(scratch.folder.path() / "defs", scratch.folder.path() / "defs/inner/up");
    auto registry = load();
    EXPECT_EQ(registry->size(), 2u);
}

TEST_F(StatsBlockRegistryTest, AMissingFolderGivesAnEmptyRegistry) {
    StatsBlockRegistry registry("nowhere");
    EXPECT_EQ(registry.size(), 0u);
    EXPECT_EQ(StatsBlockRegistry::instance(), &registry);
}

TEST_F(StatsBlockRegistryTest, TooDeepFoldersAreAnError) {
    std::string deep;
    // The inclusive bound makes one level more than the limit: a limit of 3 would give d/d/d/d/.
    for (int i = 0; i <= StatsBlockRegistry::max_folder_depth; ++i) deep += "d/";
    write(deep + "sb_a.xml", "<block name='deep'/>");
    EXPECT_NE(error_of([&] { load(); }).find("folders deep"), std::string::npos);
}

class StatsBlockInstanceTest : public StatsBlockRegistryTest {
protected:
    void SetUp() override {
        write("sb_a.xml",
              "<block name='gun'>"
              "<var name='speed' type='number' default='1'/>"
              "<var name='label' type='string' default='gun'/>"
              "<var name='loud' type='boolean' default='false'/>"
              "<var name='quiet' type='boolean' default='false'/>"
              "<var name='owner' type='object'/>"
              "</block>");
        registry = load();
    }

    // The document dies when this returns, so the list cannot depend on its nodes later. A failed
    // parse assertion leaves only this helper, not the calling test.
    void read_instances(const std::string& body) {
        XMLDocument document;
        ASSERT_TRUE(document.parse_text("<instances>" + body + "</instances>"));
        for (auto it = document.begin(XMLNode::ELEMENT); it != document.end(); ++it) list.read_instance(**it);
    }

    std::unique_ptr<StatsBlockRegistry> registry;
    StatsBlockInstanceList list;
};

// Of the overrides for 'big_gun', only speed 2.5, label and quiet survive. An object variable, an
// unknown name, a missing value, a non-numeric value and 1e40 are each skipped without disturbing
// the speed already stored. Unlike defaults, an out-of-range number is dropped here, not turned
// into infinity.
TEST_F(StatsBlockInstanceTest, OverridesThatFitAreKept) {
    read_instances(
        "<item block='gun' name='big_gun'>"
        "<var name='speed' value='2.5x'/>"
        "<var name='label' value='big'/>"
        "<var name='loud' value='True'/>"
        "<var name='quiet' value='false'/>"
        "<var name='owner' value='me'/>"
        "<var name='nope' value='1'/>"
        "<var name='speed'/>"
        "<var name='speed' value='fast'/>"
        "<var name='speed' value='1e40'/>"
        "</item>"
        "<item block='gun'><var name='speed' value='3'/></item>"
        "<item block='gun'><var name='speed' value='4'/></item>"
        "<item block='missing' name='ghost'/>"
        "<item name='no_base'/>");
    // An item without a name takes its block's name, so the second unnamed 'gun' is a duplicate
    // and the one with speed 3 stays. Items with an unknown or absent block are dropped.
    ASSERT_EQ(list.instances().size(), 2u);
    const StatsBlockInstance& big = list.instances()[0];
    ASSERT_EQ(big.overrides.size(), 3u);
    EXPECT_EQ(big.overrides[0].type, 0u);
    EXPECT_EQ(big.overrides[0].number, 2.5f);
    EXPECT_EQ(big.overrides[1].text, "big");
    // Index 3 is quiet: the 'True' given for loud at index 2 produced no override, although a
    // default accepts TRUE.
    EXPECT_EQ(big.overrides[2].index, 3);
    EXPECT_FALSE(big.overrides[2].flag);

    auto made = list.instantiate_named(idstring("big_gun"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), idstring("big_gun"));
    EXPECT_EQ(made->get_number_at(0), 2.5f);
    EXPECT_EQ(made->get_string_at(1), "big");
    // The same address on both sides means instances share the block's member table, so the table
    // must not be changed for one instance alone.
    EXPECT_EQ(&made->shared_members(), &registry->find(idstring("gun")).shared_members());
    EXPECT_EQ(list.instantiate_named(idstring("ghost")), nullptr);

    const auto all = list.instantiate_all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1]->name(), idstring("gun"));
    EXPECT_EQ(all[1]->get_number_at(0), 3.0f);
    // Overrides go to the copy, so the registered block keeps its default of 1.
    EXPECT_EQ(registry->find(idstring("gun")).get_number_at(0), 1.0f);
}

TEST_F(StatsBlockInstanceTest, InstantiationOfAMissingBaseStartsFromTheEmptyBlock) {
    StatsBlockInstance instance;
    instance.name = idstring("made");
    instance.base = idstring("gone");
    // Index 0 doesn't exist in the empty fallback block, so this override is skipped there; once
    // the base is 'gun' the same record sets speed to 9.
    instance.overrides.push_back({StatsBlock::NUMBER, 0, 9.0f, "", false});
    auto from_fallback = list.instantiate(instance);
    EXPECT_EQ(from_fallback->value_count(), 0);
    EXPECT_EQ(from_fallback->name(), idstring("made"));

    instance.base = idstring("gun");
    auto made = list.instantiate(instance);
    EXPECT_EQ(made->get_number_at(0), 9.0f);
}

}  // namespace
}  // namespace kst
