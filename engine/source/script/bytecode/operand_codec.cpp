/*
 * Writes and reads operands with shifts on single bytes, so neither alignment nor the host's byte
 * order matters. The load and store functions check no bounds; the size functions do, giving
 * nullopt when an operand does not fit its span. A caller therefore measures with
 * instruction_size_at first and loads afterwards.
 */
#include "script/bytecode/operand_codec.h"

#include <bit>
#include <cstring>

namespace kst::script {

void append_u8(std::vector<uint8_t>& code, uint8_t value) { code.push_back(value); }

void append_u16(std::vector<uint8_t>& code, uint16_t value) {
    code.push_back(static_cast<uint8_t>(value));
    code.push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t>& code, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) code.push_back(static_cast<uint8_t>(value >> shift));
}

void append_f32(std::vector<uint8_t>& code, float value) { append_u32(code, std::bit_cast<uint32_t>(value)); }

// The text "ab" takes five bytes, two characters and three zeros, while "hello" takes six. The
// padding gives rewrite_name_operand room to work in place.
void append_name_operand(std::vector<uint8_t>& code, std::string_view text) {
    code.insert(code.end(), text.begin(), text.end());
    code.insert(code.end(), name_operand_size(text.size()) - text.size(), uint8_t{0});
}

void store_u32(uint8_t* at, uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t load_u16(const uint8_t* at) noexcept { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

float load_f32(const uint8_t* at) noexcept { return std::bit_cast<float>(load_u32(at)); }

// The view points into the code and leaves out the 0 byte, so it holds only while those bytes stay
// unchanged.
std::optional<std::string_view> operand_text(std::span<const uint8_t> code, size_t at) noexcept {
    if (at >= code.size()) return std::nullopt;
    const void* end = std::memchr(code.data() + at, 0, code.size() - at);
    if (end == nullptr) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(code.data() + at);
    return std::string_view(text, static_cast<size_t>(static_cast<const uint8_t*>(end) - (code.data() + at)));
}

// The shift makes the first byte 0, unlike any nonempty name: id 3 becomes 00 03 00 00. The id
// must fit in 24 bits. The fifth byte keeps the size, since the text that gave it is overwritten.
void rewrite_name_operand(uint8_t* operand, uint32_t id, uint32_t operand_size) noexcept {
    store_u32(operand, id << 8);
    operand[4] = static_cast<uint8_t>(operand_size);
}

std::optional<uint32_t> string_operand_size_at(std::span<const uint8_t> code, size_t at) noexcept {
    const std::optional<std::string_view> text = operand_text(code, at);
    if (!text) return std::nullopt;
    const uint32_t size = name_operand_size(text->size());
    // Finding the terminator is not enough: "ab" and a single 0 byte at the end of the code lack
    // two bytes of padding.
    if (at + size > code.size()) return std::nullopt;
    return size;
}

std::optional<uint32_t> name_operand_size_at(std::span<const uint8_t> code, size_t at) noexcept {
    // Comes first because a rewritten name keeps its size in the fifth byte.
    if (at + min_name_operand_size > code.size()) return std::nullopt;
    if (!is_rewritten_name(code.data() + at)) return string_operand_size_at(code, at);
    const uint32_t size = rewritten_name_size(code.data() + at);
    if (size < min_name_operand_size || at + size > code.size()) return std::nullopt;
    return size;
}

std::optional<uint32_t> instruction_size_at(std::span<const uint8_t> code, size_t at) noexcept {
    if (at >= code.size()) return std::nullopt;
    const std::optional<Opcode> op = to_opcode(code[at]);
    if (!op) return std::nullopt;
    const OperandKind kind = opcode_info(*op).operand;
    const size_t operand_at = at + 1;
    std::optional<uint32_t> operand;
    switch (kind) {
        case OperandKind::name: operand = name_operand_size_at(code, operand_at); break;
        case OperandKind::string: operand = string_operand_size_at(code, operand_at); break;
        case OperandKind::function: {
            // Checking the name's end also covers the offset before it. With the name "run" the
            // instruction takes 1 + 4 + 5 = 10 bytes.
            const std::optional<uint32_t> name = name_operand_size_at(code, operand_at + 4);
            if (name) operand = 4 + *name;
            break;
        }
        default: {
            const uint32_t size = fixed_operand_size(kind);
            if (operand_at + size <= code.size()) operand = size;
            break;
        }
    }
    if (!operand) return std::nullopt;
    return 1 + *operand;
}

}  // namespace kst::script
