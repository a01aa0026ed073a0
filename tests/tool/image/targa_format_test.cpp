/*
 * Checks which TGA files are accepted and which texels the accepted ones give, using files built
 * in memory and written to a temporary folder. Refusal is tested through both the loader and the
 * size probes, which have to agree on each file. The 4 x 4 images from every_kind_of_targa carry
 * their own expected texels, so later tests can add a stamp, footer or unused colour map around
 * the pixels and still compare with the same answer. Small hand-written images then pin down where
 * pixels start and how rows are ordered.
 */
#include "tool/image/targa_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "image_test_support.h"
#include "tests/support/corpus_replay.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {
namespace {

using testing::Bytes;
using testing::load_refusal;
using testing::loaded_texels;
using testing::Rgba;
using testing::TempDir;
using testing::write_bytes;

// The TGA files that crash FreeImage's decoder are refused.
TEST(TargaFormat, MalformedFilesAreRefused) {
    TempDir dir;
    int count = 0;
    for (const std::filesystem::path& file : testing::corpus_files(testing::malformed_tga_folder())) {
        // The copy gets a .tga extension whatever the corpus file had. Corpus stems must be
        // unique, because copy_file fails when its target already exists.
        const std::string copy = dir.file(file.stem().string() + ".tga");
        std::filesystem::copy_file(file, copy);
        EXPECT_TRUE(load_refusal(copy)) << file;
        int32_t w = 0, h = 0;
        EXPECT_THROW(read_image_size(copy, w, h), ImageRefused) << file;
        ++count;
    }
    // Without the exact count, an empty corpus folder would let the test pass with nothing
    // checked. Adding or removing a corpus file means changing this number.
    EXPECT_EQ(count, 26);
}

// The loader and read_targa_size must give the same verdict on each case, so a size is not
// reported for a file that would then fail to load.
TEST(TargaFormat, HeaderRulesAndLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loads;
    };
    // The last pixel argument is a byte count: 3 x 2 at 32 bits needs 24, at 24 bits 18. Most
    // refused cases keep the full length so that only the named header rule can refuse them: the
    // 15-bit one has 3 x 2 x 2 = 12 bytes, the 16-bit palette 4 pixels plus 4 x 2 map bytes.
    // "Palette short" lacks one byte of 16. The huge size needs 65535 x 65535 x 4 bytes, more than
    // 32 bits can count.
    const Case cases[] = {
        {"32-bit", testing::make_targa(2, 32, 0x28, 3, 2, 24), true},
        {"24-bit", testing::make_targa(2, 24, 0x00, 3, 2, 18), true},
        {"32-bit one byte short", testing::make_targa(2, 32, 0x28, 3, 2, 23), false},
        {"24-bit header only", testing::make_targa(2, 24, 0x00, 3, 2, 0), false},
        {"run-length", testing::make_targa(10, 32, 0x28, 3, 2, 24), false},
        {"32-bit without alpha bits", testing::make_targa(2, 32, 0x20, 3, 2, 24), false},
        {"24-bit with alpha bits", testing::make_targa(2, 24, 0x08, 3, 2, 18), false},
        {"15-bit", testing::make_targa(2, 15, 0x00, 3, 2, 12), false},
        {"zero width", testing::make_targa(2, 32, 0x28, 0, 2, 0), false},
        {"palette of 16-bit entries", testing::make_targa(1, 8, 0x08, 2, 2, 4 + 8, 1, 4, 16), false},
        {"palette short", testing::make_targa(1, 8, 0x08, 2, 2, 4 * 3 + 3, 1, 4, 24), false},
        {"colour-mapped without a colour map", testing::make_targa(1, 8, 0x08, 2, 2, 4 * 3 + 4, 0, 4, 24), false},
        {"huge declared size", testing::make_targa(2, 32, 0x28, 65535, 65535, 16), false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_bytes(dir.file("t.tga"), c.bytes);
        EXPECT_EQ(!load_refusal(dir.file("t.tga")), c.loads) << c.what;
        int32_t w = 0, h = 0;
        bool probed = true;
        try {
            read_targa_size(dir.file("t.tga"), w, h);
        } catch (const ImageRefused&) {
            probed = false;
        }
        EXPECT_EQ(probed, c.loads) << c.what;
    }
}

// A TGA 2.0 file's extension area (495 bytes) and footer, with a postage stamp of the given bytes right after the
// pixels: the extension area declares the stamp there.
void append_stamp_and_footer(Bytes& file, const Bytes& stamp) {
    // Both offsets count from the start of the file, so each is taken just before its block is
    // appended, and the file must hold nothing past its pixels on entry.
    const auto stamp_at = static_cast<uint32_t>(file.size());
    testing::append(file, stamp);
    const auto extension_at = static_cast<uint32_t>(file.size());
    Bytes extension(495, 0);
    testing::put_le16(extension, 0, 495);
    // With an empty stamp this offset equals the extension area's own, so a decoder following it
    // would take the size bytes of 495 (239 and 1) as the stamp's width and height.
    testing::put_le32(extension, 486, stamp_at);
    testing::append(file, extension);
    // Two 32-bit offsets, the second left zero, then 17 signature characters and a zero byte make
    // 26 bytes. They must end the file, since that is where a TGA 2.0 footer is looked for.
    Bytes footer(8, 0);
    testing::put_le32(footer, 0, extension_at);
    const std::string signature = "TRUEVISION-XFILE.";
    footer.insert(footer.end(), signature.begin(), signature.end());
    footer.push_back(0);
    testing::append(file, footer);
}

// One image of every type and depth read, 4 x 4, and the texels it means, top row first.
struct TargaCase {
    const char* what;
    testing::TgaFields fields;
    std::vector<Rgba> texels;
};

std::vector<TargaCase> every_kind_of_targa() {
    std::vector<TargaCase> cases;
    // The pixel callback does two jobs for stored pixel i: it appends the file bytes and returns
    // the texel they mean. It must run in order from 0 to 15, as the bytes are laid down in call
    // order.
    const auto add = [&cases](const char* what, uint8_t type, uint8_t depth, uint8_t descriptor, Bytes map,
                              uint8_t entry_size, const std::function<Rgba(uint8_t, Bytes&)>& pixel) {
        TargaCase c{what, {}, {}};
        c.fields.image_type = type;
        c.fields.depth = depth;
        c.fields.descriptor = descriptor;
        c.fields.width = 4;
        c.fields.height = 4;
        // An empty map comes with entry size 0, for which the division below would be by zero.
        // Otherwise (entry_size + 1) / 8 gives bytes per entry: 24 gives 3, so the 6 bytes of
        // map24 are 2 entries.
        if (!map.empty()) {
            c.fields.colour_map_type = 1;
            c.fields.entry_size = entry_size;
            c.fields.map_length = static_cast<uint16_t>(map.size() / ((entry_size + 1) / 8));
            c.fields.map = map;
        }
        // Stored bottom row first (descriptor bit 5 clear), so stored row r is texel row 3 - r.
        std::vector<Rgba> texels(16);
        for (int i = 0; i < 16; ++i) {
            // Stored pixel 5 is row 1, column 1, and lands at texel (3 - 1) * 4 + 1 = 9.
            texels[static_cast<std::size_t>((3 - i / 4) * 4 + i % 4)] = pixel(static_cast<uint8_t>(i), c.fields.pixels);
        }
        c.texels = texels;
        cases.push_back(c);
    };
    // Entries are stored blue, green, red, so 10, 20, 30 means Rgba{30, 20, 10}; a fourth byte is
    // alpha.
    const Bytes map24 = {10, 20, 30, 40, 50, 60};
    const Bytes map32 = {10, 20, 30, 128, 40, 50, 60, 0};
    add("colour-mapped, 24-bit entries", 1, 8, 0x08, map24, 24, [](uint8_t i, Bytes& pixels) {
        pixels.push_back(i % 2);
        return i % 2 == 0 ? Rgba{30, 20, 10, 255} : Rgba{60, 50, 40, 255};
    });
    add("colour-mapped, 32-bit entries", 1, 8, 0x08, map32, 32, [](uint8_t i, Bytes& pixels) {
        pixels.push_back(i % 2);
        return i % 2 == 0 ? Rgba{30, 20, 10, 128} : Rgba{60, 50, 40, 0};
    });
    add("true colour, 16 bits", 2, 16, 0x00, {}, 0, [](uint8_t i, Bytes& pixels) {
        // Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. For i = 4 the value is
        // 0x13FB, stored as FB 13, and red widens to 4 * 255 / 31 = 32, rounded down. The top bit
        // stays clear, yet the texel is opaque.
        const uint16_t value = static_cast<uint16_t>(i << 10 | 31 << 5 | (31 - i));
        testing::append(pixels, {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)});
        return Rgba{static_cast<uint8_t>(i * 255 / 31), 255, static_cast<uint8_t>((31 - i) * 255 / 31), 255};
    });
    add("true colour, 24 bits", 2, 24, 0x00, {}, 0, [](uint8_t i, Bytes& pixels) {
        testing::append(pixels, {i, static_cast<uint8_t>(i * 2), static_cast<uint8_t>(i * 3)});
        return Rgba{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 2), i, 255};
    });
    add("true colour, 32 bits", 2, 32, 0x08, {}, 0, [](uint8_t i, Bytes& pixels) {
        testing::append(pixels,
                        {i, static_cast<uint8_t>(i * 2), static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 9)});
        return Rgba{static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 2), i, static_cast<uint8_t>(i * 9)};
    });
    add("grey", 3, 8, 0x08, {}, 0, [](uint8_t i, Bytes& pixels) {
        pixels.push_back(static_cast<uint8_t>(i * 15));
        const auto grey = static_cast<uint8_t>(i * 15);
        return Rgba{grey, grey, grey, 255};
    });
    return cases;
}

