/*
 * Runs small scripts from a scratch folder to check how import names lead to files and to the
 * globals inside them. The fixture writes the shared scripts before each test, a test adds its
 * own, and a fresh ScriptRTE runs them. Results are checked through the text a script function
 * returns, the exact error text, or the counts of programs still held.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "script/runtime/directory_library.h"
#include "script/vm/script_vm.h"

namespace kst::script::testing {
namespace {

using Running = ScriptRTE::RunningScript;

// The folder of the examples: a source util.ksf and a compiled gfx\color.kxe.
class DirectoryLibraries : public RuntimeFixture {
protected:
    DirectoryLibraries() {
        write("util.ksf",
              "object counter;\n"
              "clamp(x) { if (x > 10) { return 10; } return x; }\n"
              "class Box { get() { return \"box\"; } }\n");
        write_compiled("gfx/color.kxe", "red() { return \"red\"; }\n", true);
    }

    // Whether the main script importing the name runs.
    bool imports(const std::string& name) {
        // The probe is written anew for each name and run in its own environment, so no earlier
        // import can answer for a later one.
        write("probe.ksf", "import " + name + ";\n");
        ScriptRTE environment("", 0);
        try {
            environment.run_file("probe");
        } catch (const std::exception&) {
            // Whatever exception the run throws counts as not found, so tests that care about the
            // reason compare the error text instead.
            return false;
        }
        return true;
    }
};

// clamp(12) gives 10 and clamp(3) gives 3, with "red" and "box" between them. Util.clamp reaches
// util.ksf although the case differs.
TEST_F(DirectoryLibraries, ResolveDottedNamesToScriptsAndTheirGlobals) {
    write("main.ksf",
          "import util; import Util.clamp; import gfx.color.red;\n"
          "f() { return clamp(12).string + red() + util.Box().get() + util.clamp(3).string; }\n");
    ScriptRTE environment("", 0);
    Running* running = environment.run_file("main");
    EXPECT_EQ(call(environment, running, "f"), "10redbox3");
    // Two names of util ran its declaration section once: one program uses the script.
    EXPECT_EQ(environment.use_count(environment.load_script("util")), 1);
    // Releasing the main script must also let go of util and gfx.color, which were loaded only
    // through its imports.
    environment.release_script(running);
    EXPECT_EQ(environment.loaded_count(), 0);
}

struct NameCase {
    const char* name;
    bool found;
};

class ImportNames : public DirectoryLibraries, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ImportNames, AreFoundOrNot) { EXPECT_EQ(imports(GetParam().name), GetParam().found) << GetParam().name; }

// Case is ignored in the file part (gfx.Color.red) but counts in the global's name (util.Clamp). A
// folder alone is no import, nor is a global object such as counter, and nothing can follow a
// global's name.
INSTANTIATE_TEST_SUITE_P(Table, ImportNames,
                         ::testing::Values(NameCase{"util", true}, NameCase{"util.clamp", true},
                                           NameCase{"gfx.color.red", true}, NameCase{"gfx.Color.red", true},
                                           NameCase{"gfx", false}, NameCase{"util.Clamp", false},
                                           NameCase{"util.counter", false}, NameCase{"util.a.b", false},
                                           NameCase{"gfx.color.blue", false}, NameCase{"nothing", false}));

TEST_F(DirectoryLibraries, AMissingNameNamesTheWholeImport) {
    write("main.ksf", "import util.Clamp;\n");
    ScriptRTE environment("", 0);
    EXPECT_EQ(error_of([&] { environment.run_file("main"); }),
              "main.ksf(-1): Script error: Cant find object to import (util.Clamp)");
}

// In levels, clamp comes from levels/lib and gives "lib", while gfx is not there and falls through
// to the root, giving "red".
TEST_F(DirectoryLibraries, TheScriptFoldersLibFolderAnswersBeforeTheRoot) {
    write("levels/lib/util.ksf", "clamp(x) { return \"lib\"; }\n");
    write("levels/intro.ksf",
          "import util.clamp; import gfx.color.red;\n"
          "f() { return clamp(1) + red(); }\n");
    write("levels/other.ksf", "import util.Box;\n");
    ScriptRTE environment("", 0);
    EXPECT_EQ(call(environment, environment.run_file("levels/intro"), "f"), "libred");
    // The lib copy of util answers every name within util, also one only the root copy has.
    EXPECT_EQ(error_of([&] { environment.run_file("levels/other"); }),
              "levels\\other.ksf(-1): Script error: Cant find object to import (util.Box)");
}

// The root's lib/helper.ksf is a decoy: its h() would give 10. The right helper finds base beside
// itself in scene/lib, and 100 + 1 gives 101.
TEST_F(DirectoryLibraries, ImportedScriptsResolveTheirOwnImportsThroughTheirLibrary) {
    write("lib/helper.ksf", "import util.clamp;\nh() { return clamp(50); }\n");
    write("scene/lib/helper.ksf", "import base;\nh() { return base.b() + 1; }\n");
    write("scene/lib/base.ksf", "b() { return 100; }\n");
    write("scene/main.ksf", "import helper.h;\nf() { return h(); }\n");
    ScriptRTE environment("", 0);
    EXPECT_EQ(call(environment, environment.run_file("scene/main"), "f"), "101");
}

// For a script at the root, lib is an ordinary folder, reached only by writing its name in the
// import.
TEST_F(DirectoryLibraries, AScriptAtTheRootGetsNoLibLibrary) {
    write("lib/only_in_lib.ksf", "g() { return 1; }\n");
    EXPECT_FALSE(imports("only_in_lib"));
    EXPECT_TRUE(imports("lib.only_in_lib"));
}

TEST_F(DirectoryLibraries, HiddenFoldersAndFolderLoopsAreNotFollowed) {
    write(".hidden/secret.ksf", "s() { return 1; }\n");
    // The link points back at the folder that holds it, so a walk of the whole tree that followed
    // it would keep meeting the same files. A dotted name has a fixed number of parts, so
    // loop.loop.util.clamp still ends at util.ksf.
    std::filesystem::create_directory_symlink(dir_.path(), dir_.path() / "loop");
    EXPECT_FALSE(imports("hidden.secret"));
    EXPECT_TRUE(imports("loop.loop.util.clamp"));
    EXPECT_TRUE(imports("util.clamp"));
}

// In both main scripts util is imported before the second import fails, so the importer already
// holds a program when the error comes. The live program count must return to its earlier value
// and util must end with no user. The error names the script that failed, not the one that
// imported it.
TEST_F(DirectoryLibraries, AFailingImportedScriptReleasesTheImporter) {
    write("broken.ksf", "g() { return 1 +; }\n");
    write("fails.ksf", "import nowhere;\n");
    write("main.ksf", "import util; import broken;\n");
    write("main2.ksf", "import util; import fails;\n");
    ScriptRTE environment("", 0);
    const int32_t programs = ScriptVM::program_handles().live();
    EXPECT_NE(error_of([&] { environment.run_file("main"); }).find("broken.ksf"), std::string::npos);
    EXPECT_EQ(error_of([&] { environment.run_file("main2"); }),
              "fails.ksf(-1): Script error: Cant find object to import (nowhere)");
    EXPECT_EQ(ScriptVM::program_handles().live(), programs);
    EXPECT_EQ(environment.running_count(), 0u);
    EXPECT_EQ(environment.use_count(environment.load_script("util")), 0);
    // Fixed, the main script runs.
    write("main3.ksf", "import util.clamp;\nf() { return clamp(20); }\n");
    EXPECT_EQ(call(environment, environment.run_file("main3"), "f"), "10");
}

// pong imports ping while ping is still waiting for its own import. That works because pong takes
// the whole script and no global from it; pong.pong() is looked up only when ping() runs.
TEST_F(DirectoryLibraries, ACyclicImportFindsTheProgramBeingDeclared) {
    write("ping.ksf", "import pong;\nping() { return \"ping\" + pong.pong(); }\n");
    write("pong.ksf", "import ping;\npong() { return \"pong\"; }\n");
    write("main.ksf", "import ping.ping;\nf() { return ping(); }\n");
    ScriptRTE environment("", 0);
    EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "pingpong");
}

// Calling f leaves one Box in keep, so Box counts 1 and Own, never instantiated, still appears
// with 0. The main script's class comes before the imported one.
TEST_F(DirectoryLibraries, StatisticsCoverImportedPrograms) {
    write("main.ksf", "import util.Box;\nobject keep;\nclass Own { }\nf() { keep := Box(); }\n");
    ScriptRTE environment("", 0);
    call(environment, environment.run_file("main"), "f");
    ClassRecordList records;
    environment.collect_class_statistics(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::pair<uint32_t, std::string>{0, "Own"}));
    EXPECT_EQ(records[1], (std::pair<uint32_t, std::string>{1, "Box"}));
}

}  // namespace
}  // namespace kst::script::testing
