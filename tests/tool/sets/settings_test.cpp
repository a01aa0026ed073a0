/*
 * Pins down the text-to-enum lookups for the tool's settings, and the two lookups that go back
 * from a value to text. Names are tried in list order against the numeric enum values, then
 * unknown names and out-of-range values are tried for the way each lookup fails. The tests share
 * no state, so they can run in any order. Expected names, numbers and messages are written out
 * here, so a change to an enum's order or to an error text has to be made here too.
 */
#include "tool/sets/settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/error_text.h"

namespace sheetcook {
namespace {

using kst::testing::error_of;

// Each list is written in enum order, and a name's index is the value its lookup must return:
// AF_DXT5 stands at index 3, so it must give 3. A value inserted mid-enum shifts all later ones
// and fails here until the list follows.
TEST(SettingNames, EveryNameMapsToItsListPosition) {
    const std::vector<std::string> atlas = {"AF_A8R8G8B8", "AF_DXT1",      "AF_DXT3",
                                            "AF_DXT5",     "AF_BUMP_A8L8", "AF_BUMP_DXT5"};
    for (size_t i = 0; i < atlas.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(atlas_format_from_name(atlas[i])), static_cast<int32_t>(i)) << atlas[i];
    }
    const std::vector<std::string> filters = {"KEEP",
                                              "NEAREST_NEIGHBOUR",
                                              "BOX",
                                              "BOX_GAMMA",
                                              "BILINEAR",
                                              "BSPLINE",
                                              "BICUBIC",
                                              "CATMULLROM",
                                              "CATMULLROM_SHARPEN",
                                              "CATMULLROM_PRESHARPEN",
                                              "CATMULLROM_PRESHARPEN_HARD",
                                              "KAISER_GAMMA",
                                              "KAISER_GAMMA_CRISP"};
    for (size_t i = 0; i < filters.size(); ++i) {
        // Kept in a variable because it is checked twice: as a number against the index, and
        // turned back into the name it came from.
        const auto value = mip_filter_from_name(filters[i]);
        EXPECT_EQ(static_cast<int32_t>(value), static_cast<int32_t>(i)) << filters[i];
        EXPECT_EQ(mip_filter_name(value), filters[i]);
    }
    const std::vector<std::string> formats = {"DDS", "TGA", "PNG", "BMP"};
    for (size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(file_format_from_name(formats[i])), static_cast<int32_t>(i)) << formats[i];
    }
    const std::vector<std::string> precook = {"NO_PRECOOKING", "MAJOR_UDIM", "MAJOR_VDIM"};
    for (size_t i = 0; i < precook.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(precook_strategy_from_name(precook[i])), static_cast<int32_t>(i));
    }
    // BY_PRECOOK is a packing order, value 3, and not a precook strategy; the unknown-name test
    // relies on that.
    const std::vector<std::string> orders = {"DESC_DIM", "DESC_UDIM_ASC_VDIM", "DESC_VDIM_ASC_UDIM", "BY_PRECOOK"};
    for (size_t i = 0; i < orders.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(packing_order_from_name(orders[i])), static_cast<int32_t>(i));
    }
    const std::vector<std::string> insertion = {"PIXEL_STEP", "PIXEL_STEP_EXPANDING_SQUARE", "SMALL_STEP",
                                                "SMALL_STEP_EXPANDING_SQUARE"};
    for (size_t i = 0; i < insertion.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(insertion_strategy_from_name(insertion[i])), static_cast<int32_t>(i));
    }
    const std::vector<std::string> removal = {"FURTHEST", "BIGGEST", "SMALLEST", "TILING",
                                              "SMALLEST_FROM_SMALLEST_GROUP"};
    for (size_t i = 0; i < removal.size(); ++i) {
        EXPECT_EQ(static_cast<int32_t>(removal_strategy_from_name(removal[i])), static_cast<int32_t>(i));
    }
}

// The message must quote the name looked up and say which setting was being read, since the same
// name can be valid for one setting and unknown for another.
TEST(SettingNames, UnknownNamesNameTheKindOfLookup) {
    struct Case {
        std::string message;
        std::string expected;
    };
    // The lookups run while this list is being built, so the loop below only compares texts. "gif"
    // is reported as GIF because file format names are upper-cased before the search, while
    // af_dxt5 keeps its case. The trailing space in "PIXEL_STEP " is not trimmed, hence the two
    // spaces before "found".
    const std::vector<Case> cases = {
        {error_of([] { atlas_format_from_name("af_dxt5"); }),
         "No enum element named af_dxt5 found when doing atlas format lookup"},
        {error_of([] { mip_filter_from_name("LANCZOS"); }),
         "No enum element named LANCZOS found when doing mip filter lookup"},
        {error_of([] { file_format_from_name("gif"); }),
         "No enum element named GIF found when doing texture file format lookup"},
        {error_of([] { precook_strategy_from_name("BY_PRECOOK"); }),
         "No enum element named BY_PRECOOK found when doing precook strategy lookup"},
        {error_of([] { packing_order_from_name("desc_dim"); }),
         "No enum element named desc_dim found when doing packing order strategy lookup"},
        {error_of([] { insertion_strategy_from_name("PIXEL_STEP "); }),
         "No enum element named PIXEL_STEP  found when doing insertion strategy lookup"},
        {error_of([] { removal_strategy_from_name("NEAREST"); }),
         "No enum element named NEAREST found when doing removal strategy lookup"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, c.expected);
    }
}

TEST(SettingNames, FileFormatNamesIgnoreCaseOthersDoNot) {
    EXPECT_EQ(file_format_from_name("png"), TextureFileFormat::PNG);
    EXPECT_EQ(file_format_from_name("Dds"), TextureFileFormat::DDS);
    EXPECT_THROW(mip_filter_from_name("kaiser_gamma"), std::runtime_error);
    EXPECT_THROW(removal_strategy_from_name("Biggest"), std::runtime_error);
}

TEST(SettingNames, ValueToText) {
    EXPECT_EQ(mip_filter_name(MipFilter::KAISER_GAMMA_CRISP), "KAISER_GAMMA_CRISP");
    // The thirteen filters take values 0 to 12, so 13 is the first past the end. With no name to
    // quote, the message leaves it out.
    EXPECT_EQ(error_of([] { mip_filter_name(static_cast<MipFilter>(13)); }),
              "No enum element found when doing mip filter lookup");
    // A negative value must be refused as well; checking only the upper bound on a signed value
    // would let it through.
    EXPECT_THROW(mip_filter_name(static_cast<MipFilter>(-1)), std::runtime_error);

    EXPECT_EQ(file_format_extension(TextureFileFormat::DDS), "dds");
    EXPECT_EQ(file_format_extension(TextureFileFormat::TGA), "tga");
    EXPECT_EQ(file_format_extension(TextureFileFormat::PNG), "png");
    EXPECT_EQ(file_format_extension(TextureFileFormat::BMP), "bmp");
    // Formats run from 0 to 3. Unlike the filter lookup, an unknown format gives an empty
    // extension and does not throw, so callers get no error to catch.
    EXPECT_EQ(file_format_extension(static_cast<TextureFileFormat>(4)), "");
    EXPECT_EQ(file_format_extension(static_cast<TextureFileFormat>(-1)), "");
}

}  // namespace
}  // namespace sheetcook