// FreeImage's TGA decoder reads a postage stamp wherever the extension area says, past its buffer for a stamp
// larger than the file holds; the stamp is no part of the image and is never read.
TEST(TargaFormat, PostageStampsThatDoNotFitAreNeverRead) {
    TempDir dir;
    for (const TargaCase& c : every_kind_of_targa()) {
        // The first two stamps claim 255 x 255 and 64 x 64 pixels but hold two bytes and none.
        for (const Bytes& stamp : {Bytes{255, 255, 1, 2}, Bytes{64, 64}, Bytes{}}) {
            Bytes file = testing::make_tga(c.fields);
            append_stamp_and_footer(file, stamp);
            write_bytes(dir.file("s.tga"), file);
            EXPECT_EQ(loaded_texels(dir.file("s.tga")), c.texels) << c.what << ", stamp of " << stamp.size();
            int32_t w = 0, h = 0;
            read_image_size(dir.file("s.tga"), w, h);
            EXPECT_EQ(w * 100 + h, 404) << c.what;
        }
    }
}

// The colour map of a true-colour or grey image names no texel: its pixels are read after it, as they are.
TEST(TargaFormat, TheColourMapOfTrueColourAndGreyImagesIsPassedOver) {
    TempDir dir;
    for (TargaCase c : every_kind_of_targa()) {
        // Type 1 pixels are indices into the map, so replacing the map would change the image.
        if (c.fields.image_type == 1) {
            continue;
        }
        for (const uint8_t entry_size : {15, 16, 24, 32}) {
            TargaCase mapped = c;
            mapped.fields.colour_map_type = 1;
            mapped.fields.entry_size = entry_size;
            mapped.fields.first_entry = 1;
            mapped.fields.map_length = 3;
            // Entries of 15 and 16 bits both take 2 bytes, giving maps of 6, 6, 9 and 12 bytes.
            // The nonzero first_entry adds no bytes to the map.
            mapped.fields.map = Bytes(std::size_t{3} * ((entry_size + 1) / 8), 0x33);
            write_bytes(dir.file("m.tga"), testing::make_tga(mapped.fields));
            EXPECT_EQ(loaded_texels(dir.file("m.tga")), c.texels) << c.what << ", " << int{entry_size} << "-bit map";
        }
    }
    // The case as a user met it: 2 x 1 true colour, one 24-bit map entry, pixels blue then red.
    testing::TgaFields two;
    two.colour_map_type = 1;
    two.entry_size = 24;
    two.map_length = 1;
    two.map = {17, 34, 51};
    two.width = 2;
    two.height = 1;
    two.depth = 24;
    two.descriptor = 0x20;
    two.pixels = {255, 0, 0, 0, 0, 255};
    write_bytes(dir.file("two.tga"), testing::make_tga(two));
    // Taking the map bytes as pixels would give {51, 34, 17, 255} first and push blue into second
    // place.
    EXPECT_EQ(loaded_texels(dir.file("two.tga")), (std::vector<Rgba>{{0, 0, 255, 255}, {255, 0, 0, 255}}));
}

