#include "tool/image/png_format.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "image_test_support.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {
namespace {

using testing::expect_refused_everywhere;
using testing::load_refusal;
using testing::loaded_texels;
using testing::make_bitmap;
using testing::pattern;
using testing::refusal;
using testing::Rgba;
using testing::TempDir;
using testing::texel_at;
using testing::write_bytes;

TEST(LoadImage, FreeImageRefusalsSayWhy) {
    TempDir dir;
    write_bytes(dir.file("text.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const Bitmap source = make_bitmap(64, 64, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("cut.png").c_str(), 0));
    std::filesystem::resize_file(dir.file("cut.png"), 120);
    for (auto [name, reason] :
         {std::pair{"text.png", "not a PNG file"}, std::pair{"cut.png", "Read error: invalid or corrupted PNG file"}}) {
        EXPECT_EQ(load_refusal(dir.file(name)), reason) << name;
    }
}

// An 8-bit RGBA PNG of the given size with one image data chunk holding `data` as given.
std::vector<uint8_t> png_with_data(uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
    testing::PngFields fields;
    fields.width = w;
    fields.height = h;
    std::vector<uint8_t> png = testing::make_png(fields);
    png.resize(33);  // the signature and the header chunk
    testing::append_png_chunk(png, {"IDAT", data});
    testing::append_png_chunk(png, {"IEND", {}});
    return png;
}

// A PNG that declares a size but holds no image data.
std::vector<uint8_t> png_header_only(uint32_t w, uint32_t h) { return png_with_data(w, h, {}); }

// One row of grey samples of the given bit depth, packed from the high bits down, after its filter byte (none).
std::vector<uint8_t> grey_row(uint32_t depth, const std::vector<uint32_t>& samples) {
    std::vector<uint8_t> row(1 + (samples.size() * depth + 7) / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t bit = i * depth;
        row[1 + bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - depth - bit % 8));
    }
    return row;
}

// A 1-row grey PNG of every sample of a depth (every 85th at 8 bits) is written to `path`, and the texels its load
// must give are returned: each sample widened to 8 bits, transparent where it is `transparent`.
std::vector<Rgba> write_grey_ramp(const std::string& path, uint8_t depth, std::vector<testing::PngChunk> chunks,
                                  std::vector<testing::PngChunk> after_data, int64_t transparent) {
    const uint32_t top = (1u << depth) - 1;
    std::vector<uint32_t> samples;
    for (uint32_t s = 0; s <= top; s += depth == 8 ? 85 : 1) {
        samples.push_back(s);
    }
    testing::PngFields png;
    png.width = static_cast<uint32_t>(samples.size());
    png.height = 1;
    png.depth = depth;
    png.colour_type = 0;
    png.chunks = std::move(chunks);
    png.after_data = std::move(after_data);
    png.rows = grey_row(depth, samples);
    write_bytes(path, testing::make_png(png));
    std::vector<Rgba> expected;
    for (const uint32_t s : samples) {
        const auto grey = static_cast<uint8_t>(s * 255 / top);
        expected.push_back({grey, grey, grey, s == transparent ? uint8_t{0} : uint8_t{255}});
    }
    return expected;
}

// A grey PNG with a transparent level (tRNS) is transparent exactly where a texel's stored sample is that level, at
// every bit depth: FreeImage widens samples narrower than 8 bits and left its mark at the unwidened level.
TEST(LoadImage, GreyPngsAreTransparentWhereTheSampleIsTheTransparentLevel) {
    const auto trns = [](uint32_t level) {
        return testing::PngChunk{"tRNS", {static_cast<uint8_t>(level >> 8), static_cast<uint8_t>(level)}};
    };
    struct Case {
        const char* what;
        uint8_t depth;
        std::vector<testing::PngChunk> chunks;      // before the image data
        std::vector<testing::PngChunk> after_data;  // after it
        int32_t transparent;                        // the sample that is transparent, -1 for none
    };
    const Case cases[] = {
        {"1-bit, level 1", 1, {trns(1)}, {}, 1},
        {"1-bit, level 0", 1, {trns(0)}, {}, 0},
        {"2-bit, level 1", 2, {trns(1)}, {}, 1},
        {"2-bit, level 3", 2, {trns(3)}, {}, 3},
        {"4-bit, level 5", 4, {trns(5)}, {}, 5},
        {"4-bit, level 15", 4, {trns(15)}, {}, 15},
        {"8-bit, level 85", 8, {trns(85)}, {}, 85},
        // The chunk a decoder takes: the first whole one before the image data.
        {"2-bit, two chunks", 2, {trns(2), trns(1)}, {}, 2},
        {"2-bit, after the image data", 2, {}, {trns(1)}, -1},
        {"2-bit, three bytes long", 2, {{"tRNS", {0, 1, 0}}}, {}, -1},
        {"2-bit, a chunk with a bad CRC first", 2, {{"tRNS", {0, 1}, true}, trns(2)}, {}, 2},
        {"2-bit, no key", 2, {}, {}, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Rgba> expected =
            write_grey_ramp(dir.file("g.png"), c.depth, c.chunks, c.after_data, c.transparent);
        EXPECT_EQ(loaded_texels(dir.file("g.png")), expected);
    }
}

// An interlaced image gives the same texels: a 4 x 1 2-bit image holds sample 0 in the first pass, sample 2 in the
// fourth and samples 1 and 3 in the sixth.
TEST(LoadImage, InterlacedGreyPngsAreTransparentWhereTheSampleIsTheTransparentLevel) {
    testing::PngFields png;
    png.width = 4;
    png.height = 1;
    png.depth = 2;
    png.colour_type = 0;
    png.interlace = 1;
    png.chunks = {{"tRNS", {0, 2}}};
    for (const auto& pass : {grey_row(2, {0}), grey_row(2, {2}), grey_row(2, {1, 3})}) {
        png.rows.insert(png.rows.end(), pass.begin(), pass.end());
    }
    TempDir dir;
    write_bytes(dir.file("i.png"), testing::make_png(png));
    EXPECT_EQ(loaded_texels(dir.file("i.png")),
              (std::vector<Rgba>{{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 0}, {255, 255, 255, 255}}));
}

// A grey PNG's transparent level is taken as its low `depth` bits, as the decoder library takes it: a level with bits
// above the depth still names the sample those bits leave.
TEST(LoadImage, GreyPngTransparentLevelsWithHighBitsKeepTheirLowBits) {
    const struct {
        uint8_t depth;
        uint32_t level;
        uint32_t transparent;  // the sample that is transparent
    } cases[] = {
        {1, 0x00FF, 1},  {1, 0x0002, 0}, {1, 0xFFFE, 0},   {2, 0x0055, 1}, {2, 0x0107, 3},
        {2, 0x8000, 0},  {4, 0x0101, 1}, {4, 0x00F5, 5},   {4, 0x7FF0, 0}, {8, 0x01FF, 255},
        {8, 0x0155, 85}, {8, 0xFF00, 0}, {8, 0x80AA, 170},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + "-bit, level " + std::to_string(c.level));
        const std::vector<Rgba> expected = write_grey_ramp(
            dir.file("g.png"), c.depth, {{"tRNS", {static_cast<uint8_t>(c.level >> 8), static_cast<uint8_t>(c.level)}}},
            {}, c.transparent);
        EXPECT_EQ(loaded_texels(dir.file("g.png")), expected);
    }
}

// 16-bit PNGs of every kind load with the high byte of each sample as the 8-bit value: grey and RGB opaque, or
// transparent where all 16 bits of the texel's samples are the tRNS key's; grey and RGB with alpha take their alpha
// samples' high bytes (a tRNS chunk is not theirs to have, and is passed over).
TEST(LoadImage, SixteenBitPngsLoadTheHighByteOfEachSample) {
    const auto be16 = [](std::vector<uint8_t>& bytes, uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        bytes.push_back(static_cast<uint8_t>(value));
    };
    // Three texels; each channel's sample has a high byte of its own and a low byte that differs from it.
    const uint16_t grey[3] = {0x1234, 0xABCD, 0x12FF};
    const uint16_t alpha[3] = {0xFF00, 0x80FF, 0x0011};
    const uint16_t rgb[3][3] = {{0x1001, 0x2002, 0x3003}, {0x4004, 0x5005, 0x6006}, {0x1001, 0x2002, 0x30FF}};
    const auto grey_key = [&](uint16_t level) {
        std::vector<uint8_t> key;
        be16(key, level);
        return testing::PngChunk{"tRNS", key};
    };
    std::vector<uint8_t> rgb_key_data;
    for (const uint16_t sample : rgb[0]) {
        be16(rgb_key_data, sample);
    }
    const testing::PngChunk rgb_key{"tRNS", rgb_key_data};
    struct Case {
        const char* what;
        uint8_t colour_type;
        std::vector<testing::PngChunk> chunks;
        int transparent;  // the texel the key makes transparent, -1 for none
    };
    const Case cases[] = {
        {"grey", 0, {}, -1},
        {"grey with a key", 0, {grey_key(0x1234)}, 0},
        {"grey with a key that matches no texel in all 16 bits", 0, {grey_key(0x12AA)}, -1},
        {"grey and alpha", 4, {}, -1},
        {"grey and alpha with a tRNS chunk", 4, {grey_key(0x1234)}, -1},
        {"RGB", 2, {}, -1},
        {"RGB with a key", 2, {rgb_key}, 0},
        {"RGBA", 6, {}, -1},
        {"RGBA with a tRNS chunk", 6, {rgb_key}, -1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool colour = (c.colour_type & 2) != 0;
        const bool with_alpha = (c.colour_type & 4) != 0;
        testing::PngFields png;
        png.width = 3;
        png.height = 1;
        png.depth = 16;
        png.colour_type = c.colour_type;
        png.chunks = c.chunks;
        png.rows = {0};
        std::vector<Rgba> expected;
        for (int i = 0; i < 3; ++i) {
            const uint16_t red = colour ? rgb[i][0] : grey[i];
            const uint16_t green = colour ? rgb[i][1] : grey[i];
            const uint16_t blue = colour ? rgb[i][2] : grey[i];
            if (colour) {
                be16(png.rows, red);
                be16(png.rows, green);
                be16(png.rows, blue);
            } else {
                be16(png.rows, grey[i]);
            }
            if (with_alpha) {
                be16(png.rows, alpha[i]);
            }
            const uint8_t a = with_alpha ? static_cast<uint8_t>(alpha[i] >> 8) : i == c.transparent ? 0 : 255;
            expected.push_back(
                {static_cast<uint8_t>(red >> 8), static_cast<uint8_t>(green >> 8), static_cast<uint8_t>(blue >> 8), a});
        }
        write_bytes(dir.file("w.png"), testing::make_png(png));
        EXPECT_EQ(loaded_texels(dir.file("w.png")), expected);
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file("w.png"), w, h); }), std::nullopt);
        EXPECT_EQ(w, 3);
    }
}

