/*
 * Checks the DXT1, DXT3 and DXT5 block coder by encoding 4 x 4 RGBA blocks, decoding them and
 * comparing the outcome with the source, with another instruction set or with libsquish. The
 * single-block tests build texels with block_of, and round_trip keeps the encoded bytes beside the
 * decoded texels, so a test can check both the palette mode and the error. Texels are numbered row
 * by row, and bit i of an inside mask says whether texel i belongs to the image. Random inputs use
 * fixed seeds, so a failing block number can be reproduced.
 */
#include "tool/dxt/s3tc_block.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace dxtkit::detail {
namespace {

using Texels = std::array<uint8_t, 64>;

constexpr BlockEffort kEfforts[] = {BlockEffort::kFast, BlockEffort::kNormal, BlockEffort::kHigh};
constexpr BlockFormat kFormats[] = {BlockFormat::kDxt1, BlockFormat::kDxt3, BlockFormat::kDxt5};

// Calls texel for 0 to 15 in order, which callbacks drawing from a random generator rely on.
// Column is i % 4 and row is i / 4.
Texels block_of(const std::function<std::array<uint8_t, 4>(int)>& texel) {
    Texels out{};
    for (int i = 0; i < 16; ++i) {
        const std::array<uint8_t, 4> t = texel(i);
        std::copy(t.begin(), t.end(), out.begin() + 4 * i);
    }
    return out;
}

// The encoded block is kept because the order of its endpoints shows which palette mode the
// encoder chose.
struct RoundTrip {
    std::vector<uint8_t> block;
    Texels decoded{};
};

// Decodes the full block even when inside leaves texels out, so callers passing a partial mask
// must apply it again when they compare.
RoundTrip round_trip(const Texels& texels, BlockFormat format, BlockEffort effort, unsigned inside = 0xFFFF) {
    RoundTrip out;
    out.block.assign(block_bytes(format), 0);
    encode_block(texels.data(), inside, format, effort, out.block.data());
    decode_block(out.block.data(), format, out.decoded.data());
    return out;
}

// DXT3 and DXT5 put eight alpha bytes before the colour block, hence the offset of 8. Endpoints
// are stored low byte first: bytes 00 F8 read as 0xF800, pure red in 5:6:5.
int colour0(const std::vector<uint8_t>& block, BlockFormat format) {
    const std::size_t at = format == BlockFormat::kDxt1 ? 0 : 8;
    return block[at] | block[at + 1] << 8;
}

// The second endpoint follows the first by two bytes. In DXT1, colour0 > colour1 selects four
// colours; otherwise the palette has three colours and a transparent entry.
int colour1(const std::vector<uint8_t>& block, BlockFormat format) {
    const std::size_t at = format == BlockFormat::kDxt1 ? 2 : 10;
    return block[at] | block[at + 1] << 8;
}

// Channels run from first_channel up to but not including end_channel, so 0, 4 covers RGBA and 3,
// 4 covers alpha alone. The mask test sits in the inner loop condition, so a texel outside is
// skipped for each channel.
int largest_difference(const Texels& a, const Texels& b, int first_channel, int end_channel, unsigned inside) {
    int largest = 0;
    for (int i = 0; i < 16; ++i) {
        for (int c = first_channel; c < end_channel && (inside >> i & 1u) != 0; ++c) {
            largest = std::max(largest, std::abs(a[4 * i + c] - b[4 * i + c]));
        }
    }
    return largest;
}

// Colours on the 5:6:5 grid (bits repeated), so blocks made of them can come back exactly.
constexpr std::array<uint8_t, 4> kGridRed = {255, 0, 0, 255};
// For example, the 5-bit value 16 widens to 16 << 3 | 16 >> 2 = 132, which is 0x84, and the 6-bit
// value 32 widens to 32 << 2 | 32 >> 4 = 130, which is 0x82.
constexpr std::array<uint8_t, 4> kGridTeal = {0x84, 0x82, 0x7B, 255};  // 5-bit 16, 6-bit 32, 5-bit 15

TEST(S3tcBlock, FlatAndTwoColourBlocksComeBackExactlyOrNearly) {
    const Texels flat = block_of([](int) { return std::array<uint8_t, 4>{200, 100, 51, 255}; });
    const Texels two = block_of([](int i) { return i % 3 == 0 ? kGridRed : kGridTeal; });
    for (BlockFormat format : kFormats) {
        for (BlockEffort effort : kEfforts) {
            // A flat colour off the grid comes from an interpolated entry: within a step of it.
            EXPECT_LE(largest_difference(flat, round_trip(flat, format, effort).decoded, 0, 4, 0xFFFF), 1)
                << int(format) << "/" << int(effort);
            // Both colours lie on the endpoint grid, so they can be the endpoints themselves and
            // no loss is allowed.
            EXPECT_EQ(round_trip(two, format, effort).decoded, two) << int(format) << "/" << int(effort);
        }
    }
}

TEST(S3tcBlock, Dxt1ChoosesThreeColoursWhenTheyFitBetter) {
    // Black, white and their midpoint: exact in three-colour mode only (four colours give 85 and 170).
    const Texels grey = block_of([](int i) {
        // 127 is (0 + 255) / 2 rounded down, the middle entry of the three-colour palette.
        const uint8_t v = i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : 127;
        return std::array<uint8_t, 4>{v, v, v, 255};
    });
    // Black, white and both thirds: exact in four-colour mode only.
    const Texels thirds = block_of([](int i) {
        // Gives 0, 85, 170 and 255, the four entries between black and white endpoints.
        const uint8_t v = static_cast<uint8_t>(85 * (i % 4));
        return std::array<uint8_t, 4>{v, v, v, 255};
    });
    for (BlockEffort effort : kEfforts) {
        // The fastest effort keeps opaque blocks in four colours.
        if (effort != BlockEffort::kFast) {
            const RoundTrip three = round_trip(grey, BlockFormat::kDxt1, effort);
            // Equal endpoints also select three colours, so the check is "at most" here and
            // strictly greater for four colours below.
            EXPECT_LE(colour0(three.block, BlockFormat::kDxt1), colour1(three.block, BlockFormat::kDxt1));
            EXPECT_EQ(three.decoded, grey);
        }
        const RoundTrip four = round_trip(thirds, BlockFormat::kDxt1, effort);
        EXPECT_GT(colour0(four.block, BlockFormat::kDxt1), colour1(four.block, BlockFormat::kDxt1));
        EXPECT_EQ(four.decoded, thirds);
        // DXT5's colour block has no three-colour mode: the grey block stays in four colours there.
        const RoundTrip dxt5 = round_trip(grey, BlockFormat::kDxt5, effort);
        EXPECT_GT(colour0(dxt5.block, BlockFormat::kDxt5), colour1(dxt5.block, BlockFormat::kDxt5));
    }
}

TEST(S3tcBlock, Dxt1TransparentTexelsTakeTheFourthIndex) {
    const Texels punched = block_of([](int i) {
        std::array<uint8_t, 4> t = i % 2 == 0 ? kGridRed : kGridTeal;
        // Texels 0, 5, 10 and 15 get alpha 20, low enough that the encoder must make them clear,
        // although it is not zero.
        t[3] = i % 5 == 0 ? 20 : 255;
        return t;
    });
    // With no opaque texel there is no colour to fit, so the encoder has to produce a valid clear
    // block without one.
    const Texels all_clear = block_of([](int) { return std::array<uint8_t, 4>{90, 80, 70, 0}; });
    for (BlockEffort effort : kEfforts) {
        const RoundTrip out = round_trip(punched, BlockFormat::kDxt1, effort);
        // Only the three-colour mode has a transparent entry, so a block with clear texels must
        // store its endpoints in this order.
        EXPECT_LE(colour0(out.block, BlockFormat::kDxt1), colour1(out.block, BlockFormat::kDxt1));
        for (int i = 0; i < 16; ++i) {
            // A clear texel is checked for alpha alone, since its colour is lost. The opaque ones
            // hold two grid colours and must return unchanged in all four channels.
            if (i % 5 == 0) {
                EXPECT_EQ(out.decoded[4 * i + 3], 0) << i;
            } else {
                EXPECT_EQ(std::vector<uint8_t>(out.decoded.begin() + 4 * i, out.decoded.begin() + 4 * i + 4),
                          std::vector<uint8_t>(punched.begin() + 4 * i, punched.begin() + 4 * i + 4))
                    << i;
            }
        }
        const RoundTrip clear = round_trip(all_clear, BlockFormat::kDxt1, effort);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(clear.decoded[4 * i + 3], 0);
        }
    }
}

