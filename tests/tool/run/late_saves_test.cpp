// Whole runs in this process whose background saves are held until the run waits for them, so that an earlier
// atlas's files (and the folders they need) appear only after every later set was claimed: outputs must still be
// told apart by the file they will reach, as a run of one atlas at a time tells them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/bake/background_saves.h"
#include "tool/image/parallel_bands.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

class LateSaves : public ::testing::Test {
protected:
    void SetUp() override {
        write_tga(dir_.file("tex/a.tga"), 4, 4, 1);
        write_tga(dir_.file("tex/b.tga"), 8, 8, 2);
    }
    void TearDown() override {
        hold_background_saves(false);
        set_image_worker_count(0);
    }

    struct Result {
        int exit_code = 0;
        std::string output;
    };

    // A run into `out` on several threads, its saves held when `held`; `links` (name, target) are planted first.
    Result run(const std::string& out, const std::string& sets, const std::vector<std::string>& switches,
               const std::vector<std::pair<std::string, std::string>>& links, bool held = true) {
        hold_background_saves(held);
        set_image_worker_count(4);
        fs::remove_all(dir_.file(out));
        fs::remove_all(dir_.file("alias"));
        fs::create_directories(dir_.file(out));
        for (const auto& [name, target] : links) {
            fs::create_directory_symlink(target, dir_.file(name));
        }
        std::ofstream(dir_.file("sets.xml")) << "<sets>" << sets << "</sets>";
        std::vector<std::string> arguments = {"sheetcook"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        for (const std::string& name : {std::string("tex"), std::string("sets.xml"), out}) {
            arguments.push_back(dir_.file(name));
        }
        Result result;
        result.exit_code = run_in_process(arguments, result.output);
        result.output = after_notices(result.output);
        return result;
    }

    std::vector<uint8_t> bytes(const std::string& name) { return read_bytes(dir_.file(name)); }

    ScratchDir dir_;
};

// The first set's files stay as that set alone writes them, the error names the later output, the later set's other
// files are written, and the outcome is the same run after run, however late the first atlas's save makes the
// folder that the link leads to.
TEST_F(LateSaves, AnOutputReachingAnEarlierAtlasThroughALinkIsAnErrorHoweverLateThatAtlasIsSaved) {
    const std::string out = dir_.file("out");
    const std::string q = "<atlas name=\"q\" width=\"8\" height=\"8\" file_format=\"PNG\"><t name=\"a\"/></atlas>";
    const std::string p_bmp = "<atlas name=\"p\" width=\"8\" height=\"8\" file_format=\"BMP\"><t name=\"a\"/></atlas>";
    const std::string atlas_png =
        "<atlas name=\"atlas\" width=\"16\" height=\"16\" file_format=\"PNG\"><t name=\"b\"/></atlas>";
    const struct Case {
        const char* name;
        std::string sets;
        std::vector<std::string> switches;
        std::vector<std::pair<std::string, std::string>> links;
        std::string error;
        std::vector<std::string> kept;  // files of the first set below the output root
        std::string alone;              // that set, run alone into "alone" (its -b folder is the same)
        std::vector<std::string> also;  // files of the later set that nothing else claims
    } cases[] = {
        {"atlas then atlas",
         q + "<atlas name=\"p\" width=\"16\" height=\"16\" file_format=\"PNG\"><t name=\"b\"/></atlas>",
         {},
         {{"out/p", "q"}},
         "Output " + out + "/p/atlas.png of set p is the same file as an output of set q; only the first is written",
         {"q/atlas.png", "q/tdb_atlas_set.xml"},
         q,
         {}},
        {"atlas then -b",
         p_bmp + atlas_png,
         {"-b" + dir_.file("alias")},
         {{"alias", "out/p"}},
         "Output " + dir_.file("alias") +
             "/atlas.bmp of set atlas is the same file as an output of set p; only the first is written",
         {"p/atlas.bmp", "p/tdb_atlas_set.xml"},
         p_bmp,
         {"atlas/atlas.png", "atlas/tdb_atlas_set.xml"}},
        {"-b then atlas",
         atlas_png + p_bmp,
         {"-b" + out + "/q"},
         {{"out/p", "q"}},
         "Output " + out +
             "/p/atlas.bmp of set p is the same file as an output of set atlas; only the first is written",
         {"q/atlas.bmp", "atlas/atlas.png"},
         atlas_png,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result alone = run("alone", c.alone, c.switches, {}, false);
        ASSERT_EQ(alone.exit_code, 0) << alone.output;
        std::vector<std::vector<uint8_t>> expected;
        for (const std::string& kept : c.kept) {
            // The lone run's -b folder lies below "out", which the next run clears: read it now.
            const bool extra = c.switches.size() == 1 && c.switches[0] == "-b" + out + "/q" && kept == "q/atlas.bmp";
            expected.push_back(bytes((extra ? "out/" : "alone/") + kept));
        }
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE("run " + std::to_string(repeat));
            const Result result = run("out", c.sets, c.switches, c.links);
            EXPECT_EQ(result.exit_code, 3) << result.output;
            EXPECT_EQ(result.output, "There were errors: \n" + c.error + "\n\n");
            for (std::size_t i = 0; i < c.kept.size(); ++i) {
                EXPECT_TRUE(bytes("out/" + c.kept[i]) == expected[i]) << c.kept[i] << " was replaced";
            }
            for (const std::string& also : c.also) {
                EXPECT_TRUE(fs::exists(dir_.file("out/" + also))) << also;
            }
        }
    }
}

}  // namespace
}  // namespace sheetcook