// Rows stored top first and right to left come out as the image means them.
TEST(TargaFormat, RowOrderAndDirectionFollowTheDescriptor) {
    TempDir dir;
    testing::TgaFields fields;
    fields.width = 2;
    fields.height = 2;
    fields.depth = 24;
    // Only blue differs, numbering the pixels 1 to 4 in stored order.
    fields.pixels = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
    const auto blue = [](uint8_t b) { return Rgba{0, 0, b, 255}; };
    // Bit 0x20 means the top row comes first and bit 0x10 means rows run right to left. With
    // neither, the stored rows 1 2 and 3 4 come out as 3 4, 1 2; with 0x10 alone each row is
    // mirrored too, giving 4 3, 2 1.
    const std::pair<uint8_t, std::vector<Rgba>> cases[] = {
        {0x00, {blue(3), blue(4), blue(1), blue(2)}},
        {0x20, {blue(1), blue(2), blue(3), blue(4)}},
        {0x10, {blue(4), blue(3), blue(2), blue(1)}},
        {0x30, {blue(2), blue(1), blue(4), blue(3)}},
    };
    for (const auto& [descriptor, texels] : cases) {
        fields.descriptor = descriptor;
        write_bytes(dir.file("r.tga"), testing::make_tga(fields));
        EXPECT_EQ(loaded_texels(dir.file("r.tga")), texels) << int{descriptor};
    }
}

}  // namespace
}  // namespace sheetcook
