// Whole runs in this process, on one thread and on several with the background saves held until the run waits for
// them (so that every save ends as late as any scheduling could make it): sets that read what earlier sets write,
// or write where earlier sets read, give the same exit code, messages and files either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "run_output.h"
#include "tests/support/file_bytes.h"
#include "tests/support/inotify_at_hand.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/index/mount_table_of_its_own.h"
#include "tests/tool/index/texture_files.h"
#include "tool/bake/background_saves.h"
#include "tool/bake/output_claims.h"
#include "tool/image/parallel_bands.h"
#include "tool/index/resolved_paths.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

struct RunResult {
    int exit_code = 0;
    std::string output;
    std::map<std::string, std::string> files;  // every entry below the output root: bytes, "<dir>" for a folder
};

class RunOrder : public ::testing::Test {
protected:
    void TearDown() override {
        hold_background_saves(false);
        set_image_worker_count(0);
    }

    // A run of `sets` into `out` on `threads` threads (saves held when more than one), after `prepare` has laid out
    // the folder afresh; paths in messages are made relative to the folder.
    RunResult run(unsigned threads, const std::string& sets, const std::string& out,
                  const std::function<void()>& prepare, const std::vector<std::string>& switches = {}) {
        for (const fs::path& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry);
        prepare();
        write_file(dir_.file("sets.xml"), "<sets>" + sets + "</sets>");
        hold_background_saves(threads > 1);
        set_image_worker_count(threads);
        std::vector<std::string> arguments = {"sheetcook"};
        arguments.insert(arguments.end(), switches.begin(), switches.end());
        for (const std::string& name : {std::string("tex"), std::string("sets.xml"), out}) {
            arguments.push_back(relative_arguments_ ? name : dir_.file(name));
        }
        RunResult result;
        const fs::path started_in = fs::current_path();
        if (relative_arguments_) fs::current_path(dir_.path());
        result.exit_code = run_in_process(arguments, result.output);
        fs::current_path(started_in);
        result.output = after_notices(result.output);
        const std::string folder = dir_.path().string() + "/";
        for (std::size_t at = result.output.find(folder); at != std::string::npos;
             at = result.output.find(folder, at)) {
            result.output.erase(at, folder.size());
        }
        for (const std::string& name : files_below(dir_.path() / out)) {
            const fs::path path = dir_.path() / out / name;
            result.files[name] = fs::is_directory(path) ? "<dir>" : read_file(path.string());
        }
        return result;
    }

    ScratchDir dir_;
    bool relative_arguments_ = false;  // the run started in the folder, the arguments named from there
};

TEST_F(RunOrder, ALaterSetMeetsTheFilesOfEarlierSetsAsOnOneThread) {
    const auto textures = [this] {
        write_tga(dir_.file("tex/a.tga"), 16, 16, 1);
        write_tga(dir_.file("tex/b.tga"), 8, 8, 2);
    };
    const std::string s1 =
        R"(<atlas name="s1" width="64" height="64" texel_format="AF_DXT5"><t name="a"/><t name="b"/></atlas>)";
    const std::string atlas_a = R"(<atlas name="a" width="16" height="16" file_format="PNG"><t name="a"/></atlas>)";
    const struct Case {
        const char* name;
        std::string sets;
        std::function<void()> plant;  // after the textures
        int exit_code;                // of the run on one thread
        std::string file;             // one file the run on one thread writes, or the start of its failure
    } cases[] = {
        {"a texture set reading an earlier atlas",
         s1 + R"(<group textures_root="../out"><texture_set name="s2" file_format="PNG"><t name="atlas"/>)"
              R"(</texture_set></group>)",
         [] {}, 0, "s2/atlas.png"},
        // Its folder is there at the start: one missing then is missing for the run (see below).
        {"an autofilled set reading an earlier atlas",
         s1 + R"(<group textures_root="../out"><texture_set name="s2" file_format="PNG" autofill="s1"/></group>)",
         [this] { fs::create_directories(dir_.file("out/s1")); }, 0, "s2/atlas.png"},
        {"a set whose folder is an earlier set's image", atlas_a + R"(<atlas name="a/atlas.png"><t name="b"/></atlas>)",
         [] {}, 1, "Failure: Failure creating folder out/a/atlas.png: out/a/atlas.png is not a folder"},
        {"a set whose folder is an earlier set's mapping",
         atlas_a + R"(<atlas name="a/tdb_atlas_set.xml"><t name="b"/></atlas>)", [] {}, 1,
         "Failure: Failure creating folder out/a/tdb_atlas_set.xml: out/a/tdb_atlas_set.xml is not a folder"},
        {"a texture set after an atlas whose save fails",
         atlas_a + R"(<texture_set name="later/s" file_format="PNG"><t name="b"/></texture_set>)",
         [this] { write_file(dir_.file("out/a/atlas.png/keep"), "x"); }, 1,
         "Failure: Error saving image to file out/a/atlas.png: the file cannot be written (Is a directory) (set a)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepare = [&] {
            textures();
            c.plant();
        };
        const RunResult one = run(1, c.sets, "out", prepare);
        EXPECT_EQ(one.exit_code, c.exit_code) << one.output;
        EXPECT_TRUE(one.files.count(c.file) != 0 || one.output.rfind(c.file, 0) == 0) << one.output;
        for (int repeat = 0; repeat < 2; ++repeat) {
            const RunResult several = run(8, c.sets, "out", prepare);
            EXPECT_EQ(several.exit_code, one.exit_code);
            EXPECT_EQ(several.output, one.output);
            EXPECT_EQ(several.files.size(), one.files.size());
            for (const auto& [name, bytes] : one.files) {
                const auto found = several.files.find(name);
                EXPECT_TRUE(found != several.files.end() && found->second == bytes) << name;
            }
            for (const auto& [name, bytes] : several.files) {
                EXPECT_TRUE(one.files.count(name) != 0) << name << " only on several threads";
            }
        }
    }
}