// The header, palette and image data chunks in the orders a writer or a copy can leave them. Whatever the check of a
// file's structure accepts loads; what does not load is refused by the probe too, for the same reason.
TEST(ReadLoadedSize, PngChunkOrdersAnswerAsTheLoadDoes) {
    // A 4 x 2 image of 8-bit palette indices or of RGB texels; its chunks between the header and the end chunk are
    // named: "IDAT" holds the whole compressed image, "IDAT1" and "IDAT2" its two halves, "IDAT0" nothing.
    const auto png_of = [](uint8_t colour_type, const std::vector<std::string>& order) {
        const std::size_t row_bytes = colour_type == 3 ? 4 : 12;
        std::vector<uint8_t> rows;
        for (std::size_t y = 0; y < 2; ++y) {
            rows.push_back(0);
            for (std::size_t i = 0; i < row_bytes; ++i) {
                rows.push_back(static_cast<uint8_t>(y * 16 + i));
            }
        }
        uLongf size = compressBound(static_cast<uLong>(rows.size()));
        std::vector<uint8_t> data(size);
        EXPECT_EQ(compress(data.data(), &size, rows.data(), static_cast<uLong>(rows.size())), Z_OK);
        data.resize(size);
        const std::vector<uint8_t> first(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size / 2));
        const std::vector<uint8_t> second(data.begin() + static_cast<std::ptrdiff_t>(size / 2), data.end());
        testing::PngFields fields;
        fields.width = 4;
        fields.height = 2;
        fields.colour_type = colour_type;
        std::vector<uint8_t> png = testing::make_png(fields);
        png.resize(33);  // the signature and the header chunk
        std::vector<uint8_t> palette;
        for (int i = 0; i < 3 * 32; ++i) {
            palette.push_back(static_cast<uint8_t>(i * 7));
        }
        for (const std::string& name : order) {
            if (name == "IDAT" || name == "IDAT0" || name == "IDAT1" || name == "IDAT2") {
                testing::append_png_chunk(png, {"IDAT", name == "IDAT"    ? data
                                                        : name == "IDAT1" ? first
                                                        : name == "IDAT2" ? second
                                                                          : std::vector<uint8_t>{}});
            } else if (name == "PLTE") {
                testing::append_png_chunk(png, {name, palette});
            } else if (name == "IHDR") {
                testing::append_png_chunk(png, {name, std::vector<uint8_t>(png.begin() + 16, png.begin() + 29)});
            } else {
                testing::append_png_chunk(png, {name, {'a', 0, 'b'}});
            }
        }
        testing::append_png_chunk(png, {"IEND", {}});
        return png;
    };
    constexpr uint8_t palette = 3;
    constexpr uint8_t rgb = 2;
    using Verdict = PngDecodeOutlook::Verdict;
    constexpr Verdict decodes = Verdict::surely_decodes;
    constexpr Verdict fails = Verdict::surely_fails;
    constexpr Verdict undecided = Verdict::undecided;
    const struct {
        const char* what;
        uint8_t colour_type;
        std::vector<std::string> order;
        std::optional<std::string> refused;  // the load's reason, nothing when it loads
        Verdict verdict;                     // what following the chunks and stream tells
    } cases[] = {
        {"one data chunk", palette, {"PLTE", "IDAT"}, std::nullopt, decodes},
        {"one data chunk", rgb, {"IDAT"}, std::nullopt, decodes},
        {"data in two chunks", palette, {"PLTE", "IDAT1", "IDAT2"}, std::nullopt, decodes},
        {"data in two chunks with an empty one between", rgb, {"IDAT1", "IDAT0", "IDAT2"}, std::nullopt, decodes},
        {"text before and after the data", palette, {"tEXt", "PLTE", "IDAT", "tEXt"}, std::nullopt, decodes},
        {"data split by a text chunk", palette, {"PLTE", "IDAT1", "tEXt", "IDAT2"}, "Not enough image data", fails},
        {"data split by a text chunk", rgb, {"IDAT1", "tEXt", "IDAT2"}, "Not enough image data", fails},
        {"data split by a palette", rgb, {"IDAT1", "PLTE", "IDAT2"}, "Not enough image data", fails},
        {"a second palette after the data", palette, {"PLTE", "IDAT", "PLTE"}, "PLTE: duplicate", undecided},
        {"a second palette after the data", rgb, {"PLTE", "IDAT", "PLTE"}, "PLTE: duplicate", undecided},
        {"a second palette before the data", palette, {"PLTE", "PLTE", "IDAT"}, "PLTE: duplicate", undecided},
        {"the only palette after the data", palette, {"IDAT", "PLTE"}, "IDAT: Missing PLTE before IDAT", undecided},
        {"a suggested palette after the data", rgb, {"IDAT", "PLTE"}, std::nullopt, undecided},
        {"a second header after the data", rgb, {"IDAT", "IHDR"}, "IHDR: out of place", undecided},
        {"an unknown critical chunk after the data", rgb, {"IDAT", "ABCD"}, "ABCD: unhandled critical chunk", fails},
        {"an empty data chunk after a text chunk", rgb, {"IDAT", "tEXt", "IDAT0"}, std::nullopt, undecided},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.colour_type == palette ? ", palette" : ", RGB"));
        const std::string path = dir.file("o.png");
        write_bytes(path, png_of(c.colour_type, c.order));
        MipChain images;
        bool is_cube = false;
        const std::optional<std::string> load_why = refusal([&] { load_image(path, images, is_cube, 1); });
        EXPECT_EQ(load_why, c.refused);
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), load_why);
        EXPECT_EQ(png_decode_outlook(path).verdict, c.verdict);
        if (!load_why) {
            EXPECT_EQ(w, 4);
            EXPECT_EQ(h, 2);
        }
    }
}

