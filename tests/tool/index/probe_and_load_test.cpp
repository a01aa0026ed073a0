// What the index accepts must load: TGA and DDS headers of every kind go through the image probe and the texture
// loader, and the two must agree on whether the file is read and at what size.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "texture_files.h"
#include "tool/image/texture_loader.h"
#include "tool/index/image_probe.h"

namespace sheetcook {
namespace {

namespace fs = std::filesystem;
using namespace sheetcook::testing;

Bytes tga(uint8_t image_type, uint8_t depth, uint8_t descriptor, bool colour_map) {
    TgaFields fields;
    fields.image_type = image_type;
    fields.depth = depth;
    fields.descriptor = descriptor;
    fields.width = 4;
    fields.height = 2;
    if (colour_map) {
        fields.colour_map_type = 1;
        fields.map_length = 2;
        fields.entry_size = 24;
        fields.map.assign(6, 0x40);
    }
    fields.pixels.assign(8 * ((depth + 1) / 8), 1);
    return make_tga(fields);
}

Bytes dds_4x4() {
    DdsFields fields = dds_a8r8g8b8(4, 4, 1);
    fields.data.assign(64, 0x7F);
    return make_dds(fields);
}

// The 4 x 4 file with one 32-bit field of its 128 bytes replaced.
Bytes dds_4x4_with(size_t at, uint32_t value) {
    Bytes bytes = dds_4x4();
    put_le32(bytes, at, value);
    return bytes;
}

// A volume texture of four 4 x 4 slices with two levels: both readers take its first slice for level 0.
Bytes dds_volume() {
    DdsFields fields = dds_a8r8g8b8(4, 4, 2);
    fields.caps2 = 0x200000;
    fields.data.assign(4 * (64 + 16), 0x22);
    Bytes bytes = make_dds(fields);
    put_le32(bytes, 24, 4);  // depth
    return bytes;
}

TEST(ProbeAndLoad, AgreeOnEveryTgaAndDdsHeader) {
    ScratchDir dir;
    struct Case {
        const char* file;
        Bytes bytes;
        int32_t width, height;  // 0 when the file is refused
        std::string refusal;    // the probe's reason
        uint64_t grown_to = 0;  // the file's length, when more than its bytes (a sparse tail)
    };
    const std::string type_1 = "TARGA image type 1 (colour-mapped) with ";
    const std::string type_2 = "TARGA image type 2 (true-colour) with ";
    const std::string type_3 = "TARGA image type 3 (grey) with ";
    const std::string not_read =
        "-bit pixels is not read (colour-mapped and grey images have 8-bit pixels, true-colour ones 16, 24 or 32)";
    DdsFields large = dds_block("DXT1", 32768, 8193, 1);
    const Case cases[] = {
        {"colour_mapped.tga", tga(1, 8, 0x28, true), 4, 2, ""},
        {"true_16.tga", tga(2, 16, 0x20, false), 4, 2, ""},
        {"true_24.tga", tga(2, 24, 0x20, false), 4, 2, ""},
        {"true_32.tga", tga(2, 32, 0x28, false), 4, 2, ""},
        {"grey.tga", tga(3, 8, 0x28, false), 4, 2, ""},
        {"mapped_16.tga", tga(1, 16, 0x20, true), 0, 0, type_1 + "16" + not_read},
        {"mapped_24.tga", tga(1, 24, 0x20, true), 0, 0, type_1 + "24" + not_read},
        {"mapped_32.tga", tga(1, 32, 0x28, true), 0, 0, type_1 + "32" + not_read},
        {"true_8.tga", tga(2, 8, 0x28, false), 0, 0, type_2 + "8" + not_read},
        {"true_8_map.tga", tga(2, 8, 0x28, true), 0, 0, type_2 + "8" + not_read},
        {"grey_16.tga", tga(3, 16, 0x20, false), 0, 0, type_3 + "16" + not_read},
        {"grey_24.tga", tga(3, 24, 0x20, false), 0, 0, type_3 + "24" + not_read},
        {"grey_32.tga", tga(3, 32, 0x28, false), 0, 0, type_3 + "32" + not_read},
        {"plain.dds", dds_4x4(), 4, 4, ""},
        // The readers take the header after any 4 bytes, and never read its size field.
        {"magic.dds", dds_4x4_with(0, 0x58585858), 4, 4, ""},
        {"header_size.dds", dds_4x4_with(4, 100), 4, 4, ""},
        {"volume.dds", dds_volume(), 4, 4, ""},
        {"too_many_texels.dds", make_dds(large), 0, 0, "its size 32768 x 8193 is out of range",
         128 + uint64_t{8192} * 2049 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        write_bytes(path, c.bytes);
        if (c.grown_to != 0) fs::resize_file(path, c.grown_to);
        MipChain images;
        bool is_cube = false;
        if (c.width == 0) {
            try {
                read_image_info(path);
                ADD_FAILURE() << "probed";
            } catch (const ImageRefused& refusal) {
                EXPECT_EQ(refusal.what(), c.refusal);
            }
            EXPECT_THROW(load_image(path, images, is_cube, 0), ImageRefused);
            continue;
        }
        ImageHeaderInfo info;
        ASSERT_NO_THROW(info = read_image_info(path));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        for (uint32_t max_levels : {0u, 1u}) {
            images.clear();
            ASSERT_NO_THROW(load_image(path, images, is_cube, max_levels));
            ASSERT_FALSE(images.empty());
            EXPECT_EQ(bitmap_width(images[0].get()), c.width);
            EXPECT_EQ(bitmap_height(images[0].get()), c.height);
        }
    }
}

}  // namespace
}  // namespace sheetcook

namespace sheetcook {
namespace {

// A file that cannot be read (a folder, here) is refused naming the file and the problem, never with the
// place in the program's sources that found it.
TEST(ProbeFailures, NameTheFileAndNoSourceOfTheProgram) {
    ScratchDir dir;
    for (const char* name : {"e.tga", "e.dds"}) {
        const std::string path = dir.file(name);
        fs::create_directories(path);
        try {
            read_image_info(path);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open " + path);
        }
    }
}

}  // namespace
}  // namespace sheetcook
