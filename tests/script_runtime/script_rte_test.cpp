#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_fixture.h"
#include "script/class_string.h"
#include "script/compiler/compile.h"
#include "script/libraries/script_file.h"
#include "script/runtime/compiled_file.h"
#include "script/runtime/global_library.h"
#include "script/vm/script_vm.h"
#include "tests/script/script_test_support.h"
#include "tests/support/append_only_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/le_bytes.h"

namespace kst::script::testing {
namespace {

using Running = ScriptRTE::RunningScript;

const std::string from_source = "f() { return \"source\"; }\n";
const std::string from_compiled = "f() { return \"compiled\"; }\n";

class ScriptEnvironment : public RuntimeFixture {};

TEST_F(ScriptEnvironment, NamesInAnyCaseAndWithEitherSeparatorLoadOneScript) {
    write("Scripts/Util.ksf", from_source);
    ScriptRTE environment("", 0);
    const uint32_t script = environment.load_script("Scripts/Util");
    EXPECT_EQ(environment.load_script("scripts\\util"), script);
    EXPECT_EQ(environment.loaded_count(), 1);
    EXPECT_EQ(error_of([&] { environment.load_script("scripts/none"); }), "Script: scripts\\none not found!");
}

TEST_F(ScriptEnvironment, NamesCannotClimbAboveTheMountedFolder) {
    write("outside.ksf", from_source);
    write("inside/main.ksf", from_source);
    VirtualFileSystem* files = VirtualFileSystem::instance();
    files->unmount(files->mounts().front().id);
    files->mount_disk("", (dir_.path() / "inside").string());
    ScriptRTE environment("", 0);
    EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
    EXPECT_EQ(error_of([&] { environment.run_file("../outside"); }), "Script: ..\\outside not found!");
}

TEST_F(ScriptEnvironment, SyntaxErrorsCarryTheCompilerMessagesAndTakeNoHandle) {
    write("bad.ksf", "f() {\n  return 1 +;\n}\n");
    ScriptRTE environment("", 0);
    const std::string text = error_of([&] { environment.load_script("bad"); });
    EXPECT_NE(text.find("bad.ksf"), std::string::npos) << text;
    EXPECT_NE(text.find("2"), std::string::npos) << text;
    EXPECT_EQ(environment.loaded_count(), 0);
}

struct ModeCase {
    const char* name;
    int32_t mode;
    bool source;
    bool compiled;
    // Seconds of the compiled file relative to the source.
    int compiled_age;
    const char* result;
    // The compiled file afterwards: "" none, "old" the one laid out, "lines"/"plain" written anew with or
    // without a line table.
    const char* compiled_after;
};

void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.name; }

class CompileModes : public RuntimeFixture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(CompileModes, PickTheFileAndWriteTheCache) {
    const ModeCase& row = GetParam();
    if (row.source) {
        write("main.ksf", from_source);
        set_time("main.ksf", 100);
    }
    if (row.compiled) {
        write_compiled("main.kxe", from_compiled, false);
        set_time("main.kxe", 100 + row.compiled_age);
    }
    const std::string before = row.compiled ? read("main.kxe") : "";
    {
        ScriptRTE environment("", row.mode);
        Running* running = environment.run_file("main");
        EXPECT_EQ(call(environment, running, "f"), row.result);
    }
    const std::string after = exists("main.kxe") ? read("main.kxe") : "";
    const std::string expected = row.compiled_after;
    if (expected.empty()) {
        EXPECT_FALSE(exists("main.kxe"));
    } else if (expected == "old") {
        EXPECT_EQ(after, before);
    } else {
        ASSERT_GE(after.size(), 16u);
        EXPECT_EQ(kst::testing::get_le32(after, 8) != 0, expected == "lines");
        EXPECT_NE(after, before);
    }
    EXPECT_FALSE(exists("main.kxe.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompileModes,
    ::testing::Values(ModeCase{"mode0_source_only_writes_nothing", 0, true, false, 0, "source", ""},
                      ModeCase{"mode1_writes_without_lines", 1, true, false, 0, "source", "plain"},
                      ModeCase{"mode2_writes_with_lines", 2, true, false, 0, "source", "lines"},
                      ModeCase{"mode3_writes_without_lines", 3, true, false, 0, "source", "plain"},
                      ModeCase{"mode4_writes_with_lines", 4, true, false, 0, "source", "lines"},
                      ModeCase{"other_modes_act_as_1", 7, true, false, 0, "source", "plain"},
                      ModeCase{"equal_time_uses_the_compiled_file", 0, true, true, 0, "compiled", "old"},
                      ModeCase{"newer_compiled_file_is_used", 2, true, true, 5, "compiled", "old"},
                      ModeCase{"older_compiled_file_is_stale", 0, true, true, -5, "source", "old"},
                      ModeCase{"stale_file_is_rewritten", 1, true, true, -5, "source", "plain"},
                      ModeCase{"mode3_always_compiles", 3, true, true, 5, "source", "plain"},
                      ModeCase{"mode4_always_compiles", 4, true, true, 5, "source", "lines"},
                      ModeCase{"compiled_only_mode0", 0, false, true, 0, "compiled", "old"},
                      ModeCase{"compiled_only_mode2", 2, false, true, 0, "compiled", "old"},
                      ModeCase{"compiled_only_mode4_is_never_overwritten", 4, false, true, 0, "compiled", "old"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(ScriptEnvironment, ALaterEnvironmentLoadsTheCompiledFileItWrote) {
    write("main.ksf", from_source);
    set_time("main.ksf", 100);
    {
        ScriptRTE environment("", 1);
        environment.run_file("main");
    }
    ASSERT_TRUE(exists("main.kxe"));
    write("main.ksf", from_compiled);  // the edit is not seen while the compiled file is up to date
    set_time("main.ksf", 100);
    // Its status changed after the source's, whatever the clock's tick: up to date by both times.
    set_time("main.kxe", 100);
    ScriptRTE environment("", 0);
    EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
}

struct BrokenCompiledFile {
    const char* name;
    std::string (*damage)(std::string bytes);
};

void PrintTo(const BrokenCompiledFile& row, std::ostream* out) { *out << row.name; }

class BrokenCompiledFiles : public RuntimeFixture, public ::testing::WithParamInterface<BrokenCompiledFile> {};

TEST_P(BrokenCompiledFiles, AreStaleWhenTheSourceExistsAndNamedWhenItDoesNot) {
    write_compiled("main.kxe", from_compiled, true);
    write("main.kxe", GetParam().damage(read("main.kxe")));
    write("main.ksf", from_source);
    set_time("main.ksf", 100);
    set_time("main.kxe", 200);
    {
        ScriptRTE environment("", 2);
        EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
    }
    // Rewritten from the source, so it now loads.
    {
        ScriptRTE environment("", 0);
        set_time("main.kxe", 200);
        EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
    }
    write("main.kxe", GetParam().damage(read("main.kxe")));
    remove("main.ksf");
    ScriptRTE environment("", 2);
    const std::string text = error_of([&] { environment.run_file("main"); });
    EXPECT_EQ(text.rfind("Script: main has no source and its compiled file main.kxe ", 0), 0u) << text;
    EXPECT_EQ(environment.loaded_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenCompiledFiles,
    ::testing::Values(BrokenCompiledFile{"truncated", [](std::string b) { return b.substr(0, 18); }},
                      BrokenCompiledFile{"wrong_magic", [](std::string b) { return "KXF" + b.substr(3); }},
                      BrokenCompiledFile{"empty", [](std::string) { return std::string(); }},
                      // An opcode byte that no instruction has.
                      BrokenCompiledFile{"corrupt_code",
                                         [](std::string b) {
                                             b[16] = static_cast<char>(0xFF);
                                             return b;
                                         }}),
    [](const ::testing::TestParamInfo<BrokenCompiledFile>& info) { return std::string(info.param.name); });

// A pipe is refused by the file system: as a compiled file it is stale like a broken one, and no message names a
// place in our code.
TEST_F(ScriptEnvironment, FilesTheSystemRefusesAreStaleOrNamedInTheMessage) {
    const auto make_pipe = [&](const std::string& relative) {
        ASSERT_EQ(::mkfifo((dir_.path() / relative).c_str(), 0600), 0) << relative;
    };
    write("main.ksf", from_source);
    set_time("main.ksf", 100);
    make_pipe("main.kxe");
    set_time("main.kxe", 200);
    {
        ScriptRTE environment("", 2);
        EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
    }
    // A compiled file is saved as every whole file is: what is no file nor link at its name is left as it is,
    // and the source answers each time.
    EXPECT_EQ(std::filesystem::status(dir_.path() / "main.kxe").type(), std::filesystem::file_type::fifo);
    {
        ScriptRTE environment("", 2);
        EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
    }

    remove("main.kxe");
    make_pipe("main.kxe");
    remove("main.ksf");
    make_pipe("other.ksf");
    ScriptRTE environment("", 2);
    EXPECT_EQ(error_of([&] { environment.run_file("main"); }),
              "Script: main has no source and its compiled file main.kxe is invalid: Cannot open " +
                  (dir_.path() / "main.kxe").string());
    EXPECT_EQ(error_of([&] { environment.run_file("other"); }),
              "Script: other: Cannot open " + (dir_.path() / "other.ksf").string());
    EXPECT_EQ(environment.loaded_count(), 0);
}

TEST_F(ScriptEnvironment, WrittenCompiledFileHoldsTheCompilersCodeAndLines) {
    const std::string source = "object g;\nf(x) {\n  return x + 1;\n}\n";
    write("small.ksf", source);
    set_time("small.ksf", 100);
    ScriptRTE environment("", 2);
    environment.load_script("small");
    const CompileResult compiled = compile_script(source, "small.ksf");
    ASSERT_TRUE(compiled.ok);
    const std::vector<uint8_t>& code = compiled.script.code;
    const uint32_t n = static_cast<uint32_t>(code.size());
    const std::string bytes = read("small.kxe");
    const uint32_t line_offset = (n + 19) & ~3u;
    ASSERT_EQ(bytes.size(), line_offset + 4 + std::string("small.ksf").size() + 1 + 4 * n);
    EXPECT_EQ(bytes.substr(0, 4), std::string("KXE\0", 4));
    EXPECT_EQ(kst::testing::get_le32(bytes, 4), n);
    EXPECT_EQ(kst::testing::get_le32(bytes, 8), line_offset);
    EXPECT_EQ(bytes.substr(16, n), std::string(code.begin(), code.end()));
    EXPECT_EQ(bytes.substr(line_offset, 14), std::string("\0\0\0\0small.ksf\0", 14));
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(static_cast<int32_t>(kst::testing::get_le32(bytes, line_offset + 14 + 4 * i)),
                  compiled.script.lines[i]);
    }
}

TEST_F(ScriptEnvironment, AFailedCompiledFileWriteLeavesNoFileAndTheScriptRuns) {
    write("main.ksf", from_source);
    std::filesystem::create_directory(dir_.path() / "main.kxe");  // the rename cannot replace a folder
    {
        ScriptRTE environment("", 1);
        EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
        EXPECT_EQ(environment.loaded_count(), 1);
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "main.kxe"));
    EXPECT_FALSE(exists("main.kxe.tmp"));
}

TEST_F(ScriptEnvironment, RunTimeErrorsNameTheScriptAndLine) {
    write("main.ksf",
          "f() { return 1; }\n"
          "fails(x) {\n"
          "  object v := x;\n"
          "  return v.missing;\n"
          "}\n"
          "wrap() {\n"
          "  return fails(2);\n"
          "}\n");
    for (int32_t mode : {0, 2, 1}) {
        // Mode 2 wrote the compiled file with lines; mode 1 then loads it (the times are equal).
        set_time("main.ksf", 100);
        if (exists("main.kxe")) set_time("main.kxe", 100);
        ScriptRTE environment("", mode);
        Running* running = environment.run_file("main");
        EXPECT_EQ(error_of([&] { environment.call_program_function(running, "wrap", {}); }),
                  "main.ksf(4): cant find member: missing in type <number>")
            << "mode " << mode;
        EXPECT_TRUE(environment.call_program_function(running, "absent", {}).is_void());
    }
}

TEST_F(ScriptEnvironment, CompiledFilesWithoutLinesReportLineMinusOne) {
    write_compiled("main.kxe", "f() {\n  return (1).missing;\n}\n", false);
    ScriptRTE environment("", 0);
    Running* running = environment.run_file("main");
    EXPECT_EQ(error_of([&] { environment.call_program_function(running, "f", {}); }),
              "main.ksf(-1): cant find member: missing in type <number>");
}

TEST_F(ScriptEnvironment, ErrorsOfTheDeclarationSectionReleaseWhatInstantiateMade) {
    write("main.ksf", "import nothing_like_it;\nf() { return 1; }\n");
    ScriptRTE environment("", 0);
    const int32_t programs = ScriptVM::program_handles().live();
    EXPECT_EQ(error_of([&] { environment.run_file("main"); }),
              "main.ksf(-1): Script error: Cant find object to import (nothing_like_it)");
    EXPECT_EQ(ScriptVM::program_handles().live(), programs);
    EXPECT_EQ(environment.running_count(), 0u);
    // The record stays loaded, unused.
    EXPECT_EQ(environment.loaded_count(), 1);
    EXPECT_EQ(environment.use_count(environment.load_script("main")), 0);
}

TEST_F(ScriptEnvironment, TextScriptsCompileEveryTimeAndGoWithTheirRelease) {
    ScriptRTE environment("", 0);
    Running* first = environment.run_text("f() { return 4; }");
    Running* second = environment.run_text("f() { return 4; }");
    EXPECT_NE(first->script(), second->script());
    EXPECT_EQ(call(environment, first, "f"), "4");
    EXPECT_EQ(environment.loaded_count(), 2);
    environment.release_script(first);
    environment.release_script(second);
    environment.release_script(second);  // no longer known: ignored
    EXPECT_EQ(environment.loaded_count(), 0);
    EXPECT_EQ(error_of([&] { environment.call_program_function(first, "f", {}); }),
              "Script: f called on a script that is not running");

    EXPECT_EQ(error_of([&] { environment.run_text("import nowhere;"); }),
              "<string>(-1): Script error: Cant find object to import (nowhere)");
    EXPECT_EQ(environment.loaded_count(), 0);
}

// Loading takes its handle as allocate_slot does: unused, with the most recently freed handle first.
TEST_F(ScriptEnvironment, HandlesComeFromAllocateSlot) {
    write("main.ksf", from_source);
    ScriptRTE environment("", 0);
    Running* text = environment.run_text("f() { return 4; }");
    const uint32_t freed = text->script();
    environment.release_script(text);
    const uint32_t allocated = environment.allocate_slot();
    EXPECT_EQ(allocated, freed);
    EXPECT_EQ(environment.use_count(allocated), 0);
    EXPECT_EQ(environment.loaded_count(), 1);

    const uint32_t loaded = environment.load_script("main");
    EXPECT_NE(loaded, allocated);
    EXPECT_EQ(environment.use_count(loaded), 0);
    Running* running = environment.run_file("main");
    EXPECT_EQ(running->script(), loaded);
    EXPECT_EQ(environment.use_count(loaded), 1);
    environment.release_script(running);
    EXPECT_EQ(environment.allocate_slot(), loaded);
}

TEST_F(ScriptEnvironment, ReleasingTheLastUseUnloadsAFileScript) {
    write("main.ksf", from_source);
    ScriptRTE environment("", 0);
    Running* first = environment.run_file("main");
    Running* second = environment.run_file("MAIN");
    EXPECT_EQ(first->script(), second->script());
    EXPECT_EQ(environment.use_count(first->script()), 2);
    environment.release_script(first);
    EXPECT_EQ(call(environment, second, "f"), "source");
    environment.release_script(second);
    EXPECT_EQ(environment.loaded_count(), 0);
}

TEST_F(ScriptEnvironment, TheCallStackNamesEveryActiveCallInnermostFirst) {
    write("main.ksf",
          "import stack;\n"
          "inner() {\n"
          "  return stack();\n"
          "}\n"
          "outer() {\n"
          "  return inner();\n"
          "}\n");
    ScriptRTE environment("", 0);
    GlobalLibrary extra;
    extra.add_value("stack",
                    TestFunctionClass::make([&](const ArgList&) { return str(environment.format_call_stack()); }));
    Running* running = environment.run_file("main", &extra);
    EXPECT_EQ(call(environment, running, "outer"), "\tmain.ksf(3)\n\tmain.ksf(6)\n");
    EXPECT_EQ(environment.format_call_stack(), "");
    environment.release_script(running);
}

TEST_F(ScriptEnvironment, AScriptIsNotReleasedWhileItsCodeRuns) {
    write("main.ksf", "import release;\nf() { return release(); }\n");
    ScriptRTE environment("", 0);
    GlobalLibrary extra;
    ScriptRTE::RunningScript* running = nullptr;
    extra.add_value("release", TestFunctionClass::make([&](const ArgList&) {
                        environment.release_script(running);
                        return ScriptValue();
                    }));
    running = environment.run_file("main", &extra);
    EXPECT_EQ(error_of([&] { environment.call_program_function(running, "f", {}); }),
              "Script: main.ksf cannot be released while its code runs");
    EXPECT_EQ(environment.running_count(), 1u);
}

// Two scripts named x: one in the folder mounted at the root, one in the folder "other" mounted at "pre" (the root
// folder has an empty "pre" folder where it is mounted, so that imports find it). Each keeps its compiled file
// beside its own source, whatever was imported first and whatever the mode, confined or not.
TEST_F(ScriptEnvironment, ScriptsOfOneNameInAPrefixedMountKeepTheirOwnCompiledFiles) {
    VirtualFileSystem* files = VirtualFileSystem::instance();
    files->unmount(files->mounts().front().id);
    files->mount_disk("", (dir_.path() / "root").string());
    files->mount_disk("pre", (dir_.path() / "other").string());
    const std::string importers[] = {"use_root", "use_pre"};
    // Each importer in the order given, in a new environment; the texts they report, joined.
    const auto run = [&](int32_t mode, bool confined, bool root_first) {
        ScriptRTE environment("", mode);
        environment.set_confined(confined);
        std::string texts;
        for (const int at : root_first ? std::vector<int>{0, 1} : std::vector<int>{1, 0}) {
            texts += call(environment, environment.run_file(importers[at]), "f") + " ";
        }
        return texts;
    };
    for (const int32_t mode : {0, 1, 3}) {
        for (const bool confined : {false, true}) {
            for (const bool root_first : {true, false}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + (confined ? " confined" : "") +
                             (root_first ? " root first" : " prefixed first"));
                std::filesystem::remove_all(dir_.path() / "root");
                std::filesystem::remove_all(dir_.path() / "other");
                std::filesystem::create_directories(dir_.path() / "root/pre");
                write("root/x.ksf", "text() { return \"root\"; }\n");
                write("other/x.ksf", "text() { return \"prefixed\"; }\n");
                write("root/use_root.ksf", "import x.text;\nf() { return text(); }\n");
                write("root/use_pre.ksf", "import pre.x.text;\nf() { return text(); }\n");
                for (const char* source : {"root/x.ksf", "other/x.ksf"}) set_time(source, 100);
                const auto order = [&](const std::string& suffix) {
                    return root_first ? "root" + suffix + " prefixed" + suffix + " "
                                      : "prefixed" + suffix + " root" + suffix + " ";
                };
                if (mode == 0) {
                    // Up-to-date compiled files beside both sources are used, each by its own script.
                    write_compiled("root/x.kxe", "text() { return \"root compiled\"; }\n", false);
                    write_compiled("other/x.kxe", "text() { return \"prefixed compiled\"; }\n", false);
                    for (const char* compiled : {"root/x.kxe", "other/x.kxe"}) set_time(compiled, 200);
                    EXPECT_EQ(run(mode, confined, root_first), order(" compiled"));
                    continue;
                }
                EXPECT_EQ(run(mode, confined, root_first), order(""));
                // Each compiled file was written beside its own source; a later environment that uses them (the
                // sources, changed since, are older), importing the other way round, runs each script's own code.
                EXPECT_TRUE(exists("root/x.kxe"));
                EXPECT_TRUE(exists("other/x.kxe"));
                EXPECT_FALSE(exists("root/pre/x.kxe"));
                for (const char* source : {"root/x.ksf", "other/x.ksf"}) {
                    write(source, "text() { return \"changed\"; }\n");
                    set_time(source, 100);
                }
                for (const char* compiled : {"root/x.kxe", "other/x.kxe"}) set_time(compiled, 200);
                EXPECT_EQ(run(0, confined, !root_first), root_first ? "prefixed root " : "root prefixed ");
            }
        }
    }
}

struct MountArrangement {
    const char* name;
    // (prefix, folder) in mount order: the later mount answers first.
    std::vector<std::pair<std::string, std::string>> mounts;
    // Whether A's pre/x has only its compiled file.
    bool compiled_only;
    const char* script;
    // The text the script prints: the name of the source that answers for it.
    const char* text;
    // The compiled file beside that source, which modes 1 to 4 write unless it is up to date.
    const char* written;
};

void PrintTo(const MountArrangement& row, std::ostream* out) { *out << row.name; }

class CompiledFilesOfSeveralMounts : public RuntimeFixture, public ::testing::WithParamInterface<MountArrangement> {
protected:
    void mount_only(const std::vector<std::pair<std::string, std::string>>& mounts) {
        while (!files_.mounts().empty()) files_.unmount(files_.mounts().front().id);
        for (const auto& [prefix, folder] : mounts) files_.mount_disk(prefix, (dir_.path() / folder).string());
    }
    // Every script of a folder, each printing the name of its own source.
    void lay_out(bool compiled_only) {
        std::filesystem::remove_all(dir_.path() / "A");
        std::filesystem::remove_all(dir_.path() / "B");
        for (const char* name : {"A/pre/x", "A/sub/x", "A/x", "B/x"}) {
            write(std::string(name) + ".ksf", std::string("f() { return \"") + name + "\"; }\n");
            set_time(std::string(name) + ".ksf", 100);
        }
        // Compiled earlier from their sources, and newer than every source.
        for (const char* name : {"A/pre/x", "A/sub/x"}) {
            write_compiled(std::string(name) + ".kxe", std::string("f() { return \"") + name + "\"; }\n", false);
            set_time(std::string(name) + ".kxe", 200);
        }
        if (compiled_only) remove("A/pre/x.ksf");
    }
    // Each folder mounted alone runs its own scripts' own code, from their sources or compiled files.
    void expect_own_code_in_each_folder() {
        const std::vector<std::pair<std::string, std::vector<std::string>>> scripts = {{"A", {"pre/x", "sub/x", "x"}},
                                                                                       {"B", {"x"}}};
        for (const auto& [folder, names] : scripts) {
            mount_only({{"", folder}});
            ScriptRTE environment("", 0);
            for (const std::string& name : names) {
                EXPECT_EQ(call(environment, environment.run_file(name), "f"), folder + "/" + name) << folder;
            }
        }
    }
};

// Several mounts hold a script of the name asked for, or a compiled file of it. Whatever the mode, the script
// runs the code of the source that answers for it (or of the compiled file that does, when there is no source),
// and its compiled file is written beside that source only: nothing written lands in another mount, and each
// folder afterwards still runs its own code.
TEST_P(CompiledFilesOfSeveralMounts, RunAndWriteOnlyTheAnsweringMountsCode) {
    const MountArrangement& row = GetParam();
    for (const bool confined : {false, true}) {
        for (int32_t mode = 0; mode <= 4; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (confined ? " confined" : ""));
            lay_out(row.compiled_only);
            const auto before = kst::testing::folder_snapshot(dir_.path().string());
            mount_only(row.mounts);
            {
                ScriptRTE environment("", mode);
                environment.set_confined(confined);
                EXPECT_EQ(call(environment, environment.run_file(row.script), "f"), row.text);
            }
            auto before_elsewhere = before;
            auto after = kst::testing::folder_snapshot(dir_.path().string());
            if (mode != 0) {
                // Written, or kept where it was up to date.
                EXPECT_EQ(after.count(row.written), 1u);
                after.erase(row.written);
                before_elsewhere.erase(row.written);
            }
            EXPECT_EQ(after, before_elsewhere);
            expect_own_code_in_each_folder();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompiledFilesOfSeveralMounts,
    ::testing::Values(
        MountArrangement{"root_then_prefix", {{"", "A"}, {"pre", "B"}}, false, "pre/x", "B/x", "B/x.kxe"},
        MountArrangement{"prefix_then_root", {{"pre", "B"}, {"", "A"}}, false, "pre/x", "A/pre/x", "A/pre/x.kxe"},
        MountArrangement{"root_then_prefix_compiled_only", {{"", "A"}, {"pre", "B"}}, true, "pre/x", "B/x", "B/x.kxe"},
        MountArrangement{"prefix_then_root_compiled_only", {{"pre", "B"}, {"", "A"}}, true, "pre/x", "B/x", "B/x.kxe"},
        MountArrangement{"compiled_only_alone", {{"", "A"}}, true, "pre/x", "A/pre/x", "A/pre/x.kxe"},
        MountArrangement{"one_folder_at_root_and_prefix", {{"", "A"}, {"pre", "A"}}, false, "pre/x", "A/x", "A/x.kxe"},
        MountArrangement{
            "one_folder_at_prefix_and_root", {{"pre", "A"}, {"", "A"}}, false, "pre/x", "A/pre/x", "A/pre/x.kxe"},
        MountArrangement{"nested_prefixes", {{"pre", "A"}, {"pre/sub", "B"}}, false, "pre/sub/x", "B/x", "B/x.kxe"},
        MountArrangement{"nested_prefixes_reversed",
                         {{"pre/sub", "B"}, {"pre", "A"}},
                         false,
                         "pre/sub/x",
                         "A/sub/x",
                         "A/sub/x.kxe"}),
    [](const ::testing::TestParamInfo<MountArrangement>& info) { return std::string(info.param.name); });

// The virtual file system is the folder "root" of the scratch folder; "outside" lies next to it, and links in
// the root lead there.
class LinkedScriptFolder : public RuntimeFixture {
protected:
    LinkedScriptFolder() {
        write("outside/victim.txt", "victim");
        std::filesystem::create_directory(dir_.path() / "root");
        VirtualFileSystem* files = VirtualFileSystem::instance();
        files->unmount(files->mounts().front().id);
        files->mount_disk("", (dir_.path() / "root").string());
    }

    void link(const std::string& target, const std::string& relative) const {
        std::filesystem::create_symlink(target, dir_.path() / relative);
    }
    std::map<std::string, std::string> outside() const {
        return kst::testing::folder_snapshot((dir_.path() / "outside").string());
    }
    // A regular file that starts as compiled files do.
    bool is_compiled_file(const std::string& relative) const {
        const std::filesystem::path path = dir_.path() / relative;
        return !std::filesystem::is_symlink(path) && std::filesystem::is_regular_file(path) &&
               read(relative).compare(0, 4, std::string("KXE\0", 4)) == 0;
    }
};

// A compiled file is saved whole under a name the save makes itself: whatever lies beside it under names that look
// like a temporary one (links to a file outside or to one that would be made outside, a file, a folder) is
// neither written through nor touched.
TEST_F(LinkedScriptFolder, CompiledFilesNeverGoThroughWhatLiesBesideThem) {
    for (const bool confined : {false, true}) {
        SCOPED_TRACE(confined ? "confined" : "not confined");
        std::filesystem::remove_all(dir_.path() / "root");
        for (const char* name : {"planted", "dangling", "stale", "blocked"}) {
            write("root/" + std::string(name) + ".ksf", from_source);
            set_time("root/" + std::string(name) + ".ksf", 100);
        }
        link("../outside/victim.txt", "root/planted.kxe.tmp");
        link("../outside/made.txt", "root/dangling.kxe.tmp");
        write("root/stale.kxe.tmp", "left over");
        write("root/blocked.kxe.tmp/kept.txt", "kept");
        const auto before = outside();
        {
            ScriptRTE environment("", 1);
            environment.set_confined(confined);
            for (const char* name : {"planted", "dangling", "stale", "blocked"}) {
                EXPECT_EQ(call(environment, environment.run_file(name), "f"), "source") << name;
            }
        }
        EXPECT_EQ(outside(), before);
        for (const std::string name : {"planted", "dangling", "stale", "blocked"}) {
            EXPECT_TRUE(is_compiled_file("root/" + name + ".kxe")) << name;
        }
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "root/planted.kxe.tmp"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "root/dangling.kxe.tmp"));
        EXPECT_EQ(read("root/stale.kxe.tmp"), "left over");
        EXPECT_EQ(read("root/blocked.kxe.tmp/kept.txt"), "kept");
    }
}

// A folder that takes new names but never lets one go again (chattr +a): a compiled file made there, and one
// written again over a stale one, leave nothing beside them.
TEST_F(LinkedScriptFolder, CompiledFilesInAFolderThatOnlyTakesNewNamesLeaveNothingBeside) {
    write("root/main.ksf", from_source);
    set_time("root/main.ksf", 100);
    const kst::testing::AppendOnlyPath append_only((dir_.path() / "root").string());
    if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        {
            ScriptRTE environment("", 1);
            EXPECT_EQ(call(environment, environment.run_file("main"), "f"), "source");
        }
        EXPECT_TRUE(is_compiled_file("root/main.kxe"));
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "root")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"main.ksf", "main.kxe"}));
        // Stale for the next round: the source is newer.
        set_time("root/main.kxe", 50);
    }
}

