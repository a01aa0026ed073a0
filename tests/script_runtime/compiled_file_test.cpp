/*
 * Pins the byte layout of a compiled script file and the way good, altered and damaged copies are
 * read. One helper writes a program to memory and returns its bytes, the other turns bytes back
 * into code and lines, and several tests change the bytes in between. The offsets they use count
 * from the start of the file.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/runtime/compiled_file.h"
#include "tests/support/le_bytes.h"
#include "utility/archive.h"
#include "utility/data_store.h"

namespace kst::script::testing {
namespace {

using kst::testing::Bytes;
using kst::testing::get_le32;
using kst::testing::put_le32;

// The bytes are copied out while the Archive still exists: it was handed the raw store pointer,
// and nothing here deletes the store.
Bytes written(const std::vector<uint8_t>& code, const std::vector<int32_t>& lines, const std::string& name,
              bool with_lines) {
    auto* store = new MemoryDataStore;
    Archive out("memory", store, 0, 0, true);
    write_compiled_file(out, code, lines, name, with_lines);
    return Bytes(store->data(), store->data() + store->size());
}

CompiledFile read_back(const Bytes& bytes, bool want_lines = true) {
    const auto size = static_cast<uint32_t>(bytes.size());
    Archive in("test.kxe", new ConstMemoryDataStore(bytes.data(), size), 0, size, false);
    return read_compiled_file(in, want_lines);
}

// The header takes 16 bytes and the code one, so three zeros bring the line table to offset 20,
// the value stored at byte 8. A zero word, the name with its closing zero and one 32-bit line
// follow, 34 bytes in all.
TEST(CompiledFileLayout, OneCodeByteWithLinesPadsToTheLineTable) {
    const Bytes expected = {'K', 'X', 'E', 0, 1, 0, 0, 0,   20,  0,   0,   0,   0, 0, 0, 0, 0x2A,
                            0,   0,   0,   0, 0, 0, 0, 'a', '.', 'k', 's', 'f', 0, 7, 0, 0, 0};
    EXPECT_EQ(written({0x2A}, {7}, "a.ksf", true), expected);
}

TEST(CompiledFileLayout, CodeOfAMultipleOfFourHasNoPaddingAndNoLinesEndsAfterTheCode) {
    const Bytes with_lines = written({1, 2, 3, 4}, {5, -1, -1, 0}, "b.ksf", true);
    EXPECT_EQ(get_le32(with_lines, 8), 20u);
    EXPECT_EQ(get_le32(with_lines, 20), 0u);
    EXPECT_EQ(with_lines.size(), 20u + 4 + 6 + 16);

    const Bytes without = written({1, 2, 3, 4}, {5, -1, -1, 0}, "b.ksf", false);
    EXPECT_EQ(get_le32(without, 4), 4u);
    EXPECT_EQ(get_le32(without, 8), 0u);
    EXPECT_EQ(get_le32(without, 12), 0u);
    EXPECT_EQ(without.size(), 20u);
}

// A line of 0 comes back as -1, the same as a position that had no line, so {3, -1, 0} reads as
// {3, -1, -1}.
TEST(CompiledFileReading, KeepsOnlyLinesAboveZero) {
    const CompiledFile file = read_back(written({9, 8, 7}, {3, -1, 0}, "c.ksf", true));
    ASSERT_EQ(file.status, CompiledFile::Status::ok);
    EXPECT_EQ(file.code, (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(file.lines, (std::vector<int32_t>{3, -1, -1}));

    EXPECT_TRUE(read_back(written({9, 8, 7}, {3, -1, 0}, "c.ksf", true), false).lines.empty());
}

TEST(CompiledFileReading, AWordOtherThanZeroAtTheLineTableLeavesTheCodeWithoutLines) {
    Bytes bytes = written({9, 8, 7}, {3, 4, 5}, "c.ksf", true);
    // Three code bytes from 16 and one padding byte put the table's first word at 20. A nonzero
    // word there costs only the lines; a bad table offset makes the whole file invalid.
    put_le32(bytes, 20, 1);
    const CompiledFile file = read_back(bytes);
    ASSERT_EQ(file.status, CompiledFile::Status::ok);
    EXPECT_EQ(file.code.size(), 3u);
    EXPECT_TRUE(file.lines.empty());
}

TEST(CompiledFileReading, AnotherMagicIsNoCompiledFile) {
    Bytes bytes = written({1}, {}, "", false);
    bytes[2] = 'F';
    EXPECT_EQ(read_back(bytes).status, CompiledFile::Status::wrong_magic);
}

struct DamagedFile {
    const char* name;
    // Applied to a valid 3-byte program with lines (42 bytes).
    void (*damage)(Bytes& bytes);
};

// GoogleTest finds this through the argument's namespace, so a failing row shows its name and not
// the raw bytes of the struct.
void PrintTo(const DamagedFile& row, std::ostream* out) { *out << row.name; }

class DamagedCompiledFiles : public ::testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedCompiledFiles, AreInvalidWithoutReadingPastTheEnd) {
    Bytes bytes = written({9, 8, 7}, {3, 4, 5}, "c.ksf", true);
    GetParam().damage(bytes);
    const CompiledFile file = read_back(bytes);
    EXPECT_EQ(file.status, CompiledFile::Status::invalid);
    EXPECT_FALSE(file.problem.empty());
}

// Cutting at 17 leaves one of the three code bytes. The name starts at 24, so cutting at 27 keeps
// "c.k" without its closing zero.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCompiledFiles,
    ::testing::Values(DamagedFile{"header_cut_short", [](Bytes& b) { b.resize(10); }},
                      DamagedFile{"code_cut_short", [](Bytes& b) { b.resize(17); }},
                      DamagedFile{"huge_code_size", [](Bytes& b) { put_le32(b, 4, 0xFFFFFFFFu); }},
                      DamagedFile{"line_table_offset_past_the_end", [](Bytes& b) { put_le32(b, 8, 4000); }},
                      DamagedFile{"line_table_offset_at_the_top", [](Bytes& b) { put_le32(b, 8, 0xFFFFFFFFu); }},
                      DamagedFile{"lines_cut_short", [](Bytes& b) { b.resize(b.size() - 1); }},
                      DamagedFile{"name_without_end", [](Bytes& b) { b.resize(27); }}),
    [](const ::testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kst::script::testing
