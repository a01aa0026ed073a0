/*
 * Builds and runs assembled programs for the tests and takes snapshots of the interpreter's shared
 * counts.
 */
#include "vm_test_support.h"

#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"

namespace kst::script::testing {

// An error thrown by the declaration section reaches the caller, and the half-built program is
// destroyed on the way.
AssembledProgram run_assembled(const BytecodeAssembler& assembler, Library* library) {
    AssembledProgram program{assembler.finish(), std::make_unique<ScriptVM>(library)};
    program.vm->run(program.code);
    return program;
}

MachineCounts MachineCounts::now() {
    InterpreterState& state = interpreter_state();
    // The values follow the field order of MachineCounts.
    return MachineCounts{ScriptVM::program_handles().live(), ScriptVM::ClassInstance::handles().live(),
                         ScriptVM::ClassMethod::handles().live(), state.operands.count(), state.locals.count()};
}

}  // namespace kst::script::testing
