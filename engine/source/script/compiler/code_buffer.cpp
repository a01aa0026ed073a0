#include "script/compiler/code_buffer.h"

#include <limits>

#include "script/bytecode/operand_codec.h"
#include "script/compiler/compiler_errors.h"

namespace kst::script {

namespace {

struct IndexLimit {
    int32_t maximum;
    const char* message;
};

IndexLimit index_limit(Opcode op) {
    switch (op) {
        case Opcode::push_global:
        case Opcode::ref_global: return {65535, "More than 65536 local variables not supported"};
        case Opcode::push_member:
        case Opcode::ref_member: return {255, "More than 256 class members not supported"};
        case Opcode::push_local:
        case Opcode::ref_local:
        case Opcode::resize: return {255, "More than 256 local variables not supported"};
        case Opcode::call: return {255, "More than 256 parameters not supported"};
        default: throw GeneratorError("Internal error: no index operand");
    }
}

}  // namespace

void CodeBuffer::append_opcode(Opcode op) {
    // Offsets in the code are 32-bit.
    if (code_.size() >= std::numeric_limits<uint32_t>::max() - 4096) {
        throw GeneratorError("Code larger than 4 GB not supported");
    }
    code_.push_back(static_cast<uint8_t>(op));
}

void CodeBuffer::record_line(int32_t line) {
    if (!record_lines_ || lines_.size() >= code_.size()) return;
    lines_.push_back(line);
    lines_.resize(code_.size(), -1);
}

void CodeBuffer::emit(Opcode op, int32_t line) {
    append_opcode(op);
    record_line(line);
}

void CodeBuffer::emit_name(Opcode op, std::string_view text, int32_t line) {
    append_opcode(op);
    append_name_operand(code_, text);
    record_line(line);
}

void CodeBuffer::emit_function(uint32_t body_offset, std::string_view name, int32_t line) {
    append_opcode(Opcode::function);
    append_u32(code_, body_offset);
    append_name_operand(code_, name);
    record_line(line);
}

void CodeBuffer::emit_number(float value, int32_t line) {
    append_opcode(Opcode::push_number);
    append_f32(code_, value);
    record_line(line);
}

void CodeBuffer::emit_jump(Opcode op, uint32_t offset, int32_t line) {
    append_opcode(op);
    append_u32(code_, offset);
    record_line(line);
}

void CodeBuffer::emit_index(Opcode op, int32_t value, int32_t line) {
    const IndexLimit limit = index_limit(op);
    append_opcode(op);
    if (value > limit.maximum) throw GeneratorError(limit.message);
    if (opcode_info(op).operand == OperandKind::u16) {
        append_u16(code_, static_cast<uint16_t>(value));
    } else {
        append_u8(code_, static_cast<uint8_t>(value));
    }
    record_line(line);
}

void CodeBuffer::patch(uint32_t position, uint32_t value) { store_u32(code_.data() + position + 1, value); }

}  // namespace kst::script
