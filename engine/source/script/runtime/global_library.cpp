/*
 * Answers imports from a map of named values and, failing that, from a union of libraries, then
 * fills one such library with what the engine offers. has_member and get_member consult the same
 * two places, so a name reported present is looked up where it was found.
 */
#include "script/runtime/global_library.h"

#include <utility>

#include "script/containers/containers_library.h"
#include "script/libraries/timer_manager.h"

namespace kst::script {

GlobalLibrary::~GlobalLibrary() = default;

void GlobalLibrary::add_members_of(Library& library) { libraries_.add(&library); }

void GlobalLibrary::add_value(const std::string& name, ScriptValue value) {
    values_[idstring(name)] = std::move(value);
}

bool GlobalLibrary::has_member(idstring name) { return values_.count(name) != 0 || libraries_.has_member(name); }

ScriptValue GlobalLibrary::to_script_value() { return libraries_.to_script_value(); }

ScriptValue GlobalLibrary::get_member(idstring name) {
    // Returns a copy, so the map keeps its own value for the next import.
    if (const auto found = values_.find(name); found != values_.end()) return found->second;
    return libraries_.get_member(name);
}

EngineScriptLibraries::EngineScriptLibraries() {
    global_.add_members_of(containers_library());
    global_.add_value("math", math_.to_script_value());
    global_.add_value("timers", TimerManager::instance()->to_script_value());
    global_.add_value("files", files_.to_script_value());
    global_.add_value("sound", sound_.to_script_value());
}

EngineScriptLibraries::~EngineScriptLibraries() = default;

}  // namespace kst::script