// With the output root the texture root, an earlier set's output over a file that a later set reads is the collision
// of an output with a source: an error naming both, the file kept, and the later set built from it. So it is after a
// chain (a set reading what an earlier set makes, which is not there when the run starts) and when the pattern leaves
// the reading set out.
TEST_F(RunOrder, AnOutputOverAFileALaterSetReadsIsAnErrorWhicheverSetComesFirst) {
    const auto textures = [this] {
        write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
        write_png(dir_.file("tex/c/blue.png"), 8, 8, 2);
        write_png(dir_.file("tex/c/atlas.png"), 8, 8, 3);
        write_bmp(dir_.file("tex/c/lit.bmp"), 8, 8, 4);
    };
    const std::string texture_set_c =
        R"(<texture_set name="c" file_format="PNG"><t name="red" rename_to="blue"/></texture_set>)";
    // An autofill set whose positions file reads the user's file at the name of an earlier texture set's list.
    const std::string positions_reader = R"(<texture_set name="ts" file_format="PNG"><t name="red"/></texture_set>)"
                                         R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
    const auto positions = [this] {
        write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
        write_file(dir_.file("tex/ts/tdb_texture_set.xml"), R"(<more><light name="room" position="1 2 3"/></more>)");
    };
    const struct Case {
        const char* name;
        std::string sets;
        std::vector<std::string> switches;
        std::string error;
        std::string kept;  // below tex
        bool later_built = true;
        std::function<void()> plant = [] {};  // after the textures
        std::string warnings;                 // the start of what follows the errors
    } cases[] = {
        {"rename_to",
         texture_set_c + R"(<atlas name="z" width="16" height="16"><t name="blue"/></atlas>)",
         {},
         "Output tex/c/blue.png of texture red of set c is the same file as the source tex/c/blue.png that the run "
         "reads; it is not written",
         "c/blue.png"},
        {"an atlas named after a folder",
         R"(<atlas name="c" width="8" height="8" file_format="PNG"><t name="red"/></atlas>)"
         R"(<atlas name="z" width="16" height="16"><t name="atlas"/></atlas>)",
         {},
         "Output tex/c/atlas.png of set c is the same file as the source tex/c/atlas.png that the run reads; it is "
         "not written",
         "c/atlas.png"},
        {"autofill",
         texture_set_c + R"(<atlas name="z" width="64" height="64" autofill="c"/>)",
         {},
         "Output tex/c/blue.png of texture red of set c is the same file as the source tex/c/blue.png that the run "
         "reads; it is not written",
         "c/blue.png"},
        {"-b",
         R"(<atlas name="lit" width="8" height="8"><t name="red"/></atlas>)"
         R"(<atlas name="z" width="16" height="16"><t name="lit"/></atlas>)",
         {"-b" + dir_.file("tex/c")},
         "Output tex/c/lit.bmp of set lit is the same file as the source tex/c/lit.bmp that the run reads; it is not "
         "written",
         "c/lit.bmp"},
        {"-p leaving the reading set out",
         texture_set_c + R"(<atlas name="z" width="16" height="16"><t name="blue"/></atlas>)",
         {"-pc"},
         "Output tex/c/blue.png of texture red of set c is the same file as the source tex/c/blue.png that the run "
         "reads; it is not written",
         "c/blue.png",
         false},
        {"a positions file linked to the file",
         positions_reader,
         {},
         "Output tex/ts/tdb_texture_set.xml of set ts is the same file as the source tex/lm/lightmap_positions.xml "
         "that the run reads; it is not written",
         "ts/tdb_texture_set.xml",
         true,
         [&] {
             positions();
             fs::create_symlink("../ts/tdb_texture_set.xml", dir_.file("tex/lm/lightmap_positions.xml"));
         }},
        {"a file a positions file includes",
         positions_reader,
         {},
         "Output tex/ts/tdb_texture_set.xml of set ts is the same file as the source tex/ts/tdb_texture_set.xml that "
         "the run reads; it is not written",
         "ts/tdb_texture_set.xml",
         true,
         [&] {
             positions();
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<positions><xi:include href="../ts/tdb_texture_set.xml"/></positions>)");
         }},
        // The probe refuses the file at the name; the set reads the other file of that name.
        {"a file the index left out",
         R"(<texture_set name="c" file_format="PNG"><t name="red" rename_to="grey"/></texture_set>)"
         R"(<atlas name="z" width="16" height="16"><t name="grey"/></atlas>)",
         {},
         "Output tex/c/grey.png of texture red of set c is the same file as the source tex/c/grey.png that the run "
         "reads; it is not written",
         "c/grey.png",
         true,
         [&] {
             write_tga(dir_.file("tex/grey.tga"), 8, 8, 5);
             write_file(dir_.file("tex/c/grey.png"), read_file(dir_.file("tex/c/blue.png")).substr(0, 24));
         },
         "There were warnings: \nFailure getting info for file tex/c/grey.png: its IHDR chunk at byte 8 is 13 bytes "
         "long; the file holds 24 bytes\n"},
        // Another file of the name is met first and taken; the set reads that one.
        {"a file that lost a name collision",
         R"(<texture_set name="c" file_format="PNG"><t name="red" rename_to="grey"/></texture_set>)"
         R"(<atlas name="z" width="16" height="16"><t name="grey"/></atlas>)",
         {},
         "Output tex/c/grey.png of texture red of set c is the same file as the source tex/c/grey.png that the run "
         "reads; it is not written",
         "c/grey.png",
         true,
         [&] {
             write_tga(dir_.file("tex/b/grey.tga"), 8, 8, 5);
             write_png(dir_.file("tex/c/grey.png"), 8, 8, 7);
         },
         "There were warnings: \nTexture name collision between \ntex/b/grey.tga\n and \ntex/c/grey.png - check your "
         "texture roots!\n"},
        {"a file that lost a name collision, read by an autofill set",
         R"(<texture_set name="c" file_format="PNG"><t name="red" rename_to="grey"/></texture_set>)"
         R"(<atlas name="z" width="64" height="64" autofill="b"/>)",
         {},
         "Output tex/c/grey.png of texture red of set c is the same file as the source tex/c/grey.png that the run "
         "reads; it is not written",
         "c/grey.png",
         true,
         [&] {
             write_tga(dir_.file("tex/b/grey.tga"), 8, 8, 5);
             write_png(dir_.file("tex/c/grey.png"), 8, 8, 7);
         },
         "There were warnings: \nTexture name collision between \ntex/b/grey.tga\n and \ntex/c/grey.png - check your "
         "texture roots!\n"},
    };
    // s2 reads what s1 makes (renamed, so that no two textures share a name).
    const std::string chain =
        R"(<texture_set name="s1" file_format="PNG"><t name="red" rename_to="made"/></texture_set>)"
        R"(<group textures_root="."><texture_set name="s2" file_format="PNG"><t name="made" rename_to="made2"/>)"
        R"(</texture_set></group>)";
    for (const Case& c : cases) {
        for (const auto& [before, sets] : {std::pair("", c.sets), std::pair("a chain, then ", chain + c.sets)}) {
            for (const unsigned threads : {1u, 8u}) {
                SCOPED_TRACE(before + std::string(c.name) + " on " + std::to_string(threads) + " threads");
                std::string kept;
                const RunResult result = run(
                    threads, sets, "tex",
                    [&] {
                        textures();
                        c.plant();
                        kept = read_file(dir_.file("tex/" + c.kept));
                    },
                    c.switches);
                EXPECT_EQ(result.exit_code, 3) << result.output;
                const std::string errors = "There were errors: \n" + c.error + "\n\n";
                // Each scan of the root warns of a file it leaves out.
                if (c.warnings.empty()) {
                    EXPECT_EQ(result.output, errors);
                } else {
                    EXPECT_EQ(result.output.rfind(errors + c.warnings, 0), 0u) << result.output;
                }
                EXPECT_EQ(result.files.at(c.kept), kept);
                // The later set is built (a split set's atlases lie one folder further down).
                EXPECT_EQ(result.files.count("z/atlas.dds") != 0 || result.files.count("z/atlas0/atlas.dds") != 0,
                          c.later_built);
            }
        }
    }
}

