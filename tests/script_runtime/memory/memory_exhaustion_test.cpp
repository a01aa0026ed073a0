#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "allocation_budget.h"
#include "core/global_allocation.h"
#include "script/runtime/global_library.h"
#include "script/runtime/script_rte.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst::testing {
namespace {

using script::ScriptRTE;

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

}  // namespace
}  // namespace kst::testing
