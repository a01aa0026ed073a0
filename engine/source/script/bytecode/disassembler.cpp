/*
 * Turns script code into text by stepping from one instruction to the next. The loop gets the size
 * from instruction_size_at before it decodes operands, so the helpers read only bytes known to lie
 * inside the code. The same size then moves the offset on, which keeps the listing in step with
 * names and strings of variable length.
 */
#include "script/bytecode/disassembler.h"

#include <charconv>
#include <optional>

#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"

namespace kst::script {

namespace {

// Escapes line breaks as well as quotes and backslashes, so a string cannot split its listing
// line; bytes without a case here pass through unchanged.
std::string quoted(std::string_view text) {
    std::string result = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default: result += c; break;
        }
    }
    return result + "\"";
}

std::string name_at(std::span<const uint8_t> code, size_t at) {
    if (is_rewritten_name(code.data() + at)) {
        std::string id("#");
        return id.append(std::to_string(rewritten_name_id(code.data() + at)));
    }
    return quoted(operand_text(code, at).value_or(""));
}

// to_chars gives the shortest digits that read back as the same float, so 0.1f prints as 0.1. It
// writes no terminator, hence the end taken from result.ptr.
std::string number_text(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The operands of a complete instruction.
std::string operand_text_of(std::span<const uint8_t> code, size_t at, OperandKind kind) {
    const uint8_t* operand = code.data() + at;
    switch (kind) {
        case OperandKind::none: return {};
        case OperandKind::name: return name_at(code, at);
        case OperandKind::string: return quoted(operand_text(code, at).value_or(""));
        // The name starts after the four bytes of the body offset.
        case OperandKind::function: return std::to_string(load_u32(operand)) + " " + name_at(code, at + 4);
        case OperandKind::f32: return number_text(load_f32(operand));
        case OperandKind::u8: return std::to_string(operand[0]);
        case OperandKind::u16: return std::to_string(load_u16(operand));
        case OperandKind::u32: return std::to_string(load_u32(operand));
    }
    return {};
}

}  // namespace

std::string disassemble(std::span<const uint8_t> code, std::span<const int32_t> lines) {
    std::string listing;
    size_t at = 0;
    while (at < code.size()) {
        listing += std::to_string(at) + ": ";
        const std::optional<Opcode> op = to_opcode(code[at]);
        if (!op) {
            listing += "invalid opcode " + std::to_string(code[at]) + "\n";
            break;
        }
        const OpcodeInfo& info = opcode_info(*op);
        const std::optional<uint32_t> size = instruction_size_at(code, at);
        if (!size) {
            listing += "truncated " + std::string(info.mnemonic) + "\n";
            break;
        }
        listing += info.mnemonic;
        const std::string operands = operand_text_of(code, at + 1, info.operand);
        if (!operands.empty()) listing += " " + operands;
        // The table is indexed by code byte, not by instruction; an empty table leaves the suffix
        // out.
        if (at < lines.size()) listing += "  ; line " + std::to_string(lines[at]);
        listing += "\n";
        at += *size;
    }
    return listing;
}

}  // namespace kst::script