// A file a positions file includes that is not there when the run starts is a source all the same: an earlier set's
// output at its name is refused, as once the file is there, rather than read back by the later set as its positions.
TEST_F(RunOrder, AnOutputWhereAPositionsFileIncludesAFileNotThereYetIsAnError) {
    // The set's name and the include's folder, in either case: the include is read in any case once it is there.
    const std::pair<std::string, std::string> shapes[] = {{"ts", "ts"}, {"ts", "TS"}, {"TS", "TS"}, {"TS", "ts"}};
    for (const auto& [name, folder] : shapes) {
        const std::string sets = R"(<texture_set name=")" + name +
                                 R"(" file_format="PNG"><t name="red"/></texture_set>)"
                                 R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE("set " + name + ", include ../" + folder + " on " + std::to_string(threads) + " threads");
            const RunResult result = run(threads, sets, "tex", [&] {
                write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
                write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
                write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                           R"(<positions><xi:include href="../)" + folder + R"(/tdb_texture_set.xml"/></positions>)");
            });
            EXPECT_EQ(result.exit_code, 3) << result.output;
            // The source named as its document spells it.
            EXPECT_EQ(result.output, "There were errors: \nOutput tex/" + name + "/tdb_texture_set.xml of set " + name +
                                         " is the same file as the source tex/" + folder +
                                         "/tdb_texture_set.xml that the run reads; it is not written\n\n");
            EXPECT_EQ(result.files.count(name + "/tdb_texture_set.xml"), 0u);
            EXPECT_EQ(result.files.count("z/atlas0/atlas.dds"), 1u);
        }
    }
}

