#include "tool/sets/set_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "core/global_allocation.h"
#include "platform/directory.h"
#include "tests/support/inotify_at_hand.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/mount_table_of_its_own.h"
#include "tests/tool/index/texture_files.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace sheetcook {
namespace {

using namespace sheetcook::testing;
using kst::DiskFileSystem;
using kst::Vector3;
using kst::VirtualFileSystem;
using kst::XMLDocument;
using Kinds = std::vector<RemovalStrategyKind>;

struct Call {
    std::string backend;
    SetDefinition set;
    std::string output_root;
    std::vector<std::string> paths;  // the texture files at the time of the call: a root change later frees them
    std::vector<Vector3> positions;  // of the textures, at the time of the call
};

// A texture tree in a scratch folder, the file systems a run has, and back ends that record what they get.
class SetReaderTest : public ::testing::Test {
protected:
    SetReaderTest() : disk_("/") { mount_ = vfs_.mount("/", &disk_, false); }
    ~SetReaderTest() override { vfs_.unmount(mount_); }

    std::string root() const { return dir_.path().generic_string() + "/"; }
    void texture(const std::string& name, uint32_t width, uint32_t height) {
        write_texture(dir_.file(name), width, height);
    }

    // Reads the sets of `xml` (`sets` of them), its log discarded: the bytes held when the last set is given, over
    // those held before the reading, which is what the reading keeps of the earlier sets.
    int64_t bytes_held_at_the_last_set(const std::string& xml, int sets) {
        XMLDocument document;
        EXPECT_TRUE(document.parse_text(xml));
        TextureIndex index(root());
        int called = 0;
        int64_t before = 0;
        int64_t held = 0;
        auto measure = [&](SetDefinition&, const std::string&, const RunOptions&) {
            if (++called == sets) held = kst::global_bytes_in_use() - before;
        };
        const LogChannels channels = LogChannels::current();
        std::ostream* const discard = &discard_log();
        LogChannels{{discard, discard, discard, discard, discard}}.install();
        before = kst::global_bytes_in_use();
        read_set_node(SetDefinition(), document, index, "out/", RunOptions(), SetBackends{measure, measure, measure});
        channels.install();
        EXPECT_EQ(called, sets);
        return held;
    }

    // Reads the document from its root element with the default settings.
    void run(const std::string& xml, const std::string& pattern = "") {
        XMLDocument document;
        ASSERT_TRUE(document.parse_text(xml)) << xml;
        index_ = std::make_unique<TextureIndex>(root());
        RunOptions options;
        options.set_pattern = pattern;
        read_set_node(SetDefinition(), document, *index_, "out/", options, backends());
    }

