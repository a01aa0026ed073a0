// kst_script_run [--root DIR] [--mode N] SCRIPT [FUNCTION]
//
// Runs a script file with the engine's script libraries: the run-time environment over a disk mount of DIR (the
// current folder by default) with compile mode N (0 by default) runs SCRIPT, then calls its FUNCTION ("main" by
// default) when it has one. Scripts also see `out`, a script file writing to standard output. A compile or
// script error prints its text, with the script name and line, on standard error and exits 1. Nothing on
// disk outside DIR is reached: neither the files that scripts open nor the scripts, compiled files and library
// folders that the environment reads and writes, whatever links lie in DIR.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "core/paths.h"
#include "core/strings.h"
#include "script/libraries/script_file.h"
#include "script/runtime/global_library.h"
#include "script/runtime/script_rte.h"
#include "utility/data_store.h"
#include "utility/file_system.h"
#include "utility/open_mode.h"
#include "utility/virtual_file_system.h"

namespace {

using kst::Archive;

// Bytes written at any position go to standard output in the order they come.
class StandardOutputStore final : public kst::DataStore {
public:
    uint32_t write(uint64_t, const void* bytes, uint32_t count) override {
        return static_cast<uint32_t>(std::fwrite(bytes, 1, count, stdout));
    }
    uint32_t read(uint64_t, void*, uint32_t) override { return 0; }
    uint64_t stored_bytes() const override { return 0; }
};

// A file system in which every file opened for writing is standard output. Nothing exists in it, and a file
// "renamed" in it is already where it belongs.
class StandardOutputFileSystem final : public kst::FileSystem {
public:
    bool exists(const std::string&) override { return false; }
    std::string locate(const std::string&, uint64_t*, uint32_t*) override { return std::string(); }
    std::string system_path(const std::string&) override { return std::string(); }
    std::string full_path(const std::string& path) override { return path; }
    Archive open(const std::string&, const std::string& mode) override {
        const kst::OpenMode letters = kst::OpenMode::parse(mode);
        if (!letters.write && !letters.append) return Archive();
        return Archive("standard output", new StandardOutputStore, 0, 0, true);
    }
    bool make_dir(const std::string&) override { return false; }
    bool remove(const std::string&) override { return true; }
    bool rename(const std::string&, const std::string&) override { return true; }
    void list(std::vector<std::string>&, const std::string&, const std::string&, bool) override {}
    uint64_t last_write_time(const std::string&) override { return 0; }
};

struct Options {
    std::string root;
    int32_t mode = 0;
    std::string script;
    std::string function = "main";
};

bool parse_options(int argc, char** argv, Options& options) {
    int positional = 0;
    for (int at = 1; at < argc; ++at) {
        const std::string argument = argv[at];
        if (argument.rfind("--", 0) == 0) {
            if ((argument != "--root" && argument != "--mode") || at + 1 == argc) return false;
            const std::string value = argv[++at];
            if (argument == "--root") {
                options.root = value;
                continue;
            }
            try {
                size_t used = 0;
                options.mode = std::stoi(value, &used);
                if (used != value.size()) return false;
            } catch (const std::exception&) {
                return false;
            }
        } else if (positional == 0) {
            options.script = argument;
            ++positional;
        } else if (positional == 1) {
            options.function = argument;
            ++positional;
        } else {
            return false;
        }
    }
    return positional > 0;
}

// A script may be named with its file's extension.
std::string script_name(const std::string& argument) {
    const std::string extension = kst::to_lower(kst::path_extension(argument));
    return extension == "ksf" || extension == "kxe" ? kst::path_without_extension(argument) : argument;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::cerr << "usage: kst_script_run [--root DIR] [--mode N] SCRIPT [FUNCTION]\n";
        return 2;
    }
    try {
        kst::VirtualFileSystem files;
        files.mount_disk("", options.root);
        files.mount("standard output\\", new StandardOutputFileSystem, true);

        kst::script::EngineScriptLibraries libraries;
        // Script-owned: it goes with its last value, which the global library holds.
        auto* out = new kst::ScriptFile("standard output\\out", "a");
        libraries.global().add_value("out", out->to_script_value());

        kst::script::ScriptRTE environment("", options.mode);
        environment.set_confined(true);
        environment.set_global_library(&libraries.global());
        kst::script::ScriptRTE::RunningScript* running = environment.run_file(script_name(options.script));
        environment.call_program_function(running, options.function, {});
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