// The reading finds the names of a file not there yet in any case below the nearest folder that is there, but a
// folder that is there in its own case, or a name a link's text gives, only as it is: an output in another case of
// those is another file, and is written; one in another case of the names the reading folds is refused. The
// arguments given relative to the current folder change nothing.
TEST_F(RunOrder, AnOutputInAnotherCaseOfANameThatIsThereOrThatALinkGivesIsAnotherFile) {
    const struct Case {
        const char* name;
        const char* set;  // writing <set>/tdb_texture_set.xml below out
        std::function<void()> plant;
        bool refused;
    } cases[] = {
        {"a folder there in its own case", "B/ts",
         [this] {
             fs::create_directories(dir_.file("out/b"));
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<p><xi:include href="../../out/b/ts/tdb_texture_set.xml"/></p>)");
         },
         false},
        {"a positions file linked to a name in lower case", "B/ts",
         [this] {
             fs::create_symlink("../../out/b/ts/tdb_texture_set.xml", dir_.file("tex/lm/lightmap_positions.xml"));
         },
         false},
        {"an include through a folder link in lower case", "B/ts",
         [this] {
             fs::create_symlink("../../out/b", dir_.file("tex/lm/gen"));
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<p><xi:include href="gen/ts/tdb_texture_set.xml"/></p>)");
         },
         false},
        {"the names below a folder link in another case", "b/ts",
         [this] {
             fs::create_symlink("../../out/b", dir_.file("tex/lm/gen"));
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<p><xi:include href="gen/TS/tdb_texture_set.xml"/></p>)");
         },
         true},
        // The reading takes a folder made in lower case over the one there with capitals.
        {"a folder there only with capitals", "b/ts",
         [this] {
             fs::create_directories(dir_.file("out/B"));
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<p><xi:include href="../../out/B/ts/tdb_texture_set.xml"/></p>)");
         },
         true},
        {"the names below a folder there in another case", "b/TS",
         [this] {
             fs::create_directories(dir_.file("out/b"));
             write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                        R"(<p><xi:include href="../../out/b/ts/tdb_texture_set.xml"/></p>)");
         },
         true},
    };
    for (const Case& c : cases) {
        const std::string sets = std::string(R"(<texture_set name=")") + c.set +
                                 R"(" file_format="PNG"><t name="red"/></texture_set>)"
                                 R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
        for (const auto& [threads, relative] : {std::pair(1u, false), std::pair(8u, false), std::pair(1u, true)}) {
            SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(threads) + " threads" +
                         (relative ? ", relative arguments" : ""));
            relative_arguments_ = relative;
            const RunResult result = run(threads, sets, "out", [&] {
                write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
                write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
                fs::create_directories(dir_.file("out"));
                c.plant();
            });
            EXPECT_EQ(result.exit_code, c.refused ? 3 : 0) << result.output;
            EXPECT_EQ(result.output.find("There were errors: \nOutput out/" + std::string(c.set) +
                                         "/tdb_texture_set.xml of set " + c.set + " is the same file as the source "),
                      c.refused ? 0u : std::string::npos)
                << result.output;
            EXPECT_EQ(result.files.count(std::string(c.set) + "/tdb_texture_set.xml"), c.refused ? 0u : 1u);
            EXPECT_EQ(result.files.count("z/atlas0/atlas.dds"), 1u);
        }
    }
}

