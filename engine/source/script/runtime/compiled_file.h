#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kst {
class Archive;
}

// Compiled script files (".kxe"): the bytecode of one script source, optionally with the source line of every
// code byte, so that later runs skip compiling. Every field is a raw little-endian copy:
//   0  "KXE" and a zero byte
//   4  u32 code size n
//   8  u32 line-table offset: 0 without lines, else 16 + n raised to a multiple of 4
//   12 u32 reserved, written 0
//   16 the n code bytes
// and, with lines, zero bytes up to the line-table offset, a u32 0, the source name with a zero byte and one
// i32 line per code byte.
namespace kst::script {

inline constexpr char compiled_file_magic[4] = {'K', 'X', 'E', '\0'};
inline constexpr uint32_t compiled_file_header_size = 16;

// Where the line table of a program of n code bytes starts.
constexpr uint64_t compiled_line_table_offset(uint64_t n) { return (n + 19u) & ~uint64_t{3}; }

// Whether a program of that size can be stored: its size and its line-table offset fit their 32-bit fields.
bool fits_compiled_file(size_t code_size);

// Writes the file at the archive's position; the code must fit (fits_compiled_file) and, with lines, the line
// list must hold one line per code byte.
void write_compiled_file(Archive& out, std::span<const uint8_t> code, std::span<const int32_t> lines,
                         const std::string& source_name, bool with_lines);

struct CompiledFile {
    enum class Status {
        ok,
        wrong_magic,
        invalid
    };
    Status status = Status::invalid;
    std::vector<uint8_t> code;
    // One line per code byte (values of 0 and below read as -1, no line), or empty when the file has no line
    // table or its lines were not wanted.
    std::vector<int32_t> lines;
    // Why the file is invalid.
    std::string problem;
};

// Reads a compiled file from the start of the archive. Every size is checked against the archive before
// anything is allocated, so a truncated or hostile file is reported invalid, never read past.
CompiledFile read_compiled_file(Archive& in, bool want_lines);

// The line list that records keep: values of 0 and below (declaration records, operand bytes) become -1.
std::vector<int32_t> positive_lines(std::span<const int32_t> lines);

}  // namespace kst::script