// A chunk that claims more bytes than the file holds is refused before the decoder allocates what it claims (2 GB
// for a file of a hundred bytes); after the end chunk nothing is read, and image data cut short is the decoder's.
TEST(LoadImage, PngChunksReachingPastTheEndOfTheFileAreRefusedUnread) {
    testing::PngFields fields;
    fields.width = 2;
    fields.height = 1;
    fields.rows = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> whole = testing::make_png(fields);
    const auto with_head = [](std::vector<uint8_t> bytes, std::size_t at, const char* type) {
        std::vector<uint8_t> head;
        testing::append_be32(head, 0x7F000000);
        head.insert(head.end(), type, type + 4);
        head.insert(head.end(), {'a', 0, 'b'});
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), head.begin(), head.end());
        return bytes;
    };
    const std::size_t end_chunk = whole.size() - 12;
    TempDir dir;
    const std::string path = dir.file("p.png");
    for (const auto& [bytes, at] : {std::pair{with_head(whole, 33, "tEXt"), std::size_t{33}},
                                    std::pair{with_head(whole, end_chunk, "zzZz"), end_chunk}}) {
        write_bytes(path, bytes);
        SCOPED_TRACE(at);
        expect_refused_everywhere(path, "its " + std::string(at == 33 ? "tEXt" : "zzZz") + " chunk at byte " +
                                            std::to_string(at) + " is 2130706432 bytes long; the file holds " +
                                            std::to_string(bytes.size()) + " bytes");
    }
    write_bytes(path, with_head(whole, whole.size(), "tEXt"));
    EXPECT_EQ(load_refusal(path), std::nullopt);
    write_bytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + 45));
    EXPECT_EQ(load_refusal(path), "Read error: invalid or corrupted PNG file");
}

