/*
 * Feeds arbitrary bytes or source text through the script pipeline. Bytes that pass the bytecode
 * check are run, and then the functions, classes and methods they leave in the globals are called
 * too; source that compiles must yield code that passes the same check. Expected script errors are
 * swallowed, so what escapes from an entry is a failure. One fuel allowance, kept in the
 * interpreter's shared state, bounds a whole run including the later calls.
 */
#include "bytecode_fuzz_entries.h"

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script/builtin_classes.h"
#include "script/bytecode/bytecode_check.h"
#include "script/compiler/compile.h"
#include "script/containers/containers_library.h"
#include "script/union_library.h"
#include "script/vm/script_vm.h"
#include "script/vm/scripted_class.h"
#include "script/vm/value_stacks.h"

namespace kst::testing {

namespace {

using script::ScriptValue;

// Enough for the corpus programs to finish; small enough that quadratic string building stays quick.
constexpr uint64_t fuel_per_run = 2000;

// Restores the interpreter's limits however the run ends.
class FuelLimit {
public:
    FuelLimit() { script::interpreter_state().fuel = fuel_per_run; }
    FuelLimit(const FuelLimit&) = delete;
    FuelLimit& operator=(const FuelLimit&) = delete;
    ~FuelLimit() {
        // Sets the limit to its maximum rather than to the value found at construction, so these
        // objects must not be nested. The call sites are cleared as well, so that a run ended by
        // an exception leaves none for the next.
        script::interpreter_state().fuel = UINT64_MAX;
        script::interpreter_state().call_sites.clear();
    }
};

template <class Action>
void expecting_script_errors(Action action) {
    // Just these types count as ordinary outcomes. Other exceptions pass through, including a
    // plain std::logic_error, although two of the types listed derive from it.
    try {
        action();
    } catch (const script::KSBaseError&) {
    } catch (const std::out_of_range&) {
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
    }
}

// Calls the value with none, one and two number arguments.
void call_with_up_to_two_arguments(const ScriptValue& callee, uint32_t& calls) {
    // The list grows between calls, giving (), then (1), then (1, 2). A call is counted before it
    // is made, so calls that throw count too.
    script::ArgList arguments;
    for (int count = 0; count <= 2; ++count) {
        ++calls;
        expecting_script_errors([&] { callee.call(arguments); });
        arguments.push_back(script::ClassNumber::make_value(static_cast<float>(count + 1)));
    }
}

// Makes an instance of the class and calls every method it holds.
void run_class(const ScriptValue& factory, CheckedCodeRun& run) {
    ScriptValue object;
    expecting_script_errors([&] { object = factory.call(script::ArgList()); });
    // If the factory threw, object still has its default value. The payload may be used as an
    // instance handle only once the class is known to match.
    if (object.cls() != script::ScriptVM::ClassInstance::instance()) return;
    ++run.instances;
    const script::ScriptVM::ClassInstance::Entry& entry =
        script::ScriptVM::ClassInstance::handles().entry(object.payload());
    // Class and index are copied out of the entry first, because the method calls below run script
    // code that can make more instances, and the loop then does not rely on the reference.
    script::ScriptVM::ScriptedClassBase* const cls = entry.cls;
    const uint32_t index = entry.index;
    for (uint32_t number = 0; number < cls->member_count(); ++number) {
        ScriptValue member;
        expecting_script_errors([&] { member = cls->member(index, number); });
        if (member.cls() == script::ScriptVM::ClassMethod::instance()) {
            call_with_up_to_two_arguments(member, run.method_calls);
        }
    }
}

}  // namespace

CheckedCodeRun run_checked_code(std::vector<uint8_t>& code) {
    CheckedCodeRun run;
    script::UnionLibrary libraries;
    libraries.add(&script::containers_library());
    script::ScriptVM program(&libraries);
    // Declared after program, so it is destroyed first and the program is torn down with the limit
    // lifted.
    const FuelLimit fuel;
    expecting_script_errors([&] { program.run(code); });
    // A separate vector, so called code that changes the globals does not disturb the loop. It is
    // filled even when the run above ended in an error, so whatever was declared by then is still
    // exercised.
    const std::vector<ScriptValue> globals = program.globals();
    for (const ScriptValue& global : globals) {
        if (global.cls() == script::ScriptVM::ClassFunction::instance()) {
            call_with_up_to_two_arguments(global, run.function_calls);
        }
        if (global.cls() == script::ScriptVM::ScriptedClassFactory::instance()) run_class(global, run);
    }
    return run;
}

void bytecode_fuzz_one_input(const uint8_t* data, size_t size) {
    std::vector<uint8_t> code(data, data + size);
    if (script::check_bytecode(code).passed) run_checked_code(code);
}

void compiled_source_check_one_input(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const script::CompileResult result = script::compile_script(source, "fuzz.ksf");
    // Source that does not compile is an ordinary outcome; the demand falls on successful compiles
    // alone, whose line table is checked along with the code.
    if (!result.ok) return;
    const script::BytecodeCheckResult check = script::check_bytecode(result.script.code, result.script.lines);
    if (!check.passed) {
        throw std::logic_error("compiled code fails the check at " + std::to_string(check.offset) + ": " +
                               check.problem);
    }
}

}  // namespace kst::testing
