/*
 * Pins down the text of the atlas mapping file byte for byte, from single numbers and escaped
 * attributes up to whole files. The file tests place hand-made records in an atlas, write it into
 * a temporary folder and compare what is read back. No pixels are involved: offsets and scales
 * follow from the placement, its pads, its texel offset and the atlas size alone.
 */
#include "tool/bake/mapping_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bake_fixtures.h"
#include "tests/support/temp_dir.h"

namespace sheetcook {
namespace {

using testing::read_file;
using testing::TempDir;

// Plain decimals reach down to exponent -4: 1/4096 is 0.000244141, while 1/16384 turns into
// 6.10352e-005. At the upper end 123456789 has more than six digits before the point, so it is
// rounded to 1.23457e+008. The exponent is padded to three digits, unlike the two that printf
// gives on Linux.
TEST(MappingFloat, SixSignificantDigitsWithThreeExponentDigits) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.0f, "0"},
        {1.0f, "1"},
        {0.5f, "0.5"},
        {0.125f, "0.125"},
        {0.25f, "0.25"},
        {1.0f / 4096.0f, "0.000244141"},
        {1.0f / 16384.0f, "6.10352e-005"},
        {1.0f / 65536.0f, "1.52588e-005"},
        {255.5f / 1024.0f, "0.249512"},
        {255.0f / 1024.0f, "0.249023"},
        {-0.75f, "-0.75"},
        {1.0e10f, "1e+010"},
        {1.0e-30f, "1e-030"},
        {3.0e38f, "3e+038"},
        {123456789.0f, "1.23457e+008"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_mapping_float(c.value), c.text) << c.value;
    }
}

TEST(AttributeEscaping, OnlyTheFourMarkupCharactersChange) {
    EXPECT_EQ(escape_attribute("plain name_1 with 'quotes' @x"), "plain name_1 with 'quotes' @x");
    EXPECT_EQ(escape_attribute("a&b<c>d\"e"), "a&amp;b&lt;c&gt;d&quot;e");
    // Text that already looks escaped is escaped again, so a reader gets back exactly the original
    // characters.
    EXPECT_EQ(escape_attribute("&amp;"), "&amp;amp;");
    EXPECT_EQ(attribute_text("name", "x\"y"), " name=\"x&quot;y\"");
}

// A texture record filed as the index would; no image file is needed for the mapping.
TextureInfo info_named(const std::string& name) {
    TextureInfo info;
    info.name = name;
    info.file.path = "/textures/" + name + ".png";
    info.file.width = 256;
    info.file.height = 256;
    return info;
}

Placement placed(TextureInfo& info, int32_t x, int32_t y, int32_t width, int32_t height) {
    Placement placement;
    placement.x = x;
    placement.y = y;
    placement.width = width;
    placement.height = height;
    // The placement only points to the record, which must therefore outlive the atlas that holds
    // the placement.
    placement.texture.info = &info;
    return placement;
}