    std::string run_error(const std::string& xml) {
        try {
            run(xml);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    SetBackends backends() {
        auto record = [this](const char* backend) {
            return [this, backend](SetDefinition& set, const std::string& out, const RunOptions&) {
                Call call{backend, set, out, {}};
                for (const TextureRef& ref : set.textures) {
                    call.paths.push_back(ref.info->file.path);
                    call.positions.push_back(ref.info->position);
                }
                calls_.push_back(call);
            };
        };
        return SetBackends{record("single"), record("split"), record("texture_set")};
    }

    // The files a set read for its positions files, each file as its folder names it, then the files its load read.
    static std::vector<std::string> files_read(const SetDefinition& set) {
        std::vector<std::string> files;
        for (const PositionsFileRead& read : set.positions_files) {
            files.push_back(*read.file);
            for (const SourcePath& source : *read.sources) files.push_back(source.path);
        }
        return files;
    }

    std::vector<std::string> names_of_calls() const {
        std::vector<std::string> names;
        for (const Call& call : calls_) names.push_back(call.backend + ":" + call.set.name);
        return names;
    }

    ScratchDir dir_;
    VirtualFileSystem vfs_;
    DiskFileSystem disk_;
    uint32_t mount_ = 0;
    std::unique_ptr<TextureIndex> index_;
    std::vector<Call> calls_;
    ScopedLogCapture capture_;
};

TEST_F(SetReaderTest, RootAtlasWithTwoChildrenTakesEveryDefault) {
    texture("a.tga", 8, 4);
    texture("b.png", 16, 16);
    run(R"(<atlas><t name="a"/><texture name="B"/></atlas>)");
    ASSERT_EQ(calls_.size(), 1u);
    const SetDefinition& set = calls_[0].set;
    EXPECT_EQ(calls_[0].backend, "single");
    EXPECT_EQ(calls_[0].output_root, "out/");
    EXPECT_EQ(set.name, "");
    EXPECT_EQ(set.width, 2048);
    EXPECT_EQ(set.height, 2048);
    EXPECT_EQ(set.texel_format, AtlasFormat::AF_A8R8G8B8);
    EXPECT_EQ(set.file_format, TextureFileFormat::DDS);
    EXPECT_EQ(set.texel_offset, 0.5f);
    EXPECT_EQ(set.mip_filter, MipFilter::KAISER_GAMMA);
    EXPECT_EQ(set.removal_strats, Kinds{RemovalStrategyKind::BIGGEST});
    ASSERT_EQ(set.textures.size(), 2u);
    EXPECT_EQ(set.textures[0].info->name, "a");
    EXPECT_EQ(set.textures[1].info->name, "b");
    for (const TextureRef& ref : set.textures) {
        EXPECT_EQ(ref.forced_width, -1);
        EXPECT_EQ(ref.forced_height, -1);
        EXPECT_EQ(ref.rotation, 0);
        EXPECT_EQ(ref.mip_filter, MipFilter::KAISER_GAMMA);
        EXPECT_EQ(ref.texel_offset, 0.5f);
    }
}

TEST_F(SetReaderTest, SettingsAreInheritedAndOverriddenAndNeverReachSiblings) {
    texture("a.tga", 8, 8);
    run(R"(<root name="r" width="512" texel_format="AF_DXT5" file_format="png" pad_texels_u="2" category="cat"
                 mip_filter="BOX" allow_autoload="false" halftexel_offsets="twotexel_offsets">
             <group name="g" height="256" nr_mips="3" pad_texels_v="1" precook_strat="MAJOR_VDIM"
                    packing_order_strat="DESC_VDIM_ASC_UDIM" insertion_strat="SMALL_STEP" min_usage="0.5">
               <texture_set name="t"><x name="a" category="" halftexel_offsets="twotexel_offsets"/></texture_set>
             </group>
             <atlas><x name="a" mip_filter="BICUBIC" category="own" halftexel_offsets="onetexel_offsets"
                       width="4" height="4" pad_texels_u="0" rotation="270" rename_to="renamed"/></atlas>
           </root>)");
    ASSERT_EQ(names_of_calls(), (std::vector<std::string>{"texture_set:r/g/t", "single:r/"}));
    const SetDefinition& inner = calls_[0].set;
    EXPECT_EQ(inner.width, 512);
    EXPECT_EQ(inner.height, 256);
    EXPECT_EQ(inner.nr_mips, 3);
    EXPECT_EQ(inner.texel_format, AtlasFormat::AF_DXT5);
    EXPECT_EQ(inner.file_format, TextureFileFormat::PNG);
    EXPECT_EQ(inner.pad_texels_u, 2);
    EXPECT_EQ(inner.pad_texels_v, 1);
    EXPECT_EQ(inner.texel_offset, 2.0f);
    EXPECT_FALSE(inner.allow_autoload);
    EXPECT_EQ(inner.precook_strat, PrecookStrategy::MAJOR_VDIM);
    EXPECT_EQ(inner.packing_order_strat, PackingOrder::DESC_VDIM_ASC_UDIM);
    EXPECT_EQ(inner.insertion_strat, InsertionStrategy::SMALL_STEP);
    EXPECT_EQ(inner.min_usage, 0.5f);
    const TextureRef& plain = inner.textures.at(0);
    EXPECT_EQ(plain.category, "cat");     // an empty category takes the set's
    EXPECT_EQ(plain.texel_offset, 2.0f);  // "twotexel_offsets" is not a texture's value: the set's stays
    EXPECT_EQ(plain.mip_filter, MipFilter::BOX);
    EXPECT_EQ(plain.pad_texels_u, 2);
    EXPECT_EQ(plain.pad_texels_v, 1);

    const SetDefinition& sibling = calls_[1].set;
    EXPECT_EQ(sibling.height, 2048);
    EXPECT_EQ(sibling.precook_strat, PrecookStrategy::NO_PRECOOKING);
    const TextureRef& own = sibling.textures.at(0);
    EXPECT_EQ(own.category, "own");
    EXPECT_EQ(own.mip_filter, MipFilter::BICUBIC);
    EXPECT_EQ(own.texel_offset, 1.0f);
    EXPECT_EQ(own.forced_width, 4);
    EXPECT_EQ(own.pad_texels_u, 0);
    EXPECT_EQ(own.rotation, 270);
    EXPECT_EQ(own.rename_to, "renamed");
}

// A set names five texel offsets, a texture the first three; any other value keeps the offset it had (a set's the
// default, a texture's its set's).
TEST_F(SetReaderTest, TexelOffsetsNamedBySetsAndTextures) {
    texture("a.tga", 8, 8);
    const struct {
        const char* value;
        float set;
        float texture;
    } cases[] = {{"false", 0.0f, 0.0f},
                 {"true", 0.5f, 0.5f},
                 {"onetexel_offsets", 1.0f, 1.0f},
                 {"twotexel_offsets", 2.0f, 1.0f},
                 {"threetexel_offsets", 3.0f, 1.0f},
                 {"TRUE", 0.5f, 1.0f},
                 {"", 0.5f, 1.0f}};
    for (const auto& c : cases) {
        calls_.clear();
        run(std::string(R"(<root><atlas name="s" halftexel_offsets=")") + c.value +
            R"("><x name="a"/></atlas><atlas name="t" halftexel_offsets="onetexel_offsets"><x name="a" )" +
            R"(halftexel_offsets=")" + c.value + R"("/></atlas></root>)");
        ASSERT_EQ(calls_.size(), 2u) << c.value;
        EXPECT_EQ(calls_[0].set.texel_offset, c.set) << c.value;
        EXPECT_EQ(calls_[1].set.textures.at(0).texel_offset, c.texture) << c.value;
    }
}

TEST_F(SetReaderTest, SetNamesJoinAlongThePath) {
    run(R"(<root><atlas name="a"/><g name="r"><atlas/><g><texture_set name="t"/></g></g></root>)");
    EXPECT_EQ(names_of_calls(), (std::vector<std::string>{"single:a", "single:r/", "texture_set:r//t"}));
}

TEST_F(SetReaderTest, PatternSelectsSetsAndSkippedSetsAreWalkedAsElements) {
    run(R"(<root>
             <g name="levels"><atlas name="a"/></g>
             <g name="x"><atlas name="level"/></g>
             <g name="a"><atlas name="b"/></g>
             <texture_set name="other"><atlas name="lev"/></texture_set>
           </root>)",
        "lev");
    EXPECT_EQ(names_of_calls(), (std::vector<std::string>{"single:levels/a", "single:x/level", "single:other/lev"}));
    // A pattern across the names of two elements, and one found after a false start.
    calls_.clear();
    run(R"(<root><g name="ab"><atlas name="cd"/><atlas name="d"/></g><g name="aab"><atlas name="c"/></g></root>)",
        "b/c");
    EXPECT_EQ(names_of_calls(), (std::vector<std::string>{"single:ab/cd", "single:aab/c"}));
}

// An element hands its name, settings and texture roots down without copying them: a long name over many
// elements costs the document's size, not the name's times the elements'.
TEST_F(SetReaderTest, ElementsBelowALongNameCostTheirOwnText) {
    uint64_t copied[2] = {};
    std::size_t document_size[2] = {};
    for (int size = 1; size <= 2; ++size) {
        const std::string long_text(2000 * size, 'n');
        std::string xml = "<g name=\"" + long_text + "\" autofill=\"" + long_text + "\" category=\"" + long_text +
                          "\" textures_root=\"" + long_text + "\">";
        for (int i = 0; i < 200 * size; ++i) xml += "<e/>";
        xml += "<atlas name=\"a\" category=\"c\"/></g>";
        const uint64_t before = set_reading_copied_bytes();
        run(xml);
        copied[size - 1] = set_reading_copied_bytes() - before;
        document_size[size - 1] = xml.size();
        ASSERT_EQ(names_of_calls(), std::vector<std::string>{"split:" + long_text + "/a"});
        EXPECT_EQ(calls_[0].set.category, "c");
        calls_.clear();
    }
    for (int i = 0; i < 2; ++i) EXPECT_LE(copied[i], 2 * document_size[i]) << "size " << i + 1;
    EXPECT_LE(copied[1], 2 * copied[0] + 64);
}

// Every texture of a set shares the set's category: a long category over many textures costs the document's size,
// not the category's times the textures'. A texture's own category is its own.
TEST_F(SetReaderTest, TexturesShareTheirSetsCategory) {
    texture("a.tga", 8, 8);
    uint64_t copied[2] = {};
    std::size_t document_size[2] = {};
    for (int size = 1; size <= 2; ++size) {
        const std::string category(2000 * size, 'c');
        std::string xml = "<root category=\"" + category + "\"><atlas name=\"s\"><t name=\"a\" category=\"own\"/>";
        for (int i = 0; i < 100 * size; ++i) xml += "<t name=\"a\"/>";
        xml += "</atlas></root>";
        const uint64_t before = set_reading_copied_bytes();
        run(xml);
        copied[size - 1] = set_reading_copied_bytes() - before;
        document_size[size - 1] = xml.size();
        ASSERT_EQ(calls_.size(), 1u);
        const std::vector<TextureRef>& textures = calls_[0].set.textures;
        ASSERT_EQ(textures.size(), std::size_t(100 * size + 1));
        EXPECT_EQ(textures.front().category, "own");
        EXPECT_EQ(textures.back().category, category);
        calls_.clear();
    }
    for (int i = 0; i < 2; ++i) EXPECT_LE(copied[i], 2 * document_size[i]) << "size " << i + 1;
    EXPECT_LE(copied[1], 2 * copied[0] + 64);
}

// Sets below an element that names a long category or autofill folder share its text, as do their textures and
// the copies the back ends keep: many sets cost the document's size, and hold the text once.
TEST_F(SetReaderTest, SetsShareTheCategoryAndAutofillTheyInherit) {
    texture("a.tga", 8, 8);
    for (const std::string attribute : {"category", "autofill"}) {
        uint64_t copied[2] = {};
        std::size_t document_size[2] = {};
        for (int size = 1; size <= 2; ++size) {
            std::string text;  // short names, so that the autofill folder is a path the system takes
            while (text.size() < std::size_t(1000 * size)) text += std::string(99, 'd') + "/";
            std::string xml = "<root " + attribute + "=\"" + text + "\">";
            for (int i = 0; i < 50 * size; ++i) xml += "<atlas name=\"s\"><t name=\"a\"/></atlas>";
            xml += "</root>";
            const uint64_t before = set_reading_copied_bytes();
            run(xml);
            copied[size - 1] = set_reading_copied_bytes() - before;
            document_size[size - 1] = xml.size();
            ASSERT_EQ(calls_.size(), std::size_t(50 * size)) << attribute;
            // The bytes of the category and autofill texts held by the recorded sets and their textures, each
            // distinct text counted once.
            std::set<const char*> texts;
            std::size_t held = 0;
            const auto hold = [&](const std::string& held_text) {
                if (texts.insert(held_text.data()).second) held += held_text.size();
            };
            for (const Call& call : calls_) {
                hold(call.set.category);
                hold(call.set.autofill);
                for (const TextureRef& ref : call.set.textures) hold(ref.category);
            }
            EXPECT_EQ(held, text.size()) << attribute << " size " << size;
            const SetDefinition& last = calls_.back().set;
            EXPECT_EQ(attribute == "category" ? last.category : last.autofill, text);
            calls_.clear();
        }
        for (int i = 0; i < 2; ++i) EXPECT_LE(copied[i], 2 * document_size[i]) << attribute << " size " << i + 1;
        EXPECT_LE(copied[1], 2 * copied[0] + 64) << attribute;
    }
}

// A set name, a texture root or an autofill folder longer than a path can be ends the run at once, rather than be
// copied for every set or sibling below it; the sources pass refuses the roots and folders it would read as well.
TEST_F(SetReaderTest, PathsLongerThanAPathCanBeAreRefused) {
    const std::string long_text(5000, 'n');
    std::string long_folder;  // just past the limit, of short names
    while (long_folder.size() <= PATH_MAX) long_folder += "d/";
    struct Case {
        std::string head;
        std::string child;
        std::string error;
        bool sources_pass_refuses;
    } cases[] = {
        {"<g name=\"" + long_text + "\">", "<atlas name=\"a\"/>",
         "Set name " + long_text.substr(0, 64) + "... of 5002 bytes is longer than a path can be", false},
        {"<g textures_root=\"" + long_text + "\">", "<g textures_root=\"x\"/>",
         "Texture root " + (root() + long_text).substr(0, 64) + "... of " + std::to_string(root().size() + 5000) +
             " bytes is longer than a path can be",
         true},
        {"<g autofill=\"" + long_folder + "\">", "<atlas name=\"a\"/>",
         "Autofill folder " + long_folder.substr(0, 64) + "... of " + std::to_string(long_folder.size()) +
             " bytes is longer than a path can be",
         true},
    };
    for (const Case& c : cases) {
        uint64_t copied[2] = {};
        for (int size = 1; size <= 2; ++size) {
            std::string xml = "<root>" + c.head;
            for (int i = 0; i < 100 * size; ++i) xml += c.child;
            xml += "</g></root>";
            const uint64_t before = set_reading_copied_bytes();
            const uint64_t paths_before = autofill_path_bytes_made();
            const std::size_t errors_before = capture_.errors().size();
            EXPECT_EQ(run_error(xml), c.error);
            copied[size - 1] = set_reading_copied_bytes() - before;
            EXPECT_LE(copied[size - 1], 2 * xml.size()) << c.child << " size " << size;
            EXPECT_EQ(autofill_path_bytes_made(), paths_before) << c.child << " size " << size;
            EXPECT_TRUE(calls_.empty());
            // The refusal is the one message: nothing is logged per set on the way to it.
            EXPECT_EQ(capture_.errors().size(), errors_before) << c.child << " size " << size;
            if (c.sources_pass_refuses) {
                XMLDocument document;
                ASSERT_TRUE(document.parse_text(xml));
                TextureIndex index(root());
                std::string error = "(no error)";
                try {
                    read_sources_of_every_set(document, index, [](const SourcePath&) {});
                } catch (const std::runtime_error& refusal) {
                    error = refusal.what();
                }
                EXPECT_EQ(error, c.error) << "sources pass";
                EXPECT_EQ(autofill_path_bytes_made(), paths_before) << c.child << " size " << size;
            }
        }
        EXPECT_LE(copied[1], 2 * copied[0] + 64) << c.child;
    }
}

// Sets below one autofill folder share the paths made of it: C sets make the folder's paths below each root once,
// not C times, in the processed sets and in the sources pass alike; the sources pass reports its positions file once.
TEST_F(SetReaderTest, SetsBelowOneAutofillFolderMakeItsPathsOnce) {
    texture("sub/a.tga", 8, 8);
    std::string folder = "sub/";  // a long spelling of sub, well under the limit
    while (folder.size() < 3000) folder += "./";
    const std::size_t path_size = root().size() + folder.size() + 64;
    for (const bool sources_pass : {false, true}) {
        for (int size = 1; size <= 2; ++size) {
            std::string xml = "<root autofill=\"" + folder + "\">";
            for (int i = 0; i < 50 * size; ++i) xml += "<atlas name=\"s\"/>";
            xml += "</root>";
            const uint64_t before = autofill_path_bytes_made();
            std::size_t textures_found = 0;
            std::size_t other_source_bytes = 0;
            if (sources_pass) {
                XMLDocument document;
                ASSERT_TRUE(document.parse_text(xml));
                TextureIndex index(root());
                read_sources_of_every_set(document, index, [&](const SourcePath& source) {
                    const std::string& path = source.path;
                    if (path == dir_.file("sub/a.tga")) {
                        ++textures_found;
                    } else {
                        other_source_bytes += path.size();
                    }
                });
            } else {
                run(xml);
                for (const Call& call : calls_) textures_found += call.set.textures.size();
                calls_.clear();
            }
            EXPECT_EQ(textures_found, std::size_t(50 * size)) << "sources pass " << sources_pass;
            // The folder's text joined to the root, resolved, its positions file and that file's full path.
            EXPECT_LE(autofill_path_bytes_made() - before, 4 * path_size)
                << "sources pass " << sources_pass << " size " << size;
            EXPECT_LE(other_source_bytes, 2 * path_size) << "size " << size;
        }
    }
}

// Sets reading one autofill folder ask the file system after it once per roots they read it under: whether it is
// there and whether its positions file is, and a folder that is not there is reported once, naming the first set
// that reads it. So whether the sets stand below one element, below sibling elements naming the folder, with a
// texture root named every other set or with other folders read between them, twice the sets ask no more, report
// the same and read the positions file once in the sources pass.
TEST_F(SetReaderTest, SetsBelowOneAutofillFolderAskAfterItOnce) {
    texture("sub/a.tga", 8, 8);
    texture("u/sub/b.tga", 8, 8);
    struct Case {
        const char* folder;
        bool exists;
    } cases[] = {{"sub", true}, {"none", false}};
    enum class Layout {
        one_element,
        sibling_elements,
        roots_alternating,
        other_folders_between
    };
    for (const Case& c : cases) {
        std::string folder = c.folder;  // a long spelling, well under the limit
        while (folder.size() < 2000) folder += "/.";
        for (const Layout layout : {Layout::one_element, Layout::sibling_elements, Layout::roots_alternating,
                                    Layout::other_folders_between}) {
            const std::string trace = std::string(c.folder) + " layout " + std::to_string(int(layout));
            kst::platform::LookupWork asked[2];
            std::string reported[2];
            std::size_t positions_read[2] = {};
            for (int size = 1; size <= 2; ++size) {
                std::string xml = layout == Layout::sibling_elements ? "<root>" : "<root autofill=\"" + folder + "\">";
                for (int i = 0; i < 50 * size; ++i) {
                    const std::string set =
                        "<atlas name=\"s" + std::to_string(i) + "\"" +
                        (layout == Layout::roots_alternating && i % 2 ? " textures_root=\"u\"" : "") + "/>";
                    xml += layout == Layout::sibling_elements ? "<group autofill=\"" + folder + "\">" + set + "</group>"
                                                              : set;
                    if (layout == Layout::other_folders_between && i == 0) {
                        for (int k = 0; k < 20; ++k) {
                            xml += "<group autofill=\"other" + std::to_string(k) + "\"><atlas name=\"o\"/></group>";
                        }
                    }
                }
                xml += "</root>";
                const std::size_t errors_before = capture_.errors().size();
                const kst::platform::LookupWork before = kst::platform::lookup_work();
                run(xml);
                asked[size - 1] = {kst::platform::lookup_work().queries - before.queries,
                                   kst::platform::lookup_work().path_bytes - before.path_bytes, 0};
                calls_.clear();
                reported[size - 1] = capture_.errors().substr(errors_before);
                XMLDocument document;
                ASSERT_TRUE(document.parse_text(xml));
                TextureIndex index(root());
                read_sources_of_every_set(document, index, [&](const SourcePath& source) {
                    positions_read[size - 1] += source.path.find("lightmap_positions.xml") != std::string::npos;
                });
            }
            EXPECT_EQ(asked[1].queries, asked[0].queries) << trace;
            EXPECT_EQ(asked[1].path_bytes, asked[0].path_bytes) << trace;
            EXPECT_EQ(positions_read[1], positions_read[0]) << trace;
            // The same lines, not one more per set (compared whole: the folder's spelling makes each line long).
            auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
            EXPECT_TRUE(reported[1] == reported[0])
                << trace << ": " << lines(reported[0]) << " lines, then " << lines(reported[1]);
            const std::string first = "Autofill folder " + root() + folder + " of set s0 does not exist\n";
            if (!c.exists) {
                EXPECT_EQ(reported[0].substr(0, first.size()), first) << trace;
            } else if (layout != Layout::other_folders_between) {
                EXPECT_EQ(reported[0], "") << trace;
            }
        }
    }
}

// What the reader keeps of the autofill folders its sets read is bounded, whatever the sets name: C sets each under
// a root of its own, below one element naming a long folder, hold no more at 2C sets than at C (not C times the
// folder's paths).
TEST_F(SetReaderTest, AutofillFoldersUnderManyRootsHoldABoundedAmount) {
    if (kst::global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    std::string long_folder = "sub";  // a long spelling, well under the limit
    while (long_folder.size() < 2000) long_folder += "/.";
    // Held at C and 2C sets, with the folder spelt short and long.
    int64_t held[2][2] = {};
    for (int size = 1; size <= 2; ++size) {
        for (const bool spelt_long : {false, true}) {
            const std::string folder = spelt_long ? long_folder : "sub";
            const int sets = 25 * size;
            std::string xml = "<root autofill=\"" + folder + "\">";
            for (int i = 0; i < sets; ++i) {
                std::filesystem::create_directories(dir_.path() / ("r" + std::to_string(i)) / "sub");
                xml += "<atlas name=\"s\" textures_root=\"r" + std::to_string(i) + "\"/>";
            }
            xml += "</root>";
            held[spelt_long][size - 1] = bytes_held_at_the_last_set(xml, sets);
        }
    }
    // The roots' own texts and the index's records of them grow with the sets, whatever the folder's spelling; the
    // folder's paths must not: C more sets would hold C times them.
    const int64_t grown_short = held[0][1] - held[0][0];
    const int64_t grown_long = held[1][1] - held[1][0];
    EXPECT_LT(grown_long - grown_short, int64_t(10 * long_folder.size()))
        << "short: " << held[0][0] << " then " << held[0][1] << "; long: " << held[1][0] << " then " << held[1][1];
}

// A folder that is not there is reported once, naming the first set that reads it, however the sets reaching it
// name it or their roots: another spelling, more roots beside it, or roots and folders linked to one folder make no
// second line.
TEST_F(SetReaderTest, AMissingAutofillFolderIsReportedOnce) {
    std::filesystem::create_directories(dir_.path() / "u");
    std::filesystem::create_directories(dir_.path() / "t");
    std::filesystem::create_directory_symlink("t", dir_.path() / "l1");
    std::filesystem::create_directory_symlink("t", dir_.path() / "l2");
    const std::string t = root();
    struct Case {
        const char* shape;
        std::string xml;
        std::string reported;
    } cases[] = {
        {"sets below one element", R"(<root autofill="nope"><atlas name="a"/><atlas name="b"/></root>)",
         "Autofill folder " + t + "nope of set a does not exist\n"},
        {"another spelling of the folder",
         R"(<root><g autofill="nope"><atlas name="a"/></g><g autofill="./x/../nope/"><atlas name="b"/></g></root>)",
         "Autofill folder " + t + "nope of set a does not exist\n"},
        {"a second root beside the first",
         R"(<root autofill="nope"><atlas name="a"/><atlas name="b" textures_root1="u"/><atlas name="c"/></root>)",
         "Autofill folder " + t + "nope of set a does not exist\nAutofill folder " + t +
             "u/nope of set b does not exist\n"},
        {"roots in another order",
         R"(<root autofill="nope"><atlas name="a" textures_root1="u"/><atlas name="b" textures_root="u" textures_root1=".">)"
         R"(</atlas></root>)",
         "Autofill folder " + t + "nope or " + t + "u/nope of set a does not exist\n"},
        {"a folder there below one of the roots",
         R"(<root autofill="u"><atlas name="a" textures_root1="u"/><atlas name="b" textures_root="u"/></root>)",
         "Autofill folder " + t + "u/u of set b does not exist\n"},
        {"roots linked to one folder",
         R"(<root autofill="nope"><atlas name="a" textures_root="t"/><atlas name="b" textures_root="l1"/>)"
         R"(<atlas name="c" textures_root="l2"/></root>)",
         "Autofill folder " + t + "t/nope of set a does not exist\n"},
        {"a folder reached through a linked folder",
         R"(<root><g autofill="t/x/nope"><atlas name="a"/></g><g autofill="l1/x/nope"><atlas name="b"/></g></root>)",
         "Autofill folder " + t + "t/x/nope of set a does not exist\n"},
    };
    for (const Case& c : cases) {
        const std::size_t before = capture_.errors().size();
        run(c.xml);
        EXPECT_EQ(capture_.errors().substr(before), c.reported) << c.shape;
        calls_.clear();
    }
}

// A positions file is read once for the sets that read it, whatever their number, and still sets its positions
// for each of them, also when the index was built again for another root between two sets; one that cannot be
// read is reported once.
TEST_F(SetReaderTest, APositionsFileIsReadOnceForTheSetsReadingIt) {
    texture("lm/one.tga", 8, 8);
    texture("u/lm/two.tga", 8, 8);
    std::ofstream(dir_.file("lm/lightmap_positions.xml")) << R"(<p><p name="one" position="1 2 3"/></p>)";
    std::ofstream(dir_.file("u/lm/lightmap_positions.xml")) << R"(<p><p name="two" position="4 5 6"/></p>)";
    texture("bad/three.tga", 8, 8);
    std::ofstream(dir_.file("bad/lightmap_positions.xml")) << "<p>";
    struct Case {
        const char* folder;
        bool roots_alternating;
    } cases[] = {{"lm", false}, {"lm", true}, {"bad", false}};
    for (const Case& c : cases) {
        const std::string trace = std::string(c.folder) + (c.roots_alternating ? ", roots alternating" : "");
        uint64_t queries[2] = {};
        std::string warned[2];
        // Once first, so that both sizes find the parse caches the first load writes.
        run("<atlas name=\"w\" autofill=\"" + std::string(c.folder) + "\"/>");
        calls_.clear();
        for (int size = 1; size <= 2; ++size) {
            std::string xml = "<root autofill=\"" + std::string(c.folder) + "\">";
            for (int i = 0; i < 20 * size; ++i) {
                xml += "<atlas name=\"s" + std::to_string(i) + "\"" +
                       (c.roots_alternating && i % 2 ? " textures_root=\"u\"" : "") + "/>";
            }
            xml += "</root>";
            const std::size_t warnings_before = capture_.warnings().size();
            const uint64_t before = kst::platform::lookup_work().queries;
            run(xml);
            queries[size - 1] = kst::platform::lookup_work().queries - before;
            warned[size - 1] = capture_.warnings().substr(warnings_before);
            ASSERT_EQ(calls_.size(), std::size_t(20 * size)) << trace;
            for (std::size_t i = 0; i < calls_.size(); ++i) {
                const Call& call = calls_[i];
                EXPECT_TRUE(call.set.has_positions) << trace;
                const bool under_u = c.roots_alternating && i % 2;
                const std::string file = root() + (under_u ? "u/" : "") + c.folder + "/lightmap_positions.xml";
                EXPECT_EQ(files_read(call.set), (std::vector<std::string>{file, file})) << trace << " set " << i;
                const Vector3 expected = std::string(c.folder) == "bad" ? Vector3(0.0f, 0.0f, 0.0f)
                                         : under_u                      ? Vector3(4.0f, 5.0f, 6.0f)
                                                                        : Vector3(1.0f, 2.0f, 3.0f);
                EXPECT_EQ(call.positions, std::vector<Vector3>{expected}) << trace << " set " << i;
            }
            calls_.clear();
        }
        if (!c.roots_alternating) EXPECT_EQ(queries[1], queries[0]) << trace;
        EXPECT_EQ(warned[1], warned[0]) << trace;
        EXPECT_EQ(std::count(warned[0].begin(), warned[0].end(), '\n'), std::string(c.folder) == "bad" ? 1 : 0)
            << trace;
    }
}

// A positions file is what it gives read from its folder: its includes resolve from there. So one file linked into
// two folders (a hard link, a symbolic link) gives each folder what reading that folder alone gives, whatever set
// read the other folder first, and the sources pass names the files each folder's reading reads.
TEST_F(SetReaderTest, APositionsFileLinkedIntoTwoFoldersGivesEachWhatItsFolderGives) {
    texture("A/a1.tga", 8, 8);
    texture("B/b1.tga", 8, 8);
    std::ofstream(dir_.file("A/lightmap_positions.xml")) << R"(<p><xi:include href="more.xml"/></p>)";
    std::ofstream(dir_.file("A/more.xml"))
        << R"(<p><p name="a1" position="1 1 1"/><p name="b1" position="1 1 1"/></p>)";
    std::ofstream(dir_.file("B/more.xml")) << R"(<p><p name="b1" position="2 2 2"/></p>)";
    const std::string b_positions = dir_.file("B/lightmap_positions.xml");
    for (const bool hard : {true, false}) {
        const std::string trace = hard ? "hard link" : "symbolic link";
        std::filesystem::remove(b_positions);
        if (hard) {
            std::filesystem::create_hard_link(dir_.file("A/lightmap_positions.xml"), b_positions);
        } else {
            std::filesystem::create_symlink("../A/lightmap_positions.xml", b_positions);
        }
        const std::vector<std::string> b_files{b_positions, b_positions, dir_.file("B/more.xml")};
        for (const char* before_b : {"", R"(<atlas name="a" autofill="A"/>)", R"(<atlas name="a" autofill="A/."/>)"}) {
            const std::string xml = std::string("<root>") + before_b + R"(<atlas name="b" autofill="B"/></root>)";
            run(xml);
            ASSERT_FALSE(calls_.empty()) << trace;
            const Call& b = calls_.back();
            EXPECT_EQ(b.set.name, "b") << trace;
            EXPECT_EQ(b.positions, std::vector<Vector3>{Vector3(2.0f, 2.0f, 2.0f)}) << trace << ", " << xml;
            EXPECT_EQ(files_read(b.set), b_files) << trace << ", " << xml;
            calls_.clear();
            // Named as a source, the file is one no output may replace.
            XMLDocument document;
            ASSERT_TRUE(document.parse_text(xml));
            TextureIndex index(root());
            std::set<std::string> sources;
            read_sources_of_every_set(document, index, [&](const SourcePath& source) { sources.insert(source.path); });
            EXPECT_EQ(sources.count(dir_.file("B/more.xml")), 1u) << trace << ", " << xml;
        }
    }
}

// An include a positions file names that is not there yet is read from the run's outputs once an earlier set writes
// it: it is a source from the start all the same, by the path it will have below the folder the file is read
// through (the folder's own spelling kept), for the sources pass and for the set reading it.
TEST_F(SetReaderTest, AnIncludeNotThereYetIsASourceByThePathItWillHave) {
    texture("A/a1.tga", 8, 8);
    std::ofstream(dir_.file("A/lightmap_positions.xml"))
        << R"(<p><xi:include href="atlas0/set.xml"/><xi:include href="late.xml"/><xi:include href="here.xml"/></p>)";
    std::ofstream(dir_.file("A/here.xml")) << R"(<p><p name="a1" position="1 2 3"/></p>)";
    const std::vector<std::string> expected{dir_.file("A/atlas0/set.xml"), dir_.file("A/here.xml"),
                                            dir_.file("A/late.xml")};
    const std::string xml = R"(<root><atlas name="x" autofill="A"/></root>)";
    XMLDocument document;
    ASSERT_TRUE(document.parse_text(xml));
    TextureIndex index(root());
    std::set<std::string> sources;
    read_sources_of_every_set(document, index, [&](const SourcePath& source) { sources.insert(source.path); });
    for (const std::string& path : expected) EXPECT_EQ(sources.count(path), 1u) << path;
    run(xml);
    ASSERT_EQ(calls_.size(), 1u);
    const std::vector<std::string> files = files_read(calls_[0].set);
    for (const std::string& path : expected) EXPECT_EQ(std::count(files.begin(), files.end(), path), 1) << path;
    EXPECT_EQ(calls_[0].positions, std::vector<Vector3>{Vector3(1.0f, 2.0f, 3.0f)});
}

// Sets reading one positions file share the list of the files its load read: a set holds no copy of it, so a file
// naming twice the includes costs each set no more (each include's path would be copied into every set).
TEST_F(SetReaderTest, SetsShareTheFilesAPositionsFileRead) {
    if (kst::global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    texture("A/a1.tga", 8, 8);
    const std::string long_name(500, 'g');
    int64_t held[2] = {};  // by a copy of the last set
    for (int size = 1; size <= 2; ++size) {
        const int includes = 50 * size;
        std::string positions = "<p>";
        for (int i = 0; i < includes; ++i)
            positions += "<xi:include href=\"gen" + std::to_string(i) + "/" + long_name + ".xml\"/>";
        std::ofstream(dir_.file("A/lightmap_positions.xml")) << positions << "</p>";
        XMLDocument document;
        ASSERT_TRUE(
            document.parse_text(R"(<root><atlas name="x" autofill="A"/><atlas name="y" autofill="A"/></root>)"));
        TextureIndex index(root());
        std::vector<SetDefinition> sets;
        const auto measure = [&](SetDefinition& set, const std::string&, const RunOptions&) {
            const int64_t before = kst::global_bytes_in_use();
            sets.push_back(set);
            held[size - 1] = kst::global_bytes_in_use() - before;
        };
        read_set_node(SetDefinition(), document, index, "out/", RunOptions(), SetBackends{measure, measure, measure});
        ASSERT_EQ(sets.size(), 2u);
        // Each set still names every file the load read: the file as its folder names it and as opened, and the
        // includes.
        EXPECT_EQ(files_read(sets[0]).size(), std::size_t(2 + includes));
        EXPECT_EQ(files_read(sets[1]), files_read(sets[0]));
    }
    EXPECT_LT(held[1] - held[0], int64_t(50 * long_name.size() / 4)) << held[0] << " then " << held[1];
}

// An include not there yet, or the positions file itself, is the file it will be: a link on its path is followed
// as far as it leads, and the names below the folders that are there keep the case the document gave them.
TEST_F(SetReaderTest, AnIncludeNotThereYetIsTheFileItsLinksLeadTo) {
    texture("A/a1.tga", 8, 8);
    texture("P/p1.tga", 8, 8);
    std::filesystem::create_directories(dir_.path() / "out");
    std::filesystem::create_symlink("../out/B/set.xml", dir_.path() / "A/gen.xml");
    std::filesystem::create_symlink("../out/C", dir_.path() / "A/gen");
    std::filesystem::create_symlink("../out/Pos/positions.xml", dir_.path() / "P/lightmap_positions.xml");
    std::ofstream(dir_.file("A/lightmap_positions.xml"))
        << R"(<p><xi:include href="gen.xml"/><xi:include href="gen/atlas0/set.xml"/>)"
        << R"x(<xi:include href="../Made/Deep/set.xml#xpointer(/p/*)"/></p>)x";
    const std::string folder = std::filesystem::canonical(dir_.path()).generic_string() + "/";
    XMLDocument document;
    ASSERT_TRUE(document.parse_text(R"(<root><atlas name="x" autofill="A"/><atlas name="y" autofill="P"/></root>)"));
    TextureIndex index(root());
    std::set<std::string> sources;
    read_sources_of_every_set(document, index, [&](const SourcePath& source) { sources.insert(source.path); });
    for (const char* file : {"out/B/set.xml", "out/C/atlas0/set.xml", "Made/Deep/set.xml", "out/Pos/positions.xml"})
        EXPECT_EQ(sources.count(folder + file), 1u) << file;
}

// A missing autofill folder is known by the nearest folder above it that is there: finding that folder hands the
// system the path once, so a missing folder twice as deep costs twice the look-ups' bytes, not four times.
TEST_F(SetReaderTest, AMissingFolderCostsItsPathOnce) {
    uint64_t work[2] = {};
    for (int size = 1; size <= 2; ++size) {
        std::string folder = "m";
        for (int i = 0; i < 100 * size; ++i) folder += "/a";
        const std::string errors_before = capture_.errors();
        const uint64_t before = kst::platform::lookup_work().path_bytes;
        run("<root><atlas name=\"s\" autofill=\"" + folder + "\"/></root>");
        work[size - 1] = kst::platform::lookup_work().path_bytes - before;
        EXPECT_EQ(capture_.errors().substr(errors_before.size()),
                  "Autofill folder " + root() + folder + " of set s does not exist\n");
    }
    EXPECT_LT(work[1], 5 * work[0] / 2) << work[0] << " then " << work[1];
}

// A folder that cannot be searched ends the reading naming the positions file below it as the user knows it, with
// the system's reason. (A process of the superuser searches folders of any mode.)
TEST_F(SetReaderTest, APositionsFileBelowAFolderThatCannotBeSearchedIsNamedWithTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser searches a folder of any mode";
    texture("sec/A/a1.tga", 8, 8);
    std::filesystem::permissions(dir_.path() / "sec", std::filesystem::perms::none);
    const std::string error = run_error(R"(<root><atlas name="x" autofill="sec/A"/></root>)");
    std::filesystem::permissions(dir_.path() / "sec", std::filesystem::perms::owner_all);
    EXPECT_EQ(error, "Cannot tell whether positions file " + root() +
                         "sec/A/lightmap_positions.xml exists: Permission denied");
}

// An include below a folder that cannot be searched is not taken for the file its text names, as the folder may hold
// a link to anywhere: the source carries the system's reason. (A process of the superuser searches folders of any
// mode.)
TEST_F(SetReaderTest, AnIncludeBelowAFolderThatCannotBeSearchedCarriesTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser searches a folder of any mode";
    const std::string included = vfs_path_for(dir_.path().string() + "/A/sec/gen/set.xml");
    std::filesystem::create_directories(dir_.path() / "A/sec");
    std::filesystem::permissions(dir_.path() / "A/sec", std::filesystem::perms::none);
    const SourcePath include = included_system_path(vfs_, included);
    std::filesystem::permissions(dir_.path() / "A/sec", std::filesystem::perms::owner_all);
    EXPECT_EQ(include.refused_error, EACCES) << include.path;
    EXPECT_EQ(included_system_path(vfs_, included).refused_error, 0);
}

// A disk whose look-up of a folder's kind the system refuses for the folders named `refusing`, as it refuses one
// that leads round in a loop, while the file below stays one that is not there.
class FolderKindRefusingDisk : public DiskFileSystem {
public:
    FolderKindRefusingDisk() : DiskFileSystem("/") {}
    bool is_dir(const std::string& path) override {
        if (ends_with(path, "refusing")) KST_THROW_DISK_REFUSAL(kst::DiskFailure::find_folder, path, ELOOP);
        return DiskFileSystem::is_dir(path);
    }
};

// A folder on the way to an include not there yet whose kind the system would not tell is no folder that is absent:
// the include carries the system's reason, as where it leads is unknown.
TEST_F(SetReaderTest, AnIncludeBelowAFolderWhoseKindIsRefusedCarriesTheReason) {
    std::filesystem::create_directories(dir_.path() / "A/refusing");
    const std::string included = vfs_path_for(dir_.path().string() + "/A/refusing/gen/set.xml");
    FolderKindRefusingDisk refusing;
    vfs_.unmount(mount_);
    const uint32_t refusing_mount = vfs_.mount("/", &refusing, false);
    const SourcePath include = included_system_path(vfs_, included);
    vfs_.unmount(refusing_mount);
    mount_ = vfs_.mount("/", &disk_, false);
    EXPECT_EQ(include.refused_error, ELOOP) << include.path;
    EXPECT_EQ(included_system_path(vfs_, included).refused_error, 0);
}

// Sets the bytes of positions files a reading keeps for the time of a test.
class KeptPositionsBytes {
public:
    explicit KeptPositionsBytes(uint64_t bytes) : before_(set_positions_bytes_kept(bytes)) {}
    ~KeptPositionsBytes() { set_positions_bytes_kept(before_); }
    KeptPositionsBytes(const KeptPositionsBytes&) = delete;
    KeptPositionsBytes& operator=(const KeptPositionsBytes&) = delete;

private:
    uint64_t before_;
};

// A reading loads each positions file once while what the files give fits in the bytes it keeps, however many folders
// read them in turn; with no room kept every set reading one loads it again, save the one file kept past the bound.
TEST_F(SetReaderTest, APositionsFileIsLoadedOncePerReadingWhileItsBytesFit) {
    const int folders = 20;
    for (int f = 0; f < folders; ++f) {
        // Names of one length: no folder's name starts another's.
        const std::string folder = "f" + std::to_string(100 + f);
        texture(folder + "/t" + std::to_string(f) + ".tga", 8, 8);
        std::ofstream(dir_.file(folder + "/lightmap_positions.xml"))
            << "<p><p name=\"t" << f << "\" position=\"1 2 3\"/></p>";
    }
    for (const uint64_t kept : {uint64_t(1) << 20, uint64_t(0)}) {
        const KeptPositionsBytes bound(kept);
        uint64_t loads[2] = {};
        for (int rounds = 1; rounds <= 2; ++rounds) {
            std::string xml = "<root>";
            for (int i = 0; i < folders * rounds; ++i) {
                xml += "<atlas name=\"s" + std::to_string(i) + "\" autofill=\"f" + std::to_string(100 + i % folders) +
                       "\"/>";
            }
            const uint64_t before = positions_files_loaded();
            run(xml + "</root>");
            loads[rounds - 1] = positions_files_loaded() - before;
            ASSERT_EQ(calls_.size(), std::size_t(folders * rounds));
            for (const Call& call : calls_) EXPECT_EQ(call.positions, std::vector<Vector3>{Vector3(1.0f, 2.0f, 3.0f)});
            calls_.clear();
        }
        const uint64_t expected = kept == 0 ? uint64_t(2 * folders - 1) : uint64_t(folders);
        EXPECT_EQ(loads[0], uint64_t(folders)) << kept;
        EXPECT_EQ(loads[1], expected) << kept;
    }
}

// Past the bytes a reading keeps, the sets reading a positions file one after the other load it once (2C sets over a
// file larger than the bound load it as often as C sets do), and files read in turn, together over the bound, are
// not loaded again at every set: F files of which F - 1 fit, read in turn R rounds, cost F loads and one more a round.
TEST_F(SetReaderTest, PositionsFilesPastTheBoundAreNotLoadedForEverySet) {
    const int folders = 6;
    const int entries = 50;
    const std::string long_name(400, 'n');
    // What a file's entries hold at least: their names, and the records of a text and a position.
    const uint64_t file_bytes = entries * (long_name.size() + 44);
    for (int f = 0; f < folders; ++f) {
        const std::string folder = "f" + std::to_string(100 + f);
        texture(folder + "/t" + std::to_string(f) + ".tga", 8, 8);
        std::string positions = "<p>";
        for (int e = 0; e < entries; ++e) {
            positions += "<p name=\"" + long_name + std::to_string(100 + e) + "\" position=\"1 2 3\"/>";
        }
        std::ofstream(dir_.file(folder + "/lightmap_positions.xml")) << positions << "</p>";
    }
    const auto loads_reading = [&](int sets, int folders_in_turn) {
        std::string xml = "<root>";
        for (int i = 0; i < sets; ++i) {
            xml += "<atlas name=\"s" + std::to_string(i) + "\" autofill=\"f" +
                   std::to_string(100 + i % folders_in_turn) + "\"/>";
        }
        const uint64_t before = positions_files_loaded();
        run(xml + "</root>");
        EXPECT_EQ(calls_.size(), std::size_t(sets));
        calls_.clear();
        return positions_files_loaded() - before;
    };
    {
        const KeptPositionsBytes bound(file_bytes / 2);
        for (const int sets : {10, 20}) EXPECT_EQ(loads_reading(sets, 1), 1u) << sets << " sets over one file";
    }
    {
        const KeptPositionsBytes bound(folders * file_bytes - file_bytes / 2);
        for (const int rounds : {2, 4}) {
            EXPECT_EQ(loads_reading(folders * rounds, folders), uint64_t(folders + rounds - 1)) << rounds << " rounds";
        }
    }
    // Sets reading the large file of one root and a small one below a second root: the small one, read again last,
    // makes room, and the large one stays, alone past the bound.
    texture("u/f100/b.tga", 8, 8);
    std::ofstream(dir_.file("u/f100/lightmap_positions.xml")) << "<p><p name=\"b\" position=\"1 2 3\"/></p>";
    const KeptPositionsBytes bound(file_bytes / 2);
    for (const int sets : {10, 20}) {
        std::string xml = "<root textures_root1=\"u\">";
        for (int i = 0; i < sets; ++i) xml += "<atlas name=\"s" + std::to_string(i) + "\" autofill=\"f100\"/>";
        const uint64_t before = positions_files_loaded();
        run(xml + "</root>");
        EXPECT_EQ(calls_.size(), std::size_t(sets));
        calls_.clear();
        EXPECT_EQ(positions_files_loaded() - before, uint64_t(sets + 1)) << sets << " sets over two roots";
    }
}

// A folder that may be searched but not listed stops no look-up by exact name: a positions file absent as spelt,
// its own folder listed, is absent. Where the look-up in any case cannot be made, the file is named as the user knows
// it, with the folder that refused and the system's reason; a file a positions file includes below a folder that
// cannot be searched is named by the include as written, with the same. (A process of the superuser searches and lists
// folders of any mode.)
TEST_F(SetReaderTest, FoldersThatCannotBeListedOrSearchedAreNamedWithTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser searches and lists a folder of any mode";
    texture("home/Tex/A/a1.tga", 8, 8);
    texture("sec/B/b1.tga", 8, 8);
    texture("A/c1.tga", 8, 8);
    std::filesystem::create_directories(dir_.path() / "sec/in");
    std::ofstream(dir_.file("sec/in/inc.xml")) << "<p/>";
    std::ofstream(dir_.file("A/lightmap_positions.xml")) << R"(<p><xi:include href="../sec/in/inc.xml"/></p>)";
    const auto perms = [&](const char* folder, std::filesystem::perms mode) {
        std::filesystem::permissions(dir_.path() / folder, mode);
    };
    using std::filesystem::perms;
    perms("home", perms::owner_write | perms::owner_exec);
    run(R"(<root><atlas name="x" autofill="home/Tex/A"/></root>)");
    EXPECT_EQ(calls_.size(), 1u);
    EXPECT_EQ(capture_.errors() + capture_.warnings(), "");
    perms("sec", perms::owner_exec);
    EXPECT_EQ(run_error(R"(<root><atlas name="y" autofill="sec/b"/></root>)"),
              "Cannot tell whether positions file " + root() + "sec/b/lightmap_positions.xml exists: " + root() +
                  "sec cannot be listed: Permission denied");
    perms("sec", perms::none);
    run(R"(<root><atlas name="z" autofill="A"/></root>)");
    EXPECT_EQ(capture_.warnings(),
              "Failure loading positions file " + root() +
                  "A/lightmap_positions.xml: cannot tell whether ../sec/in/inc.xml (included from " + root() +
                  "A/lightmap_positions.xml) exists: " + root() + "sec cannot be searched: Permission denied\n");
    perms("A", perms::none);
    EXPECT_EQ(run_error(R"(<root><atlas name="w" autofill="a"/></root>)"),
              "Cannot tell whether positions file " + root() + "a/lightmap_positions.xml exists: " + root() +
                  "A cannot be searched: Permission denied");
    for (const char* folder : {"home", "sec", "A"}) perms(folder, perms::owner_all);
}

// The positions files read are held no longer than the folders reading them: C sets each reading a folder of its
// own with a large positions file hold no more at 2C sets than at C, beside the same sets with one-entry files.
TEST_F(SetReaderTest, PositionsFilesReadAreHeldABoundedAmount) {
    if (kst::global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    const std::string long_name(200, 'n');
    std::size_t large_file_bytes = 0;
    int64_t held[2][2] = {};  // [large files][size]
    // Kept are the bytes of some four large files (the sizes of the large files are known after the first run).
    const KeptPositionsBytes kept(4 * (100 * (long_name.size() + 64)));
    for (const bool large : {false, true}) {
        for (int size = 1; size <= 2; ++size) {
            const int sets = 25 * size;
            std::string xml = "<root>";
            for (int i = 0; i < sets; ++i) {
                const std::string folder = (large ? "L" : "S") + std::to_string(i);
                std::filesystem::create_directories(dir_.path() / folder);
                std::string positions = "<p>";
                for (int e = 0; e < (large ? 100 : 1); ++e) {
                    positions += "<p name=\"" + long_name + std::to_string(e) + "\" position=\"1 2 3\"/>";
                }
                positions += "</p>";
                if (large) large_file_bytes = positions.size();
                std::ofstream(dir_.file(folder + "/lightmap_positions.xml")) << positions;
                xml += "<atlas name=\"s\" autofill=\"" + folder + "\"/>";
            }
            xml += "</root>";
            held[large][size - 1] = bytes_held_at_the_last_set(xml, sets);
        }
    }
    // C more sets holding each one's file would hold C times a large file's entries (25 more here); the bound leaves
    // room for the some ten kilobytes by which the other bytes held at the moment of measuring vary under load.
    const int64_t grown_small = held[0][1] - held[0][0];
    const int64_t grown_large = held[1][1] - held[1][0];
    EXPECT_LT(grown_large - grown_small, int64_t(8 * large_file_bytes))
        << "small: " << held[0][0] << " then " << held[0][1] << "; large: " << held[1][0] << " then " << held[1][1];
}

TEST_F(SetReaderTest, TemplatesAndRemovalStrategiesBuildTheList) {
    using K = RemovalStrategyKind;
    struct Case {
        const char* attributes;
        Kinds expected;
    } cases[] = {
        {R"(autopacking_template="lightmaps")", {K::BIGGEST, K::FURTHEST}},
        {R"(autopacking_template="lightmaps" removal_strat0="SMALLEST")", {K::SMALLEST}},
        {R"(removal_strat1="TILING")", {K::BIGGEST, K::TILING}},
        {R"(removal_strat0="FURTHEST")", {K::BIGGEST, K::FURTHEST}},
        {R"(autopacking_template="mission_specific")", {K::BIGGEST, K::TILING, K::SMALLEST_FROM_SMALLEST_GROUP}},
        {R"(autopacking_template="silhouettes" removal_strat2="TILING" removal_strat4="SMALLEST")",
         {K::TILING, K::SMALLEST}},
        {R"(autopacking_template="unknown")", {K::BIGGEST}},
    };
    for (const Case& c : cases) {
        calls_.clear();
        run(std::string("<root><atlas name=\"s\" autosplit=\"true\" ") + c.attributes + "/></root>");
        ASSERT_EQ(calls_.size(), 1u) << c.attributes;
        EXPECT_EQ(calls_[0].set.removal_strats, c.expected) << c.attributes;
    }
    calls_.clear();
    run(R"(<root><atlas name="s" autopacking_template="lightmaps" min_usage="0.25"/>
                 <atlas name="m" autopacking_template="mission_specific" packing_order_strat="DESC_DIM"/></root>)");
    ASSERT_EQ(calls_.size(), 2u);
    const SetDefinition& lightmaps = calls_[0].set;
    EXPECT_EQ(lightmaps.packing_order_strat, PackingOrder::DESC_UDIM_ASC_VDIM);
    EXPECT_EQ(lightmaps.insertion_strat, InsertionStrategy::SMALL_STEP);
    EXPECT_EQ(lightmaps.min_usage, 0.25f);
    EXPECT_FALSE(lightmaps.allow_alternative_insertion);
    const SetDefinition& mission = calls_[1].set;
    EXPECT_EQ(mission.precook_strat, PrecookStrategy::MAJOR_UDIM);
    EXPECT_EQ(mission.packing_order_strat, PackingOrder::DESC_DIM);
    EXPECT_EQ(mission.min_usage, 0.75f);
    EXPECT_TRUE(mission.allow_alternative_insertion);
}

TEST_F(SetReaderTest, TextureRootsNestForTheSubtreeOnly) {
    texture("only.tga", 4, 4);
    texture("base.tga", 4, 4);
    texture("a/b/deep.tga", 4, 4);
    texture("a/b/base.tga", 8, 8);
    run(R"(<root>
             <g textures_root="a"><atlas name="inner" textures_root="b"><t name="deep"/><t name="base"/></atlas></g>
             <atlas name="after"><t name="only"/></atlas>
           </root>)");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].paths, (std::vector<std::string>{root() + "a/b/deep.tga", root() + "a/b/base.tga"}));
    // The sibling sees the base root again: the index was rebuilt for it.
    EXPECT_EQ(calls_[1].paths, std::vector<std::string>{root() + "only.tga"});
    EXPECT_EQ(index_->root(0), root());
}

TEST_F(SetReaderTest, TextureChildrenFindLowerCaseNamesAndTakeGroups) {
    texture("stone.dds", 256, 128);
    texture("moss.tga", 8, 8);
    run(R"(<atlas><t name="Stone" used_by="3 7  x"/><t name="moss" used_by="  4  5 "/></atlas>)");
    ASSERT_EQ(calls_.size(), 1u);
    const TextureInfo* info = calls_[0].set.textures[0].info;
    EXPECT_EQ(info->name, "stone");
    EXPECT_EQ(info->groups, (std::set<int32_t>{-1, 3, 7}));
    // Runs of spaces leave no empty pieces behind, so they add no group -1.
    EXPECT_EQ(calls_[0].set.textures[1].info->groups, (std::set<int32_t>{4, 5}));
    EXPECT_EQ(parse_group_number("12abc"), 12);
    EXPECT_EQ(parse_group_number("-4"), -4);
    EXPECT_EQ(parse_group_number("+5"), 5);
    EXPECT_EQ(parse_group_number("x1"), -1);
}

TEST_F(SetReaderTest, DropMipsHalvesImageAndForcedSizes) {
    texture("wide.tga", 256, 128);
    texture("dot.tga", 1, 1);
    run(R"(<atlas drop_mips="1"><t name="wide"/><t name="wide" width="300" height="100"/><t name="dot"/>
                                <t name="wide" width="64"/></atlas>)");
    const auto& textures = calls_.at(0).set.textures;
    EXPECT_EQ(textures[0].forced_width, 128);
    EXPECT_EQ(textures[0].forced_height, 64);
    EXPECT_EQ(textures[1].forced_width, 150);
    EXPECT_EQ(textures[1].forced_height, 50);
    EXPECT_EQ(textures[2].forced_width, 1);
    EXPECT_EQ(textures[2].forced_height, 1);
    EXPECT_EQ(textures[3].forced_width, 32);  // a half-forced size keeps its missing side at 1
    EXPECT_EQ(textures[3].forced_height, 1);
}

TEST_F(SetReaderTest, AutofillCollectsByPathPrefixAndAlwaysSplits) {
    texture("lm/one.tga", 8, 8);
    texture("lm_old/two.tga", 16, 16);
    texture("other/three.tga", 4, 4);
    run(R"(<root><atlas name="s" autofill="lm" autosplit="false" drop_mips="2"/></root>)");
    ASSERT_EQ(names_of_calls(), std::vector<std::string>{"split:s"});
    const auto& textures = calls_[0].set.textures;
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0].info->name, "one");
    EXPECT_EQ(textures[1].info->name, "two");
    EXPECT_EQ(textures[1].forced_width, 4);
    EXPECT_FALSE(calls_[0].set.has_positions);
    EXPECT_NE(capture_.debug().find("Encountered autofilled set with autofill root lm, found 2 textures\n"),
              std::string::npos);
}

// Waits until the file system's clock, which the index reads, is past the last status change of the file (not its
// modification time, which a writer may set, nor another clock's), so that a build made now can be kept.
void wait_past_change_of(const std::string& path) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const struct timespec& changed = status.st_ctim;
    for (;;) {
        const struct timespec now = file_clock_now();
        // A time of whole seconds may come from a file system that keeps no more: the index waits two seconds then.
        if (changed.tv_nsec == 0
                ? now.tv_sec >= changed.tv_sec + 2
                : now.tv_sec > changed.tv_sec || (now.tv_sec == changed.tv_sec && now.tv_nsec > changed.tv_nsec)) {
            return;
        }
    }
}

// A set's textures cost what it takes, for the sets that are processed and for the reading of every set's sources:
// C autofill sets over T texture files look at about C records, where going over the whole index looked at C x T;
// and C sibling sets naming one texture root index it once, where each rebuilding it read T statuses and made T
// records, and each taking the build back reset the groups of T records; so also when they cycle over more roots than
// a few, and when each spells the root its own way.
TEST_F(SetReaderTest, SetsCostTheTexturesTheyTakeNotTheWholeIndex) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    struct Shape {
        const char* what;
        std::string (*set)(int);
        std::string (*file)(int);
    } shapes[] = {
        {"autofill sets", [](int i) { return "<atlas name=\"a" + std::to_string(i) + "\" autofill=\"lm\"/>"; },
         [](int i) { return i == 0 ? std::string("lm/l.tga") : "other/o" + std::to_string(i) + ".tga"; }},
        {"sibling sets naming one root",
         [](int i) {
             return "<atlas name=\"a" + std::to_string(i) +
                    "\" textures_root=\"t\"><x name=\"x0\" used_by=\"1\"/></atlas>";
         },
         [](int i) { return "t/x" + std::to_string(i) + ".tga"; }},
        // Each spelling of one folder is that folder.
        {"sibling sets spelling one root each its own way",
         [](int i) {
             std::string root = "t";
             for (int dots = 0; dots < i; ++dots) root = "./" + root;
             return "<atlas name=\"a" + std::to_string(i) + "\" textures_root=\"" + root +
                    "\"><x name=\"x0\" used_by=\"1\"/></atlas>";
         },
         [](int i) { return "t/x" + std::to_string(i) + ".tga"; }},
        {"sibling sets cycling over six roots",
         [](int i) {
             const std::string root = std::to_string(i % 6);
             return "<atlas name=\"a" + std::to_string(i) + "\" textures_root=\"t" + root + "\"><x name=\"x" + root +
                    "\"/></atlas>";
         },
         [](int i) { return "t" + std::to_string(i % 6) + "/x" + std::to_string(i) + ".tga"; }},
    };
    for (const Shape& shape : shapes) {
        IndexWork work[2][2];  // [size][processed, sources]
        for (int size = 1; size <= 2; ++size) {
            const int sets = 20 * size, files = 60 * size;
            ScratchDir tree;
            for (int i = 0; i < files; ++i) write_texture(tree.file(shape.file(i)), 4, 4);
            std::string xml = "<root>";
            for (int i = 0; i < sets; ++i) xml += shape.set(i);
            xml += "</root>";
            wait_past_change_of(tree.file(shape.file(files - 1)));
            XMLDocument document;
            ASSERT_TRUE(document.parse_text(xml));
            for (int pass = 0; pass < 2; ++pass) {
                TextureIndex index(tree.path().generic_string() + "/");
                const IndexWork before = index_work();
                std::size_t taken = 0;
                if (pass == 0) {
                    SetBackends count_textures;
                    count_textures.pack_single_atlas = count_textures.pack_split_atlases =
                        [&taken](SetDefinition& set, const std::string&, const RunOptions&) {
                            taken += set.textures.size();
                        };
                    read_set_node(SetDefinition(), document, index, "out/", RunOptions(), count_textures);
                } else {
                    read_sources_of_every_set(document, index, [&taken](const SourcePath& source) {
                        taken += ends_with(source.path, ".tga") ? 1 : 0;  // the positions files beside
                    });
                }
                EXPECT_EQ(taken, std::size_t(sets)) << shape.what << " pass " << pass;
                const IndexWork after = index_work();
                work[size - 1][pass] = {after.listings - before.listings, after.probes - before.probes,
                                        after.statuses - before.statuses, after.records - before.records,
                                        after.records_looked_at - before.records_looked_at};
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (int size = 1; size <= 2; ++size) {
                const int64_t sets = 20 * size, files = 60 * size;
                const IndexWork& w = work[size - 1][pass];
                const std::string where =
                    std::string(shape.what) + " pass " + std::to_string(pass) + " size " + std::to_string(size);
                EXPECT_LE(w.records_looked_at, 2 * sets) << where;
                EXPECT_LE(w.records, files) << where;
                EXPECT_LE(w.statuses, files + 5 * sets + 10) << where;
            }
            EXPECT_LE(work[1][pass].statuses, 2 * work[0][pass].statuses + 10) << shape.what << " pass " << pass;
        }
    }
}

TEST_F(SetReaderTest, PositionsFileSetsPositionsByExactName) {
    texture("lm/one.tga", 8, 8);
    texture("lm/two.tga", 8, 8);
    std::ofstream(dir_.file("lm/lightmap_positions.xml"))
        << R"(<positions><p name="one" position="1 2.5 -3"/><p name="Two" position="9 9 9"/><p/></positions>)";
    run(R"(<atlas name="s" autofill="lm"/>)");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_TRUE(calls_[0].set.has_positions);
    const auto& textures = calls_[0].set.textures;
    EXPECT_EQ(textures[0].info->position, Vector3(1.0f, 2.5f, -3.0f));
    EXPECT_EQ(textures[1].info->position, Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_NE(capture_.debug().find("Encountered positions map for autofilled set s\n"), std::string::npos);
    EXPECT_EQ(capture_.warnings(), "");
}

TEST_F(SetReaderTest, PositionsFileThatDoesNotLoadIsAWarningThatSaysWhy) {
    texture("lm/one.tga", 8, 8);
    texture("lf/two.tga", 8, 8);
    std::ofstream(dir_.file("lm/lightmap_positions.xml")) << "";
    std::filesystem::create_directories(dir_.file("lf/lightmap_positions.xml"));
    run(R"(<r><atlas name="empty" autofill="lm"/><atlas name="folder" autofill="lf"/></r>)");
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_TRUE(calls_[0].set.has_positions);
    EXPECT_TRUE(calls_[1].set.has_positions);
    EXPECT_EQ(capture_.warnings(), "Failure loading positions file " + root() +
                                       "lm/lightmap_positions.xml: the file is empty\n"
                                       "Failure loading positions file " +
                                       root() + "lf/lightmap_positions.xml: it is a folder\n");
}

// A positions file, or a file it includes, of fewer bytes than any XML document has is named as the user knows it,
// with what is wrong with it: it is not empty.
TEST_F(SetReaderTest, APositionsFileTooShortForADocumentIsAWarningNamingIt) {
    texture("lm/one.tga", 8, 8);
    const std::string positions = root() + "lm/lightmap_positions.xml";
    const struct Case {
        std::string positions;
        std::string included;  // lm/inc.xml
        std::string named;
    } cases[] = {
        {"\n\n", "", positions},
        {"\xef\xbb\xbf", "", positions},
        {"<", "", positions},
        {R"(<p><xi:include href="inc.xml"/></p>)", "<p", "inc.xml (included from " + positions + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.positions);
        std::ofstream(positions, std::ios::binary | std::ios::trunc) << c.positions;
        std::ofstream(dir_.file("lm/inc.xml"), std::ios::binary | std::ios::trunc) << c.included;
        const std::string before = capture_.warnings();
        run(R"(<atlas name="s" autofill="lm"/>)");
        EXPECT_EQ(capture_.warnings().substr(before.size()),
                  "Failure loading positions file " + positions + ": " + c.named +
                      ": too short for an XML document (fewer than 4 bytes)\n");
    }
}

// A file a positions file includes that cannot be read is named by the include as written, capitals and all, with
// the file the include is written in (the innermost one when includes nest), and what is wrong with it. (A process
// of the superuser searches folders of any mode: it skips the folder that cannot be searched.)
TEST_F(SetReaderTest, AnIncludedFileThatCannotBeReadIsNamedAsWritten) {
    texture("lm/one.tga", 8, 8);
    std::filesystem::create_directories(dir_.path() / "lm/Sub/Deep");
    const std::string positions = root() + "lm/lightmap_positions.xml";
    std::ofstream(dir_.file("lm/Sub/Mid.xml")) << R"(<m><xi:include href="Deep/Part.XML"/></m>)";
    enum Kind {
        bytes,
        fifo,
        unsearchable
    };
    const struct Case {
        const char* name;
        Kind kind;
        std::string bytes;  // of Sub/Part.XML and Sub/Deep/Part.XML
        std::string problem;
    } cases[] = {
        {"too short", bytes, "<p", "too short for an XML document (fewer than 4 bytes)"},
        {"four zero bytes", bytes, std::string(4, '\0') + "<p/>",
         "not an XML document in an encoding that can be read (it begins with four zero bytes)"},
        {"EBCDIC", bytes, "\x4C\x6F\xA7\x94<p/>", "EBCDIC documents are not supported"},
        {"cut short", bytes, "<p><q a=\"1",
         "unexpected end of file (an element, a value or an \"&\" reference is not closed)"},
        {"FIFO", fifo, "", ""},
        {"folder that cannot be searched", unsearchable, "<p/>", ""},
    };
    const struct Include {
        std::string href;    // in the positions file
        std::string named;   // the file told
        const char* folder;  // that holds the file told
    } includes[] = {
        {"Sub/Part.XML", "Sub/Part.XML (included from " + positions + ")", "lm/Sub"},
        {"Sub/Mid.xml", "Deep/Part.XML (included from " + root() + "lm/Sub/Mid.xml)", "lm/Sub/Deep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == unsearchable && ::geteuid() == 0) continue;
        for (const char* part : {"lm/Sub/Part.XML", "lm/Sub/Deep/Part.XML"}) {
            std::filesystem::remove(dir_.file(part));
            if (c.kind == fifo) {
                ASSERT_EQ(::mkfifo(dir_.file(part).c_str(), 0644), 0);
            } else {
                std::ofstream(dir_.file(part), std::ios::binary) << c.bytes;
            }
        }
        for (const Include& include : includes) {
            std::ofstream(positions, std::ios::trunc) << R"(<p><xi:include href=")" + include.href + R"("/></p>)";
            const std::string before = capture_.warnings();
            if (c.kind == unsearchable) {
                std::filesystem::permissions(dir_.path() / include.folder,
                                             std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            }
            run(R"(<atlas name="s" autofill="lm"/>)");
            std::filesystem::permissions(dir_.path() / include.folder, std::filesystem::perms::owner_all);
            const std::string told = c.kind == fifo ? "cannot open " + include.named + ": it is not a regular file"
                                     : c.kind == unsearchable
                                         ? "cannot tell whether " + include.named + " exists: " + root() +
                                               include.folder + " cannot be searched: Permission denied"
                                         : include.named + ": " + c.problem;
            EXPECT_EQ(capture_.warnings().substr(before.size()),
                      "Failure loading positions file " + positions + ": " + told + "\n");
        }
    }
}

TEST_F(SetReaderTest, FatalConditionsNameWhatIsWrong) {
    texture("a.tga", 4, 4);
    struct Case {
        const char* xml;
        const char* message;
    } cases[] = {
        {R"(<atlas name="s"><t name="A" rotation="-90"/></atlas>)",
         "a - only 0, 90, 180 or 270 are legal rotation values"},
        {R"(<atlas name="s"><t name="a" rotation="45"/></atlas>)",
         "a - only 0, 90, 180 or 270 are legal rotation values"},
        {R"(<atlas name="s"><t name="Missing"/></atlas>)",
         "Did not find texture missing referenced in set s, operation aborted."},
        {R"(<atlas name="s"><atlas name="a"/><atlas name="nested"/></atlas>)",
         "Did not find texture nested referenced in set s, operation aborted."},
        {R"(<atlas texel_format="af_dxt5"/>)", "No enum element named af_dxt5 found when doing atlas format lookup"},
        {R"(<atlas file_format="gif"/>)", "No enum element named GIF found when doing texture file format lookup"},
        {R"(<atlas precook_strat="BY_PRECOOK"/>)",
         "No enum element named BY_PRECOOK found when doing precook strategy lookup"},
        {R"(<atlas><t name="a" mip_filter="SHARP"/></atlas>)",
         "No enum element named SHARP found when doing mip filter lookup"},
        {R"(<atlas name="s" drop_mips="32"/>)", "drop_mips must be between 0 and 31 in set s"},
        {R"(<atlas name="s" drop_mips="-1"/>)", "drop_mips must be between 0 and 31 in set s"},
        {R"(<texture_set name="s" nr_mips="-2"/>)", "nr_mips must not be negative in set s"},
    };
    for (const Case& c : cases) EXPECT_EQ(run_error(c.xml), c.message) << c.xml;
    EXPECT_TRUE(calls_.empty());
    // Settings that would be fatal in a set are harmless where no set uses them.
    EXPECT_EQ(run_error(R"(<root drop_mips="40"><g drop_mips="0"><atlas name="ok..b"/></g></root>)"), "(no error)");
}

TEST_F(SetReaderTest, ATextureLeftOutByTheScanIsReportedWithTheReason) {
    texture("cut.tga", 4, 4);
    std::filesystem::resize_file(dir_.file("cut.tga"), 50);
    EXPECT_EQ(run_error(R"(<atlas name="s"><t name="Cut"/></atlas>)"),
              "Did not find texture cut referenced in set s, operation aborted. (skipped at indexing: Failure getting "
              "info for file " +
                  root() + "cut.tga: the file holds 50 bytes, its header describes 82)");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(SetReaderTest, RotationsOfAQuarterTurnAreAccepted) {
    texture("a.tga", 4, 4);
    run(R"(<atlas><t name="a" rotation="90"/><t name="a" rotation="180"/><t name="a" rotation="270"/></atlas>)");
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].set.textures.size(), 3u);
}

}  // namespace
}  // namespace sheetcook
