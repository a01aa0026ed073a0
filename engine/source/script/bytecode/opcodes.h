#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The opcodes of compiled script code, shared by the compiler that writes them and the virtual machine that
// runs them. The code is one byte array: an opcode byte, then its operands, unaligned and little-endian. It
// starts with the declaration section (opcodes 1 to 5, ended by opcode 0), followed by every function body.
namespace kst::script {

enum class Opcode : uint8_t {
    return_ = 0,      // ends the declaration section or the running body
    import = 1,       // name: the named library object becomes the next global
    object = 2,       // name: a new global, or a member variable inside a class
    function = 3,     // u32 body offset, name: a new global function, or a method inside a class
    class_ = 4,       // name: a new global class; opens the class the next records describe
    end_class = 5,    // closes the open class
    push_number = 6,  // f32
    push_string = 7,  // string
    push_true = 8,
    push_false = 9,
    push_void = 10,
    push_this = 11,
    push_global = 12,  // u16 global index
    ref_global = 13,   // u16 global index
    push_member = 14,  // u8 member position
    ref_member = 15,   // u8 member position
    push_local = 16,   // u8 local slot
    ref_local = 17,    // u8 local slot
    cnv_number = 18,
    cnv_string = 19,
    cnv_boolean = 20,
    pop = 21,
    add = 22,
    sub = 23,
    mul = 24,
    div = 25,
    mod = 26,
    negate = 27,
    add_number = 28,
    sub_number = 29,
    mul_number = 30,
    div_number = 31,
    drop = 32,
    lt = 33,
    le = 34,
    eq = 35,
    ge = 36,
    gt = 37,
    ne = 38,
    resize = 39,  // u8 local count
    assign = 40,
    bra = 41,     // u32 offset
    brif = 42,    // u32 offset
    brifn = 43,   // u32 offset
    member = 44,  // name
    call = 45,    // u8 argument count
    param = 46,
    deref = 47,
};

inline constexpr int opcode_count = 48;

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
};

inline constexpr std::array<OpcodeInfo, opcode_count> opcode_table = {{
    {"return", OperandKind::none},      {"import", OperandKind::name},
    {"object", OperandKind::name},      {"function", OperandKind::function},
    {"class", OperandKind::name},       {"end_class", OperandKind::none},
    {"push_number", OperandKind::f32},  {"push_string", OperandKind::string},
    {"push_true", OperandKind::none},   {"push_false", OperandKind::none},
    {"push_void", OperandKind::none},   {"push_this", OperandKind::none},
    {"push_global", OperandKind::u16},  {"ref_global", OperandKind::u16},
    {"push_member", OperandKind::u8},   {"ref_member", OperandKind::u8},
    {"push_local", OperandKind::u8},    {"ref_local", OperandKind::u8},
    {"cnv_number", OperandKind::none},  {"cnv_string", OperandKind::none},
    {"cnv_boolean", OperandKind::none}, {"pop", OperandKind::none},
    {"add", OperandKind::none},         {"sub", OperandKind::none},
    {"mul", OperandKind::none},         {"div", OperandKind::none},
    {"mod", OperandKind::none},         {"negate", OperandKind::none},
    {"add_number", OperandKind::none},  {"sub_number", OperandKind::none},
    {"mul_number", OperandKind::none},  {"div_number", OperandKind::none},
    {"drop", OperandKind::none},        {"lt", OperandKind::none},
    {"le", OperandKind::none},          {"eq", OperandKind::none},
    {"ge", OperandKind::none},          {"gt", OperandKind::none},
    {"ne", OperandKind::none},          {"resize", OperandKind::u8},
    {"assign", OperandKind::none},      {"bra", OperandKind::u32},
    {"brif", OperandKind::u32},         {"brifn", OperandKind::u32},
    {"member", OperandKind::name},      {"call", OperandKind::u8},
    {"param", OperandKind::none},       {"deref", OperandKind::none},
}};

// The opcode of a code byte; none for bytes above 47.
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

}  // namespace kst::script
