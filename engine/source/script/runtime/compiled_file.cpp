/*
 * Writes a script's bytecode, optionally with its line table, to an archive and reads such an
 * archive back. The reader reports a bad file through the status and problem of its result, and
 * checks the stored sizes in 64-bit arithmetic, so a huge value cannot wrap round and pass. It
 * follows the stored line-table offset instead of working it out again from the code size.
 */
#include "script/runtime/compiled_file.h"

#include <cstring>
#include <limits>

#include "core/errors.h"
#include "utility/archive.h"

namespace kst::script {

bool fits_compiled_file(size_t code_size) {
    return compiled_line_table_offset(code_size) <= std::numeric_limits<uint32_t>::max();
}

void write_compiled_file(Archive& out, std::span<const uint8_t> code, std::span<const int32_t> lines,
                         const std::string& source_name, bool with_lines) {
    KST_ASSERT(fits_compiled_file(code.size()));
    KST_ASSERT(!with_lines || lines.size() == code.size());
    const auto n = static_cast<uint32_t>(code.size());
    const auto line_offset = static_cast<uint32_t>(with_lines ? compiled_line_table_offset(n) : 0);
    out.checked_write(compiled_file_magic, sizeof compiled_file_magic);
    out.write(n);
    out.write(line_offset);
    out.write(uint32_t{0});
    if (n > 0) out.checked_write(code.data(), n);
    if (!with_lines) return;
    static constexpr uint8_t padding[3] = {};
    // With n = 5 the offset is (5 + 19) & ~3 = 24 and the code ends at 21, so 3 zero bytes follow;
    // with n = 4 both are 20 and none do.
    out.checked_write(padding, line_offset - compiled_file_header_size - n);
    out.write(uint32_t{0});
    out.write_cstring(source_name);
    for (int32_t line : lines) out.write(line);
}

namespace {

CompiledFile invalid(const std::string& problem) {
    CompiledFile file;
    file.status = CompiledFile::Status::invalid;
    file.problem = problem;
    return file;
}

}  // namespace

CompiledFile read_compiled_file(Archive& in, bool want_lines) {
    const uint64_t size = in.size();
    in.set_position(0, 0);
    char magic[sizeof compiled_file_magic] = {};
    // A file of fewer than four bytes skips this test and is reported invalid by the header check,
    // not as wrong_magic.
    if (size >= sizeof magic) {
        in.read_exact(magic, sizeof magic);
        if (std::memcmp(magic, compiled_file_magic, sizeof magic) != 0) {
            CompiledFile file;
            file.status = CompiledFile::Status::wrong_magic;
            return file;
        }
    }
    if (size < compiled_file_header_size) return invalid("the header is cut short");
    uint32_t n = 0;
    uint32_t line_offset = 0;
    uint32_t reserved = 0;
    in.read(n);
    in.read(line_offset);
    in.read(reserved);
    if (compiled_file_header_size + uint64_t{n} > size) return invalid("the code runs past the end of the file");

    CompiledFile file;
    file.code.resize(n);
    if (n > 0) in.read_exact(file.code.data(), n);
    file.status = CompiledFile::Status::ok;
    // Leaving here keeps a damaged line table from spoiling a load that needs only the code.
    if (line_offset == 0 || !want_lines) return file;

    if (uint64_t{line_offset} + 4 > size) return invalid("the line table lies past the end of the file");
    in.set_position(line_offset, 0);
    uint32_t marker = 0;
    in.read(marker);
    if (marker != 0) return file;  // a file without a usable line table still has its code
    std::string source_name;
    in.read_cstring(source_name);
    const uint64_t line_bytes = uint64_t{n} * 4;
    // read_exact is given a 32-bit length, so a table of 2^30 lines, 2^32 bytes, is refused even
    // if the file holds it.
    if (in.position() + line_bytes > size || line_bytes > std::numeric_limits<uint32_t>::max()) {
        return invalid("the line table runs past the end of the file");
    }
    std::vector<int32_t> lines(n);
    if (n > 0) in.read_exact(lines.data(), static_cast<uint32_t>(line_bytes));
    file.lines = positive_lines(lines);
    return file;
}

std::vector<int32_t> positive_lines(std::span<const int32_t> lines) {
    std::vector<int32_t> kept(lines.begin(), lines.end());
    for (int32_t& line : kept) {
        if (line <= 0) line = -1;
    }
    return kept;
}

}  // namespace kst::script