// A file not there yet that one set's positions reach through a link to a folder and another's by a plain path is
// read both ways: the link's text only as it is, the plain path's names in any case. An output in another case of
// the folder's name is the file the plain path will read, and is refused whichever set comes first.
TEST_F(RunOrder, AFileReachedThroughALinkAndByAPlainPathIsASourceBothWays) {
    const std::string through_link = R"(<atlas name="y" width="64" height="64" autofill="linked"/>)";
    const std::string plain = R"(<atlas name="z" width="64" height="64" autofill="plain"/>)";
    for (const bool link_first : {true, false}) {
        SCOPED_TRACE(link_first ? "the link first" : "the plain path first");
        const std::string sets = R"(<texture_set name="b/ts" file_format="PNG"><t name="red"/></texture_set>)" +
                                 (link_first ? through_link + plain : plain + through_link);
        const RunResult result = run(1, sets, "out", [&] {
            write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
            write_tga(dir_.file("tex/linked/room.tga"), 8, 8, 6);
            write_tga(dir_.file("tex/plain/hall.tga"), 8, 8, 6);
            fs::create_directories(dir_.file("out/B"));
            fs::create_symlink("../../out/B", dir_.file("tex/linked/gen"));
            write_file(dir_.file("tex/linked/lightmap_positions.xml"),
                       R"(<p><xi:include href="gen/ts/tdb_texture_set.xml"/></p>)");
            write_file(dir_.file("tex/plain/lightmap_positions.xml"),
                       R"(<p><xi:include href="../../out/B/ts/tdb_texture_set.xml"/></p>)");
        });
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_NE(result.output.find("Output out/b/ts/tdb_texture_set.xml of set b/ts is the same file as the source "),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.files.count("b/ts/tdb_texture_set.xml"), 0u);
    }
}

