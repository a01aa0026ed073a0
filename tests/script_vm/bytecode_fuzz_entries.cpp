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
        script::interpreter_state().fuel = UINT64_MAX;
        script::interpreter_state().call_sites.clear();
    }
};

template <class Action>
void expecting_script_errors(Action action) {
    try {
        action();
    } catch (const script::KSBaseError&) {
    } catch (const std::out_of_range&) {
    } catch (const std::length_error&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

void bytecode_fuzz_one_input(const uint8_t* data, size_t size) {
    std::vector<uint8_t> code(data, data + size);
    if (!script::check_bytecode(code).passed) return;
    script::UnionLibrary libraries;
    libraries.add(&script::containers_library());
    script::ScriptVM program(&libraries);
    const FuelLimit fuel;
    expecting_script_errors([&] { program.run(code); });
    const std::vector<ScriptValue> globals = program.globals();
    for (const ScriptValue& global : globals) {
        if (global.cls() != script::ScriptVM::ClassFunction::instance()) continue;
        script::ArgList arguments;
        for (int count = 0; count <= 2; ++count) {
            expecting_script_errors([&] { global.call(arguments); });
            arguments.push_back(script::ClassNumber::make_value(static_cast<float>(count + 1)));
        }
    }
}

void compiled_source_check_one_input(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const script::CompileResult result = script::compile_script(source, "fuzz.ksf");
    if (!result.ok) return;
    const script::BytecodeCheckResult check = script::check_bytecode(result.script.code, result.script.lines);
    if (!check.passed) {
        throw std::logic_error("compiled code fails the check at " + std::to_string(check.offset) + ": " +
                               check.problem);
    }
}

}  // namespace kst::testing