TEST(LoadImage, PngTexelsAreLoadedAsStoredWhateverTheColourChunksSay) {
    TempDir dir;
    const Bitmap source = make_bitmap(3, 2, pattern);
    const Bitmap rgb(FreeImage_ConvertTo24Bits(source.get()));
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, rgb.get(), dir.file("plain.png").c_str(), 0));
    const std::vector<uint8_t> plain = testing::read_bytes(dir.file("plain.png"));
    std::vector<uint8_t> chrm;
    for (uint32_t value : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
        testing::append_be32(chrm, value);
    }
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::vector<uint8_t>>> chunks;
    };
    const Case cases[] = {
        {"gamma 1.0", {{"gAMA", {0, 1, 0x86, 0xA0}}}},
        {"gamma 1/2.2 with sRGB and chromaticities", {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"sRGB", {0}}, {"cHRM", chrm}}},
        {"sRGB alone", {{"sRGB", {0}}}},
    };
    for (const Case& c : cases) {
        // The chunks go right after the 8-byte signature and the 25-byte IHDR chunk.
        std::vector<uint8_t> png(plain.begin(), plain.begin() + 33);
        for (const auto& [type, data] : c.chunks) {
            testing::append_png_chunk(png, {type, data});
        }
        png.insert(png.end(), plain.begin() + 33, plain.end());
        write_bytes(dir.file("c.png"), png);
        std::vector<Rgba> expected;
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                expected.push_back(texel_at(source.get(), x, y));
                expected.back().a = 255;
            }
        }
        EXPECT_EQ(loaded_texels(dir.file("c.png")), expected) << c.what;
    }
}

