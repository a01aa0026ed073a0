#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "script/bytecode/opcodes.h"

// The bytecode being written, with its line table: one entry per code byte, the source line at an opcode byte
// and -1 at each operand byte. A value that does not fit its operand throws GeneratorError and writes nothing
// after the opcode byte.
namespace kst::script {

class CodeBuffer {
public:
    // Without line recording the table stays empty; the code is the same.
    void set_record_lines(bool record) noexcept { record_lines_ = record; }

    const std::vector<uint8_t>& code() const noexcept { return code_; }
    const std::vector<int32_t>& lines() const noexcept { return lines_; }
    uint32_t size() const noexcept { return static_cast<uint32_t>(code_.size()); }

    // An opcode without operands.
    void emit(Opcode op, int32_t line);
    // Opcodes with a name or string operand: import, object, class, push_string, member.
    void emit_name(Opcode op, std::string_view text, int32_t line);
    void emit_function(uint32_t body_offset, std::string_view name, int32_t line);
    void emit_number(float value, int32_t line);
    // bra, brif, brifn with an absolute code offset.
    void emit_jump(Opcode op, uint32_t offset, int32_t line);
    // Opcodes with an index or count: push_global and ref_global (u16); push_member, ref_member, push_local,
    // ref_local, resize and call (u8).
    void emit_index(Opcode op, int32_t value, int32_t line);

    // Writes the 32-bit operand of the instruction at the position.
    void patch(uint32_t position, uint32_t value);

private:
    void append_opcode(Opcode op);
    void record_line(int32_t line);

    bool record_lines_ = true;
    std::vector<uint8_t> code_;
    std::vector<int32_t> lines_;
};

}  // namespace kst::script
