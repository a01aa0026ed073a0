#pragma once

#include <cstdint>
#include <span>
#include <string>

// A readable listing of compiled script code, for tests and for reading compiled programs: one line per
// instruction with its offset, mnemonic and decoded operands. Names show as quoted text, or as "#" and the
// interned id once rewritten. With a line table, each line ends with the instruction's source line.
namespace kst::script {

// Stops at a byte that names no opcode or an operand cut short by the end of the code, naming it.
std::string disassemble(std::span<const uint8_t> code, std::span<const int32_t> lines = {});

}  // namespace kst::script