TEST(LoadImage, HugeDeclaredSizesAreRefusedFromTheHeader) {
    TempDir dir;
    // Within limits the header alone gives the size.
    write_bytes(dir.file("ok.png"), png_header_only(300, 200));
    int32_t w = 0, h = 0;
    ASSERT_NO_THROW(read_image_size(dir.file("ok.png"), w, h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);
    for (auto [pw, ph] : {std::pair{70000u, 1u}, std::pair{1u, 65537u}, std::pair{20000u, 20000u}}) {
        write_bytes(dir.file("big.png"), png_header_only(pw, ph));
        EXPECT_THROW(read_image_size(dir.file("big.png"), w, h), ImageRefused) << pw << "x" << ph;
        EXPECT_TRUE(load_refusal(dir.file("big.png"))) << pw << "x" << ph;
    }
}

// The size read from the headers (and the image data's structure) answers exactly as loading the file would, for
// sound files and for files damaged in the ways a copy or a writer can damage them.
TEST(ReadLoadedSize, AnswersAsTheFullLoadDoes) {
    TempDir dir;
    const Bitmap source = make_bitmap(64, 48, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("good.png").c_str(), 0));
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, source.get(), dir.file("good.bmp").c_str(), 0));
    const std::vector<uint8_t> png = testing::read_bytes(dir.file("good.png"));
    const std::vector<uint8_t> bmp = testing::read_bytes(dir.file("good.bmp"));
    const std::size_t idat = 33;  // after the signature and the header chunk
    const auto cut = [](std::vector<uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    const auto flipped = [](std::vector<uint8_t> bytes, std::size_t at) {
        bytes[at] ^= 0x40;
        return bytes;
    };
    const auto with_chunk = [&](const char* type, const std::vector<uint8_t>& data, bool bad_crc) {
        std::vector<uint8_t> out(png.begin(), png.begin() + idat);
        testing::append_png_chunk(out, {type, data, bad_crc});
        out.insert(out.end(), png.begin() + idat, png.end());
        return out;
    };
    // Image data whose CRC is right but whose stream is not: stored blocks of too few rows, or of a bad filter type.
    const auto stored_rows = [](uint32_t w, uint32_t h, uint8_t filter, uint32_t rows) {
        std::vector<uint8_t> raw;
        for (uint32_t y = 0; y < rows; ++y) {
            raw.push_back(filter);
            raw.insert(raw.end(), std::size_t{w} * 4, 0x80);
        }
        testing::PngFields fields;
        fields.width = w;
        fields.height = h;
        fields.rows = raw;
        return testing::make_png(fields);
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"good.png", png},
        {"cut_header.png", cut(png, 30)},
        {"cut_data.png", cut(png, png.size() / 2)},
        {"no_end.png", cut(png, png.size() - 12)},
        {"flipped_data.png", flipped(png, png.size() / 2)},
        {"bad_ancillary_crc.png", with_chunk("tEXt", {'a', 0, 'b'}, true)},
        {"unknown_critical.png", with_chunk("ABCD", {1, 2}, false)},
        {"empty_data.png", png_header_only(8, 8)},
        {"whole_stream.png", stored_rows(8, 8, 0, 8)},
        {"short_stream.png", stored_rows(8, 8, 0, 5)},
        {"long_stream.png", stored_rows(8, 8, 0, 9)},
        {"bad_filter.png", stored_rows(8, 8, 7, 8)},
        {"good.bmp", bmp},
        {"cut.bmp", cut(bmp, bmp.size() - 10)},
    };
    // Sound files are answered from their structure alone; image data that stops short of its rows is refused
    // without a decode; every other damaged one goes to the decoder.
    using Verdict = PngDecodeOutlook::Verdict;
    const std::map<std::string, Verdict> verdicts = {
        {"good.png", Verdict::surely_decodes},       {"whole_stream.png", Verdict::surely_decodes},
        {"cut_data.png", Verdict::surely_fails},     {"empty_data.png", Verdict::surely_fails},
        {"short_stream.png", Verdict::surely_fails}, {"bad_filter.png", Verdict::surely_fails},
        {"no_end.png", Verdict::surely_fails},       {"long_stream.png", Verdict::undecided},
    };
    for (const auto& c : cases) {
        write_bytes(dir.file(c.name), c.bytes);
        MipChain images;
        bool is_cube = false;
        const std::optional<std::string> load_why = refusal([&] { load_image(dir.file(c.name), images, is_cube, 1); });
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(dir.file(c.name), w, h); }), load_why) << c.name;
        if (const auto verdict = verdicts.find(c.name); verdict != verdicts.end()) {
            EXPECT_EQ(png_decode_outlook(dir.file(c.name)).verdict, verdict->second) << c.name;
        }
        if (!load_why) {
            EXPECT_EQ(w, bitmap_width(images[0].get())) << c.name;
            EXPECT_EQ(h, bitmap_height(images[0].get())) << c.name;
        }
    }
}

// The rows of a w x h image of `channels` 8-bit or 16-bit samples, all 0, each with filter 0 first: of the seven
// passes one after the other when interlaced.
std::vector<uint8_t> blank_png_rows(uint32_t w, uint32_t h, uint32_t sample_bytes, bool interlaced) {
    std::vector<std::pair<uint32_t, uint32_t>> parts{{w, h}};
    if (interlaced) {
        parts.clear();
        const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
        const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int p = 0; p < 7; ++p) {
            parts.emplace_back(w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0,
                               h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0);
        }
    }
    std::vector<uint8_t> rows;
    for (const auto& [pw, ph] : parts) {
        for (uint32_t y = 0; pw > 0 && y < ph; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), std::size_t{pw} * sample_bytes, 0);
        }
    }
    return rows;
}

