#pragma once

#include <map>
#include <string>

#include "script/libraries/math_library.h"
#include "script/libraries/script_file.h"
#include "script/library.h"
#include "script/union_library.h"

namespace kst::script {

// The library that every script sees below its own: libraries whose members scripts import by their own names
// (the containers library: "import Vector;"), and values that scripts import by a name given here
// ("import math;").
class GlobalLibrary final : public Library {
public:
    GlobalLibrary() = default;
    GlobalLibrary(const GlobalLibrary&) = delete;
    GlobalLibrary& operator=(const GlobalLibrary&) = delete;
    ~GlobalLibrary() override;

    // The library is not owned and must outlive this one; libraries added earlier answer first.
    void add_members_of(Library& library);
    // A value scripts import by that name; it replaces a value of the same name, and it is asked for before
    // the libraries' members.
    void add_value(const std::string& name, ScriptValue value);

    bool has_member(idstring name) override;
    ScriptValue to_script_value() override;
    ScriptValue get_member(idstring name) override;

private:
    std::map<idstring, ScriptValue> values_;
    UnionLibrary libraries_;
};

// The engine's script libraries gathered in one global library: the containers, "math", "timers" and "files"
// (the whole virtual file system). Each further library adds one line to the constructor.
class EngineScriptLibraries {
public:
    EngineScriptLibraries();
    EngineScriptLibraries(const EngineScriptLibraries&) = delete;
    EngineScriptLibraries& operator=(const EngineScriptLibraries&) = delete;
    ~EngineScriptLibraries();

    GlobalLibrary& global() noexcept { return global_; }
    MathLibrary& math() noexcept { return math_; }
    ScriptFileSystem& files() noexcept { return files_; }

private:
    MathLibrary math_;
    ScriptFileSystem files_;
    // Declared last: it holds values of the libraries above and goes first.
    GlobalLibrary global_;
};

}  // namespace kst::script