// Confined, the environment finds, reads and writes scripts as the script file library reaches files: links that
// lead out of the mounted folder are refused or offer nothing; links that stay inside keep working.
TEST_F(LinkedScriptFolder, AConfinedEnvironmentReachesNothingThatALinkLeadsOutOf) {
    write("outside/evil.ksf", "evil() { return \"outside\"; }\n");
    write("outside/util.ksf", "where() { return \"outside\"; }\n");
    write_compiled("outside/victim.kxe", "f() { return \"compiled outside\"; }\n", true);
    set_time("outside/victim.kxe", 200);
    write("root/util.ksf", "where() { return \"inside\"; }\n");
    link("../outside", "root/ldir");
    write("root/main.ksf", "import ldir.evil.evil;\n");
    link("../outside/evil.ksf", "root/lfile.ksf");
    // A compiled file beside its source, newer than it, and one without a source: both lead out.
    write("root/imp.ksf", from_source);
    set_time("root/imp.ksf", 100);
    link("../outside/victim.kxe", "root/imp.kxe");
    link("../outside/victim.kxe", "root/ghost.kxe");
    // The script folder's "lib" folder leads out.
    write("root/sub/main.ksf", "import util.where;\nf() { return where(); }\n");
    link("../../outside", "root/sub/lib");
    // Links that stay inside.
    write("root/real/tool.ksf", "f() { return \"inside link\"; }\n");
    set_time("root/real/tool.ksf", 100);
    link("real", "root/indir");
    write("root/uses.ksf", "import indir.tool.f;\ng() { return f(); }\n");
    const auto before = outside();

    ScriptRTE environment("", 1);
    environment.set_confined(true);
    EXPECT_EQ(error_of([&] { environment.run_file("main"); }),
              "main.ksf(-1): Script error: Cant find object to import (ldir.evil.evil)");
    EXPECT_EQ(error_of([&] { environment.run_file("ldir/evil"); }), "Script: ldir\\evil: Refused path: ldir\\evil.ksf");
    EXPECT_EQ(error_of([&] { environment.run_file("lfile"); }), "Script: lfile: Refused path: lfile.ksf");
    EXPECT_EQ(error_of([&] { environment.run_file("ghost"); }),
              "Script: ghost has no source and its compiled file ghost.kxe is invalid: Refused path: ghost.kxe");
    // Stale: the source is compiled, and its compiled file replaces the link itself.
    EXPECT_EQ(call(environment, environment.run_file("imp"), "f"), "source");
    EXPECT_TRUE(is_compiled_file("root/imp.kxe"));
    EXPECT_EQ(call(environment, environment.run_file("sub/main"), "f"), "inside");
    EXPECT_EQ(call(environment, environment.run_file("uses"), "g"), "inside link");
    EXPECT_TRUE(is_compiled_file("root/real/tool.kxe"));
    // Refused paths are named as the environment asked for them, mount prefix included.
    VirtualFileSystem::instance()->mount_disk("jail", (dir_.path() / "root").string());
    EXPECT_EQ(error_of([&] { environment.run_file("jail/lfile"); }),
              "Script: jail\\lfile: Refused path: jail\\lfile.ksf");
    EXPECT_EQ(error_of([&] { environment.run_file("jail/ghost"); }),
              "Script: jail\\ghost has no source and its compiled file jail\\ghost.kxe is invalid: Refused path: "
              "jail\\ghost.kxe");
    EXPECT_EQ(outside(), before);
}