// The order of the two alpha endpoints selects the mode: first > second gives six values between
// them, otherwise four values plus exact 0 and 255.
TEST(S3tcBlock, Dxt5AlphaUsesBothModes) {
    // Eight entries between 80 and 10 hold every value here; six entries keep 0 and 255 exact beside 100..130.
    const uint8_t eight[] = {80, 70, 60, 50, 40, 30, 20, 10};
    // With endpoints 100 and 130 the values between are 106, 112, 118 and 124, so 110 and 120 each
    // miss by 2, inside the limit of 4 used below.
    const uint8_t six[] = {0, 255, 100, 110, 120, 130, 0, 255};
    const Texels ramp = block_of([&](int i) { return std::array<uint8_t, 4>{9, 9, 9, eight[i % 8]}; });
    const Texels extremes = block_of([&](int i) { return std::array<uint8_t, 4>{9, 9, 9, six[i % 8]}; });
    for (BlockEffort effort : kEfforts) {
        const RoundTrip a = round_trip(ramp, BlockFormat::kDxt5, effort);
        EXPECT_GT(a.block[0], a.block[1]);
        EXPECT_EQ(largest_difference(a.decoded, ramp, 3, 4, 0xFFFF), 0);
        const RoundTrip b = round_trip(extremes, BlockFormat::kDxt5, effort);
        // With eight entries the endpoints would have to span 0 to 255, and the steps of about 36
        // between them would miss the middle values by more than the limit.
        EXPECT_LE(b.block[0], b.block[1]);
        for (int i = 0; i < 16; ++i) {
            if (six[i % 8] == 0 || six[i % 8] == 255) {
                EXPECT_EQ(b.decoded[4 * i + 3], six[i % 8]) << i;
            } else {
                EXPECT_LE(std::abs(b.decoded[4 * i + 3] - six[i % 8]), 4) << i;
            }
        }
    }
}

