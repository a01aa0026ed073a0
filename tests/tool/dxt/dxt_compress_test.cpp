/*
 * Checks the compressing side by sending images through dxt_compress or dxt_compress_views into a
 * MemorySink. Some tests inspect the raw header bytes and the size of each write, others read the
 * bytes back and compare texels, exactly where the format loses nothing and within an error bound
 * where it does. The sink's list of calls also shows the order of output, the header first and
 * then one write per level, and that refused input writes nothing. Random content comes from
 * generators with fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "dds_memory.h"
#include "tests/support/le_bytes.h"
#include "tool/dxt/dds_header.h"
#include "tool/dxt/dxt_kit.h"

namespace dxtkit {
namespace {

using kst::testing::get_le32;
using testing::compress_to_bytes;
using testing::MemorySink;
using testing::random_image;
using testing::read_from_bytes;

// The mip count stays at its default of 0, which in this mode writes every level the image holds.
// The options keep a plain pointer to the sink, so the sink must outlive every call made with
// them.
DxtOptions options_for(MemorySink& sink, int format) {
    DxtOptions options;
    options.mip_mode = kUseExistingMipMaps;
    options.texture_format = format;
    options.user_data = &sink;
    return options;
}

// The expected values are written as numbers, not as the named constants, so renumbering a
// constant also fails here.
TEST(DxtOptions, StartFromTheDefaults) {
    const DxtOptions options;
    EXPECT_EQ(options.quality, 71);
    EXPECT_EQ(options.mip_mode, 30);
    EXPECT_EQ(options.mip_count, 0);
    EXPECT_EQ(options.texture_format, 0);
    EXPECT_EQ(options.user_data, nullptr);
}

TEST(DxtImage, LevelsHalveDownToOne) {
    const DxtImage image(256, 64, 9);
    ASSERT_EQ(image.level_count(), 9u);
    // Each side halves on its own and stays at 1 once there: 64 gets to 1 at level 6, while 256
    // needs all nine levels.
    const uint32_t widths[] = {256, 128, 64, 32, 16, 8, 4, 2, 1};
    const uint32_t heights[] = {64, 32, 16, 8, 4, 2, 1, 1, 1};
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(image.level(k).width, widths[k]);
        EXPECT_EQ(image.level(k).height, heights[k]);
        EXPECT_EQ(image.level(k).rgba.size(), widths[k] * heights[k] * 4u);
    }
    EXPECT_FALSE(image.is_cube());
}

// Holds the header values that differ between formats; those that are the same for all cases are
// checked directly in the loop.
struct HeaderCase {
    int format;
    uint32_t levels;
    uint32_t flags;
    uint32_t pitch;
    uint32_t pf_flags;
    uint32_t four_cc;
    uint32_t bit_count;
    uint32_t masks[4];
    uint32_t caps;
};

// Block formats put the byte size of level 0 in the pitch field (6 blocks of 8 bytes make 48, of
// 16 bytes 96), uncompressed ones the bytes of one row (12 x 4 = 48, 12 x 2 = 24). Having more
// than one level adds 0x20000 to the flags and turns the caps from 0x1000 into 0x401008.
TEST(DxtCompress, HeaderFieldsPerFormat) {
    // A 12 x 8 image: DXT level 0 is 3 x 2 blocks.
    const HeaderCase cases[] = {
        {kDXT1, 1, 0x81007, 48, 0x4, four_cc('D', 'X', 'T', '1'), 0, {0, 0, 0, 0}, 0x1000},
        {kDXT3, 4, 0xA1007, 96, 0x4, four_cc('D', 'X', 'T', '3'), 0, {0, 0, 0, 0}, 0x401008},
        {kDXT5, 2, 0xA1007, 96, 0x4, four_cc('D', 'X', 'T', '5'), 0, {0, 0, 0, 0}, 0x401008},
        {k8888, 1, 0x100F, 48, 0x41, 0, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 0x1000},
        {kA8L8, 3, 0x2100F, 24, 0x20001, 0, 16, {0x000000FF, 0, 0, 0x0000FF00}, 0x401008},
    };
    std::mt19937 rng(7);
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.format);
        const DxtImage image = random_image(12, 8, c.levels, rng);
        const std::vector<uint8_t> bytes = compress_to_bytes(image, c.format);
        // This has to be fatal, because the checks below index the bytes at fixed offsets up to
        // 127.
        ASSERT_GE(bytes.size(), dds_header_bytes);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "DDS ");
        EXPECT_EQ(get_le32(bytes, 4), 124u);
        EXPECT_EQ(get_le32(bytes, 8), c.flags);
        EXPECT_EQ(get_le32(bytes, 12), 8u);
        EXPECT_EQ(get_le32(bytes, 16), 12u);
        EXPECT_EQ(get_le32(bytes, 20), c.pitch);
        EXPECT_EQ(get_le32(bytes, 24), 0u);
        EXPECT_EQ(get_le32(bytes, 28), c.levels);
        // The eleven reserved words fill bytes 32 to 75 and must be written as zero.
        for (std::size_t at = 32; at < 76; at += 4) {
            EXPECT_EQ(get_le32(bytes, at), 0u) << at;
        }
        EXPECT_EQ(get_le32(bytes, 76), 32u);
        EXPECT_EQ(get_le32(bytes, 80), c.pf_flags);
        EXPECT_EQ(get_le32(bytes, 84), c.four_cc);
        EXPECT_EQ(get_le32(bytes, 88), c.bit_count);
        for (int m = 0; m < 4; ++m) {
            // The masks lie in the order red, green, blue, alpha at offsets 92, 96, 100 and 104.
            EXPECT_EQ(get_le32(bytes, 92 + 4 * m), c.masks[m]) << "mask " << m;
        }
        EXPECT_EQ(get_le32(bytes, 108), c.caps);
        // The second caps word at 112 and the words after it stay zero for a flat texture.
        for (std::size_t at = 112; at < 128; at += 4) {
            EXPECT_EQ(get_le32(bytes, at), 0u) << at;
        }
    }
}

TEST(DxtCompress, LevelByteCountsForOddSizes) {
    struct Case {
        uint32_t w, h;
    };
    const Case sizes[] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {6, 6}, {300, 200}};
    std::mt19937 rng(11);
    for (const Case& s : sizes) {
        // The bit width of the longer side is the number of levels down to 1 x 1: 5 gives 3 (5, 2,
        // 1) and 300 gives 9.
        const uint32_t full = static_cast<uint32_t>(std::bit_width(std::max(s.w, s.h)));
        const DxtImage image = random_image(s.w, s.h, full, rng);
        for (int format : {kDXT1, kDXT5, k8888, kA8L8}) {
            SCOPED_TRACE(::testing::PrintToString(s.w) + "x" + ::testing::PrintToString(s.h) + " format " +
                         ::testing::PrintToString(format));
            MemorySink sink;
            DxtOptions options = options_for(sink, format);
            ASSERT_EQ(dxt_compress(image, options, &MemorySink::write), kOk);
            // One write carries the whole header and each level gets a write of its own, so level
            // k is call 1 + k.
            ASSERT_EQ(sink.calls.size(), 1 + full);
            EXPECT_EQ(sink.calls[0].size(), 128u);
            for (uint32_t k = 0; k < full; ++k) {
                // Sides round down when halved but up when cut into blocks. Level 2 of 300 x 200
                // is 75 x 50, which makes 19 x 13 blocks, or 1976 bytes in DXT1 and 3952 in DXT5.
                const std::size_t w = std::max<uint32_t>(1, s.w >> k);
                const std::size_t h = std::max<uint32_t>(1, s.h >> k);
                std::size_t expected = 0;
                switch (format) {
                    case kDXT1: expected = ((w + 3) / 4) * ((h + 3) / 4) * 8; break;
                    case kDXT5: expected = ((w + 3) / 4) * ((h + 3) / 4) * 16; break;
                    case k8888: expected = w * h * 4; break;
                    default: expected = w * h * 2; break;
                }
                EXPECT_EQ(sink.calls[1 + k].size(), expected) << "level " << k;
            }
        }
    }
}

TEST(DxtCompress, Uncompressed32BitRoundTripsExactly) {
    std::mt19937 rng(3);
    const DxtImage image = random_image(5, 3, 3, rng);
    const std::vector<uint8_t> bytes = compress_to_bytes(image, k8888);
    // Stored as B, G, R, A.
    const auto& level0 = image.level(0).rgba;
    // The first texel is checked in the raw bytes as well, since a round trip alone would also
    // pass if writer and reader agreed on a wrong channel order.
    EXPECT_EQ(bytes[128 + 0], level0[2]);
    EXPECT_EQ(bytes[128 + 1], level0[1]);
    EXPECT_EQ(bytes[128 + 2], level0[0]);
    EXPECT_EQ(bytes[128 + 3], level0[3]);
    int result = -1;
    // A limit of 0 asks for all levels.
    const DxtImage back = read_from_bytes(bytes, 0, &result);
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(back.level_count(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(back.level(k).width, image.level(k).width);
        EXPECT_EQ(back.level(k).height, image.level(k).height);
        EXPECT_EQ(back.level(k).rgba, image.level(k).rgba) << "level " << k;
    }
}

TEST(DxtCompress, AlphaLuminanceKeepsRedAsLuminanceAndAlpha) {
    std::mt19937 rng(5);
    const DxtImage image = random_image(7, 2, 2, rng);
    const std::vector<uint8_t> bytes = compress_to_bytes(image, kA8L8);
    int result = -1;
    const DxtImage back = read_from_bytes(bytes, 0, &result);
    ASSERT_EQ(result, kOk);
    ASSERT_EQ(back.level_count(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const auto& in = image.level(k).rgba;
        const auto& out = back.level(k).rgba;
        ASSERT_EQ(in.size(), out.size());
        // Only two bytes are stored per texel, so input green and blue are lost and the stored red
        // comes back in all three colour channels.
        for (std::size_t i = 0; i < in.size(); i += 4) {
            EXPECT_EQ(out[i + 0], in[i + 0]);
            EXPECT_EQ(out[i + 1], in[i + 0]);
            EXPECT_EQ(out[i + 2], in[i + 0]);
            EXPECT_EQ(out[i + 3], in[i + 3]);
        }
    }
}

// Channels of 0 or 255 survive the 5 and 6 bit endpoints of a colour block without loss, so exact
// equality can be asked for at every quality. The levels are 6 x 5, 3 x 2 and 1 x 1, none with a
// side that is a multiple of four, so partly filled blocks are covered too.
TEST(DxtCompress, UniformPureColoursDecodeExactly) {
    const uint8_t colours[][4] = {{0, 0, 0, 255},   {255, 255, 255, 255}, {255, 0, 0, 255},   {0, 255, 0, 255},
                                  {0, 0, 255, 255}, {255, 255, 0, 0},     {0, 255, 255, 255}, {255, 0, 255, 0}};
    for (int format : {kDXT1, kDXT3, kDXT5}) {
        for (int quality : {kQualityFastest, kQualityProduction, kQualityHighest}) {
            for (const auto& colour : colours) {
                DxtImage image(6, 5, 3);
                for (std::size_t k = 0; k < image.level_count(); ++k) {
                    auto& rgba = image.level(k).rgba;
                    for (std::size_t i = 0; i < rgba.size(); ++i) {
                        // The remainder of the byte index by 4 is the channel, in the order R, G,
                        // B, A.
                        rgba[i] = colour[i % 4];
                    }
                }
                int result = -1;
                const DxtImage back = read_from_bytes(compress_to_bytes(image, format, quality), 0, &result);
                ASSERT_EQ(result, kOk);
                for (std::size_t k = 0; k < image.level_count(); ++k) {
                    const auto& out = back.level(k).rgba;
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        // Opaque DXT1 stores no alpha: it decodes as 255.
                        const uint8_t expected = (format == kDXT1 && i % 4 == 3) ? 255 : colour[i % 4];
                        ASSERT_EQ(out[i], expected)
                            << "format " << format << " quality " << quality << " level " << k << " byte " << i;
                    }
                }
            }
        }
    }
}

// Takes the root of the mean squared difference over the levels of the first image. The second
// image must have at least those levels at the same sizes, because it is indexed without a check.
double rms_error(const DxtImage& a, const DxtImage& b, int channels) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.level_count(); ++k) {
        const auto& x = a.level(k).rgba;
        const auto& y = b.level(k).rgba;
        for (std::size_t i = 0; i < x.size(); ++i) {
            // Passing 3 leaves alpha out of both the sum and the count; passing 4 includes it.
            if (static_cast<int>(i % 4) < channels) {
                const double d = double(x[i]) - double(y[i]);
                sum += d * d;
                ++n;
            }
        }
    }
    return std::sqrt(sum / double(n));
}

// Smooth content with a little noise, the kind of image block compression is made for.
DxtImage smooth_image(uint32_t w, uint32_t h, uint32_t levels, std::mt19937& rng) {
    DxtImage image(w, h, levels);
    std::uniform_real_distribution<float> phase(0.0f, 6.28f);
    std::uniform_int_distribution<int> noise(-3, 3);
    // A braced list is evaluated from left to right, so each channel gets its phase in a fixed
    // order of draws.
    const float p[4] = {phase(rng), phase(rng), phase(rng), phase(rng)};
    // Every level draws the same wave in its own texel coordinates, so apart from the noise a
    // smaller level repeats the top left part of level 0 and is not a reduced copy of it.
    for (std::size_t k = 0; k < levels; ++k) {
        DxtLevel& level = image.level(k);
        for (uint32_t y = 0; y < level.height; ++y) {
            for (uint32_t x = 0; x < level.width; ++x) {
                for (int c = 0; c < 4; ++c) {
                    // The wave stays between 7.5 and 247.5, so with noise of up to 3 either way
                    // the value lies in 4 to 250 and the clamp below is only a guard.
                    const float v = 127.5f + 120.0f * std::sin(p[c] + 0.05f * float(x + 2 * c) + 0.07f * float(y));
                    const int value = std::clamp(int(v) + noise(rng), 0, 255);
                    level.rgba[4 * (std::size_t(y) * level.width + x) + c] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    return image;
}

TEST(DxtCompress, RandomSmoothImagesStayWithinErrorBound) {
    std::mt19937 rng(1234);
    for (int format : {kDXT1, kDXT3, kDXT5}) {
        for (int quality : {kQualityFastest, kQualityHighest}) {
            // Six levels take 37 x 21 down to 1 x 1, passing through sizes that do not fill their
            // blocks.
            const DxtImage image = smooth_image(37, 21, 6, rng);
            int result = -1;
            const DxtImage back = read_from_bytes(compress_to_bytes(image, format, quality), 0, &result);
            ASSERT_EQ(result, kOk);
            EXPECT_LT(rms_error(image, back, 3), 8.0) << "format " << format << " quality " << quality;
            if (format == kDXT3) {
                // Four-bit explicit alpha: at most 8.5 off, root mean square well below.
                EXPECT_LT(rms_error(image, back, 4), 8.0);
            }
            // The four-channel figure takes in the interpolated alpha. DXT1 gets no such check,
            // because its alpha reads back as 255 whatever went in.
            if (format == kDXT5) {
                EXPECT_LT(rms_error(image, back, 4), 8.0);
            }
        }
    }
}

TEST(DxtCompress, OpaqueAndOneBitAlphaDxt1) {
    DxtImage image(4, 4, 1);
    auto& rgba = image.level(0).rgba;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 200;
        rgba[i + 1] = 100;
        rgba[i + 2] = 50;
        // Even texels are transparent and odd ones opaque, so the single 4 x 4 block has to hold
        // both kinds.
        rgba[i + 3] = (i / 4) % 2 == 0 ? 0 : 255;
    }
    int result = -1;
    const DxtImage opaque = read_from_bytes(compress_to_bytes(image, kDXT1), 0, &result);
    ASSERT_EQ(result, kOk);
    const DxtImage punched = read_from_bytes(compress_to_bytes(image, kDXT1a), 0, &result);
    ASSERT_EQ(result, kOk);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The same image goes through both formats: kDXT1 drops the alpha, while kDXT1a must keep
        // 0 and 255 for each texel.
        EXPECT_EQ(opaque.level(0).rgba[i + 3], 255);
        EXPECT_EQ(punched.level(0).rgba[i + 3], rgba[i + 3]);
    }
}

TEST(DxtCompress, WorkerCountDoesNotChangeTheBytes) {
    std::mt19937 rng(42);
    // Several levels, so the workers share units of every level.
    const DxtImage image = smooth_image(256, 200, 8, rng);
    // The worker count is a setting that outlasts a call, so the old value is kept and put back at
    // the end. The checks in between are not fatal, so a mismatch does not skip that step.
    const unsigned before = worker_count();
    for (int format : {kDXT1, kDXT1a, kDXT3, kDXT5}) {
        for (int quality : {kQualityFastest, kQualityProduction, kQualityHighest}) {
            set_worker_count(1);
            // The output of one worker is the reference that the other counts must match byte for
            // byte.
            const std::vector<uint8_t> single = compress_to_bytes(image, format, quality);
            for (unsigned workers : {3u, 0u}) {
                set_worker_count(workers);
                EXPECT_EQ(compress_to_bytes(image, format, quality), single)
                    << "format " << format << " quality " << quality << " workers " << workers;
            }
        }
    }
    // The last count set was 0, yet at least one worker must be reported, so 0 does not mean that
    // nobody works.
    EXPECT_GE(worker_count(), 1u);
    set_worker_count(before);
}

// Levels held bottom-up in blue-first texels with padded rows, as FreeImage keeps them, give the bytes of the same
// texels in a container; sizes that do not halve and formats without blocks are refused.
TEST(DxtCompressViews, SameBytesAsTheContainerFromAnyLayout) {
    std::mt19937 rng(9);
    const DxtImage image = random_image(37, 22, 6, rng);
    std::vector<std::vector<uint8_t>> stores;
    std::vector<DxtLevelView> views;
    constexpr std::size_t kPadding = 12;
    for (std::size_t k = 0; k < image.level_count(); ++k) {
        const DxtLevel& level = image.level(k);
        const std::size_t pitch = level.width * 4 + kPadding;
        // This reference is good only until the next emplace_back, which may move the outer
        // vector. The padding keeps the value 0xEE, so an encoder that took it for texels would
        // give different bytes.
        std::vector<uint8_t>& store = stores.emplace_back(pitch * level.height, 0xEE);
        for (uint32_t y = 0; y < level.height; ++y) {
            // Rows are stored upside down: image row 0 goes last in memory and the bottom row
            // first.
            uint8_t* row = store.data() + (level.height - 1 - y) * pitch;
            for (uint32_t x = 0; x < level.width; ++x) {
                const uint8_t* rgba = &level.rgba[4 * (std::size_t{y} * level.width + x)];
                row[4 * x] = rgba[2];
                row[4 * x + 1] = rgba[1];
                row[4 * x + 2] = rgba[0];
                row[4 * x + 3] = rgba[3];
            }
        }
    }
    for (std::size_t k = 0; k < image.level_count(); ++k) {
        const DxtLevel& level = image.level(k);
        const std::size_t pitch = level.width * 4 + kPadding;
        // The view starts at the top image row, which is the last one in memory, and steps
        // backwards. For level 0 the pitch is 37 x 4 + 12 = 160, so it starts at byte 21 x 160 =
        // 3360 and moves by -160. The pitch is made signed before it is negated, since an unsigned
        // value would wrap. The views point into stores, which must stay alive and unchanged while
        // they are used.
        views.push_back({level.width, level.height, stores[k].data() + (level.height - 1) * pitch,
                         -static_cast<std::ptrdiff_t>(pitch), true});
    }
    for (int format : {kDXT1, kDXT1a, kDXT3, kDXT5}) {
        MemorySink sink;
        const DxtOptions options = options_for(sink, format);
        ASSERT_EQ(dxt_compress_views(views.data(), static_cast<uint32_t>(views.size()), options, &MemorySink::write),
                  kOk);
        EXPECT_EQ(sink.bytes(), compress_to_bytes(image, format)) << "format " << format;
    }
    MemorySink sink;
    // The container path accepts this format, but the views path takes block formats only.
    EXPECT_EQ(dxt_compress_views(views.data(), 2, options_for(sink, k8888), &MemorySink::write), kErrUnsupportedFormat);
    // After the swap the widths run 37, 9, 18, so the second level is not half of the first.
    std::swap(views[1], views[2]);
    EXPECT_EQ(dxt_compress_views(views.data(), 3, options_for(sink, kDXT5), &MemorySink::write), kErrBadArgument);
    EXPECT_TRUE(sink.calls.empty());
}

TEST(DxtCompress, MipCountAndModeChooseTheLevelsWritten) {
    std::mt19937 rng(8);
    const DxtImage image = random_image(16, 16, 5, rng);
    struct Case {
        int mode;
        int count;
        int result;
        uint32_t levels_written;
    };
    // A count of 0 takes all five levels, a positive one takes that many from the top, and a
    // negative one or one above five is refused. kNoMipMaps writes level 0 alone although the
    // image holds more.
    const Case cases[] = {
        {kUseExistingMipMaps, 0, kOk, 5},
        {kUseExistingMipMaps, 5, kOk, 5},
        {kUseExistingMipMaps, 2, kOk, 2},
        {kUseExistingMipMaps, 6, kErrBadArgument, 0},
        {kUseExistingMipMaps, -1, kErrBadArgument, 0},
        {kNoMipMaps, 0, kOk, 1},
        {kGenerateMipMaps, 0, kErrUnsupportedMipMode, 0},
        {kCompleteMipMapChain, 0, kErrUnsupportedMipMode, 0},
    };
    for (const Case& c : cases) {
        MemorySink sink;
        DxtOptions options = options_for(sink, kDXT3);
        options.mip_mode = c.mode;
        options.mip_count = c.count;
        EXPECT_EQ(dxt_compress(image, options, &MemorySink::write), c.result) << c.mode << "/" << c.count;
        if (c.result == kOk) {
            ASSERT_EQ(sink.calls.size(), 1 + c.levels_written);
            // The mip count at offset 28 must tell the levels written, not the levels the image
            // holds.
            EXPECT_EQ(get_le32(sink.calls[0], 28), c.levels_written);
        } else {
            // A refusal must come before the header is written, so not even one call is recorded.
            EXPECT_TRUE(sink.calls.empty());
        }
    }
}

TEST(DxtCompress, RefusesBadArguments) {
    MemorySink sink;
    DxtOptions options = options_for(sink, kDXT1);
    std::mt19937 rng(1);
    const DxtImage good = random_image(8, 8, 2, rng);

    // A default image has no levels, so there is nothing to compress.
    EXPECT_EQ(dxt_compress(DxtImage(), options, &MemorySink::write), kErrBadArgument);
    EXPECT_EQ(dxt_compress(good, options, nullptr), kErrBadArgument);
    // The fourth argument has to be left null; a pointer to anything is refused.
    int dummy = 0;
    EXPECT_EQ(dxt_compress(good, options, &MemorySink::write, &dummy), kErrBadArgument);

    // Level 1 of 8 x 8 is 4 x 4 and needs 64 bytes. The first copy holds 63 for the right extent,
    // the second keeps 64 bytes but claims a width of 3.
    DxtImage wrong_size = good;
    wrong_size.level(1).rgba.pop_back();
    EXPECT_EQ(dxt_compress(wrong_size, options, &MemorySink::write), kErrBadArgument);
    DxtImage wrong_extent = good;
    wrong_extent.level(1).width = 3;
    EXPECT_EQ(dxt_compress(wrong_extent, options, &MemorySink::write), kErrBadArgument);

    // The image and callback are valid here, so the format number alone must cause the refusal.
    for (int format : {4, 5, 6, 8, 15, 17, -1}) {
        options.texture_format = format;
        EXPECT_EQ(dxt_compress(good, options, &MemorySink::write), kErrUnsupportedFormat) << format;
    }
    // All the refusals share this sink, so one check at the end covers them together.
    EXPECT_TRUE(sink.calls.empty());
}

TEST(DxtCompress, FailingCallbackStopsAtOnce) {
    std::mt19937 rng(2);
    const DxtImage image = random_image(16, 8, 5, rng);
    // Call 0 is the header and calls 1 to 5 are the levels, so this covers the header, the first
    // level, a middle one and the last.
    for (int fail_at : {0, 1, 3, 5}) {
        MemorySink sink;
        sink.fail_at_call = fail_at;
        DxtOptions options = options_for(sink, kDXT5);
        EXPECT_EQ(dxt_compress(image, options, &MemorySink::write), kErrWriteCallback) << fail_at;
        // The sink records the failing call too: failing at 3 leaves four entries, and any write
        // after the failure would add a fifth.
        EXPECT_EQ(sink.calls.size(), static_cast<std::size_t>(fail_at + 1));
    }
}

}  // namespace
}  // namespace dxtkit
