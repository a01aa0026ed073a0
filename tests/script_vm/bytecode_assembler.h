#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "script/bytecode/opcodes.h"

namespace kst::script::testing {

// Builds code by hand for tests of the virtual machine: instructions with their operands, and labels for
// branch targets and function bodies that may be placed after their use.
class BytecodeAssembler {
public:
    using Label = uint32_t;

    Label new_label();
    // The label stands for the current end of the code.
    BytecodeAssembler& place(Label label);

    BytecodeAssembler& op(Opcode opcode);
    // import, object, class_ and member.
    BytecodeAssembler& name(Opcode opcode, std::string_view text);
    BytecodeAssembler& function(Label body, std::string_view text);
    BytecodeAssembler& number(float value);
    BytecodeAssembler& string(std::string_view text);
    // push_member, ref_member, push_local, ref_local, resize and call.
    BytecodeAssembler& u8(Opcode opcode, uint8_t value);
    // push_global and ref_global.
    BytecodeAssembler& u16(Opcode opcode, uint16_t value);
    // bra, brif and brifn.
    BytecodeAssembler& branch(Opcode opcode, Label target);
    BytecodeAssembler& byte(uint8_t value);

    uint32_t size() const { return static_cast<uint32_t>(code_.size()); }
    // The code with every label use filled in.
    std::vector<uint8_t> finish() const;

private:
    struct Use {
        uint32_t at;
        Label label;
    };
    std::vector<uint8_t> code_;
    std::vector<uint32_t> labels_;
    std::vector<Use> uses_;
};

}  // namespace kst::script::testing