// A 4-bit level n decodes to 17 * n, so the first ramp hits each level exactly. The second lies 8
// above one level and 9 below the next: 25 must become 17, an error of 8, while rounding up to 34
// would give 9.
TEST(S3tcBlock, Dxt3AlphaIsTheNearestOfSixteenLevels) {
    const Texels ramp = block_of([](int i) { return std::array<uint8_t, 4>{1, 2, 3, static_cast<uint8_t>(17 * i)}; });
    const Texels between = block_of([](int i) {
        // The remainder by 15 stops at 8 + 17 * 14 = 246; an index of 15 would give 263 and wrap
        // in a byte.
        return std::array<uint8_t, 4>{1, 2, 3, static_cast<uint8_t>(8 + 17 * (i % 15))};
    });
    EXPECT_EQ(largest_difference(round_trip(ramp, BlockFormat::kDxt3, BlockEffort::kFast).decoded, ramp, 3, 4, 0xFFFF),
              0);
    EXPECT_EQ(
        largest_difference(round_trip(between, BlockFormat::kDxt3, BlockEffort::kFast).decoded, between, 3, 4, 0xFFFF),
        8);
}

TEST(S3tcBlock, TexelsOutsideTheImageAreLeftOutOfTheFit) {
    // The inside 3 x 2 corner holds two colours; the outside texels would spoil any fit that counted them.
    const unsigned inside = 0x0077;
    const Texels texels = block_of([&](int i) {
        if ((inside >> i & 1u) == 0) {
            // The outside colour is far from both inside colours, and its alpha of 3 would pull on
            // the alpha fit as well if it were counted.
            return std::array<uint8_t, 4>{12, 240, 7, 3};
        }
        return i % 2 == 0 ? kGridRed : kGridTeal;
    });
    for (BlockFormat format : kFormats) {
        for (BlockEffort effort : kEfforts) {
            EXPECT_EQ(largest_difference(round_trip(texels, format, effort, inside).decoded, texels, 0, 4, inside), 0)
                << int(format) << "/" << int(effort);
        }
    }
}