TEST(MappingFile, ExactBytesOfASimpleAtlas) {
    TempDir dir;
    TextureInfo stone = info_named("stone");
    TextureInfo wall = info_named("wall_x_");
    // Given out of order on purpose: the file lists groups in ascending order, each followed by a
    // space.
    stone.groups = {7, 3};
    Atlas atlas(1024, 1024);
    Placement first = placed(stone, 0, 0, 256, 256);
    // Without a texel offset the rectangle is used to its edges: v_off is (0 + 256) / 1024 = 0.25
    // and both scales are 256 / 1024 = 0.25.
    first.texture.texel_offset = 0.0f;
    first.texture.rename_to = "rock";
    first.texture.mip_filter = MipFilter::BOX;
    first.texture.forced_width = 256;
    first.texture.forced_height = 256;
    atlas.placements().push_back(first);
    // The tiled direction keeps its full scale, 256 / 1024 = 0.25, though u_off still moves in by
    // half a texel to 256.5 / 1024. In v the scale loses half a texel at both ends: 255 / 1024 =
    // 0.249023. The rotation is only recorded; it swaps neither offsets nor scales.
    Placement second = placed(wall, 256, 0, 256, 256);  // t = 0.5, tiled in u
    second.tiled_u = true;
    second.texture.rotation = 90;
    atlas.placements().push_back(second);
    // Pads are taken off both sides before the half texel. In u that gives an offset of (512 + 2 +
    // 0.5) / 1024 = 0.502441 and a scale of (260 - 4 - 1) / 1024 = 0.249023. v_off is measured at
    // the far edge: (512 + 258 - 1 - 0.5) / 1024 = 0.750488.
    Placement third = placed(stone, 512, 512, 260, 258);  // pads 2 and 1, t = 0.5
    third.texture.pad_texels_u = 2;
    third.texture.pad_texels_v = 1;
    atlas.placements().push_back(third);

    const std::string path = dir.file("tdb_atlas_set.xml");
    write_mapping_file(atlas, path, "levels/one", "world", false);
    EXPECT_EQ(read_file(path),
              "<atlas_set name=\"levels/one\" category=\"world\" allow_autoload=\"false\">\r\n"
              "\t<atlas_mapping texture=\"rock\" groups=\"3 7 \"  u_off=\"0\" v_off=\"0.25\" u_scale=\"0.25\" "
              "v_scale=\"0.25\" rotation=\"0\" tiled_u=\"false\" tiled_v=\"false\" orig_name=\"stone\" "
              "orig_mip_filter=\"BOX\" orig_forced_width=\"256\" orig_forced_height=\"256\" />\r\n"
              "\t<atlas_mapping texture=\"wall_x_\" groups=\"\"  u_off=\"0.250488\" v_off=\"0.249512\" "
              "u_scale=\"0.25\" v_scale=\"0.249023\" rotation=\"90\" tiled_u=\"true\" tiled_v=\"false\" "
              "orig_name=\"wall_x_\" orig_mip_filter=\"KAISER_GAMMA\" orig_forced_width=\"-1\" "
              "orig_forced_height=\"-1\" />\r\n"
              "\t<atlas_mapping texture=\"stone\" groups=\"3 7 \"  u_off=\"0.502441\" v_off=\"0.750488\" "
              "u_scale=\"0.249023\" v_scale=\"0.249023\" rotation=\"0\" tiled_u=\"false\" tiled_v=\"false\" "
              "orig_name=\"stone\" orig_mip_filter=\"KAISER_GAMMA\" orig_forced_width=\"-1\" "
              "orig_forced_height=\"-1\" />\r\n"
              "</atlas_set>\r\n");
}

TEST(MappingFile, HalfTexelOffsetsOfATextureAtTheOrigin) {
    TempDir dir;
    TextureInfo stone = info_named("stone");
    Atlas atlas(1024, 1024);
    atlas.placements().push_back(placed(stone, 0, 0, 256, 256));
    write_mapping_file(atlas, dir.file("m.xml"), "a", "", true);
    // u_off is 0.5 / 1024, small but still a plain decimal, and v_off is (256 - 0.5) / 1024.
    EXPECT_NE(read_file(dir.file("m.xml"))
                  .find("u_off=\"0.000488281\" v_off=\"0.249512\" u_scale=\"0.249023\" v_scale=\"0.249023\""),
              std::string::npos);
}

TEST(MappingFile, ValuesWithMarkupCharactersAreEscaped) {
    TempDir dir;
    TextureInfo odd = info_named("a&b");
    Atlas atlas(16, 16);
    Placement placement = placed(odd, 0, 0, 16, 16);
    placement.texture.rename_to = "<x>";
    atlas.placements().push_back(placement);
    write_mapping_file(atlas, dir.file("m.xml"), "set\"1", "c&d", true);
    const std::string text = read_file(dir.file("m.xml"));
    // Only the first line is compared whole; the mapping line is searched for its two escaped
    // names.
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "<atlas_set name=\"set&quot;1\" category=\"c&amp;d\" allow_autoload=\"true\">");
    EXPECT_NE(text.find("texture=\"&lt;x&gt;\""), std::string::npos);
    EXPECT_NE(text.find("orig_name=\"a&amp;b\""), std::string::npos);
}

TEST(MappingFile, AnEmptyAtlasHasOnlyItsFrame) {
    TempDir dir;
    Atlas atlas(16, 16);
    write_mapping_file(atlas, dir.file("m.xml"), "", "", true);
    EXPECT_EQ(read_file(dir.file("m.xml")),
              "<atlas_set name=\"\" category=\"\" allow_autoload=\"true\">\r\n</atlas_set>\r\n");
}

TEST(MappingFile, AFileThatCannotBeWrittenIsAnError) {
    TempDir dir;
    Atlas atlas(16, 16);
    // The folder is never created, so opening the file fails with the system's reason, which the
    // message must carry.
    const std::string path = dir.file("missing") + "/m.xml";
    try {
        write_mapping_file(atlas, path, "a", "", true);
        // Without this the test would pass when nothing is thrown.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failure writing " + path + ": the file cannot be written (No such file or directory)");
    }
}

}  // namespace
}  // namespace sheetcook
