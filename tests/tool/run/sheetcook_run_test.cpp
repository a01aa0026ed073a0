// Runs the real sheetcook executable on texture trees made for each test and looks at its output and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/le_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"
#include "tool/index/image_probe.h"
#include "tool/run/command_line.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

// Each test builds its inputs in a scratch directory of its own, runs the executable there as a
// child process and compares the output, exit code and files left behind. The directory is the
// child's working directory, so relative arguments such as "tex", "sets.xml" and "out" resolve
// inside it and come back relative in the expected messages. GoogleTest makes a new fixture for
// each test, so tests share no files, but several runs within one test do: what an earlier run
// wrote under "out" is still there for the next.
class SheetcookRun : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = std::string()) {
        ProcessResult result = run_process(SHEETCOOK_EXECUTABLE, arguments, dir_.path().string(), input);
        // The notice block is cut off here, so exact comparisons in the tests start at the first
        // text after it. A test that needs the notices themselves has to call run_process
        // directly.
        result.output = after_notices(result.output);
        return result;
    }
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a following run starts. Opening truncates, which lets loops reuse one name for case
    // after case.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
    void texture(const std::string& name, uint32_t width, uint32_t height) {
        write_texture(dir_.file(name), width, height);
    }

    ScratchDir dir_;
};

TEST_F(SheetcookRun, NoticesComeFirstThenTheUsageWhenArgumentsAreMissing) {
    const ProcessResult raw = run_process(SHEETCOOK_EXECUTABLE, {}, dir_.path().string());
    EXPECT_EQ(raw.exit_code, 0);
    // The notice block: a line, an empty line, the compressor's line, an empty line, two lines on FreeImage and
    // an empty line.
    std::vector<std::string> lines;
    // Collects only text that ends in a newline; a rest without one is dropped. For "a\n\nb" the
    // pairs (at, end) are (0, 1) and (2, 2), giving "a" and "", and the search from 3 finds
    // nothing and ends the loop.
    for (size_t at = 0, end; (end = raw.output.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(raw.output.substr(at, end - at));
    }
    // Has to be an ASSERT: indices up to 6 are read next, which would run past the end of a
    // shorter list.
    ASSERT_GE(lines.size(), 7u);
    for (size_t i : {0, 2, 4, 5}) EXPECT_FALSE(lines[i].empty()) << i;
    for (size_t i : {1, 3, 6}) EXPECT_TRUE(lines[i].empty()) << i;
    // usage_text already ends in a newline, so the output closes with an empty line.
    EXPECT_EQ(after_notices(raw.output), usage_text + "\n");
    // The comparison above uses the program's own constant and would follow any rewording. This
    // literal is what pins the wording.
    EXPECT_EQ(usage_text,
              "sheetcook syntax:\n"
              "sheetcook [-switch1] [-switch2] [...] textures_root atlas_set.xml output_root\n"
              "-v - enable verbose output\n"
              "-d - enable debug output\n"
              "-q - query for stdin input before exiting\n"
              "-b[optional path] - output a windows bitmap file for each generated atlas\n"
              "-p[pattern] - only process texture sets with specificed substring in name\n"
              "-c - tags the (1,1) corner of each texture in the atlas with a distinct color\n"
              "-draft - changes some parameters for faster processing\n"
              "-tag_mips - tints the mip levels in different colors\n"
              "-? - print this help message\n");

    // Two positional arguments, then two behind switches, then three of which the last is only
    // spaces and so counts as missing. The first element spells out its type because the list's
    // element type is deduced from it; the bare braces after it could not supply one.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"tex", "sets.xml"}, {"-v", "-q", "a", "b"}, {"a", "b", "   "}}) {
        // By the usage text -q waits for stdin input before exiting, so a line is supplied for the
        // case that carries it.
        const ProcessResult result = run(arguments, "line\n");
        EXPECT_EQ(result.exit_code, 0);
        // The argument counts 2, 4 and 3 differ, so the number alone tells which case failed.
        EXPECT_EQ(result.output, usage_text + "\n") << arguments.size();
    }
}