// Baseline output is the reference, and the other sets must match it byte for byte rather than in
// quality, so that a file does not depend on the processor that wrote it.
TEST(S3tcBlock, EveryInstructionSetGivesTheSameBytes) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int b = 0; b < 300; ++b) {
        // Random, smooth and partly transparent blocks, some of them cut at the image edge.
        const int base = byte(rng);
        // Kind 0 is pure noise; kinds 1 and 2 are smooth.
        const int kind = b % 3;
        const Texels texels = block_of([&](int i) {
            std::array<uint8_t, 4> t{};
            for (int c = 0; c < 4; ++c) {
                // The horizontal slope grows with the channel, from 0 for red to 27 per texel for
                // alpha, so the channels do not move together. The clamp is needed because base
                // can lie close to either end of the range.
                const int smooth = std::clamp(base + (i % 4) * 9 * c - (i / 4) * 5 + byte(rng) % 5, 0, 255);
                t[c] = static_cast<uint8_t>(kind == 0 ? byte(rng) : smooth);
            }
            return t;
        });
        // Each seventh block gets a partial mask of 12, 11, 10 or 9 texels, from 0x0FFF down to
        // 0x01FF. These masks need not be rectangles, so the sets must also agree on uneven edges.
        const unsigned inside = b % 7 == 0 ? 0x0FFFu >> (b % 4) : 0xFFFFu;
        for (BlockFormat format : kFormats) {
            for (BlockEffort effort : kEfforts) {
                std::vector<uint8_t> reference(block_bytes(format));
                encode_block_using(InstructionSet::kBaseline, texels.data(), inside, format, effort, reference.data());
                for (InstructionSet set : {InstructionSet::kSse41, InstructionSet::kAvx2}) {
                    std::vector<uint8_t> bytes(block_bytes(format));
                    encode_block_using(set, texels.data(), inside, format, effort, bytes.data());
                    ASSERT_EQ(bytes, reference) << "block " << b << " set " << int(set);
                }
                std::vector<uint8_t> chosen(block_bytes(format));
                // encode_block takes no instruction set, so this ties the ordinary entry point to
                // the same reference bytes.
                encode_block(texels.data(), inside, format, effort, chosen.data());
                ASSERT_EQ(chosen, reference);
            }
        }
    }
}

// Alpha is left out because the blocks compared with this sum are opaque. The largest sum, 48 *
// 255 * 255 = 3121200, fits an int.
int squared_rgb_error(const Texels& a, const Texels& b) {
    int sum = 0;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) {
            sum += (a[4 * i + c] - b[4 * i + c]) * (a[4 * i + c] - b[4 * i + c]);
        }
    }
    return sum;
}

