/*
 * Takes a script from source to a running program: compile, check the bytecode, join the
 * libraries, run the declarations, then serve calls by name. Script errors leave as
 * std::runtime_error with script name and line, which describe works out from the compiled code
 * kept here.
 */
#include "tests/support/script_runner.h"

#include <stdexcept>

#include "script/bytecode/bytecode_check.h"
#include "script/containers/containers_library.h"
#include "script/vm/value_stacks.h"

namespace kst::script::testing {

ScriptRunner::ScriptRunner(const std::string& source, const std::vector<Library*>& libraries, const std::string& name)
    : name_(name) {
    CompileResult result = compile_script(source, name);
    if (!result.ok) throw std::runtime_error(result.errors);
    compiled_ = std::move(result.script);
    require_valid_bytecode(name, compiled_.code, compiled_.lines);
    libraries_.add(&containers_library());
    for (Library* library : libraries) libraries_.add(library);
    // program_ is declared after the libraries it is given, so it is destroyed before them.
    program_ = std::make_unique<ScriptVM>(&libraries_);
    try {
        // Each run starts with no call sites, whatever an earlier one left there.
        interpreter_state().call_sites.clear();
        program_->run(compiled_.code);
    } catch (const VMError& error) {
        throw std::runtime_error(describe(error));
    }
}

ScriptRunner::~ScriptRunner() = default;

ScriptValue ScriptRunner::call(const std::string& function, const ArgList& arguments) {
    try {
        interpreter_state().call_sites.clear();
        return program_->call_function(function, arguments);
    } catch (const VMError& error) {
        throw std::runtime_error(describe(error));
    }
}

std::string ScriptRunner::error_of(const std::string& function, const ArgList& arguments) {
    try {
        call(function, arguments);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

std::string ScriptRunner::describe(const VMError& error) const {
    return name_ + "(" + std::to_string(source_line_at(compiled_.code, compiled_.lines, error.position())) +
           "): " + error.what();
}

}  // namespace kst::script::testing