// The index learns what the load of an interlaced, 16-bit or ancillary-damaged PNG will say by following its chunks
// and stream, holding no texel: the texels decoded for sizes do not grow, and the answer is the load's.
TEST(ReadLoadedSize, PngsAreFollowedWithoutDecoding) {
    TempDir dir;
    const auto png = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t colour_type, bool interlaced,
                        std::vector<testing::PngChunk> chunks) {
        testing::PngFields fields;
        fields.width = w;
        fields.height = h;
        fields.depth = depth;
        fields.colour_type = colour_type;
        fields.interlace = interlaced ? 1 : 0;
        fields.chunks = std::move(chunks);
        const uint32_t channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
        fields.rows = blank_png_rows(w, h, channels * depth / 8, interlaced);
        return testing::make_png(fields);
    };
    const testing::PngChunk damaged_text{"tEXt", {'a', 0, 'b'}, true};
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"interlaced RGBA", png(61, 37, 8, 6, true, {}), true},
        {"interlaced grey, 1 x 1", png(1, 1, 8, 0, true, {}), true},
        {"16-bit RGB", png(40, 30, 16, 2, false, {}), true},
        {"16-bit grey", png(40, 30, 16, 0, false, {}), true},
        {"16-bit interlaced RGBA", png(13, 9, 16, 6, true, {}), true},
        {"a text chunk with a damaged CRC", png(40, 30, 8, 6, false, {damaged_text}), true},
        {"a palette chunk with a damaged CRC", png(40, 30, 8, 6, false, {{"PLTE", {1, 2, 3}, true}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir.file("p.png"), c.bytes);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        const std::optional<std::string> probed = refusal([&] { read_loaded_size(dir.file("p.png"), w, h); });
        EXPECT_EQ(!probed, c.loads) << probed.value_or("");
        EXPECT_EQ(!probed, !load_refusal(dir.file("p.png")));
        if (c.loads) {
            EXPECT_EQ(texels_decoded_for_sizes(), decoded);
        }
    }
}

// The image data is followed as libpng inflates it, row by row, and the file as libpng reads it on to the end chunk:
// the probe answers each file as the load does, with the load's reason, and decodes none it can answer for.
TEST(ReadLoadedSize, PngsAreAnsweredAsTheDecoderReadsThem) {
    constexpr uint32_t width = 100;
    constexpr uint32_t height = 2;
    // Rows of 8-bit RGB texels, each with filter 0; the second row repeats the first, 301 bytes back.
    std::vector<uint8_t> rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (uint32_t i = 0; i < width * 3; ++i) {
            rows.push_back(static_cast<uint8_t>(i * 7 + 3 * (i / 5)));
        }
    }
    const auto deflated = [](const std::vector<uint8_t>& raw) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> data(size);
        EXPECT_EQ(compress2(data.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
        data.resize(size);
        return data;
    };
    const std::vector<uint8_t> stream = deflated(rows);
    // The stream with its header declaring a window of 2^(8 + bits) bytes.
    const auto with_window = [](std::vector<uint8_t> data, uint8_t bits) {
        data[0] = static_cast<uint8_t>(bits << 4 | 8);
        data[1] = static_cast<uint8_t>(data[1] & 0xE0);
        data[1] = static_cast<uint8_t>(data[1] + (31 - (data[0] * 256 + data[1]) % 31) % 31);
        return data;
    };
    std::vector<uint8_t> damaged_check = stream;
    damaged_check.back() ^= 1;
    std::vector<uint8_t> trailing = stream;
    trailing.push_back(0);
    const std::vector<uint8_t> no_check(stream.begin(), stream.end() - 4);
    const auto png = [](std::vector<testing::PngChunk> chunks, std::vector<testing::PngChunk> before_header = {}) {
        testing::PngFields fields;
        fields.width = width;
        fields.height = height;
        fields.colour_type = 2;
        const std::vector<uint8_t> made = testing::make_png(fields);
        std::vector<uint8_t> bytes(made.begin(), made.begin() + 8);
        for (const testing::PngChunk& chunk : before_header) {
            testing::append_png_chunk(bytes, chunk);
        }
        bytes.insert(bytes.end(), made.begin() + 8, made.begin() + 33);
        for (const testing::PngChunk& chunk : chunks) {
            testing::append_png_chunk(bytes, chunk);
        }
        return bytes;
    };
    using Verdict = PngDecodeOutlook::Verdict;
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<std::string> refused;
        Verdict verdict;
    } cases[] = {
        {"a 256-byte window, a match 301 bytes back", png({{"IDAT", with_window(stream, 0)}, {"IEND", {}}}),
         "IDAT: invalid distance too far back", Verdict::surely_fails},
        {"a 512-byte window", png({{"IDAT", with_window(stream, 1)}, {"IEND", {}}}), std::nullopt,
         Verdict::surely_decodes},
        {"a window larger than the format allows", png({{"IDAT", with_window(stream, 8)}, {"IEND", {}}}),
         "IDAT: invalid window size (libpng)", Verdict::surely_fails},
        {"a damaged data check", png({{"IDAT", damaged_check}, {"IEND", {}}}), "IDAT: incorrect data check",
         Verdict::surely_fails},
        {"a byte after the stream", png({{"IDAT", trailing}, {"IEND", {}}}), std::nullopt, Verdict::surely_decodes},
        {"a data chunk after the stream", png({{"IDAT", stream}, {"IDAT", {1, 2, 3}}, {"IEND", {}}}), std::nullopt,
         Verdict::surely_decodes},
        {"a stream without its data check, then the end chunk", png({{"IDAT", no_check}, {"IEND", {}}}),
         "Not enough image data", Verdict::surely_fails},
        {"its data check in a chunk of its own",
         png({{"IDAT", no_check}, {"IDAT", {stream.end() - 4, stream.end()}}, {"IEND", {}}}), std::nullopt,
         Verdict::undecided},
        {"a damaged CRC on the last data chunk", png({{"IDAT", stream, true}, {"IEND", {}}}), "IDAT: CRC error",
         Verdict::surely_fails},
        {"a damaged CRC on the end chunk", png({{"IDAT", stream}, {"IEND", {}, true}}), "IEND: CRC error",
         Verdict::surely_fails},
        {"no end chunk", png({{"IDAT", stream}}), "Read error: invalid or corrupted PNG file", Verdict::surely_fails},
        {"an unknown ancillary chunk before the header", png({{"IDAT", stream}, {"IEND", {}}}, {{"ruSt", {}}}),
         std::nullopt, Verdict::surely_decodes},
    };
    TempDir dir;
    const std::string path = dir.file("p.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes);
        EXPECT_EQ(load_refusal(path), c.refused);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), c.refused);
        EXPECT_EQ(texels_decoded_for_sizes() == decoded, c.verdict != Verdict::undecided);
        EXPECT_EQ(png_decode_outlook(path).verdict, c.verdict);
    }
}

