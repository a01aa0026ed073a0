// Runs the real sheetcook executable on trees where someone else has planted something: texture file names that
// read as paths, links at the names a run writes its outputs under, and FIFOs where a run reads XML files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

class SheetcookPlantedFiles : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
        // A run that hangs is a failure, not a test that never ends.
        options.time_limit_seconds = 60;
        ProcessResult result = run_process(SHEETCOOK_EXECUTABLE, arguments, dir_.path().string(), options);
        result.output = after_notices(result.output);
        return result;
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.file(name), std::ios::binary) << text;
    }
    std::string path(const std::string& name) { return dir_.file(name); }

    ScratchDir dir_;
};

// A texture whose file name holds backslashes would write its set's outputs through "..": the index leaves it out
// with a warning naming it, and nothing outside the output root changes, whether a set takes it by autofill or
// by name, and whether the path it reads as leads out of the texture root or to another texture of it (whose header
// the run's scans know).
TEST_F(SheetcookPlantedFiles, TextureNamesThatReadAsPathsAreLeftOut) {
    const struct {
        const char* name;    // of the planted file, in tex/lm/, without its extension
        const char* target;  // the file its path reads as, which the outputs would replace
    } cases[] = {{"..\\..\\victim\\pic", "victim/pic"}, {"..\\..\\tex\\evil", "tex/evil"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        const std::string planted = "tex/lm/" + std::string(c.name) + ".tga";
        const std::string outside = fs::path(c.target).parent_path().string();
        write_tga(path(c.target + std::string(".tga")), 4, 4, 1);
        write_tga(path(planted), 4, 4, 2);
        write_tga(path("tex/lm/ok.tga"), 4, 4, 3);
        const std::string left_out = "Texture file " + planted +
                                     " is left out: its name holds a \"\\\", which output paths read as a folder "
                                     "separator";
        const auto before = folder_snapshot(path(outside));

        write("autofill.xml",
              "<sets><texture_set name=\"t\" autofill=\"lm\" file_format=\"TGA\"/>"
              "<texture_set name=\"d\" autofill=\"lm\"/></sets>");
        ProcessResult result = run({"tex", "autofill.xml", "out"});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(contains(result.output, "\n" + left_out + "\n")) << result.output;
        EXPECT_EQ(folder_snapshot(path(outside)), before);
        EXPECT_EQ(regular_files_below(path("out")),
                  (std::set<std::string>{"d/ok.dds", "d/tdb_texture_set.xml", "t/ok.tga", "t/tdb_texture_set.xml"}));

        // Named, it is a texture the index does not hold, and the reason is told.
        write("named.xml", "<texture_set name=\"n\"><t name=\"" + std::string(c.name) + "\"/></texture_set>");
        result = run({"tex", "named.xml", "named"});
        EXPECT_EQ(result.exit_code, 1) << result.output;
        EXPECT_TRUE(contains(result.output, "(skipped at indexing: " + left_out + ")")) << result.output;
        EXPECT_EQ(folder_snapshot(path(outside)), before);
    }
}

// A folder whose name holds backslashes reads as another folder, here outside the texture root: the index does not
// enter it, with a warning naming it, so no texture is read from outside the root under its name.
TEST_F(SheetcookPlantedFiles, AFolderWhoseNameReadsAsAPathIsNotEntered) {
    write_tga(path("victim/pic.tga"), 4, 4, 1);
    write_tga(path("tex/lm/..\\..\\victim/pic.tga"), 4, 4, 2);
    write_tga(path("tex/lm/ok.tga"), 4, 4, 3);
    const std::string left_out =
        "Texture folder tex/lm/..\\..\\victim is left out: its name holds a \"\\\", which paths read as a folder "
        "separator";
    write("autofill.xml", "<sets><texture_set name=\"t\" autofill=\"lm\" file_format=\"TGA\"/></sets>");
    ProcessResult result = run({"tex", "autofill.xml", "out"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "\n" + left_out + "\n")) << result.output;
    EXPECT_EQ(regular_files_below(path("out")), (std::set<std::string>{"t/ok.tga", "t/tdb_texture_set.xml"}));

    write("named.xml", "<texture_set name=\"n\" file_format=\"TGA\"><t name=\"pic\"/></texture_set>");
    result = run({"tex", "named.xml", "named"});
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_TRUE(
        contains(result.output, "Did not find texture pic referenced in set n, operation aborted. (" + left_out + ")"))
        << result.output;
}

// Links planted at the names a run writes its outputs under before renaming them (for the run's own process id
// and a range of counts), dangling or pointing outside, are never written through; links at the outputs' own
// names are replaced by the outputs.
TEST_F(SheetcookPlantedFiles, LinksAtTheNamesOfUnfinishedOutputsAreNeverWrittenThrough) {
    write_tga(path("tex/t.tga"), 8, 8, 1);
    write_dds(path("tex/sky.dds"), 4, 4, 1, true, 2);
    write("sets.xml",
          "<sets><atlas name=\"a\" width=\"16\" height=\"16\"><t name=\"t\"/></atlas>"
          "<texture_set name=\"s\" file_format=\"PNG\"><t name=\"t\"/><t name=\"sky\"/></texture_set>"
          "<texture_set name=\"d\"><t name=\"t\"/></texture_set></sets>");
    // A run without links tells what the outputs are and what they hold.
    const std::vector<std::string> arguments{"-b", "tex", "sets.xml", "out"};
    ASSERT_EQ(run(arguments).exit_code, 0);
    const auto expected = folder_snapshot(path("out"));
    std::vector<std::string> outputs;
    for (const auto& [name, contents] : expected) {
        if (contents != "<dir>") outputs.push_back(name);
    }
    ASSERT_EQ(outputs.size(), 8u);

    int next = 0;
    for (const std::string& output : outputs) {
        fs::remove(path("out/" + output));
        write("victim/final_" + std::to_string(next), "outside");
        fs::create_symlink(path("victim/final_" + std::to_string(next++)), path("out/" + output));
    }
    std::map<std::string, std::string> outside;
    ProcessOptions options;
    options.before_start = [&](int pid) {
        for (const std::string& output : outputs) {
            for (int count = 0; count < 200; ++count) {
                const std::string victim = "victim/v" + std::to_string(next++);
                // Every third link dangles: following it would create the file.
                if (count % 3 != 0) write(victim, "outside");
                fs::create_symlink(path(victim), path("out/" + output + "." + std::to_string(pid) + "-" +
                                                      std::to_string(count) + ".partial"));
            }
        }
        outside = folder_snapshot(path("victim"));
    };
    const ProcessResult result = run(arguments, options);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(folder_snapshot(path("victim")), outside);
    for (const std::string& output : outputs) {
        EXPECT_FALSE(fs::is_symlink(path("out/" + output))) << output;
        EXPECT_EQ(folder_snapshot(path("out"))[output], expected.at(output)) << output;
    }
}

// A FIFO where the run expects an XML file is refused with a reason, never opened in a way that waits for a
// writer; the run goes on or ends as it does for any file it cannot read.
TEST_F(SheetcookPlantedFiles, FifosWhereXmlFilesAreExpectedNeverBlockTheRun) {
    write_tga(path("tex/lm/l.tga"), 4, 4);
    const std::string sets = "<sets><atlas name=\"lm\" width=\"8\" height=\"8\" autofill=\"lm\"/></sets>";
    const std::string positions = "<p><t name=\"l\" position=\"1 2 3\"/></p>";
    struct Case {
        const char* fifo;
        std::string sets;       // the set-definition file's text, unless it is the FIFO
        std::string positions;  // the text of the positions file, when there is one
        int exit_code;
        std::string message;  // a line of the output, with <fifo> for the FIFO's full path
    } cases[] = {
        {"sets.xml", "", "", 1,
         "Failure: Failure loading set definitions from sets.xml: cannot open <fifo>: it is not a regular file"},
        {"include.xml", "<sets><xi:include href=\"include.xml\"/></sets>", "", 1,
         "Failure: Failure loading set definitions from sets.xml: cannot open include.xml (included from sets.xml): it "
         "is not a regular file"},
        {"sets.xml.bin", sets, "", 0,
         "Ignored the parse cache <fifo> and read sets.xml itself: cannot open <fifo>: it is not a regular file"},
        {"tex/lm/lightmap_positions.xml", sets, "", 0,
         "Failure loading positions file tex/lm/lightmap_positions.xml: cannot open <fifo>: it is not a regular "
         "file"},
        {"tex/lm/lightmap_positions.xml.bin", sets, positions, 0,
         "Ignored the parse cache <fifo> and read tex/lm/lightmap_positions.xml itself: cannot open <fifo>: it is "
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        fs::remove_all(path("out"));
        for (const char* file : {"sets.xml", "sets.xml.bin", "include.xml", "tex/lm/lightmap_positions.xml",
                                 "tex/lm/lightmap_positions.xml.bin"}) {
            fs::remove(path(file));
        }
        if (!c.sets.empty()) write("sets.xml", c.sets);
        if (!c.positions.empty()) write("tex/lm/lightmap_positions.xml", c.positions);
        ASSERT_EQ(::mkfifo(path(c.fifo).c_str(), 0644), 0);
        const ProcessResult result = run({"tex", "sets.xml", "out"});
        if (result.timed_out) {
            ADD_FAILURE() << "the run did not end: " << result.output;
            continue;
        }
        std::string message = c.message;
        const std::string full = fs::canonical(path(c.fifo)).string();
        for (size_t at = message.find("<fifo>"); at != std::string::npos; at = message.find("<fifo>")) {
            message.replace(at, 6, full);
        }
        EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
        EXPECT_TRUE(contains(result.output, message + "\n")) << result.output;
    }
}

}  // namespace
}  // namespace sheetcook
