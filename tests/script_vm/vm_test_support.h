#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytecode_assembler.h"
#include "script/library.h"
#include "script/vm/script_vm.h"

namespace kst::script::testing {

// A library of named values that tests fill by hand.
class NativeLibrary final : public Library {
public:
    void set(const std::string& name, const ScriptValue& value) { members_[idstring(name)] = value; }

    bool has_member(idstring name) override { return members_.count(name) != 0; }
    ScriptValue to_script_value() override { return ScriptValue(); }
    ScriptValue get_member(idstring name) override {
        const auto found = members_.find(name);
        return found == members_.end() ? ScriptValue() : found->second;
    }

private:
    std::map<idstring, ScriptValue> members_;
};

// A program over hand-assembled code; the code lives as long as the program.
struct AssembledProgram {
    std::vector<uint8_t> code;
    std::unique_ptr<ScriptVM> vm;

    ScriptVM* operator->() const { return vm.get(); }
};

// Creates the program and runs its declaration section.
AssembledProgram run_assembled(const BytecodeAssembler& assembler, Library* library = nullptr);

// Live handle counts of the machine's tables and the stack counts; equal snapshots mean nothing leaked.
struct MachineCounts {
    int32_t programs = 0;
    int32_t instances = 0;
    int32_t methods = 0;
    uint32_t operands = 0;
    uint32_t locals = 0;

    static MachineCounts now();
    friend bool operator==(const MachineCounts&, const MachineCounts&) = default;
};

}  // namespace kst::script::testing
