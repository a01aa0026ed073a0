#pragma once

#include <memory>
#include <string>
#include <vector>

#include "script/compiler/compile.h"
#include "script/library.h"
#include "script/script_value.h"
#include "script/union_library.h"
#include "script/vm/script_vm.h"
#include "script/vm/vm_error.h"

namespace kst::script::testing {

// A script compiled from source and running as a program, for the tests of every area with a script
// interface. Its imports are looked up in a library union that holds the containers library and then the
// libraries the test adds. The compiled code must pass the bytecode check, so every script a test compiles
// also checks that the compiler and the check agree.
class ScriptRunner {
public:
    // Compiles and runs the declaration section; std::runtime_error with the compiler's messages or the
    // described script error when either fails.
    explicit ScriptRunner(const std::string& source, const std::vector<Library*>& libraries = {},
                          const std::string& name = "test.ksf");
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;
    ~ScriptRunner();

    // Calls a global function; a script error becomes std::runtime_error with its description.
    ScriptValue call(const std::string& function, const ArgList& arguments = {});
    // The description of the script error that the call raises, "(no error)" when it succeeds.
    std::string error_of(const std::string& function, const ArgList& arguments = {});
    // The script's name, the line of the error's position in brackets, ": " and the message.
    std::string describe(const VMError& error) const;

    ScriptVM& program() { return *program_; }
    const CompiledScript& compiled() const { return compiled_; }
    UnionLibrary& libraries() { return libraries_; }
    // Destroys the program while values made by it may live on.
    void destroy_program() { program_.reset(); }

private:
    std::string name_;
    CompiledScript compiled_;
    UnionLibrary libraries_;
    std::unique_ptr<ScriptVM> program_;
};

}  // namespace kst::script::testing