// An include not there yet below a folder on which the output root is mounted as well is a source by the folder it
// reaches: the output written through the other mount is refused, as once the file is there. The names below that
// folder are read in any case, also from an include of an include.
TEST_F(RunOrder, AnIncludeNotThereYetBelowAMountOfTheOutputIsASource) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "mounting is not allowed here";
    const std::string sets = R"(<texture_set name="ts" file_format="PNG"><t name="red"/></texture_set>)"
                             R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
    const struct Case {
        const char* href;   // in the positions file
        const char* inner;  // in tex/lm/Sub/inner.xml
        const char* source;
    } cases[] = {
        {"mnt/ts/tdb_texture_set.xml", "", "tex/lm/mnt/ts/tdb_texture_set.xml"},
        {"mnt/TS/tdb_texture_set.xml", "", "tex/lm/mnt/TS/tdb_texture_set.xml"},
        {"mnt/ts/TDB_texture_set.xml", "", "tex/lm/mnt/ts/TDB_texture_set.xml"},
        {"Sub/inner.xml", "../mnt/Ts/tdb_texture_set.xml", "tex/lm/mnt/Ts/tdb_texture_set.xml"},
    };
    const std::string mount_point = dir_.file("tex/lm/mnt");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.href) + " " + c.inner);
        bool mounted = false;
        const RunResult result = run(1, sets, "out", [&] {
            write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
            write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
            write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                       std::string(R"(<positions><xi:include href=")") + c.href + R"("/></positions>)");
            write_file(dir_.file("tex/lm/Sub/inner.xml"),
                       std::string(R"(<more><xi:include href=")") + c.inner + R"("/></more>)");
            fs::create_directories(mount_point);
            fs::create_directories(dir_.file("out"));
            mounted = ::mount(dir_.file("out").c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
        if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
        if (!mounted) GTEST_SKIP() << "mounting is not allowed here";
        EXPECT_EQ(result.exit_code, 3) << result.output;
        EXPECT_NE(result.output.find(std::string("Output out/ts/tdb_texture_set.xml of set ts is the same file as the "
                                                 "source ") +
                                     c.source + " that the run reads"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.files.count("ts/tdb_texture_set.xml"), 0u);
    }
}

// An output is looked up through each folder above it once, from the top: one twice as deep costs twice the names
// handed to the system, not four times.
TEST(OutputClaimsWork, AnOutputIsLookedUpThroughItsFoldersOnce) {
    ScratchDir dir;
    uint64_t work[2] = {};
    for (int size = 1; size <= 2; ++size) {
        OutputClaims claims;
        // A source not there yet, so that outputs are looked up through their folders.
        claims.add_source(dir.file("gen/x.xml"));
        std::string folder = "o" + std::to_string(size);
        for (int i = 0; i < 100 * size; ++i) folder += "/a";
        fs::create_directories(dir.file(folder));
        const uint64_t before = kst::platform::lookup_work().path_bytes;
        EXPECT_TRUE(claims.claim(dir.file(folder + "/f.png"), "set s"));
        work[size - 1] = kst::platform::lookup_work().path_bytes - before;
    }
    EXPECT_LT(work[1], 5 * work[0] / 2) << work[0] << " then " << work[1];
}

// A folder on the way that the system would not open (no descriptor left, no permission) may lead to a source: an
// output whose own look-up could not tell is refused, and so is every output once a source could not be looked up.
TEST(OutputClaimsWork, AFolderTheSystemWouldNotOpenLetsNoOutputThrough) {
    ScratchDir dir;
    const std::string source = dir.file("gen/x.xml");
    const std::string output = dir.file("out/f.png");
    const std::string unkeyed =
        " of set s may be the source " + source + " that the run reads, which could not be looked up: ";
    const std::string untold = " of set s could not be told apart from the sources the run reads: ";
    const struct Case {
        bool keying;       // the failing open is of the source's walk, else of the output's
        std::size_t open;  // the n-th of that walk, "/" the first
        int error;
        std::string logged;  // after "Output <output>"
    } cases[] = {
        {true, 1, EMFILE, unkeyed},
        {true, 3, EACCES, unkeyed},
        {false, 1, ENFILE, untold},
        {false, 3, ELOOP, untold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.keying ? "keying" : "claiming") + " at open " + std::to_string(c.open));
        OutputClaims claims;
        const ScopedLogCapture log;
        if (c.keying) FolderWalk::fail_open_for_tests(c.open, c.error);
        claims.add_source(source);
        if (!c.keying) FolderWalk::fail_open_for_tests(c.open, c.error);
        EXPECT_FALSE(claims.claim(output, "set s"));
        FolderWalk::fail_open_for_tests(0, 0);
        EXPECT_NE(log.errors().find("Output " + output + c.logged + std::strerror(c.error) + "; it is not written"),
                  std::string::npos)
            << log.errors();
        // A source that could not be looked up holds back every later output, not only the first.
        EXPECT_EQ(claims.claim(dir.file("other/g.png"), "set s"), !c.keying);
    }
    // Every folder opened: the output is told apart from the source.
    OutputClaims claims;
    claims.add_source(source);
    EXPECT_TRUE(claims.claim(output, "set s"));
}

// A positions file loaded again for each set that reads it makes a new list of the files it read each time: the
// claims hold the last list of the file, not one for every load.
TEST(OutputClaimsWork, PositionsFilesLoadedAgainLeaveNoListOfEachLoadHeld) {
    ScratchDir dir;
    const std::string positions = dir.file("lm/lightmap_positions.xml");
    for (const int loads : {10, 20}) {
        OutputClaims claims;
        std::vector<std::weak_ptr<const std::vector<SourcePath>>> lists;
        for (int i = 0; i < loads; ++i) {
            const auto list = std::make_shared<const std::vector<SourcePath>>(
                std::vector<SourcePath>{positions, dir.file("gen/x.xml")});
            add_shared_sources(positions, list);
            lists.push_back(list);
        }
        EXPECT_EQ(std::count_if(lists.begin(), lists.end(), [](const auto& list) { return !list.expired(); }), 1)
            << loads << " loads";
    }
}

// A file a positions file includes that the system would not look up (a link on the way that leads round in a loop)
// is no file that is not there: it stays a source, and no output that the run cannot tell apart from it is written.
TEST_F(RunOrder, AnIncludeTheSystemWouldNotLookUpIsASource) {
    const std::string sets = R"(<texture_set name="ts" file_format="PNG"><t name="red"/></texture_set>)"
                             R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
    const RunResult result = run(1, sets, "out", [&] {
        write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
        write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
        write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                   R"(<positions><xi:include href="loop/x.xml"/></positions>)");
        fs::create_directory_symlink("loop", dir_.file("tex/lm/loop"));
    });
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_NE(result.output.find("Output out/ts/tdb_texture_set.xml of set ts may be the source tex/lm/loop/x.xml that "
                                 "the run reads, which could not be looked up: " +
                                 std::string(std::strerror(ELOOP)) + "; it is not written"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.files.count("ts/tdb_texture_set.xml"), 0u);
}

// A file a positions file includes whose name is longer than a folder entry may be can never be there: it is a
// missing include, which no output can be, and every output is written.
TEST_F(RunOrder, AnIncludeWhoseNameCannotExistHoldsBackNoOutput) {
    const std::string sets = R"(<texture_set name="ts" file_format="PNG"><t name="red"/></texture_set>)"
                             R"(<atlas name="z" width="64" height="64" autofill="lm"/>)";
    const std::string too_long(NAME_MAX + 1, 'n');
    for (const std::string& href : {too_long + ".xml", "gen/" + too_long + ".xml", too_long + "/x.xml"}) {
        SCOPED_TRACE(href.substr(0, 8));
        const RunResult result = run(1, sets, "out", [&] {
            write_tga(dir_.file("tex/red.tga"), 8, 8, 1);
            write_tga(dir_.file("tex/lm/room.tga"), 8, 8, 6);
            write_file(dir_.file("tex/lm/lightmap_positions.xml"),
                       R"(<positions><xi:include href=")" + href + R"("/></positions>)");
        });
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(result.files.count("ts/red.png"), 1u);
        EXPECT_EQ(result.files.count("z/atlas0/atlas.dds"), 1u);
    }
}

// The names a link's text gave a source travel with it into its run's claims: claims that another run in the process
// makes meanwhile, of the same file by a plain path, change nothing.
TEST(OutputClaimsWork, TheNamesALinkGaveASourceStayItsOwnWhateverElseRuns) {
    ScratchDir dir;
    fs::create_directories(dir.file("out/B"));
    SourcePath through_link(dir.file("out/B/x.xml"));
    through_link.from_links.assign(std::count(through_link.path.begin(), through_link.path.end(), '/'), true);
    OutputClaims claims;
    {
        OutputClaims other;
        other.add_source(through_link.path);
    }
    claims.add_source(through_link);
    { const OutputClaims later; }
    // The link's "B" is followed as it is, not passed over for a folder "b" that an output makes.
    EXPECT_TRUE(claims.claim(dir.file("out/b/x.xml"), "set s"));
    EXPECT_FALSE(claims.claim(dir.file("out/B/x.xml"), "set t"));
}

// A source whose path the system would not follow (a folder on the way that cannot be searched may hold a link to
// anywhere) may be any output: none is written, and the error says why.
TEST(OutputClaimsWork, NoOutputIsWrittenWhileASourceCouldNotBeFollowed) {
    ScratchDir dir;
    SourcePath unfollowed(dir.file("sec/gen/x.xml"));
    unfollowed.refused_error = EACCES;
    OutputClaims claims;
    claims.add_source(unfollowed);
    const ScopedLogCapture capture;
    EXPECT_FALSE(claims.claim(dir.file("out/a.png"), "set s"));
    EXPECT_NE(capture.errors().find("could not be looked up: Permission denied"), std::string::npos)
        << capture.errors();
}

// An autofill folder missing when the run starts is reported missing, as a run of the set alone reports it, also
// when an earlier set's output has made it by the set's turn, with its texture root or below one that was there:
// an empty set never passes as success, nor does a set pack another set's output.
TEST_F(RunOrder, AnAutofillFolderMissingAtTheStartIsReportedWhenAnEarlierSetMakesIt) {
    const std::string missing_folder = "There were errors: \nAutofill folder tex/A/atlas0 of set y does not exist\n\n";
    const std::string missing_root_made =
        "There were errors: \nAutofill folder tex/gen/atlas0 of set y does not exist\n\n";
    const struct Case {
        std::string sets;
        int exit_code;
        std::string output;
    } cases[] = {
        {R"(<atlas name="y" width="16" height="16" autofill="A/atlas0"/>)", 3, missing_folder},
        {R"(<atlas name="A" width="16" height="16" autofill="C"/>)"
         R"(<atlas name="y" width="16" height="16" autofill="A/atlas0"/>)",
         3, missing_folder},
        // Below a root missing too, the set alone is told of the root.
        {R"(<atlas name="y" textures_root="gen" width="16" height="16" autofill="atlas0"/>)", 0,
         "There were warnings: \nTexture root tex/gen is not a folder\n\n"},
        {R"(<atlas name="gen" width="16" height="16" autofill="C"/>)"
         R"(<atlas name="y" textures_root="gen" width="16" height="16" autofill="atlas0"/>)",
         3, missing_root_made},
    };
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(c.sets + " on " + std::to_string(threads) + " threads");
            const RunResult result = run(threads, c.sets, "tex", [&] {
                write_tga(dir_.file("tex/A/a1.tga"), 8, 8, 1);
                write_tga(dir_.file("tex/C/c1.tga"), 8, 8, 2);
            });
            EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
            EXPECT_EQ(result.output, c.output);
            EXPECT_EQ(result.files.count("y/atlas0/atlas.dds"), 0u);
        }
    }
}