// Blocks of a few colours repeated in uneven numbers: the split search takes equal colours as one, and must still
// reach at least libsquish's cluster fit (which merges them too) block by block.
TEST(S3tcBlock, BlocksOfFewColoursReachTheClusterFit) {
    const std::array<uint8_t, 4> palette[] = {
        {250, 20, 30, 255}, {10, 200, 40, 255}, {30, 40, 220, 255},  {240, 240, 240, 255}, {128, 64, 0, 255},
        {90, 90, 100, 255}, {0, 0, 0, 255},     {200, 180, 20, 255}, {60, 160, 170, 255},  {137, 12, 201, 255}};
    std::mt19937 rng(11);
    for (int b = 0; b < 60; ++b) {
        // Cycles through 2 to 7 colours while the offset below cycles through 0 to 4. As 6 and 5
        // share no factor, the 60 blocks meet each pairing of count and offset twice.
        const int colours = 2 + b % 6;
        int pick[16];
        for (int& p : pick) {
            // Independent draws give uneven repeats, and a block may miss some of its colours, so
            // the count is an upper limit.
            p = static_cast<int>(rng() % static_cast<unsigned>(colours));
        }
        const int offset = b % 5;
        // The remainder matters for the highest pair: pick 6 with offset 4 is 10 and wraps to
        // colour 0.
        const Texels texels = block_of([&](int i) { return palette[(pick[i] + offset) % 10]; });
        for (BlockFormat format : {BlockFormat::kDxt1, BlockFormat::kDxt3}) {
            const int flag = format == BlockFormat::kDxt1 ? squish::kDxt1 : squish::kDxt3;
            std::vector<uint8_t> theirs(block_bytes(format));
            squish::Compress(texels.data(), theirs.data(), flag | squish::kColourClusterFit);
            Texels their_texels{};
            squish::Decompress(their_texels.data(), theirs.data(), flag);
            for (BlockEffort effort : {BlockEffort::kNormal, BlockEffort::kHigh}) {
                const RoundTrip ours = round_trip(texels, format, effort);
                // No tolerance is given: a single block where our error is larger fails, even if
                // the total over the blocks is better.
                EXPECT_LE(squared_rgb_error(texels, ours.decoded), squared_rgb_error(texels, their_texels))
                    << "block " << b << " format " << int(format) << " effort " << int(effort);
            }
        }
    }
}

// Small images of the kinds that tell fits apart.
std::vector<uint8_t> quality_image(int kind, int side) {
    // Pixels are RGBA, row by row, and the seed is the kind, so each image is the same on every
    // run.
    std::vector<uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
    std::mt19937 rng(kind);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* t = &rgba[4 * (static_cast<std::size_t>(y) * side + x)];
            switch (kind) {
                case 0:  // smooth colour waves with a little noise
                    for (int c = 0; c < 4; ++c) {
                        // The wave stays between 17.5 and 237.5, and the noise adds -3 to 3. The
                        // factor c + 1 makes later channels vary faster across x, so the colours
                        // in a block do not lie on one line.
                        const double v = 127.5 + 110.0 * std::sin(0.21 * x * (c + 1) + 0.13 * y + c);
                        t[c] = static_cast<uint8_t>(
                            std::clamp(static_cast<int>(v) + static_cast<int>(rng() % 7) - 3, 0, 255));
                    }
                    break;
                case 1:  // hard edges between unrelated colours
                    for (int c = 0; c < 4; ++c) {
                        // Cells are 3 wide and 2 high, so their vertical edges fall inside the
                        // 4-wide blocks. The values are 0, 120 and 240, and alpha repeats red
                        // because c = 3 gives the same remainder as c = 0.
                        t[c] = static_cast<uint8_t>(((x / 3 + y / 2 + c) % 3) * 120);
                    }
                    break;
                default:  // grey gradient under an alpha ramp
                    // At side 32 the grey reaches 31 * 4 + 31 = 155 and the alpha 31 * 8 = 248, so
                    // neither wraps; a larger side could.
                    t[0] = t[1] = t[2] = static_cast<uint8_t>(x * 4 + y);
                    t[3] = static_cast<uint8_t>(y * 8);
                    break;
            }
        }
    }
    return rgba;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first_channel, int end_channel) {
    double sum = 0.0;
    double count = 0.0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        for (int c = first_channel; c < end_channel; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sum += d * d;
            count += 1.0;
        }
    }
    // Identical data would divide by zero, so it scores a fixed 99. This stays above any lossy
    // score at this image size: one colour byte of 3072 off by 1 gives about 83 dB.
    return sum == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

