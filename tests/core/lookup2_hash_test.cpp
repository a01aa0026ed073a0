/*
 * Compares a 32-bit hash with fixed results for chosen keys and start values, so a change in how
 * bytes are read or mixed shows up. The keys cover the empty input, whole 12-byte blocks and
 * leftover tails.
 */
#include "core/lookup2_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint32_t hash(const std::vector<uint8_t>& bytes, uint32_t initial) {
    return kst::lookup2_hash(bytes.data(), static_cast<uint32_t>(bytes.size()), initial);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(Lookup2Hash, KnownValues) {
    std::vector<uint8_t> counting;
    for (int round = 0; round < 2; ++round) {
        for (int b = 0; b < 256; ++b) counting.push_back(static_cast<uint8_t>(b));
    }
    struct Case {
        std::vector<uint8_t> key;
        uint32_t initial;
        uint32_t hash;
    };
    // The 30-byte sentence makes two blocks and a tail of 6, and the 512 counting bytes make 42
    // blocks and a tail of 8. The sentence appears with start values 0 and 1 to show that the
    // start value alone changes the result.
    const Case cases[] = {
        {{}, 0, 0xbd49d10du},
        {bytes_of("a"), 0, 0x29eec818u},
        {bytes_of("Four score and seven years ago"), 0, 0x50f2424bu},
        {bytes_of("Four score and seven years ago"), 1, 0x89deae7eu},
        {bytes_of("abcdefghijkl"), 0, 0x0b1b3ea5u},        // one whole block, empty tail
        {{0xFF, 0x80, 0x01}, 0, 0x9158459bu},              // bytes above 0x7F stay unsigned
        {std::vector<uint8_t>(11, 0xFF), 7, 0x64c581f4u},  // the longest tail
        {counting, 0x12345678u, 0x7ce1efc3u},
    };
    for (const Case& c : cases) EXPECT_EQ(hash(c.key, c.initial), c.hash) << c.key.size() << " bytes";
}

// The first 30 bytes equal the sentence above, so the hash must match its known value whatever
// follows them in the buffer.
TEST(Lookup2Hash, ReadsOnlyTheGivenLength) {
    const std::vector<uint8_t> longer = bytes_of("Four score and seven years ago, and more");
    EXPECT_EQ(kst::lookup2_hash(longer.data(), 30, 0), 0x50f2424bu);
}

}  // namespace