// Sets reading one folder whose positions file includes many files not there yet cost the run those files once: a
// later set resolves what it adds (its outputs), not the includes again.
TEST_F(RunOrder, SetsReadingOnePositionsFileResolveItsIncludesOnce) {
    const int includes = 100;
    uint64_t work[2] = {};
    for (int size = 1; size <= 2; ++size) {
        std::string sets;
        for (int i = 0; i < 4 * size; ++i) {
            sets += "<atlas name=\"s" + std::to_string(i) + "\" width=\"16\" height=\"16\" autofill=\"A\"/>";
        }
        const uint64_t before = reached_file_resolutions();
        const RunResult result = run(1, sets, "out", [&] {
            write_tga(dir_.file("tex/A/a1.tga"), 8, 8, 1);
            std::string positions = "<p>";
            for (int k = 0; k < includes; ++k) positions += "<xi:include href=\"gen" + std::to_string(k) + "/x.xml\"/>";
            write_file(dir_.file("tex/A/lightmap_positions.xml"), positions + "</p>");
        });
        work[size - 1] = reached_file_resolutions() - before;
        EXPECT_EQ(result.exit_code, 0) << result.output;
    }
    EXPECT_LT(work[1] - work[0], uint64_t(includes)) << work[0] << " then " << work[1];
}