TEST_F(SheetcookRun, HelpEndsTheRunWhereverItStands) {
    for (const char* help : {"-?", "-help"}) {
        // The three positional arguments are complete, but neither tex nor sets.xml exists here. A
        // run that carried on past the help switch would fail on them instead of returning 0.
        const ProcessResult result = run({"-v", help, "tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, usage_text + "\n");
    }
}

TEST_F(SheetcookRun, SwitchMessagesAppearOnlyOnceTheirChannelIsShown) {
    // A definition without sets bakes nothing, which leaves only the switch messages and the fixed
    // progress lines to compare.
    write("sets.xml", "<root/>");
    fs::create_directories(dir_.path() / "tex");
    // Switches take effect from left to right: -c reports while verbose output is still off, and
    // its message is lost, not kept until -v turns the channel on.
    const ProcessResult hidden = run({"-c", "-v", "tex", "sets.xml", "out"});
    EXPECT_EQ(hidden.exit_code, 0);
    EXPECT_FALSE(contains(hidden.output, "Colortagging")) << hidden.output;
    EXPECT_EQ(hidden.output, "Reading texture tree definition and baking sets...\nAll done!\n\nNo errors\n");

    // With -v in front, each later switch reports in the order given. Values are glued to their
    // switch, and "-pfoo bar" is a single argument, so the space belongs to the pattern.
    const ProcessResult shown =
        run({"-v", "-c", "-bout", "-pfoo bar", "-tag_mips", "-draft", "tex", "sets.xml", "out"});
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.output,
              "Colortagging of atlases is enabled\n"
              "Outputting extra bmp file for each atlas\n"
              "Only processing sets containing foo bar\n"
              "Tagging the different mip levels with different colors\n"
              "Running in draft mode - result will be low quality\n"
              "Reading texture tree definition and baking sets...\nAll done!\n\nNo errors\n");
}

TEST_F(SheetcookRun, UnknownSwitchesArePositionalAndDebugShowsTheArguments) {
    // The unknown -x takes the place of the textures root and moves the others along: a becomes
    // the set file and b the output root. The surplus c shows up only in the echoed command line.
    const ProcessResult result = run({"-d", "-x", "a", "b", "c"});
    EXPECT_EQ(result.output,
              "Indexing textures from -x\n"
              "Reading texture set definitions from a\n"
              "Outputting all sets relative to b\n"
              "Commandline arguments:\n"
              "-d -x a b c \n"
              "Failure: Failure loading set definitions from a: no such file\n");
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(SheetcookRun, SetDefinitionsThatDoNotParseAreReportedAsErrorsOrFailures) {
    fs::create_directories(dir_.path() / "tex");
    write("empty.xml", "");
    const ProcessResult empty = run({"tex", "empty.xml", "out"});
    // Exit code 3 stands for errors that were collected and listed at the end, 1 for a failure
    // that ended the run. An empty file is the first kind, mismatched tags the second.
    EXPECT_EQ(empty.exit_code, 3);
    EXPECT_EQ(empty.output, "There were errors: \nSet definition file empty.xml could not be parsed completely\n\n");

    write("broken.xml", "<root><atlas name=\"a\"></root>");
    const ProcessResult broken = run({"tex", "broken.xml", "out"});
    EXPECT_EQ(broken.exit_code, 1);
    // Only the prefix and the file name are pinned, not the wording between them.
    EXPECT_TRUE(contains(broken.output, "Failure: ")) << broken.output;
    EXPECT_TRUE(contains(broken.output, "broken.xml")) << broken.output;

    // A folder under the definition's name exists as a path but cannot be read as a file.
    fs::create_directories(dir_.path() / "folder.xml");
    const ProcessResult folder = run({"tex", "folder.xml", "out"});
    EXPECT_EQ(folder.exit_code, 1);
}

TEST_F(SheetcookRun, AbsoluteAndMixedCasePathsReachTheirFiles) {
    texture("Textures/Walls/Brick.tga", 16, 16);
    write("Defs/Atlas_Sets.XML", R"(<atlas name="walls" width="64" height="64"><t name="brick"/></atlas>)");
    const std::string textures = (dir_.path() / "Textures").string();
    const std::string defs = (dir_.path() / "Defs" / "Atlas_Sets.XML").string();
    // The first case passes absolute paths, the second relative ones with a trailing backslash.
    // The folders and files have capitals while the set asks for "brick", so names must match
    // regardless of case, yet files must be opened by their real spelling on a case-sensitive file
    // system.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-v", textures, defs, "Out"}, {"-v", "Textures\\", "Defs/Atlas_Sets.XML", "Out"}}) {
        const ProcessResult result = run(arguments);
        EXPECT_TRUE(contains(result.output, "Creating atlas walls...")) << result.output;
        EXPECT_FALSE(contains(result.output, "Failure")) << result.output;
    }
}

TEST_F(SheetcookRun, IndexWarningsAndCollisionsAreSummarisedAndBadFilesSkipped) {
    // Both files index as "rock": neither folder nor extension is part of a texture's name, hence
    // the collision.
    texture("tex/a/rock.dds", 32, 32);
    texture("tex/b/rock.tga", 16, 16);
    texture("tex/good.png", 8, 8);
    write("tex/broken.png", "not a png");
    // Without at least one copied file the check for "tex/bad/" at the end would have nothing to
    // find.
    ASSERT_GT(testing::copy_malformed_tga_files(dir_.file("tex/bad")), 0u);
    // An autofilled atlas over an empty folder builds the index and bakes nothing.
    fs::create_directories(dir_.file("tex/none"));
    write("sets.xml", R"(<atlas name="nothing" autofill="none"/>)");
    const ProcessResult result = run({"-v", "tex", "sets.xml", "out"});
    // Collisions and unreadable files count as warnings and leave the exit code at 0.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string root = "tex/";
    EXPECT_TRUE(contains(result.output, "There were warnings: \nTexture name collision between \n" + root +
                                            "a/rock.dds\n and \n" + root + "b/rock.tga - check your texture roots!\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "Failure getting info for file tex/broken.png: not a PNG file\n"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "No errors\n"));
    EXPECT_TRUE(contains(result.output, "tex/bad/")) << result.output;
}

TEST_F(SheetcookRun, FatalErrorsEndTheRunWithoutTheCollectedSummaries) {
    // Gives the index an unreadable file to complain about. The exact match below shows that the
    // failure is printed alone.
    write("tex/corrupt.png", "x");
    write("sets.xml", R"(<root><atlas name="a"><t name="nowhere"/></atlas></root>)");
    const ProcessResult missing = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, "Failure: Did not find texture nowhere referenced in set a, operation aborted.\n");

    texture("tex/t.tga", 4, 4);
    // Each definition holds one illegal value, such as 40 where drop_mips ends at 31. The SOFT
    // case names no texture at all, so the filter is rejected without one being needed.
    const std::pair<const char*, const char*> cases[] = {
        {R"(<atlas name="s" drop_mips="40"><t name="t"/></atlas>)", "drop_mips must be between 0 and 31 in set s"},
        {R"(<atlas name="s" nr_mips="-1"><t name="t"/></atlas>)", "nr_mips must not be negative in set s"},
        {R"(<atlas name="s" mip_filter="SOFT"/>)", "No enum element named SOFT found when doing mip filter lookup"},
        {R"(<atlas><t name="t" rotation="45"/></atlas>)", "t - only 0, 90, 180 or 270 are legal rotation values"},
    };
    for (const auto& [xml, message] : cases) {
        write("sets.xml", xml);
        const ProcessResult result = run({"tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 1) << xml;
        EXPECT_EQ(result.output, std::string("Failure: ") + message + "\n") << xml;
    }
}

TEST_F(SheetcookRun, NothingIsWrittenOutsideTheOutputRoot) {
    texture("tex/t.tga", 8, 8);
    // Created empty so that its name is already in the listing taken next. The loop then only
    // rewrites it, and names are all that is compared.
    write("sets.xml", "");
    const std::set<std::string> before = files_below(dir_.path());
    // A set's name is its groups' names and its own joined by slashes, so ".." and "escape" give
    // "../escape".
    const std::pair<const char*, const char*> cases[] = {
        {R"(<g name=".."><atlas name="escape"><t name="t"/></atlas></g>)",
         "Set name ../escape would write outside the output root"},
        {R"(<texture_set name="s"><t name="t" rename_to="../../t"/></texture_set>)",
         "Illegal rename_to ../../t for texture t"},
    };
    for (const auto& [xml, message] : cases) {
        write("sets.xml", xml);
        const ProcessResult result = run({"tex", "sets.xml", "out"});
        EXPECT_EQ(result.exit_code, 1) << xml;
        EXPECT_EQ(result.output, std::string("Failure: ") + message + "\n");
    }
    std::set<std::string> after = files_below(dir_.path());
    // rfind with position 0 tests for a prefix: "out/s" is dropped, "tex/t.tga" stays. erase
    // returns the following iterator, so both branches advance exactly once.
    for (auto it = after.begin(); it != after.end();) it = it->rfind("out", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
}

TEST_F(SheetcookRun, PatternChoosesTheSetsThatRun) {
    texture("tex/a.tga", 16, 16);
    texture("tex/lm/b.tga", 16, 16);
    texture("tex/lm/c.tga", 32, 32);
    write("sets.xml", R"(<root name="levels">
        <atlas name="single" width="64" height="64"><t name="a"/></atlas>
        <atlas name="split" autofill="lm" width="32" height="32"/>
        <texture_set name="converted"><t name="a"/></texture_set>
      </root>)");
    const ProcessResult all = run({"-v", "tex", "sets.xml", "out"});
    EXPECT_TRUE(contains(all.output, "Creating atlas levels/single...")) << all.output;
    EXPECT_TRUE(contains(all.output, "Creating splitted atlas, output root: out/, number of textures: 2"))
        << all.output;
    // "split" is found in "levels/split" but not in "levels/single", so only the former runs.
    const ProcessResult some = run({"-v", "-psplit", "tex", "sets.xml", "out"});
    EXPECT_FALSE(contains(some.output, "Creating atlas levels/single...")) << some.output;
    EXPECT_TRUE(contains(some.output, "Creating splitted atlas")) << some.output;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(SheetcookRun, BakesAtlasesSplitAtlasesAndTextureSetsBelowTheOutputRoot) {
    texture("tex/a.tga", 16, 16);
    texture("tex/wall_x_.png", 32, 8);
    texture("tex/lm/b.tga", 16, 16);
    texture("tex/lm/c.bmp", 32, 32);
    texture("tex/lm/d.dds", 16, 16);
    write("sets.xml", R"(<root name="levels" category="world">
        <atlas name="single" width="64" height="64" texel_format="AF_DXT5"><t name="a" used_by="2 1"/><t name="wall_x_"/></atlas>
        <atlas name="split" autofill="lm" width="32" height="32" file_format="png" nr_mips="1"/>
        <texture_set name="converted" file_format="tga"><t name="a" rename_to="renamed"/><t name="d"/></texture_set>
      </root>)");
    const std::set<std::string> before = files_below(dir_.path());
    const ProcessResult result = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Without -v a successful run prints nothing after the notices.
    EXPECT_EQ(result.output, "");

    std::set<std::string> written = files_below(dir_.path() / "out");
    EXPECT_EQ(written,
              (std::set<std::string>{"levels", "levels/converted", "levels/converted/d.tga",
                                     "levels/converted/renamed.tga", "levels/converted/tdb_texture_set.xml",
                                     "levels/single", "levels/single/atlas.dds", "levels/single/tdb_atlas_set.xml",
                                     "levels/split", "levels/split/atlas0", "levels/split/atlas0/atlas.png",
                                     "levels/split/atlas0/tdb_atlas_set.xml", "levels/split/atlas1",
                                     "levels/split/atlas1/atlas.png", "levels/split/atlas1/tdb_atlas_set.xml"}));
    std::set<std::string> after = files_below(dir_.path());
    for (auto it = after.begin(); it != after.end();) it = it->rfind("out", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);

    // A DXT5 atlas with its whole mip chain.
    const std::string dds = read_file(dir_.file("out/levels/single/atlas.dds"));
    // A DDS file starts with a 4-byte magic and a 124-byte header, 128 bytes together. The fixed
    // offsets read below all lie inside it: height at 12, width at 16, mip count at 28, format
    // code at 84.
    ASSERT_GE(dds.size(), 128u);
    EXPECT_EQ(dds.substr(0, 4), "DDS ");
    EXPECT_EQ(dds.substr(84, 4), "DXT5");
    const uint32_t height = get_le32(dds, 12), width = get_le32(dds, 16);
    // Shrunk to what the textures use, never beyond the set's extent.
    EXPECT_GE(width, 32u);
    EXPECT_LE(width, 64u);
    EXPECT_GE(height, 16u);
    EXPECT_LE(height, 64u);
    EXPECT_GT(get_le32(dds, 28), 1u);

    const std::string mapping = read_file(dir_.file("out/levels/single/tdb_atlas_set.xml"));
    EXPECT_EQ(mapping.rfind("<atlas_set name=\"levels/single\" category=\"world\" allow_autoload=\"true\">\r\n", 0), 0u)
        << mapping;
    EXPECT_EQ(count_of(mapping, "\t<atlas_mapping texture="), 2u);
    // The used_by list "2 1" comes out sorted, with a space after each number, which is why a
    // blank stands before the closing quote.
    EXPECT_TRUE(contains(mapping, "<atlas_mapping texture=\"a\" groups=\"1 2 \"  u_off=")) << mapping;
    EXPECT_TRUE(contains(mapping, "tiled_u=\"true\"")) << mapping;
    EXPECT_TRUE(contains(mapping, "</atlas_set>\r\n")) << mapping;

    size_t split_mappings = 0;
    for (const char* atlas : {"atlas0", "atlas1"}) {
        const std::string split = read_file(dir_.file(std::string("out/levels/split/") + atlas + "/tdb_atlas_set.xml"));
        EXPECT_TRUE(contains(split, std::string("<atlas_set name=\"levels/split/") + atlas + "\"")) << split;
        split_mappings += count_of(split, "<atlas_mapping ");
        const ImageHeaderInfo info =
            read_image_info(dir_.file(std::string("out/levels/split/") + atlas + "/atlas.png"));
        EXPECT_LE(info.width, 32);
    }
    // Summed over both atlases, because which texture lands in which atlas is left open: b, c and
    // d make three.
    EXPECT_EQ(split_mappings, 3u);

    const std::string list = read_file(dir_.file("out/levels/converted/tdb_texture_set.xml"));
    EXPECT_EQ(list.rfind("<texture_set name=\"levels/converted\" allow_autoload=\"true\">\r\n", 0), 0u) << list;
    // The category is inherited from the root element and stands on the image here, not on the
    // set's opening tag. The image is listed under its new name and keeps the old one in
    // orig_name.
    EXPECT_TRUE(contains(list, "<image name=\"renamed\" category=\"world\" orig_name=\"a\"")) << list;
    const ImageHeaderInfo converted = read_image_info(dir_.file("out/levels/converted/renamed.tga"));
    EXPECT_EQ(converted.width, 16);
}

TEST_F(SheetcookRun, StatisticsShowWithVerboseAndTheExtraBitmapWithB) {
    texture("tex/a.tga", 16, 16);
    write("sets.xml", R"(<atlas name="one" width="16" height="16" nr_mips="1"><t name="a"/></atlas>)");
    const ProcessResult quiet = run({"tex", "sets.xml", "out"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.output, "");
    // Has to be checked before the -b run, since both write to the same output root; only then
    // does the bitmap found later prove that -b made it.
    EXPECT_FALSE(fs::exists(dir_.path() / "out/one/atlas.bmp"));

    const ProcessResult verbose = run({"-v", "-b", "tex", "sets.xml", "out"});
    EXPECT_EQ(verbose.exit_code, 0);
    // The 16x16 texture covers the whole 16x16 atlas, 256 of 256 pixels, hence 100%.
    EXPECT_TRUE(contains(verbose.output, "No errors\nStatistics: \nBaked atlas one, 100% used (1 textures)\n\n"))
        << verbose.output;
    EXPECT_TRUE(fs::exists(dir_.path() / "out/one/atlas.bmp"));

    // The folder after -b is trimmed of spaces; the bitmap is named after the set.
    const ProcessResult elsewhere = run({"-b  bitmaps ", "tex", "sets.xml", "out"});
    EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.output;
    EXPECT_TRUE(fs::exists(dir_.path() / "bitmaps/one.bmp"));
}

TEST_F(SheetcookRun, ErrorsOfAPackThatFailsSetTheExitCode) {
    texture("tex/big.tga", 64, 64);
    texture("tex/small.tga", 8, 8);
    write("sets.xml", R"(<atlas name="tight" width="32" height="32"><t name="small"/><t name="big"/></atlas>)");
    const ProcessResult result = run({"tex", "sets.xml", "out"});
    // The 64x64 texture cannot fit an atlas limited to 32x32. This is a collected error, so the
    // code is 3, and small having room does not rescue the set.
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_EQ(result.output, "There were errors: \nInsert of big in atlas tight failed, packing aborted\n\n");

    // A failure after errors were collected shows the failure alone.
    write("sets.xml", R"(<root><atlas name="tight" width="32" height="32"><t name="small"/><t name="big"/></atlas>
                                <atlas name="later"><t name="absent"/></atlas></root>)");
    const ProcessResult failed = run({"tex", "sets.xml", "out"});
    // The failure's code 1 takes precedence over the 3 that the first set alone would give.
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.output, "Failure: Did not find texture absent referenced in set later, operation aborted.\n");
}

TEST_F(SheetcookRun, ShippedExamplesRunCleanly) {
    const fs::path examples = fs::path(KST_SOURCE_DIR) / "examples";
    // The inputs are absolute because the child works in the scratch directory; "out" stays
    // relative, so nothing is written into the source tree.
    const ProcessResult result =
        run({"-v", (examples / "textures").string(), (examples / "atlas_sets.xml").string(), "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Both the warning and the error heading begin with "There were". The exit code alone would
    // not do, as a run with warnings also returns 0.
    EXPECT_FALSE(contains(result.output, "There were")) << result.output;
    const std::set<std::string> written = files_below(dir_.path() / "out");
    // These files must be among those written; further ones do not fail the test.
    for (const char* file : {"props/atlas.dds", "props/tdb_atlas_set.xml", "walls/atlas.dds", "ui/atlas.png",
                             "lightmaps/atlas0/atlas.dds", "lightmaps/atlas1/atlas.dds", "converted/sky_cube.dds",
                             "converted/tdb_texture_set.xml", "bumps/rock_bm.dds"}) {
        EXPECT_TRUE(written.count(file)) << file;
    }
}

}  // namespace
}  // namespace sheetcook
