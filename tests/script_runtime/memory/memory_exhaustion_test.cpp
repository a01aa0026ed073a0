#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_budget.h"
#include "core/global_allocation.h"
#include "script/idstring.h"
#include "script/runtime/global_library.h"
#include "script/runtime/script_rte.h"
#include "tests/support/error_text.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace kst::testing {
namespace {

using script::ScriptRTE;
using script::ScriptValue;

const char* const growing_script =
    "import Vector;\n"
    "grow() {\n"
    "  object a := Vector(), s := \"a text too long to be kept inside its string value: \";\n"
    "  while (true) { a.push_back(s + a.size().string); }\n"
    "}\n"
    "still_runs() { return Vector(1, 2, 3).size().string; }\n";

// The address space this process has mapped, in bytes.
std::size_t mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            std::size_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes << 10;
        }
    }
    return 0;
}

enum class Exhaustion {
    budget,
    address_space
};

// Runs the growing script in a child process with memory limited as asked, then a second call of the same
// running script; the child writes what each call gave, one line each, and exits. The result is what it wrote
// and how it ended.
std::string run_out_of_memory_in_child(Exhaustion exhaustion, const std::string& folder) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::string report;
        {
            VirtualFileSystem files;
            files.mount_disk("", folder);
            script::EngineScriptLibraries libraries;
            ScriptRTE environment("", 0);
            environment.set_global_library(&libraries.global());
            ScriptRTE::RunningScript* running = environment.run_text(growing_script);
            constexpr std::size_t room = std::size_t{16} << 20;
            if (exhaustion == Exhaustion::budget) {
                set_allocation_budget(live_allocated_bytes() + room);
            } else {
                clear_allocation_budget();
                const rlimit limit{mapped_bytes() + room, RLIM_INFINITY};
                setrlimit(RLIMIT_AS, &limit);
            }
            report = error_of([&] { environment.call_program_function(running, "grow", {}); });
            report += refused_allocations() > 0 ? "\nrefused" : "\nnone refused";
            report += '\n';
            report += environment.call_program_function(running, "still_runs", {}).to_string();
            clear_allocation_budget();
        }
        const ssize_t written = write(pipe_ends[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    close(pipe_ends[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return output + "\nsignal " + std::to_string(WTERMSIG(status));
    return output + "\nexit " + std::to_string(WEXITSTATUS(status));
}

const std::string expected_in_child = "<string>(4): Out of memory\nrefused\n3\nexit 0";

// A script that uses up the memory it may have gets "Out of memory" at its line; nothing on the way out needs
// memory, so the host catches the error and runs the script again.
TEST(ScriptMemoryExhaustion, TheHostGetsTheErrorAndGoesOn) {
    const ScratchDir folder;
    EXPECT_EQ(run_out_of_memory_in_child(Exhaustion::budget, folder.path().string()), expected_in_child);
}

// The same with the memory bounded by an address-space limit.
TEST(ScriptMemoryExhaustion, TheHostGetsTheErrorAndGoesOnUnderAnAddressSpaceLimit) {
    // The sanitizers map their shadow memory and keep their own heap, so an address-space limit says nothing
    // about what the program may allocate there, and their operator new ends the process instead of throwing.
    if (KST_SANITIZER_BUILD) GTEST_SKIP() << "address-space limit: not under sanitizers";
    const ScratchDir folder;
    EXPECT_EQ(run_out_of_memory_in_child(Exhaustion::address_space, folder.path().string()), expected_in_child);
}

// A small program that reaches every library: containers, a script class, strings, math, files (a save, a
// look-up, an XML document) and timers by name.
const char* const library_program =
    "import Vector, List, Map, Bitfield, CallbackHandler, files, math, timers;\n"
    "class Point { object x; init(a) { x := a; } }\n"
    "odd(x) { return x % 2 = 1; }\n"
    "work() {\n"
    "  object v := Vector(1, 2, 3), l := List(4, 5), m := Map(\"a\", 1), b := Bitfield(), c := CallbackHandler();\n"
    "  object p := Point(); p.init(math.sqrt(49));\n"
    "  v.delete_if(odd); v.push_back(\"n\" + l.size().string); m.insert(\"k\" + p.x.string, v);\n"
    "  object doc := files.parse_xml(\"tree.xml\");\n"
    "  timers.make_timer(\"sweep\", timers.main());\n"
    "  object r := v.get(1) + \" \" + files.exists(\"tree.xml\").string + \" \" + doc.num_children().string + \" \" +\n"
    "    b.state(3).string + \" \" + v.member(\"size\")().string;\n"
    "  object f := files.open(\"out.txt\", \"w\"); f.puts(r); f.close();\n"
    "  return r;\n"
    "}\n"
    "again() { return Vector(1, 2).size().string; }\n";

// Files the program may leave: its own, and what it saves.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Every allocation request of loading the program and calling it fails in turn, once alone and once with memory
// gone from there on until the host has its answer. Each time the host gets the answer or "t.ksf(<line>): Out of
// memory", nothing is left behind or kept, and the host's next try gives the answer.
TEST(ScriptMemoryExhaustion, EveryRequestOfAProgramMayFail) {
    const ScratchDir folder;
    {
        std::ofstream(folder.path() / "t.ksf") << library_program;
        std::ofstream(folder.path() / "tree.xml") << "<r><a/><b/></r>";
    }
    VirtualFileSystem files;
    files.mount_disk("", folder.path().string());
    script::EngineScriptLibraries libraries;
    const std::string expected = "n2 true 2 false 2";
    std::string result;
    // Loads the program afresh and calls the function.
    const auto run = [&](const char* function) {
        ScriptRTE environment("", 0);
        environment.set_global_library(&libraries.global());
        return error_of([&] {
            ScriptRTE::RunningScript* running = environment.run_file("t");
            result = environment.call_program_function(running, function, {}).to_string();
            environment.release_script(running);
        });
    };
    ASSERT_EQ(run("work"), "(no error)");
    ASSERT_EQ(result, expected);
    const std::vector<std::string> left = files_in(folder.path());
    const std::size_t held = live_allocated_bytes();
    bool reached_the_end = false;
    for (std::size_t n = 1; !reached_the_end; ++n) {
        for (const bool memory_stays_out : {false, true}) {
            ScriptRTE environment("", 0);
            environment.set_global_library(&libraries.global());
            // Nothing of the test's own asks for memory while requests fail.
            std::string error;
            error.reserve(1024);
            ScriptValue value;
            fail_request(n, memory_stays_out);
            try {
                ScriptRTE::RunningScript* running = environment.run_file("t");
                value = environment.call_program_function(running, "work", {});
                environment.release_script(running);
            } catch (const std::exception& caught) {
                error.assign(caught.what(), std::min(std::strlen(caught.what()), error.capacity()));
            }
            reached_the_end = allocation_requests() < n;
            clear_allocation_budget();
            const std::string trace = "request " + std::to_string(n) + (memory_stays_out ? " on" : " alone");
            if (error.empty()) {
                EXPECT_EQ(value.to_string(), expected) << trace;
            } else {
                // The line is -1 where the program has none (its declarations, or before its first line).
                EXPECT_TRUE(error.starts_with("t.ksf(") && error.ends_with("): Out of memory"))
                    << trace << ": " << error;
            }
            EXPECT_EQ(files_in(folder.path()), left) << trace;
        }
        EXPECT_EQ(live_allocated_bytes(), held) << "request " << n;
        EXPECT_EQ(run("again"), "(no error)") << "request " << n;
        EXPECT_EQ(result, "2") << "request " << n;
        if (::testing::Test::HasFailure()) return;
    }
}

// A new name whose index growth or text fails leaves the table as it was: every name is found under its id, and
// the next new name is taken.
TEST(ScriptMemoryExhaustion, InterningThatRunsOutOfMemoryLeavesTheTableWhole) {
    // 499 names and the empty text: the next new name grows the index.
    std::vector<std::string> texts{""};
    for (int i = 1; i < 500; ++i) texts.push_back("name number " + std::to_string(i) + " long enough to be held apart");
    const std::string added = "the name that grows the index, long enough to be held apart";
    bool reached_the_end = false;
    for (std::size_t n = 1; !reached_the_end; ++n) {
        for (const bool memory_stays_out : {false, true}) {
            script::IdStringTable table;
            for (std::size_t i = 1; i < texts.size(); ++i) table.intern(texts[i]);
            fail_request(n, memory_stays_out);
            bool failed = false;
            try {
                table.intern(added);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            reached_the_end = allocation_requests() < n;
            clear_allocation_budget();
            for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(table.lookup(texts[i]), int32_t(i)) << n;
            ASSERT_EQ(table.count(), failed ? 500 : 501) << n;
            ASSERT_EQ(table.intern(added).id(), 500u) << n;
        }
    }
}

// A load that writes its compiled file either writes it whole or ends as memory out: a save that found no memory is
// not passed over as one the file system would not take.
TEST(ScriptMemoryExhaustion, ALoadWritesItsCompiledFileOrEndsAsMemoryOut) {
    const ScratchDir folder;
    std::ofstream(folder.path() / "t.ksf") << "work() { return \"a text too long to be kept inside its value\"; }\n";
    set_written_an_hour_ago((folder.path() / "t.ksf").string());
    VirtualFileSystem files;
    files.mount_disk("", folder.path().string());
    const auto compiled = [&folder] {
        std::ifstream in(folder.path() / "t.kxe", std::ios::binary);
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(none)");
    };
    {
        ScriptRTE environment("", 3);
        environment.release_script(environment.run_file("t"));
    }
    const std::string spare = compiled();
    ASSERT_NE(spare, "(none)");
    bool completed = false;
    for (std::size_t n = 1; !completed; ++n) {
        SCOPED_TRACE("request " + std::to_string(n));
        ASSERT_LT(n, 5000u);
        std::filesystem::remove(folder.path() / "t.kxe");
        ScriptRTE environment("", 3);
        std::string error = "(no error)";
        fail_request(n, false);
        try {
            environment.release_script(environment.run_file("t"));
        } catch (const std::exception& caught) {
            error = caught.what();
        }
        completed = allocation_requests() < n;
        clear_allocation_budget();
        if (error == "(no error)") {
            EXPECT_EQ(compiled(), spare);
        } else {
            EXPECT_TRUE(error.ends_with("): Out of memory")) << error;
        }
    }
}

// A chain of 200,000 vectors, each holding the one before, let go while memory is gone: the release queue keeps
// its room, so the chain goes in a loop and not one native frame per link.
TEST(ScriptMemoryExhaustion, ADeepChainOfContainersIsLetGoWhileMemoryIsOut) {
    const ScratchDir folder;
    VirtualFileSystem files;
    files.mount_disk("", folder.path().string());
    script::EngineScriptLibraries libraries;
    ScriptRTE environment("", 0);
    environment.set_global_library(&libraries.global());
    ScriptRTE::RunningScript* running = environment.run_text(
        "import Vector;\n"
        "object chain;\n"
        "build() { object i := 0; while (i < 200000) { chain := Vector(chain); i := i + 1; } return \"built\"; }\n"
        "again() { return Vector(1, 2).size().string; }\n");
    ASSERT_EQ(environment.call_program_function(running, "build", {}).to_string(), "built");
    fail_request(1, true);
    environment.release_script(running);
    clear_allocation_budget();
    running = environment.run_text("again() { return \"again\"; }\n");
    EXPECT_EQ(environment.call_program_function(running, "again", {}).to_string(), "again");
}

// Destroying a document while memory is gone takes nothing, even where one node holds far more children than the
// nodes above it together (a walk keeping the nodes still to visit would have to grow there).
TEST(ScriptMemoryExhaustion, ADocumentIsLetGoWhileMemoryIsOut) {
    std::string text = "<r><g>";
    for (int i = 0; i < 5000; ++i) text += "<c><d/></c>";
    text += "</g></r>";
    auto document = std::make_unique<XMLDocument>();
    ASSERT_TRUE(document->parse_text(text));
    fail_request(1, true);
    document.reset();
    EXPECT_EQ(allocation_requests(), 0u);
    clear_allocation_budget();
}

}  // namespace
}  // namespace kst::testing