// Sets that change the texture root back and forth cost one listing per folder and one probe per file, however many
// there are, and the look ahead at every set's files costs nothing more.
TEST_F(RunOrder, EachFolderIsListedAndEachFileProbedOncePerRun) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const MountTableOfItsOwn mount_table_of_its_own;
    // Files copied from a machine whose clock is ahead are dated ahead; that changes nothing.
    for (const bool ahead : {false, true})
        for (const int n : {10, 20}) {
            SCOPED_TRACE(std::to_string(n) + (ahead ? " dated ahead" : ""));
            std::string sets;
            for (int i = 0; i < n; ++i) {
                const std::string number = std::to_string(i);
                sets += "<atlas name=\"a" + number + "\" width=\"8\" height=\"8\"><t name=\"t" + number +
                        "\"/></atlas><group textures_root=\"sub\"><atlas name=\"b" + number +
                        "\" width=\"8\" height=\"8\"><t name=\"u" + number + "\"/></atlas></group>";
            }
            IndexWork before;
            const RunResult result = run(1, sets, "out", [&] {
                for (int i = 0; i < n; ++i) {
                    write_tga(dir_.file("tex/t" + std::to_string(i) + ".tga"), 8, 8, 1);
                    write_tga(dir_.file("tex/sub/u" + std::to_string(i) + ".tga"), 8, 8, 2);
                }
                if (ahead) {
                    const struct timespec later[2] = {{file_clock_now().tv_sec + 100000000, 0},
                                                      {file_clock_now().tv_sec + 100000000, 0}};
                    for (const std::string& path : {std::string("tex"), std::string("tex/sub")}) {
                        ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(path).c_str(), later, 0), 0);
                    }
                    for (int i = 0; i < n; ++i) {
                        for (const std::string& file :
                             {"tex/t" + std::to_string(i) + ".tga", "tex/sub/u" + std::to_string(i) + ".tga"}) {
                            ASSERT_EQ(::utimensat(AT_FDCWD, dir_.file(file).c_str(), later, 0), 0);
                        }
                    }
                }
                // A folder or file changed within the clock's current tick is read again, as it could change unseen:
                // the run starts once the tick of the last change has passed.
                struct stat status {};
                ASSERT_EQ(::stat(dir_.file("tex/sub/u" + std::to_string(n - 1) + ".tga").c_str(), &status), 0);
                for (;;) {
                    const struct timespec now = file_clock_now();
                    if (now.tv_sec > status.st_ctim.tv_sec ||
                        (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec)) {
                        break;
                    }
                }
                before = index_work();
            });
            const IndexWork after = index_work();
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_EQ(after.probes - before.probes, 2 * n);
            EXPECT_EQ(after.listings - before.listings, 2);
            // A build for roots whose folders are as they were is taken back: a few status reads per root change (one per
            // folder), no record made again; each of the two indexes (the look ahead's and the run's) makes a record once
            // per file under each of the two roots.
            EXPECT_EQ(after.records - before.records, 2 * 3 * n);
            EXPECT_LE(after.statuses - before.statuses, 15 * n);
        }
}

}  // namespace
}  // namespace sheetcook