// At each effort our PSNR is at least that of the libsquish fit the quality level stood for.
TEST(S3tcBlock, QualityReachesTheLibsquishFitOfEachLevel) {
    // A multiple of 4, so the image splits into 8 x 8 whole blocks and the full mask 0xFFFF holds
    // for each.
    constexpr int kSide = 32;
    const struct {
        BlockEffort effort;
        int fit;
    } levels[] = {{BlockEffort::kFast, squish::kColourRangeFit},
                  {BlockEffort::kNormal, squish::kColourClusterFit},
                  {BlockEffort::kHigh, squish::kColourIterativeClusterFit}};
    for (int kind = 0; kind < 3; ++kind) {
        std::vector<uint8_t> image = quality_image(kind, kSide);
        for (BlockFormat format : kFormats) {
            const int flag = format == BlockFormat::kDxt1   ? squish::kDxt1
                             : format == BlockFormat::kDxt3 ? squish::kDxt3
                                                            : squish::kDxt5;
            std::vector<uint8_t> source = image;
            // DXT1 has one-bit alpha, so the source is made opaque. Otherwise low alpha values
            // would turn texels clear, and the colour comparison would mix in that loss.
            if (format == BlockFormat::kDxt1) {
                for (std::size_t i = 3; i < source.size(); i += 4) {
                    source[i] = 255;
                }
            }
            for (const auto& level : levels) {
                std::vector<uint8_t> ours(static_cast<std::size_t>(kSide / 4) * (kSide / 4) * block_bytes(format));
                std::vector<uint8_t> theirs(ours.size());
                for (int by = 0; by < kSide / 4; ++by) {
                    for (int bx = 0; bx < kSide / 4; ++bx) {
                        Texels texels{};
                        for (int p = 0; p < 16; ++p) {
                            // Finds texel p of block (bx, by) in the image: for by = 1, bx = 2, p
                            // = 6 the row is 5 and the column 10, so pixel 5 * 32 + 10 = 170.
                            const uint8_t* t =
                                &source[4 * (static_cast<std::size_t>(by * 4 + p / 4) * kSide + bx * 4 + p % 4)];
                            std::copy(t, t + 4, texels.begin() + 4 * p);
                        }
                        // Blocks are stored row by row, the order DecompressImage reads. Block (2,
                        // 1) is number 10 and starts at byte 80 in DXT1, where a block takes 8
                        // bytes.
                        const std::size_t at = static_cast<std::size_t>(by * (kSide / 4) + bx) * block_bytes(format);
                        encode_block(texels.data(), 0xFFFF, format, level.effort, &ours[at]);
                        squish::Compress(texels.data(), &theirs[at], flag | level.fit);
                    }
                }
                std::vector<uint8_t> our_image(source.size());
                std::vector<uint8_t> their_image(source.size());
                // One decoder reads both results, so a difference in score comes from the encoders
                // and not from how palettes are rounded.
                squish::DecompressImage(our_image.data(), kSide, kSide, ours.data(), flag);
                squish::DecompressImage(their_image.data(), kSide, kSide, theirs.data(), flag);
                const std::string label = "image " + std::to_string(kind) + " format " + std::to_string(int(format)) +
                                          " effort " + std::to_string(int(level.effort));
                // Colour and alpha are scored apart, so a gain in one cannot hide a loss in the
                // other. In DXT1, exact alpha on both sides compares 99 with 99 and passes.
                EXPECT_GE(psnr(source, our_image, 0, 3), psnr(source, their_image, 0, 3)) << label;
                EXPECT_GE(psnr(source, our_image, 3, 4), psnr(source, their_image, 3, 4)) << label;
            }
        }
    }
}

}  // namespace
}  // namespace dxtkit::detail
