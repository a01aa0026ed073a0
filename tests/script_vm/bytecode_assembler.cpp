/*
 * Appends opcodes and operands to one growing byte vector and resolves labels last. A branch or
 * function record writes a zero 32-bit operand and notes where it stands and which label it needs;
 * place gives the label its offset, and finish fills in the noted operands. A label may therefore
 * be placed before or after its uses, as long as that happens before finish.
 */
#include "bytecode_assembler.h"

#include <stdexcept>

#include "script/bytecode/operand_codec.h"

namespace kst::script::testing {

namespace {

constexpr uint32_t unplaced = UINT32_MAX;

}  // namespace

BytecodeAssembler::Label BytecodeAssembler::new_label() {
    labels_.push_back(unplaced);
    return static_cast<Label>(labels_.size() - 1);
}

BytecodeAssembler& BytecodeAssembler::place(Label label) {
    labels_.at(label) = size();
    return *this;
}

BytecodeAssembler& BytecodeAssembler::op(Opcode opcode) { return byte(static_cast<uint8_t>(opcode)); }

BytecodeAssembler& BytecodeAssembler::name(Opcode opcode, std::string_view text) {
    op(opcode);
    append_name_operand(code_, text);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::function(Label body, std::string_view text) {
    op(Opcode::function);
    // Noted after the opcode byte is written, so it points at the operand: a record begun at
    // offset 0 notes 1.
    uses_.push_back(Use{size(), body});
    append_u32(code_, 0);
    append_name_operand(code_, text);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::number(float value) {
    op(Opcode::push_number);
    append_f32(code_, value);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::string(std::string_view text) { return name(Opcode::push_string, text); }

BytecodeAssembler& BytecodeAssembler::u8(Opcode opcode, uint8_t value) {
    op(opcode);
    return byte(value);
}

BytecodeAssembler& BytecodeAssembler::u16(Opcode opcode, uint16_t value) {
    op(opcode);
    append_u16(code_, value);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::branch(Opcode opcode, Label target) {
    op(opcode);
    uses_.push_back(Use{size(), target});
    append_u32(code_, 0);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::byte(uint8_t value) {
    code_.push_back(value);
    return *this;
}

std::vector<uint8_t> BytecodeAssembler::finish() const {
    // Patching a copy leaves the zeros in code_, so more code can be appended and finish called
    // again.
    std::vector<uint8_t> code = code_;
    for (const Use& use : uses_) {
        const uint32_t target = labels_.at(use.label);
        if (target == unplaced) throw std::logic_error("label used but never placed");
        store_u32(code.data() + use.at, target);
    }
    return code;
}

}  // namespace kst::script::testing
