// Runs the real sheetcook over the files of an earlier run and stops its save of an atlas or a texture set in every way
// it can stop: afterwards the atlas's image, its extra bitmap and its mapping, or the texture set's textures and list,
// are all the earlier run's or all this run's, and no unfinished file is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process_runner.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/texture_files.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

class AtlasPairs : public ::testing::Test {
protected:
    void SetUp() override {
        write_tga(dir_.file("tex/t1.tga"), 32, 32, 1);
        write_tga(dir_.file("tex/t2.tga"), 16, 16, 2);
    }

    // The set's files below an output root and an extra-bitmap folder, each as its bytes, "<dir>" for a folder and
    // "<none>" when missing.
    std::vector<std::string> set_files(const std::vector<std::string>& set_names, const std::string& out,
                                       const std::string& bmps, bool extra) {
        std::vector<std::string> names;
        for (const std::string& name : set_names) names.push_back(out + "/a/" + name);
        if (extra) names.push_back(bmps + "/a.bmp");
        std::vector<std::string> files;
        for (const std::string& name : names) {
            const fs::path path = dir_.path() / name;
            files.push_back(fs::is_directory(path)      ? "<dir>"
                            : fs::is_regular_file(path) ? read_file(path.string())
                                                        : "<none>");
        }
        return files;
    }

    // Runs `program` through the shell, `prefix` (say a ulimit) before it.
    ProcessResult run(const std::string& prefix, const std::string& program, const std::string& sets,
                      const std::string& out, const std::string& bmps, bool extra, const ProcessOptions& options) {
        std::vector<std::string> arguments{"-c", prefix + " exec \"$0\" \"$@\"", program};
        if (extra) arguments.push_back("-b" + bmps);
        for (const std::string& argument : {std::string("tex"), sets, out}) arguments.push_back(argument);
        ProcessResult result = run_process("/bin/sh", arguments, dir_.path().string(), options);
        result.output = after_notices(result.output);
        return result;
    }

    ScratchDir dir_;
};

