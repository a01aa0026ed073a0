/*
 * Pins the byte layout of instructions: the size of each opcode with its operand, the padding of
 * text operands, the rewriting of a name to an id in place, and the byte order of numbers. Code is
 * built with the append functions, compared with literal bytes and read back with the load and
 * size functions.
 */
#include "script/bytecode/opcodes.h"
#include "script/bytecode/operand_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::script {
namespace {

using Bytes = std::vector<uint8_t>;

// Instruction lengths as the format defines them, with a one-character name where an operand is a name.
TEST(BytecodeTest, EveryOpcodeHasItsInstructionLength) {
    for (int op = 0; op < opcode_count; ++op) {
        uint32_t expected = 1;
        if (op == 14 || op == 15 || op == 16 || op == 17 || op == 39 || op == 45) expected = 2;
        if (op == 12 || op == 13) expected = 3;
        if (op == 6 || op == 41 || op == 42 || op == 43) expected = 5;
        if (op == 1 || op == 2 || op == 4 || op == 7 || op == 44) expected = 1 + 5;
        // One opcode byte and a four-byte number, then the name "x" padded to five bytes.
        if (op == 3) expected = 5 + 5;
        Bytes code{static_cast<uint8_t>(op)};
        const OperandKind kind = opcode_info(static_cast<Opcode>(op)).operand;
        // The number of a function operand comes before its name, so it must be appended first.
        if (kind == OperandKind::function) append_u32(code, 0);
        if (kind == OperandKind::name || kind == OperandKind::string || kind == OperandKind::function)
            append_name_operand(code, "x");
        // Fills the operands not written above with zeros; a name operand already has the full
        // length.
        code.resize(expected, 0);
        EXPECT_EQ(instruction_size_at(code, 0), expected) << "opcode " << op;
        // With one byte missing the size must be refused rather than reach past the end.
        code.pop_back();
        EXPECT_EQ(instruction_size_at(code, 0), std::nullopt) << "truncated opcode " << op;
    }
    EXPECT_EQ(instruction_size_at(Bytes{48}, 0), std::nullopt);
    EXPECT_EQ(to_opcode(47), Opcode::deref);
    EXPECT_EQ(to_opcode(48), std::nullopt);
    EXPECT_EQ(opcode_info(Opcode::ref_local).mnemonic, "ref_local");
}

TEST(BytecodeTest, NameAndStringOperandsArePaddedToFiveBytes) {
    struct Case {
        std::string text;
        Bytes bytes;
    };
    // Text takes its characters and a zero, but at least five bytes: "abcd" fills them exactly,
    // "abcde" needs six.
    const Case cases[] = {
        {"", {0, 0, 0, 0, 0}},
        {"x", {0x78, 0, 0, 0, 0}},
        {"abcd", {'a', 'b', 'c', 'd', 0}},
        {"abcde", {'a', 'b', 'c', 'd', 'e', 0}},
    };
    for (const Case& c : cases) {
        Bytes code;
        append_name_operand(code, c.text);
        EXPECT_EQ(code, c.bytes) << c.text;
        EXPECT_EQ(string_operand_size_at(code, 0), c.bytes.size());
        EXPECT_EQ(operand_text(code, 0), c.text);
    }
    // Without a closing zero there is no text to return.
    EXPECT_EQ(operand_text(Bytes{'a', 'b'}, 0), std::nullopt);
}

TEST(BytecodeTest, RewrittenNameKeepsItsIdLengthAndTail) {
    Bytes code;
    append_name_operand(code, "abcdef");
    ASSERT_EQ(name_operand_size_at(code, 0), 7u);
    // The first five bytes become a zero, the id with its low byte first, and the length 7; 'f'
    // and the closing zero stay.
    rewrite_name_operand(code.data(), 0x123456, 7);
    EXPECT_EQ(code, (Bytes{0x00, 0x56, 0x34, 0x12, 7, 'f', 0}));
    EXPECT_TRUE(is_rewritten_name(code.data()));
    EXPECT_EQ(rewritten_name_id(code.data()), 0x123456u);
    EXPECT_EQ(name_operand_size_at(code, 0), 7u);
    EXPECT_TRUE(can_rewrite_name(max_rewritable_name_id, 255));
    EXPECT_FALSE(can_rewrite_name(max_rewritable_name_id + 1, 5));
    EXPECT_FALSE(can_rewrite_name(1, 256));
}

TEST(BytecodeTest, NumbersAreLittleEndianAtAnyPosition) {
    // The leading byte puts the numbers at offsets 1, 3 and 7, so none of them is aligned.
    Bytes code{0xAA};
    append_u16(code, 0x1234);
    append_u32(code, 0xDEADBEEF);
    append_f32(code, 1.0f);
    EXPECT_EQ(code, (Bytes{0xAA, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(load_u16(code.data() + 1), 0x1234u);
    EXPECT_EQ(load_u32(code.data() + 3), 0xDEADBEEFu);
    EXPECT_EQ(load_f32(code.data() + 7), 1.0f);
    store_u32(code.data() + 3, 40);
    EXPECT_EQ(load_u32(code.data() + 3), 40u);
}

}  // namespace
}  // namespace kst::script