// Swaps two names in one step, so that each always names something: renameat2 with RENAME_EXCHANGE, called
// through the system call itself for C libraries without the wrapper.
bool exchange(const std::string& a, const std::string& b) {
    constexpr unsigned rename_exchange = 1u << 1;  // RENAME_EXCHANGE
    return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), rename_exchange) == 0;
}

// Something outside the scripts (a thread here) exchanges names inside the mounted folder with links to the
// outside folder, again and again, while the files library opens a file and a folder's file in every mode that
// opens the file itself, with and without that folder as its root, and new environments load a script and its
// compiled file. Whatever an open meets, a link is refused at the open: nothing outside is read, run or changed.
TEST_F(LinkedScriptFolder, NamesExchangedWithOutwardLinksDuringOpensReachNothingOutside) {
    constexpr int rounds = 300;
    write("outside/secret.txt", "secret");
    write("outside/data.txt", "secret");
    write("outside/mod.ksf", "f() { return \"outside\"; }\n");
    write_compiled("outside/mod.kxe", "f() { return \"outside compiled\"; }\n", false);
    write("root/data.txt", "inside");
    write("root/sub/data.txt", "inside");
    write("root/mod.ksf", from_source);
    write_compiled("root/mod.kxe", "f() { return \"compiled\"; }\n", false);
    set_time("root/mod.ksf", 100);
    set_time("root/mod.kxe", 200);
    set_time("outside/mod.kxe", 200);
    // Each name is exchanged with a link beside it to its counterpart outside.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"root/data.txt", "../outside/secret.txt"},
        {"root/sub", "../outside"},
        {"root/mod.ksf", "../outside/mod.ksf"},
        {"root/mod.kxe", "../outside/mod.kxe"},
    };
    std::vector<std::pair<std::string, std::string>> swapped;
    for (const auto& [name, target] : pairs) {
        const std::string path = (dir_.path() / name).string();
        link(target, name + ".swap");
        swapped.emplace_back(path, path + ".swap");
    }
    const auto before = outside();
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) {
            for (const auto& [name, swap] : swapped) exchange(name, swap);
        }
    });
    // Without roots the mounted folder is the boundary; with the root "sub", the folder that is exchanged.
    kst::ScriptFileSystem everything;
    kst::ScriptFileSystem rooted({"sub"});
    const std::vector<std::pair<kst::ScriptFileSystem*, std::string>> opened = {
        {&everything, "data.txt"}, {&everything, "sub/data.txt"}, {&rooted, "sub/data.txt"}};
    int refusals = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [files, path] : opened) {
            for (const char* mode : {"r", "r+", "a", "rw"}) {
                try {
                    const ScriptValue file = files->open(path, mode);
                    const std::string text = file.get_member(idstring("read"), true).call({}).to_string();
                    EXPECT_EQ(text.find("secret"), std::string::npos) << path << " " << mode;
                    if (mode[0] != 'r' || mode[1] != '\0') {
                        file.get_member(idstring("write"), true).call({ClassString::make_value("X")});
                    }
                    file.get_member(idstring("close"), true).call({});
                } catch (const std::exception&) {
                    ++refusals;
                }
            }
        }
        ScriptRTE environment("", 0);
        environment.set_confined(true);
        try {
            const std::string text = call(environment, environment.run_file("mod"), "f");
            EXPECT_EQ(text.find("outside"), std::string::npos) << text;
        } catch (const std::exception&) {
            ++refusals;
        }
    }
    done = true;
    swapper.join();
    EXPECT_EQ(outside(), before);
    // How often the exchange came between a look and an open depends on the machine; shown, never asserted.
    std::cout << refusals << " refused opens and loads\n";
}

}  // namespace
}  // namespace kst::script::testing