TEST_F(AtlasPairs, AnAtlasOrTextureSetsFilesAreAllOfOneRunHoweverTheSaveStops) {
    struct Case {
        std::string name;
        std::string obstacle;  // a non-empty folder planted at this output's name
        std::string prefix;    // shell commands before the run
        bool held = false;     // run with a save held (SHEETCOOK_HOLD in the prefix) and stopped by SIGTERM
        bool extra_only = false;
        bool this_run = false;  // the files are expected to be this run's
        std::string failure;    // a part of the run's message, when it fails
    };
    struct Kind {
        std::string earlier;  // sets of the earlier run
        std::string sets;     // of this run: every file differs from the earlier run's
        std::vector<std::string> files;
        std::vector<Case> cases;
        bool with_extra;  // also with -b
    };
    // The earlier run packs one texture, this run two: image and mapping differ between them.
    Kind atlas{
        R"(<atlas name="a" width="64" height="64" file_format="PNG"><t name="t1"/></atlas>)",
        R"(<atlas name="a" width="64" height="64" file_format="PNG"><t name="t1"/><t name="t2"/></atlas>)",
        {"atlas.png", "tdb_atlas_set.xml"},
        {
            {"image name taken by a folder", "out/a/atlas.png", "", false, false, false, "(Is a directory)"},
            {"mapping name taken by a folder", "out/a/tdb_atlas_set.xml", "", false, false, false, "(Is a directory)"},
            {"bitmap name taken by a folder", "bmps/a.bmp", "", false, true, false, "(Is a directory)"},
            {"a file-size limit below the image", "", "ulimit -f 0;", false, false, false, "(File too large)"},
            {"a file-size limit below the bitmap", "", "ulimit -f 4;", false, true, false, "(File too large)"},
        },
        true};
    // The earlier run halves both textures; the list fits below a limit that the textures do not.
    Kind texture_set{
        R"(<texture_set name="a" file_format="TGA"><t name="t1" width="16" height="16"/><t name="t2" width="8" )"
        R"(height="8"/></texture_set>)",
        R"(<texture_set name="a" file_format="TGA"><t name="t1"/><t name="t2"/></texture_set>)",
        {"t1.tga", "t2.tga", "tdb_texture_set.xml"},
        {
            {"the second texture's name taken by a folder", "out/a/t2.tga", "", false, false, false,
             "(Is a directory)"},
            {"the list's name taken by a folder", "out/a/tdb_texture_set.xml", "", false, false, false,
             "(Is a directory)"},
            {"a file-size limit below the textures", "", "ulimit -f 1;", false, false, false, "(File too large)"},
        },
        false};
    for (Kind* kind : {&atlas, &texture_set}) {
        for (int step = 1; step <= 3; ++step) {
            const std::string n = std::to_string(step);
            const bool extra_only = kind == &atlas && step == 3;
            kind->cases.push_back({"stopped when file " + n + " is made", "", "SHEETCOOK_HOLD='create " + n + "'", true,
                                   extra_only, false, ""});
            kind->cases.push_back({"stopped when file " + n + " is put in place", "",
                                   "SHEETCOOK_HOLD='place " + n + "'", true, extra_only, true, ""});
        }
    }
    for (const Kind* kind : {&atlas, &texture_set}) {
        write_file(dir_.file("earlier.xml"), kind->earlier);
        write_file(dir_.file("sets.xml"), kind->sets);
        const std::vector<Case>& cases = kind->cases;
        const auto atlas_files = [this, kind](const std::string& out, const std::string& bmps, bool extra) {
            return set_files(kind->files, out, bmps, extra);
        };
        for (const bool extra : {false, true}) {
            if (extra && !kind->with_extra) continue;
            ProcessOptions plain;
            plain.time_limit_seconds = 60;
            fs::remove_all(dir_.path() / "new");
            fs::remove_all(dir_.path() / "newbmps");
            const ProcessResult fresh = run("", SHEETCOOK_EXECUTABLE, "sets.xml", "new", "newbmps", extra, plain);
            ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
            const std::vector<std::string> this_run = atlas_files("new", "newbmps", extra);
            // The earlier run's files, copied into place before each case.
            fs::remove_all(dir_.path() / "old");
            fs::remove_all(dir_.path() / "oldbmps");
            const ProcessResult earlier = run("", SHEETCOOK_EXECUTABLE, "earlier.xml", "old", "oldbmps", extra, plain);
            ASSERT_EQ(earlier.exit_code, 0) << earlier.output;
            for (const Case& c : cases) {
                if (c.extra_only && !extra) continue;
                SCOPED_TRACE(kind->files.back() + ": " + c.name + (extra ? ", with -b" : ""));
                fs::remove_all(dir_.path() / "out");
                fs::remove_all(dir_.path() / "bmps");
                fs::copy(dir_.path() / "old", dir_.path() / "out", fs::copy_options::recursive);
                if (extra) fs::copy(dir_.path() / "oldbmps", dir_.path() / "bmps", fs::copy_options::recursive);
                if (!c.obstacle.empty()) {
                    fs::remove(dir_.path() / c.obstacle);
                    write_file(dir_.file(c.obstacle + "/keep"), "x");
                }
                const std::vector<std::string> before = atlas_files("out", "bmps", extra);
                ASSERT_NE(before, this_run);

                ProcessOptions options = plain;
                bool stopped = false;
                if (c.held) {
                    options.on_output = [&stopped](int pid, const std::string& output) {
                        if (!stopped && (contains(output, "\nheld ") || contains(output, "\nplaced "))) {
                            stopped = true;
                            ::kill(pid, SIGTERM);
                        }
                    };
                }
                const ProcessResult result =
                    run(c.prefix, c.held ? SHEETCOOK_HELD_SAVE_EXECUTABLE : SHEETCOOK_EXECUTABLE, "sets.xml", "out",
                        "bmps", extra, options);
                EXPECT_FALSE(result.timed_out);
                if (c.held) {
                    EXPECT_TRUE(stopped) << result.output;
                    EXPECT_EQ(result.signal, SIGTERM) << result.output;
                } else {
                    EXPECT_EQ(result.exit_code, 1) << result.output;
                    EXPECT_TRUE(contains(result.output, c.failure)) << result.output;
                    EXPECT_TRUE(contains(result.output, "(set a)")) << result.output;
                }
                EXPECT_EQ(atlas_files("out", "bmps", extra), c.this_run ? this_run : before);
                for (const std::string& file : files_below(dir_.path())) {
                    EXPECT_FALSE(contains(file, ".partial")) << file;
                }
            }
        }
    }
}

}  // namespace
}  // namespace sheetcook
