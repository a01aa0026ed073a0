/*
 * The tests check encoding and decoding of single code points, byte by byte at the length limits
 * and by a round trip over the full range. Both functions return a pointer just past what they
 * wrote or consumed, and an unmoved pointer means nothing was done. The decoder has a form with an
 * end pointer and one for zero-terminated text; both must leave the output value alone when they
 * consume nothing. Callers that scan text must step over such bytes themselves.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(int32_t code_point) {
    uint8_t buffer[8] = {};
    uint8_t* end = kst::utf8_encode(code_point, buffer);
    // The returned end gives the length, so a refused value, which returns the buffer's start,
    // becomes an empty list.
    return Bytes(buffer, end);
}

TEST(Utf8Encode, LengthsAndBytes) {
    EXPECT_EQ(encode(0x41), (Bytes{0x41}));
    EXPECT_EQ(encode(0x7F), (Bytes{0x7F}));
    // The first two-byte value: the upper bits 00010 go into 0xC0 and the lower six zeros into
    // 0x80. The pairs 0x7FF/0x800 and 0xFFFF/0x10000 test the next limits in the same way.
    EXPECT_EQ(encode(0x80), (Bytes{0xC2, 0x80}));
    EXPECT_EQ(encode(0x7FF), (Bytes{0xDF, 0xBF}));
    EXPECT_EQ(encode(0x800), (Bytes{0xE0, 0xA0, 0x80}));
    EXPECT_EQ(encode(0x20AC), (Bytes{0xE2, 0x82, 0xAC}));
    EXPECT_EQ(encode(0xD800), (Bytes{0xED, 0xA0, 0x80}));  // surrogates are encoded like any value
    EXPECT_EQ(encode(0xFFFF), (Bytes{0xEF, 0xBF, 0xBF}));
    EXPECT_EQ(encode(0x10000), (Bytes{0xF0, 0x90, 0x80, 0x80}));
    EXPECT_EQ(encode(0x10FFFF), (Bytes{0xF4, 0x8F, 0xBF, 0xBF}));
    EXPECT_EQ(encode(0x110000), Bytes{});
    EXPECT_EQ(encode(INT32_MAX), Bytes{});
    EXPECT_EQ(encode(-1), (Bytes{0xFF}));  // negative values write their low byte
    EXPECT_EQ(encode(-0x100 + 0x41), (Bytes{0x41}));
}

TEST(Utf8, EveryCodePointRoundTrips) {
    uint8_t buffer[4];
    for (int32_t cp = 0; cp < 0x110000; ++cp) {
        uint8_t* end = kst::utf8_encode(cp, buffer);
        // Preset to a value that is no code point, so a decoder that fails to store its result is
        // noticed.
        uint32_t decoded = 0xFFFFFFFFu;
        ASSERT_EQ(kst::utf8_decode(buffer, end, &decoded), end) << cp;
        ASSERT_EQ(decoded, static_cast<uint32_t>(cp));
    }
}

TEST(Utf8Decode, BytesThatStartNoSequenceAreLeftUnconsumed) {
    // 0x80 and 0xBF are continuation bytes; 0xF8 and 0xFF lie beyond the lead bytes of four-byte
    // sequences.
    for (uint8_t lead : {uint8_t{0x80}, uint8_t{0xBF}, uint8_t{0xF8}, uint8_t{0xFF}}) {
        const uint8_t text[] = {lead, 0x80, 0x80, 0x80, 0x80, 0};
        uint32_t cp = 1234;
        EXPECT_EQ(kst::utf8_decode(text, text + 5, &cp), text);
        EXPECT_EQ(kst::utf8_decode(text, &cp), text);
        EXPECT_EQ(cp, 1234u);
    }
}

TEST(Utf8Decode, ContinuationBytesAreNotCheckedAndOverlongFormsAccepted) {
    const uint8_t odd[] = {0xC2, 0x41};  // 0x41 taken for its low 6 bits
    uint32_t cp = 0;
    EXPECT_EQ(kst::utf8_decode(odd, odd + 2, &cp), odd + 2);
    // 0xC2 supplies 2 << 6 = 0x80 and 0x41 & 0x3F supplies 1.
    EXPECT_EQ(cp, 0x81u);
    const uint8_t overlong[] = {0xC0, 0xAF};
    EXPECT_EQ(kst::utf8_decode(overlong, overlong + 2, &cp), overlong + 2);
    EXPECT_EQ(cp, 0x2Fu);
}

TEST(Utf8Decode, TruncatedSequenceAtTheEndReadsNothingPastIt) {
    // Exact-size heap blocks, so that a read past the end is caught by the address sanitizer.
    const Bytes sequences[] = {{0xC3}, {0xE2, 0x82}, {0xF0, 0x90, 0x80}, {0xE2}};
    for (const Bytes& sequence : sequences) {
        auto block = std::make_unique<uint8_t[]>(sequence.size());
        std::copy(sequence.begin(), sequence.end(), block.get());
        uint32_t cp = 1234;
        EXPECT_EQ(kst::utf8_decode(block.get(), block.get() + sequence.size(), &cp), block.get());
        EXPECT_EQ(cp, 1234u);
    }
    uint32_t cp = 1234;
    // The range is empty but a valid letter lies at its start, so a decoder that looked before
    // comparing the pointers would change cp.
    const uint8_t empty[1] = {0x41};
    EXPECT_EQ(kst::utf8_decode(empty, empty, &cp), empty);
    EXPECT_EQ(cp, 1234u);
}

TEST(Utf8Decode, ZeroTerminatedTextEndsAtItsZero) {
    // The terminator stands where the third byte should be; it must stop the sequence and not be
    // taken as a continuation byte.
    const uint8_t cut[] = {0xE2, 0x82, 0x00};
    uint32_t cp = 1234;
    EXPECT_EQ(kst::utf8_decode(cut, &cp), cut);
    EXPECT_EQ(cp, 1234u);
    const uint8_t whole[] = {0xE2, 0x82, 0xAC, 0x00};
    EXPECT_EQ(kst::utf8_decode(whole, &cp), whole + 3);
    EXPECT_EQ(cp, 0x20ACu);
    // The terminator itself decodes as code point 0 and is consumed, so a caller has to test for 0
    // before going on past the text.
    EXPECT_EQ(kst::utf8_decode(whole + 3, &cp), whole + 4);
    EXPECT_EQ(cp, 0u);
}

TEST(Utf8Decode, LoopStepsOverUnconsumedBytesAndEnds) {
    const Bytes text{0x61, 0x80, 0xE2, 0x82, 0xAC, 0xFF, 0xF0, 0x9F};
    std::vector<uint32_t> code_points;
    const uint8_t* at = text.data();
    const uint8_t* end = text.data() + text.size();
    while (at < end) {
        uint32_t cp = 0;
        const uint8_t* next = kst::utf8_decode(at, end, &cp);
        // An unmoved pointer is the sign of failure, as cp == 0 is also a valid result. Without
        // the step of one byte the loop would never end. Here it skips 0x80 and 0xFF, then 0xF0
        // and 0x9F one at a time, because the last sequence is cut short.
        if (next == at) {
            ++at;
            continue;
        }
        code_points.push_back(cp);
        at = next;
    }
    EXPECT_EQ(code_points, (std::vector<uint32_t>{0x61, 0x20AC}));
}

}  // namespace
