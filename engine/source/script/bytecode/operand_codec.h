#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "script/bytecode/opcodes.h"

// Operand encodings of compiled script code. Numbers are little-endian at any alignment. Name and string
// operands are the characters, a 0 byte, and 0 bytes until the operand is at least 5 bytes long. The virtual
// machine rewrites a name operand in place the first time it runs it: bytes 0 to 3 become the interned id
// times 256 (so byte 0 is 0) and byte 4 the operand length; the bytes after the fifth keep the text.
namespace kst::script {

inline constexpr uint32_t min_name_operand_size = 5;
// A rewritten name keeps its id in three bytes and its length in one.
inline constexpr uint32_t max_rewritable_name_id = (1u << 24) - 1;
inline constexpr uint32_t max_rewritable_operand_size = 255;

// Bytes taken by a name or string operand of a text of that many characters.
constexpr uint32_t name_operand_size(size_t text_length) noexcept {
    return text_length + 1 < min_name_operand_size ? min_name_operand_size : static_cast<uint32_t>(text_length + 1);
}

void append_u8(std::vector<uint8_t>& code, uint8_t value);
void append_u16(std::vector<uint8_t>& code, uint16_t value);
void append_u32(std::vector<uint8_t>& code, uint32_t value);
void append_f32(std::vector<uint8_t>& code, float value);
// A name or string operand; the text must not hold a 0 byte.
void append_name_operand(std::vector<uint8_t>& code, std::string_view text);

void store_u32(uint8_t* at, uint32_t value) noexcept;
uint16_t load_u16(const uint8_t* at) noexcept;
// Inline: the interpreter reads every rewritten name through it.
inline uint32_t load_u32(const uint8_t* at) noexcept {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
}
float load_f32(const uint8_t* at) noexcept;

// The text of a name operand in the compiler's form, or of a string operand: the bytes up to the first 0 byte.
// None when the code ends before that byte.
std::optional<std::string_view> operand_text(std::span<const uint8_t> code, size_t at) noexcept;

// A name operand whose first byte is 0 has been rewritten (a name has at least one character).
inline bool is_rewritten_name(const uint8_t* operand) noexcept { return operand[0] == 0; }
inline uint32_t rewritten_name_id(const uint8_t* operand) noexcept { return load_u32(operand) >> 8; }
inline uint32_t rewritten_name_size(const uint8_t* operand) noexcept { return operand[4]; }

// Whether the rewritten form can hold the id and the operand's length; an operand that cannot stays in the
// compiler's form and is interned again each time it runs.
constexpr bool can_rewrite_name(uint32_t id, uint32_t operand_size) noexcept {
    return id <= max_rewritable_name_id && operand_size <= max_rewritable_operand_size;
}
// Stores the rewritten form over the operand's first five bytes; can_rewrite_name must hold.
void rewrite_name_operand(uint8_t* operand, uint32_t id, uint32_t operand_size) noexcept;

// Bytes taken by the name operand at the position, in either form; none when it runs past the code's end.
std::optional<uint32_t> name_operand_size_at(std::span<const uint8_t> code, size_t at) noexcept;
// Bytes taken by the string operand at the position; none when it runs past the code's end.
std::optional<uint32_t> string_operand_size_at(std::span<const uint8_t> code, size_t at) noexcept;

// Bytes taken by the whole instruction at the position: none for a byte that names no opcode or an operand that
// runs past the code's end.
std::optional<uint32_t> instruction_size_at(std::span<const uint8_t> code, size_t at) noexcept;

}  // namespace kst::script
