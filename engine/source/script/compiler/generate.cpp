// The bytecode generator: the declaration section from the global symbol table, then the code of every
// intermediate instruction in order.

#include "script/compiler/code_buffer.h"
#include "script/compiler/compiler_errors.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"

namespace kst::script {

namespace {

// Declaration records carry line 0.
constexpr int32_t declaration_line = 0;

}  // namespace

void Parser::write_function_record(CodeBuffer& code, const std::string& name, size_t& next_function) {
    if (next_function >= functions_.size()) throw GeneratorError("Internal error: function records out of step");
    const FunctionRecord& function = *functions_[next_function++];
    ImInstruction& body = *instructions_[static_cast<size_t>(function.first_instruction)];
    // No body is written yet: the offset is patched when it is.
    if (body.code_offset() < 0) body.add_fixup(code.size());
    code.emit_function(static_cast<uint32_t>(body.code_offset()), name, declaration_line);
}

void Parser::write_class(CodeBuffer& code, const ClassRecord& record, size_t& next_function) {
    code.emit_name(Opcode::class_, record.name, declaration_line);
    const Scope& members = *record.scope;
    for (int32_t index = 0; index < members.count(); ++index) {
        if (members.kind_at(index) == declaration_kind::function) {
            write_function_record(code, members.name_at(index), next_function);
        } else {
            code.emit_name(Opcode::object, members.name_at(index), declaration_line);
        }
    }
    code.emit(Opcode::end_class, declaration_line);
}

void Parser::write_declarations(CodeBuffer& code) {
    const Scope& global = *scopes_.front();
    size_t next_import = 0;
    size_t next_function = 0;
    size_t next_class = 0;
    for (int32_t index = 0; index < global.count(); ++index) {
        const std::string& name = global.name_at(index);
        switch (global.kind_at(index)) {
            case declaration_kind::import:
                if (next_import >= imports_.size()) throw GeneratorError("Internal error: imports out of step");
                code.emit_name(Opcode::import, imports_[next_import++], declaration_line);
                break;
            case declaration_kind::function: write_function_record(code, name, next_function); break;
            case declaration_kind::class_:
                if (next_class >= classes_.size()) throw GeneratorError("Internal error: class records out of step");
                write_class(code, *classes_[next_class++], next_function);
                break;
            default: code.emit_name(Opcode::object, name, declaration_line); break;
        }
    }
    code.emit(Opcode::return_, declaration_line);
}

bool Parser::generate_program(CodeBuffer& code) {
    const auto fail = [this](const std::string& text) {
        if (!errors_.empty()) errors_ += '\n';
        errors_ += text;
        ++error_count_;
        return false;
    };
    try {
        write_declarations(code);
    } catch (const GeneratorError& generator_error) {
        return fail(scanner_.source_name() + ": " + generator_error.what() + "\n");
    }
    for (size_t index = 0; index < instructions_.size(); ++index) {
        const int32_t line = instruction_lines_[index];
        try {
            instructions_[index]->emit(code, instructions_, line);
        } catch (const KSBaseError& emit_error) {
            // Both a name not found and a value too large for its operand name the line of the instruction.
            const std::string where = line >= 0 ? "(" + std::to_string(line) + ")" : std::string();
            return fail(scanner_.source_name() + where + ": " + emit_error.what());
        }
    }
    return true;
}

}  // namespace kst::script
