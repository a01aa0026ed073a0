// Times five small programs in the script virtual machine and the same five in Lua 5.4, and prints the ratio of
// each (script machine time over Lua time). Each program's run() is timed three times; the best time counts.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "script/compiler/compile.h"
#include "script/containers/containers_library.h"
#include "script/union_library.h"
#include "script/vm/script_vm.h"
#include "script/vm/vm_error.h"

namespace {

using kst::script::ScriptVM;

// A path that cannot be opened gives an empty string, not an error, and that string then goes to
// the compiler as the source.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double script_seconds(const std::string& path) {
    kst::script::CompileResult compiled = kst::script::compile_script(read_file(path), path);
    // A compile error leaves through main's handler, so the programs after this one are not run.
    if (!compiled.ok) throw std::runtime_error(compiled.errors);
    kst::script::UnionLibrary libraries;
    // The machine is given the address of this object, so it is declared first and destroyed last.
    libraries.add(&kst::script::containers_library());
    ScriptVM program(&libraries);
    // The top-level code runs once, outside the timing, before run is called by name on the same
    // machine.
    program.run(compiled.script.code);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        program.call_function("run", {});
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Passes of 0.020, 0.018 and 0.019 s give 0.018.
        best = std::min(best, elapsed.count());
    }
    return best;
}

double lua_seconds(const std::string& path) {
    // KST_BENCH_PROGRAMS must be a string literal, as it is joined to its neighbour at compile
    // time.
    const std::string command = std::string(KST_LUA) + " " + KST_BENCH_PROGRAMS "/../lua_driver.lua " + path;
    // The pipe is closed by pclose on every way out, exceptions included, which also waits for the
    // child to end.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("cannot start " + command);
    double seconds = 0;
    // The driver's output must begin with a number, taken as seconds.
    if (std::fscanf(pipe.get(), "%lf", &seconds) != 1) throw std::runtime_error("no time from " + command);
    return seconds;
}

}  // namespace

// With a program's name as argument, only that program runs.
int main(int argc, char** argv) {
    const char* const programs[] = {"recursive_calls", "numeric_loop", "string_building", "vector_and_map",
                                    "native_methods"};
    std::printf("%-18s %10s %10s %8s\n", "program", "kst ms", "lua ms", "ratio");
    try {
        for (const char* name : programs) {
            // A name that matches no program leaves just the header, with exit code 0.
            if (argc > 1 && std::string(argv[1]) != name) continue;
            const std::string base = std::string(KST_BENCH_PROGRAMS) + "/" + name;
            const double kst = script_seconds(base + ".ksf");
            const double lua = lua_seconds(base + ".lua");
            // Times of 0.030 and 0.020 s print as 30.0, 20.0 and 1.50; above 1 the script machine
            // is slower.
            std::printf("%-18s %10.1f %10.1f %8.2f\n", name, kst * 1000, lua * 1000, kst / lua);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
    return 0;
}
