#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace kst::script::testing {
namespace {

namespace fs = std::filesystem;
using kst::testing::read_file;
using kst::testing::write_file;

const fs::path scripts_folder = fs::path(KST_SOURCE_DIR) / "tests/script_runtime/scripts";

struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs kst_script_run in the folder with the arguments (each a plain word).
RunResult run_program(const fs::path& folder, const std::string& arguments) {
    const fs::path out = folder / "stdout.txt";
    const fs::path err = folder / "stderr.txt";
    const std::string command = "cd '" + folder.string() + "' && '" + KST_SCRIPT_RUN + "' " + arguments + " > '" +
                                out.string() + "' 2> '" + err.string() + "'";
    const int status = std::system(command.c_str());
    RunResult result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out.string());
    result.err = read_file(err.string());
    fs::remove(out);
    fs::remove(err);
    return result;
}

std::vector<std::string> script_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scripts_folder)) {
        if (entry.path().extension() == ".out") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ScriptFiles : public ::testing::TestWithParam<std::string> {};

// Every script interface is also exercised from real script files, compiled and run by the program.
TEST_P(ScriptFiles, PrintWhatTheyShouldThroughTheProgram) {
    const kst::testing::TempDir dir;
    fs::copy(scripts_folder, dir.path(), fs::copy_options::recursive);
    const std::string name = GetParam();
    const fs::path expected_error = scripts_folder / (name + ".err");
    for (int mode : {0, 2, 0}) {
        // The second run in mode 0 loads the compiled file that mode 2 wrote.
        const RunResult result = run_program(dir.path(), "--mode " + std::to_string(mode) + " " + name);
        EXPECT_EQ(result.out, read_file((scripts_folder / (name + ".out")).string())) << "mode " << mode;
        if (fs::exists(expected_error)) {
            EXPECT_EQ(result.exit_code, 1);
            EXPECT_EQ(result.err, read_file(expected_error.string())) << "mode " << mode;
        } else {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFiles, ::testing::ValuesIn(script_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(ScriptRunProgram, TakesItsRootModeScriptAndFunction) {
    const kst::testing::ScratchDir dir;
    write_file(dir.file("sub/tool.ksf"),
               "import out;\n"
               "main() { out.puts(\"main\"); }\n"
               "other() { out.puts(\"other\"); }\n");
    write_file(dir.file("plain.ksf"), "object unused;\n");
    // Compiled files are written only from sources older than the run.
    kst::testing::set_written_an_hour_ago(dir.file("sub/tool.ksf"));

    RunResult result = run_program(dir.path(), "--root sub --mode 1 tool other");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "other\r\n");
    EXPECT_TRUE(fs::exists(dir.path() / "sub/tool.kxe"));

    result = run_program(dir.path() / "sub", "TOOL.KSF");
    EXPECT_EQ(result.out, "main\r\n");

    // Without the function nothing is called.
    result = run_program(dir.path(), "plain");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "");

    result = run_program(dir.path(), "missing");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Script: missing not found!\n");

    result = run_program(dir.path(), "--mode");
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "usage: kst_script_run [--root DIR] [--mode N] SCRIPT [FUNCTION]\n");
}

// Links planted in the root lead to the folder beside it: the compiled file's temporary name to a file there, and a
// folder that an import walks through. Neither is written or run.
TEST(ScriptRunProgram, ReachesNothingOutsideItsRootThroughLinks) {
    const kst::testing::ScratchDir dir;
    write_file(dir.file("outside/victim.txt"), "victim");
    write_file(dir.file("outside/evil.ksf"), "import out;\nevil() { out.puts(\"evil ran\"); }\n");
    write_file(dir.file("root/imp.ksf"), "import out;\nmain() { out.puts(\"imp\"); }\n");
    write_file(dir.file("root/main.ksf"), "import ldir.evil.evil;\nmain() { evil(); }\n");
    fs::create_symlink("../outside/victim.txt", dir.path() / "root/imp.kxe.tmp");
    fs::create_directory_symlink("../outside", dir.path() / "root/ldir");
    const auto before = kst::testing::folder_snapshot(dir.file("outside"));

    RunResult result = run_program(dir.path(), "--root root --mode 1 imp");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "imp\r\n");
    result = run_program(dir.path(), "--root root --mode 1 main");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "main.ksf(-1): Script error: Cant find object to import (ldir.evil.evil)\n");
    result = run_program(dir.path(), "--root root --mode 1 ldir/evil evil");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Script: ldir\\evil: Refused path: ldir\\evil.ksf\n");
    EXPECT_EQ(kst::testing::folder_snapshot(dir.file("outside")), before);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "root/imp.kxe"));
}

// 200,000 timed-callback lists, each the callback of the next: the chain goes with its last reference, and with
// the program when a global still holds it at exit.
TEST(ScriptRunProgram, ReleasesALongChainOfTimedCallbackLists) {
    const kst::testing::ScratchDir dir;
    write_file(dir.file("chain.ksf"),
               "import out, CallbackHandler;\n"
               "object head;\n"
               "build() { object i := 0; while (i < 200000) {\n"
               "  object t := CallbackHandler(); t.add(head, 1, -1); head := t; i := i + 1; } }\n"
               "main() { build(); head := 0; out.puts(\"released\"); }\n"
               "keep() { build(); out.puts(\"kept\"); }\n");
    for (const char* function : {"main", "keep"}) {
        const RunResult result = run_program(dir.path(), std::string("chain ") + function);
        EXPECT_EQ(result.exit_code, 0) << function << ": " << result.err;
        EXPECT_EQ(result.out, function == std::string("main") ? "released\r\n" : "kept\r\n");
    }
}

}  // namespace
}  // namespace kst::script::testing
