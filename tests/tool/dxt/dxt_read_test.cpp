/*
 * Checks dxt_read_dds with files held in memory, either made by the compressor or put together
 * from a DdsHeader and chosen pixel bytes. A MemorySource serves the bytes and counts the reads,
 * which lets tests tell a refusal made from the header alone (one read) from one made before any
 * reading (none). Between them the tests cover level limits, cube maps, the accepted pixel
 * formats, short files, impossible headers and fields that are ignored. The last test checks the
 * header's own conversion to bytes and back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "dds_memory.h"
#include "tests/support/image_files.h"
#include "tests/support/le_bytes.h"
#include "tool/dxt/dds_header.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit {
namespace {

using kst::testing::put_le32;
using testing::compress_to_bytes;
using testing::MemorySource;
using testing::random_image;
using testing::read_from_bytes;

// A hand-made uncompressed file: header fields set by the caller, then the given pixel bytes.
std::vector<uint8_t> handmade(const DdsHeader& header, const std::vector<uint8_t>& pixels) {
    // Nothing is checked here: the header may claim more or fewer pixel bytes than follow it, and
    // several tests depend on that.
    const auto head = header.to_bytes();
    std::vector<uint8_t> bytes(head.size() + pixels.size());
    std::copy(head.begin(), head.end(), bytes.begin());
    std::copy(pixels.begin(), pixels.end(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return bytes;
}

// Describes 32-bit texels that lie as B, G, R, A in the file, since the red mask 0x00FF0000 picks
// the third byte of a little-endian word. The level count is stored as given, even 0, and fields
// not set here keep their defaults.
DdsHeader argb_header(uint32_t w, uint32_t h, uint32_t levels) {
    DdsHeader header;
    header.width = w;
    header.height = h;
    header.mip_map_count = levels;
    header.pf_bit_count = 32;
    header.pf_red_mask = 0x00FF0000;
    header.pf_green_mask = 0x0000FF00;
    header.pf_blue_mask = 0x000000FF;
    header.pf_alpha_mask = 0xFF000000;
    return header;
}

TEST(DxtRead, MaxLevelsLimitsWhatIsRead) {
    std::mt19937 rng(4);
    const DxtImage image = random_image(32, 8, 6, rng);
    const std::vector<uint8_t> bytes = compress_to_bytes(image, kDXT1);
    // Both 0 and 40 must give the six levels the file has: 0 means no limit, and a limit above the
    // count adds nothing.
    for (uint32_t max_levels : {0u, 1u, 3u, 6u, 40u}) {
        int result = -1;
        const DxtImage back = read_from_bytes(bytes, max_levels, &result);
        ASSERT_EQ(result, kOk);
        const std::size_t expected = max_levels == 0 ? 6 : std::min<uint32_t>(max_levels, 6);
        ASSERT_EQ(back.level_count(), expected);
        // DXT1 loses detail, so random texels are compared by size only.
        for (std::size_t k = 0; k < expected; ++k) {
            EXPECT_EQ(back.level(k).width, image.level(k).width);
            EXPECT_EQ(back.level(k).height, image.level(k).height);
            EXPECT_EQ(back.level(k).rgba.size(), image.level(k).rgba.size());
        }
    }
}

TEST(DxtRead, MipCountZeroCountsAsOneAndTrailingBytesAreIgnored) {
    std::vector<uint8_t> pixels(2 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The largest value is 15 x 9 = 135, so no byte wraps and all sixteen differ, which makes
        // a swapped channel visible.
        pixels[i] = static_cast<uint8_t>(i * 9);
    }
    std::vector<uint8_t> bytes = handmade(argb_header(2, 2, 0), pixels);
    // The header and four texels take 144 bytes; the 100 that follow belong to no level and must
    // not cause an error.
    bytes.insert(bytes.end(), 100, 0xEE);
    int result = -1;
    const DxtImage back = read_from_bytes(bytes, 0, &result);
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(back.level_count(), 1u);
    // B, G, R, A in the file; R, G, B, A in the container.
    EXPECT_EQ(back.level(0).rgba[0], pixels[2]);
    EXPECT_EQ(back.level(0).rgba[1], pixels[1]);
    EXPECT_EQ(back.level(0).rgba[2], pixels[0]);
    EXPECT_EQ(back.level(0).rgba[3], pixels[3]);
}

TEST(DxtRead, CubeMapSetsTheFlagAndReadsNoLevels) {
    DdsHeader header = argb_header(64, 64, 7);
    header.caps2 = dds_caps2_cube_map | kst::testing::dds_caps2_all_faces;
    MemorySource source;
    source.data = handmade(header, {});
    // The image starts with one level so that the test shows the old content is dropped, not just
    // left empty.
    DxtImage image(4, 4, 1);
    // No pixel bytes follow the header although it claims seven levels, and still the result is
    // kOk, so a cube map must be recognised before the file length is compared with the levels.
    EXPECT_EQ(dxt_read_dds(image, kPF_RGBA, 0, &MemorySource::read, &source, source.data.size()), kOk);
    EXPECT_TRUE(image.is_cube());
    EXPECT_EQ(image.level_count(), 0u);
    EXPECT_EQ(source.calls, 1);
}

TEST(DxtRead, OtherAdmittedFormats) {
    // DXT2 and DXT4 read as DXT3 and DXT5 blocks.
    std::mt19937 rng(6);
    const DxtImage image = random_image(8, 4, 1, rng);
    for (auto [written, relabel] :
         {std::pair{kDXT3, four_cc('D', 'X', 'T', '2')}, std::pair{kDXT5, four_cc('D', 'X', 'T', '4')}}) {
        std::vector<uint8_t> bytes = compress_to_bytes(image, written);
        int result = -1;
        const DxtImage original = read_from_bytes(bytes, 0, &result);
        // Offset 84 holds the four-character code. Only that changes, so the blocks are the same
        // and must decode to the same texels.
        put_le32(bytes, 84, relabel);
        const DxtImage relabelled = read_from_bytes(bytes, 0, &result);
        ASSERT_EQ(result, kOk);
        EXPECT_EQ(relabelled.level(0).rgba, original.level(0).rgba);
    }

    // 16-bit: alpha mask 0xFF00 and red mask 0xFF; green and blue masks are not looked at.
    DdsHeader a8l8;
    a8l8.width = 2;
    a8l8.height = 1;
    a8l8.pf_bit_count = 16;
    a8l8.pf_red_mask = 0xFF;
    a8l8.pf_green_mask = 0xFF;
    a8l8.pf_alpha_mask = 0xFF00;
    int result = -1;
    // Each pair of bytes is luminance, then alpha: 10, 20 becomes 10, 10, 10, 20.
    DxtImage back = read_from_bytes(handmade(a8l8, {10, 20, 30, 40}), 0, &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(back.level(0).rgba, (std::vector<uint8_t>{10, 10, 10, 20, 30, 30, 30, 40}));

    // Four floats per pixel, clamped and rounded.
    DdsHeader floats;
    floats.width = 2;
    floats.height = 1;
    floats.pf_four_cc = fourcc_float_rgba;
    // The values cover both clamps and the rounding: 2.0 becomes 255, -1.0 becomes 0, 0.5 x 255 =
    // 127.5 rounds up to 128 and 0.2 gives 51. NaN compares false with any bound, so a plain clamp
    // would let it through; here it must give 0.
    const float values[8] = {0.0f, 1.0f, 0.5f, 2.0f, -1.0f, 0.2f, std::nanf(""), 0.999f};
    std::vector<uint8_t> raw(sizeof values);
    std::memcpy(raw.data(), values, sizeof values);
    back = read_from_bytes(handmade(floats, raw), 0, &result);
    ASSERT_EQ(result, kOk);
    EXPECT_EQ(back.level(0).rgba, (std::vector<uint8_t>{0, 255, 128, 255, 0, 51, 0, 255}));
}

TEST(DxtRead, ShortFilesFailWithoutLevels) {
    std::mt19937 rng(12);
    const DxtImage image = random_image(16, 16, 5, rng);
    for (int format : {kDXT1, kDXT5, k8888, kA8L8}) {
        const std::vector<uint8_t> full = compress_to_bytes(image, format);
        // Cuts below 128 leave the header incomplete, so the read callback itself fails. From 128
        // on the header is whole and the size comparison finds the levels too long, even when a
        // single byte is missing at the end.
        for (std::size_t cut :
             {std::size_t{0}, std::size_t{4}, std::size_t{127}, std::size_t{128}, std::size_t{129}, full.size() - 1}) {
            const std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
            int result = -1;
            const DxtImage back = read_from_bytes(bytes, 0, &result);
            EXPECT_EQ(result, cut < 128 ? kErrReadCallback : kErrTruncated) << "format " << format << " cut " << cut;
            EXPECT_EQ(back.level_count(), 0u);
        }
        // Reading fewer levels than the file holds needs only their bytes.
        // Level 0 of 16 x 16: 16 blocks of 8 or 16 bytes, or 256 texels of 4 or 2 bytes.
        const std::size_t level0_bytes = format == kDXT1 ? 128 : format == kDXT5 ? 256 : format == k8888 ? 1024 : 512;
        // The header still claims five levels, but with a limit of one only level 0 has to be
        // there. For DXT1 that is 128 + 128 = 256 bytes.
        const std::vector<uint8_t> first_level_only(full.begin(), full.begin() + 128 + level0_bytes);
        int result = -1;
        const DxtImage first = read_from_bytes(first_level_only, 1, &result);
        EXPECT_EQ(result, kOk) << format;
        EXPECT_EQ(first.level_count(), 1u);
    }
}

// A short file claiming a large image is refused from its size alone: no level is read or allocated, however many
// texels the header claims (16384 x 16384 float texels would be 4 GiB).
TEST(DxtRead, LevelsLongerThanTheFileAreRefusedBeforeAnyIsRead) {
    struct Case {
        uint32_t side;
        uint32_t levels;
        uint32_t four_cc;
        std::size_t pixel_bytes;
        uint32_t max_levels;
    };
    // The second case is one byte short of its only level. The last one asks for a single level
    // out of fifteen, but level 0 alone needs 4096 x 4096 blocks of 16 bytes, so 4096 bytes are
    // still far too few.
    const Case cases[] = {
        {1024, 1, 0, 0, 0},
        {1024, 1, 0, 1024 * 1024 * 4 - 1, 0},
        {64, 7, 0, 64 * 64 * 4, 0},  // level 0 is there, the smaller ones are not
        {16384, 1, fourcc_float_rgba, 0, 0},
        {16384, 15, four_cc('D', 'X', 'T', '5'), 4096, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        DdsHeader header = argb_header(c.side, c.side, c.levels);
        // A code of 0 keeps the 32-bit layout from argb_header; any other replaces it, and the bit
        // count is cleared to match.
        if (c.four_cc != 0) {
            header.pf_four_cc = c.four_cc;
            header.pf_bit_count = 0;
        }
        MemorySource source;
        source.data = handmade(header, std::vector<uint8_t>(c.pixel_bytes, 0));
        DxtImage image;
        ASSERT_EQ(dxt_read_dds(image, kPF_RGBA, c.max_levels, &MemorySource::read, &source, source.data.size()),
                  kErrTruncated);
        // The one read is the header, so the refusal came before any level was asked for.
        EXPECT_EQ(source.calls, 1);
        EXPECT_EQ(image.level_count(), 0u);
    }
    // The size given is what counts, not what the callback could still deliver.
    MemorySource source;
    source.data = handmade(argb_header(2, 2, 1), std::vector<uint8_t>(16, 0));
    DxtImage image;
    // The source holds all 144 bytes, but the call is told 143, one less than the header and level
    // need.
    EXPECT_EQ(dxt_read_dds(image, kPF_RGBA, 0, &MemorySource::read, &source, 128 + 15), kErrTruncated);
    EXPECT_EQ(source.calls, 1);
}

TEST(DxtRead, HostileHeadersAreRefusedBeforeAnyLevelIsRead) {
    struct Case {
        const char* what;
        void (*spoil)(DdsHeader&);
        int result;
    };
    // Each case spoils a header that is otherwise good. 33 levels are more than even a 32-bit side
    // could be halved into. 65536 x 65536 is 2^32 texels, a product that would wrap to 0 in 32
    // bits and look harmless. The huge sizes must give kErrTooLarge although the file is also too
    // short for them.
    const Case cases[] = {
        {"mip count all ones", [](DdsHeader& h) { h.mip_map_count = 0xFFFFFFFF; }, kErrBadHeader},
        {"mip count 33", [](DdsHeader& h) { h.mip_map_count = 33; }, kErrBadHeader},
        {"zero width", [](DdsHeader& h) { h.width = 0; }, kErrBadHeader},
        {"zero height", [](DdsHeader& h) { h.height = 0; }, kErrBadHeader},
        {"huge width", [](DdsHeader& h) { h.width = 0x80000000; }, kErrTooLarge},
        {"huge height", [](DdsHeader& h) { h.height = 65537; }, kErrTooLarge},
        {"too many texels", [](DdsHeader& h) { h.width = h.height = 65536; }, kErrTooLarge},
        {"dx10",
         [](DdsHeader& h) {
             h.pf_four_cc = four_cc('D', 'X', '1', '0');
             h.pf_bit_count = 0;
         },
         kErrUnsupportedDds},
        {"masks in another order", [](DdsHeader& h) { std::swap(h.pf_red_mask, h.pf_blue_mask); }, kErrUnsupportedDds},
        {"24-bit",
         [](DdsHeader& h) {
             h.pf_bit_count = 24;
             h.pf_alpha_mask = 0;
         },
         kErrUnsupportedDds},
    };
    for (const Case& c : cases) {
        DdsHeader header = argb_header(64, 32, 7);
        c.spoil(header);
        MemorySource source;
        // The unspoiled chain of 64 x 32 needs 10924 bytes and 16384 are supplied, so a short file
        // cannot be the cause of a refusal in the cases that leave the size alone.
        source.data = handmade(header, std::vector<uint8_t>(64 * 32 * 8, 0));
        DxtImage image;
        EXPECT_EQ(dxt_read_dds(image, kPF_RGBA, 0, &MemorySource::read, &source, source.data.size()), c.result)
            << c.what;
        EXPECT_EQ(source.calls, 1) << c.what;
        EXPECT_EQ(image.level_count(), 0u) << c.what;
        EXPECT_FALSE(image.is_cube()) << c.what;
    }
}

// The engine's reader, which decides what the index takes, compares neither the magic nor the header's size and
// reads a volume texture's levels where a flat texture's would lie; so does this one.
TEST(DxtRead, FieldsTheEngineReaderIgnoresAreIgnored) {
    struct Case {
        const char* what;
        void (*change)(DdsHeader&);
    };
    const Case cases[] = {
        {"other magic", [](DdsHeader& h) { h.magic = four_cc('D', 'D', 'S', 'X'); }},
        {"other size", [](DdsHeader& h) { h.size = 128; }},
        {"volume",
         [](DdsHeader& h) {
             h.caps2 = dds_caps2_volume;
             h.depth = 4;
         }},
    };
    // A flat 8 x 4 texture with two levels needs (32 + 8) x 4 = 160 bytes. Four times that is
    // supplied, enough for the volume case with its depth of 4, and the varied bytes reveal a
    // level read from the wrong offset.
    std::vector<uint8_t> texels(4 * (8 * 4 + 4 * 2) * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
        texels[i] = static_cast<uint8_t>(i * 7);
    }
    MemorySource plain;
    plain.data = handmade(argb_header(8, 4, 2), texels);
    DxtImage expected;
    // The unchanged header gives the reference texels. It is fatal if this read fails, since the
    // cases below would have nothing to compare with.
    ASSERT_EQ(dxt_read_dds(expected, kPF_RGBA, 0, &MemorySource::read, &plain, plain.data.size()), kOk);
    for (const Case& c : cases) {
        DdsHeader header = argb_header(8, 4, 2);
        c.change(header);
        MemorySource source;
        source.data = handmade(header, texels);
        DxtImage image;
        ASSERT_EQ(dxt_read_dds(image, kPF_RGBA, 0, &MemorySource::read, &source, source.data.size()), kOk) << c.what;
        ASSERT_EQ(image.level_count(), 2u) << c.what;
        for (std::size_t k = 0; k < 2; ++k) {
            // For the volume, equality means that level 1 was taken right after the first 128
            // bytes of texels, as if the depth were 1.
            EXPECT_EQ(image.level(k).rgba, expected.level(k).rgba) << c.what;
        }
    }
}

TEST(DxtRead, RefusesOtherOutputFormatsAndMissingCallback) {
    MemorySource source;
    source.data = handmade(argb_header(1, 1, 1), {1, 2, 3, 4});
    DxtImage image;
    EXPECT_EQ(dxt_read_dds(image, 1, 0, &MemorySource::read, &source, source.data.size()), kErrBadArgument);
    EXPECT_EQ(dxt_read_dds(image, kPF_RGBA, 0, nullptr, &source, source.data.size()), kErrBadArgument);
    // Both calls must be refused before the header is read, so the source is never touched.
    EXPECT_EQ(source.calls, 0);
}

TEST(DdsHeader, BytesRoundTrip) {
    DdsHeader header = argb_header(300, 200, 9);
    header.caps2 = 0x12345678;
    header.reserved1[10] = 0xCAFEBABE;
    const auto bytes = header.to_bytes();
    EXPECT_EQ(bytes[0], 'D');
    EXPECT_EQ(bytes[3], ' ');
    // The width 300 is 0x012C, stored low byte first: 0x2C at offset 16 and 0x01 at 17.
    EXPECT_EQ(bytes[16], 300 & 0xFF);
    EXPECT_EQ(bytes[17], 300 >> 8);
    // The last reserved word starts at 32 + 10 x 4 = 72, and its low byte comes first.
    EXPECT_EQ(bytes[72], 0xBE);
    EXPECT_EQ(bytes[112], 0x78);
    const DdsHeader back = DdsHeader::from_bytes(bytes.data());
    EXPECT_EQ(back.to_bytes(), bytes);
}

}  // namespace
}  // namespace dxtkit
