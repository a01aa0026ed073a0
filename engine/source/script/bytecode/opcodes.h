#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The opcodes of compiled script code, shared by the compiler that writes them and the virtual machine that
// runs them. The code is one byte array: an opcode byte, then its operands, unaligned and little-endian. It
// starts with the declaration section (import, object, function, class_ and end_class records, ended by
// return_), followed by every function body. opcodes.def lists the opcodes; everything here is made from it.
namespace kst::script {

enum class Opcode : uint8_t {
#define KST_OPCODE(name, value, operand, needs, change) name = value,
#include "script/bytecode/opcodes.def"
#undef KST_OPCODE
};

// What follows an opcode byte.
enum class OperandKind : uint8_t {
    none,
    name,      // characters, a 0 byte, 0 bytes up to 5 in all; rewritten in place to an interned id when run
    string,    // laid out like a name, never rewritten
    function,  // u32 body offset, then a name
    f32,
    u8,
    u16,
    u32,
};

struct OpcodeInfo {
    std::string_view mnemonic;
    OperandKind operand;
    // Operand-stack entries the instruction reads, and what it does to the count of entries.
    uint8_t stack_needs;
    int8_t stack_change;
};

namespace opcode_detail {

// The mnemonic of an enumerator's name: without the "_" that keeps it apart from a keyword.
constexpr std::string_view mnemonic_of(std::string_view name) {
    return name.ends_with('_') ? name.substr(0, name.size() - 1) : name;
}

}  // namespace opcode_detail

inline constexpr auto opcode_table = std::to_array<OpcodeInfo>({
#define KST_OPCODE(name, value, operand, needs, change) \
    {opcode_detail::mnemonic_of(#name), OperandKind::operand, needs, change},
#include "script/bytecode/opcodes.def"
#undef KST_OPCODE
});

inline constexpr int opcode_count = static_cast<int>(opcode_table.size());

// The list holds every opcode once, in the order of its values, so that a code byte indexes the table.
static_assert([] {
    int position = 0;
#define KST_OPCODE(name, value, operand, needs, change) \
    if (static_cast<int>(Opcode::name) != position++) return false;
#include "script/bytecode/opcodes.def"
#undef KST_OPCODE
    return true;
}());

// The opcode of a code byte; none for a byte that names no opcode.
constexpr std::optional<Opcode> to_opcode(uint8_t byte) noexcept {
    if (byte >= opcode_count) return std::nullopt;
    return static_cast<Opcode>(byte);
}

constexpr const OpcodeInfo& opcode_info(Opcode op) noexcept { return opcode_table[static_cast<uint8_t>(op)]; }

// Bytes taken by operands of a fixed size; name and string operands have a variable length (operand_codec.h).
constexpr uint32_t fixed_operand_size(OperandKind kind) noexcept {
    switch (kind) {
        case OperandKind::none: return 0;
        case OperandKind::u8: return 1;
        case OperandKind::u16: return 2;
        case OperandKind::f32:
        case OperandKind::u32:
        case OperandKind::function: return 4;
        case OperandKind::name:
        case OperandKind::string: return 0;
    }
    return 0;
}

// Bytes taken by a whole instruction whose operand has a fixed size.
constexpr uint32_t fixed_instruction_size(Opcode op) noexcept {
    return 1 + fixed_operand_size(opcode_info(op).operand);
}

}  // namespace kst::script
