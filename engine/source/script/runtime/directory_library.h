#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "script/runtime/script_rte.h"
#include "script/union_library.h"

namespace kst::script {

// Makes the script files of a folder tree importable. A dotted import name is a path of folders and a script
// file, optionally followed by the name of one of that script's global functions or classes: "util" imports the
// program util, "util.clamp" its function clamp, "gfx.color.red" red of gfx\color. Folder and script names
// ignore letter case, member names do not. Each script is loaded through the environment, run once and kept;
// its own imports go to this library first, then to the fallback. A folder is listed when a name first walks
// into it, so nothing is walked that no import names, and a folder link that loops is never followed for ever.
class ScriptRTE::DirectoryLibrary final : public Library {
public:
    DirectoryLibrary(ScriptRTE& environment, const std::string& folder, Library* fallback);
    DirectoryLibrary(const DirectoryLibrary&) = delete;
    DirectoryLibrary& operator=(const DirectoryLibrary&) = delete;
    // Deletes every imported program and drops its use of the script.
    ~DirectoryLibrary() override;

    // True when the name's leading parts name a script file, whatever follows them.
    bool has_member(idstring name) override;
    // A directory library is no script value: void.
    ScriptValue to_script_value() override;
    // The imported program, or a copy of its global; a KSError when nothing matches.
    ScriptValue get_member(idstring name) override;
    void list_records(ClassRecordList& records) override;

    const std::string& folder() const noexcept { return folder_; }

private:
    struct Resolved {
        bool found = false;
        // Below the folder, "\"-separated, lower case.
        std::string path;
        // The dotted rest after the script's part; empty for the whole program.
        std::string rest;
    };
    struct Imported {
        std::unique_ptr<ScriptVM> program;
        uint32_t script = 0;
    };

    Resolved resolve(const std::string& name);
    // The program of the script at the path, loaded and run on first use.
    ScriptVM& import_program(const std::string& path);

    ScriptRTE& environment_;
    std::string folder_;
    UnionLibrary search_union_;
    std::map<std::string, Imported> imported_;
};

}  // namespace kst::script