// How far the peak memory of a child process grows while it runs `work`, in kilobytes.
int64_t peak_memory_growth_kb(const std::function<void()>& work) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        work();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        const int64_t growth = after.ru_maxrss - before.ru_maxrss;
        const bool written = ::write(pipe_ends[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    int64_t growth = -1;
    EXPECT_EQ(::read(pipe_ends[0], &growth, sizeof growth), static_cast<ssize_t>(sizeof growth));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return growth;
}

// A PNG whose image data stops short of the rows its header declares can only fail to decode, though its decoder
// first makes the whole bitmap: the probe refuses it from the stream, holding a row or two, and hands nothing to a
// decoder. The load refuses it too.
TEST(ReadLoadedSize, PngsWhoseImageDataStopsShortAreRefusedUndecoded) {
    constexpr uint32_t side = 2048;
    const auto deflated = [](std::vector<uint8_t> raw) {
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        std::vector<uint8_t> data(size);
        EXPECT_EQ(compress(data.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
        data.resize(size);
        return data;
    };
    // Each row of the 8-bit RGBA image: filter 0, then its texels.
    const auto rows = [](uint32_t count, uint8_t filter) {
        std::vector<uint8_t> raw;
        for (uint32_t y = 0; y < count; ++y) {
            raw.push_back(filter);
            raw.insert(raw.end(), std::size_t{side} * 4, 0x40);
        }
        return raw;
    };
    const std::vector<uint8_t> three_bytes = {0x78, 0x9C, 0x63};
    const std::vector<uint8_t> whole = deflated(rows(side, 0));
    const std::vector<uint8_t> first_half(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    const std::vector<uint8_t> second_half(whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2), whole.end());
    const auto png = [](const std::vector<testing::PngChunk>& chunks, std::size_t cut_to = 0) {
        testing::PngFields fields;
        fields.width = side;
        fields.height = side;
        return testing::png_after_header(fields, chunks, cut_to);
    };
    // After half the stream, a chunk head claiming 2 GB that the file does not hold, or a head that is no chunk's,
    // then three bytes.
    const auto then_head = [&](uint32_t length, std::array<uint8_t, 4> type) {
        std::vector<uint8_t> bytes = png({{"IDAT", first_half}});
        testing::append_be32(bytes, length);
        bytes.insert(bytes.end(), type.begin(), type.end());
        bytes.insert(bytes.end(), {1, 2, 3});
        return bytes;
    };
    // The probe gives the reason the decoder gives.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* fault;
    } cases[] = {
        {"a three-byte stream, then the end chunk", png({{"IDAT", three_bytes}, {"IEND", {}}}),
         "Not enough image data"},
        {"a whole stream of one row", png({{"IDAT", deflated(rows(1, 0))}, {"IEND", {}}}), "Not enough image data"},
        {"half the stream, then a text chunk",
         png({{"IDAT", first_half}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", second_half}}), "Not enough image data"},
        {"the file ending inside the data", png({{"IDAT", whole}}, 33 + 8 + whole.size() / 2),
         "Read error: invalid or corrupted PNG file"},
        {"the file ending inside the next head",
         png({{"IDAT", first_half}, {"IDAT", second_half}}, 33 + 12 + 4 + first_half.size()),
         "Read error: invalid or corrupted PNG file"},
        {"a data chunk the file does not hold", then_head(0x7FFFFFF0, {'I', 'D', 'A', 'T'}),
         "Read error: invalid or corrupted PNG file"},
        {"a length out of range", then_head(0x80000000, {'I', 'D', 'A', 'T'}), "PNG unsigned integer out of range"},
        {"a chunk type that is no name", then_head(100, {'I', 'D', '1', 0xE9}), "ID[31][E9]: invalid chunk type"},
        {"a damaged stream", png({{"IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}}, {"IEND", {}}}), "IDAT: invalid block type"},
        {"a row of filter type 9", png({{"IDAT", deflated(rows(side, 9))}, {"IEND", {}}}), "bad adaptive filter value"},
        {"a data chunk with a damaged CRC before the rest",
         png({{"IDAT", first_half, true}, {"IDAT", second_half}, {"IEND", {}}}), "IDAT: CRC error"},
    };
    TempDir dir;
    const std::string path = dir.file("short.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), c.fault);
        EXPECT_EQ(texels_decoded_for_sizes(), decoded);
        EXPECT_EQ(load_refusal(path), c.fault);
    }
    // A file of 60 bytes declaring 8192 x 8192 texels: the probe's memory does not grow by the bitmap's 256 MB.
    write_bytes(path, [&] {
        testing::PngFields fields;
        fields.width = 8192;
        fields.height = 8192;
        std::vector<uint8_t> bytes = testing::make_png(fields);
        bytes.resize(33);
        testing::append_png_chunk(bytes, {"IDAT", three_bytes});
        testing::append_png_chunk(bytes, {"IEND", {}});
        return bytes;
    }());
    const int64_t growth_kb = peak_memory_growth_kb([&] {
        int32_t w = 0, h = 0;
        (void)refusal([&] { read_loaded_size(path, w, h); });
    });
    EXPECT_GE(growth_kb, 0);
    EXPECT_LT(growth_kb, 64 * 1024);
}

// A stream that ends just as a row is whole, with rows still to come and its input used up: before the next row
// libpng asks for more image data, finishing the data chunk (its CRC), reading the rest of the chunk or the next
// chunk's head, and only then sees that the stream has ended. The probe gives the reason the load gives.
TEST(ReadLoadedSize, StreamsEndingWithARowAreReadOnAsTheDecoderReadsOn) {
    // An 8-bit grey image 100 texels wide, rows of 101 bytes, stored uncompressed so that every byte of the stream
    // is where the test puts it: 81 rows make a stream of exactly 8,192 bytes, one piece of libpng's reads.
    constexpr uint32_t width = 100;
    constexpr uint32_t row_bytes = width + 1;
    const auto stored_stream = [](uint32_t size) {
        std::vector<uint8_t> raw(size, 0x40);
        for (uint32_t at = 0; at < size; at += row_bytes) {
            raw[at] = 0;
        }
        std::vector<uint8_t> stream{0x78, 0x01, 0x01};
        for (const uint32_t half : {size, ~size}) {
            stream.push_back(static_cast<uint8_t>(half));
            stream.push_back(static_cast<uint8_t>(half >> 8));
        }
        stream.insert(stream.end(), raw.begin(), raw.end());
        testing::append_be32(stream, static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), raw.data(), size)));
        return stream;
    };
    const std::vector<uint8_t> one_row = stored_stream(row_bytes);
    const std::vector<uint8_t> piece_of_rows = stored_stream(81 * row_bytes);
    ASSERT_EQ(piece_of_rows.size(), 8192u);
    std::vector<uint8_t> piece_then_more = piece_of_rows;
    piece_then_more.insert(piece_then_more.end(), 100, 0);
    const auto png = [](const std::vector<testing::PngChunk>& chunks, std::size_t cut_to = 0) {
        testing::PngFields fields;
        fields.width = width;
        fields.height = 100;
        fields.colour_type = 0;
        return testing::png_after_header(fields, chunks, cut_to);
    };
    const std::size_t after_one_row = 33 + 8 + one_row.size();  // where the data chunk's CRC starts
    constexpr const char* read_error = "Read error: invalid or corrupted PNG file";
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* fault;
    } cases[] = {
        {"a damaged CRC on its data chunk", png({{"IDAT", one_row, true}, {"IEND", {}}}), "IDAT: CRC error"},
        {"the file ending inside the data chunk's CRC", png({{"IDAT", one_row}}, after_one_row + 2), read_error},
        {"the file ending after the data chunk", png({{"IDAT", one_row}, {"IEND", {}}}, after_one_row + 4), read_error},
        {"the file ending inside the next head", png({{"IDAT", one_row}, {"IEND", {}}}, after_one_row + 7), read_error},
        {"a chunk type that is no name next", png({{"IDAT", one_row}, {"I1ND", {}}}), "I[31]ND: invalid chunk type"},
        {"an empty data chunk with a damaged CRC next", png({{"IDAT", one_row}, {"IDAT", {}, true}, {"IEND", {}}}),
         "IDAT: CRC error"},
        {"a data chunk next", png({{"IDAT", one_row}, {"IDAT", {1, 2, 3}}, {"IEND", {}}}), "Not enough image data"},
        {"the end chunk next", png({{"IDAT", one_row}, {"IEND", {}}}), "Not enough image data"},
        {"the first piece of a longer chunk, the file ending in the rest",
         png({{"IDAT", piece_then_more}}, 33 + 8 + 8192 + 50), read_error},
        {"the first piece of a longer chunk", png({{"IDAT", piece_then_more}, {"IEND", {}}}), "Not enough image data"},
        // Inside a row the decoder sees the end at once.
        {"inside a row, a damaged CRC on its data chunk", png({{"IDAT", stored_stream(row_bytes + 7), true}}),
         "Not enough image data"},
    };
    TempDir dir;
    const std::string path = dir.file("ends.png");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(path, c.bytes);
        EXPECT_EQ(load_refusal(path), c.fault);
        const int64_t decoded = texels_decoded_for_sizes();
        int32_t w = 0, h = 0;
        EXPECT_EQ(refusal([&] { read_loaded_size(path, w, h); }), c.fault);
        EXPECT_EQ(texels_decoded_for_sizes(), decoded);
    }
}

}  // namespace
}  // namespace sheetcook
