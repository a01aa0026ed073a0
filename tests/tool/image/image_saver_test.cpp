/*
 * Saves mip chains in the supported file and texel formats and checks the bytes on disk, the
 * texels read back, the log text and what is left in the folder. Chains come from `pattern_chain`,
 * go through `save_image`, and return through `load_back` for DDS or straight through FreeImage
 * for the other formats. Saving a bump format changes the caller's chain in place, so tests that
 * need the original texels build a second chain or note a texel beforehand.
 */
#include "tool/image/image_saver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image_test_support.h"
#include "tests/support/temp_dir.h"
#include "tool/dxt/dds_header.h"
#include "tool/image/texture_loader.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using ::testing::HasSubstr;
using testing::make_bitmap;
using testing::pattern;
using testing::read_bytes;
using testing::Rgba;
using testing::TempDir;
using testing::texel_at;

// Sides halve per level and stop at 1: 8 x 4 with four levels gives 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
// Blue is raised by 40 per level, wrapping within a byte, so levels that were swapped or rebuilt
// from level 0 would not compare equal.
MipChain pattern_chain(int32_t w, int32_t h, std::size_t levels) {
    MipChain chain;
    for (std::size_t k = 0; k < levels; ++k) {
        chain.push_back(make_bitmap(std::max(1, w >> k), std::max(1, h >> k), [k](int32_t x, int32_t y) {
            Rgba c = pattern(x, y);
            c.b = static_cast<uint8_t>(c.b + 40 * k);
            return c;
        }));
    }
    return chain;
}

// Reads a little-endian word. `at` throws if the file is too short, which fails the test instead
// of reading past the end. The top byte is made unsigned before the shift, since a byte promoted
// to int would be shifted into the sign bit.
uint32_t u32_at(const std::vector<uint8_t>& bytes, std::size_t offset) {
    return bytes.at(offset) | (bytes.at(offset + 1) << 8) | (bytes.at(offset + 2) << 16) |
           (static_cast<uint32_t>(bytes.at(offset + 3)) << 24);
}

// Passes 0 as the level limit, so all stored levels are loaded and their number can be checked.
MipChain load_back(const std::string& path, std::size_t expected_levels) {
    MipChain images;
    bool is_cube = false;
    EXPECT_NO_THROW(load_image(path, images, is_cube, 0)) << path;
    EXPECT_EQ(images.size(), expected_levels);
    return images;
}

class SaveImage : public ::testing::Test {
protected:
    // The captured text adds up over all saves of a test, so later checks have to expect the
    // earlier lines as well.
    ScopedLogCapture log;
    TempDir dir;
};

// For DXT5 red moves to alpha, green stays, and red and blue become 0. For A8L8 red is repeated in
// blue and green is copied to alpha, which gives (r, g, r, g).
TEST(BumpSwizzles, ChannelMovesOnEveryLevel) {
    MipChain dxt5 = pattern_chain(4, 2, 3);
    swizzle_bump_dxt5(dxt5);
    MipChain a8l8 = pattern_chain(4, 2, 3);
    swizzle_bump_a8l8(a8l8);
    // The swizzles work in place, so the texels to compare with come from a third chain that
    // neither has touched.
    const MipChain original = pattern_chain(4, 2, 3);
    for (std::size_t k = 0; k < 3; ++k) {
        for (int32_t y = 0; y < bitmap_height(original[k].get()); ++y) {
            for (int32_t x = 0; x < bitmap_width(original[k].get()); ++x) {
                const Rgba o = texel_at(original[k].get(), x, y);
                EXPECT_EQ(texel_at(dxt5[k].get(), x, y), (Rgba{0, o.g, 0, o.r}));
                EXPECT_EQ(texel_at(a8l8[k].get(), x, y), (Rgba{o.r, o.g, o.r, o.g}));
            }
        }
    }
    // A chain without levels is refused by an exception. The first call checks its type, the
    // second its text.
    MipChain empty;
    EXPECT_THROW(swizzle_bump_dxt5(empty), std::runtime_error);
    try {
        swizzle_bump_dxt5(empty);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Zero-size mipchain");
    }
}

TEST_F(SaveImage, UncompressedDdsRoundTripsEveryLevel) {
    MipChain chain = pattern_chain(8, 4, 4);
    const std::string path = dir.file("atlas.dds");
    save_image(chain, AtlasFormat::AF_A8R8G8B8, TextureFileFormat::DDS, path);
    const std::vector<uint8_t> bytes = read_bytes(path);
    // In a DDS file the level count is at byte 28, the four-character code at 84 and the bits per
    // pixel at 88. The texels begin at 128, after the 4-byte signature and the 124-byte header.
    EXPECT_EQ(u32_at(bytes, 28), 4u);
    EXPECT_EQ(u32_at(bytes, 88), 32u);
    // Top-left texel first, stored B, G, R, A.
    const Rgba first = pattern(0, 0);
    EXPECT_EQ(bytes[128], first.b);
    EXPECT_EQ(bytes[129], first.g);
    EXPECT_EQ(bytes[130], first.r);
    EXPECT_EQ(bytes[131], first.a);
    const MipChain back = load_back(path, 4);
    for (std::size_t k = 0; k < 4; ++k) {
        for (int32_t y = 0; y < bitmap_height(chain[k].get()); ++y) {
            for (int32_t x = 0; x < bitmap_width(chain[k].get()); ++x) {
                ASSERT_EQ(texel_at(back[k].get(), x, y), texel_at(chain[k].get(), x, y)) << k;
            }
        }
    }
    EXPECT_EQ(log.verbose(), "Using the built-in S3TC block encoder for DXT compression\n");
    EXPECT_EQ(
        log.debug(),
        "Converting atlas to S3TC encoder image... done.\nCompressing using the S3TC block encoder... ***** done.\n");
    // Nothing but the finished file may stay in the folder.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"atlas.dds"}));
}

TEST_F(SaveImage, CompressedFormatsAndQuality) {
    const struct {
        AtlasFormat format;
        uint32_t four_cc;
    } cases[] = {{AtlasFormat::AF_DXT1, dxtkit::four_cc('D', 'X', 'T', '1')},
                 {AtlasFormat::AF_DXT3, dxtkit::four_cc('D', 'X', 'T', '3')},
                 {AtlasFormat::AF_DXT5, dxtkit::four_cc('D', 'X', 'T', '5')},
                 {AtlasFormat::AF_BUMP_DXT5, dxtkit::four_cc('D', 'X', 'T', '5')}};
    for (const auto& c : cases) {
        for (bool draft : {false, true}) {
            RunOptions run;
            run.draft = draft;
            MipChain chain = pattern_chain(16, 8, 5);
            const std::string path = dir.file("c.dds");
            save_image(chain, c.format, TextureFileFormat::DDS, path, run);
            const std::vector<uint8_t> bytes = read_bytes(path);
            EXPECT_EQ(u32_at(bytes, 84), c.four_cc);
            EXPECT_EQ(u32_at(bytes, 28), 5u);

            // The same container compressed directly at the quality the mode asks for gives the same file.
            dxtkit::DxtImage container(16, 8, 5);
            // Fills the container from the chain after it was saved. For the bump format the chain
            // is swizzled by then, so these are the texels the encoder was given.
            for (std::size_t k = 0; k < 5; ++k) {
                dxtkit::DxtLevel& level = container.level(k);
                for (uint32_t y = 0; y < level.height; ++y) {
                    for (uint32_t x = 0; x < level.width; ++x) {
                        const Rgba t = texel_at(chain[k].get(), static_cast<int32_t>(x), static_cast<int32_t>(y));
                        uint8_t* out = level.rgba.data() + 4 * (y * level.width + x);
                        out[0] = t.r;
                        out[1] = t.g;
                        out[2] = t.b;
                        // DXT1 is encoded with full alpha whatever the chain holds; the other
                        // formats keep the chain's alpha.
                        out[3] = c.format == AtlasFormat::AF_DXT1 ? 255 : t.a;
                    }
                }
            }
            std::vector<uint8_t> expected;
            dxtkit::DxtOptions options;
            // Draft mode uses quality 68 and a normal save 72, so the comparison fails if the
            // saver ignores the draft flag or uses another value.
            options.quality = draft ? 68 : 72;
            // Takes the five levels as filled in above instead of letting the encoder derive
            // smaller ones.
            options.mip_mode = dxtkit::kUseExistingMipMaps;
            options.texture_format = dxt_texture_format(c.format);
            options.user_data = &expected;
            // The encoder hands over its output in pieces, and the callback appends them to
            // `expected` through the user pointer. Together they must equal the whole file, header
            // included.
            ASSERT_EQ(dxtkit::dxt_compress(container, options,
                                           [](const void* b, std::size_t n, const dxtkit::DxtLevelInfo*, void* u) {
                                               auto* v = static_cast<std::vector<uint8_t>*>(u);
                                               v->insert(v->end(), static_cast<const uint8_t*>(b),
                                                         static_cast<const uint8_t*>(b) + n);
                                               return 0;
                                           }),
                      dxtkit::kOk);
            EXPECT_EQ(bytes, expected) << static_cast<int>(c.format) << (draft ? " draft" : "");
        }
    }
}

TEST_F(SaveImage, Dxt1IsOpaqueWhateverTheAlpha) {
    MipChain chain;
    // The left 4 x 4 blocks have alpha 0 and the right ones 255. DXT1 is able to mark texels as
    // transparent, so had the alpha reached the encoder, the left half might not come back as
    // opaque red.
    chain.push_back(make_bitmap(8, 8, [](int32_t x, int32_t) {
        return Rgba{255, 0, 0, static_cast<uint8_t>(x < 4 ? 0 : 255)};
    }));
    save_image(chain, AtlasFormat::AF_DXT1, TextureFileFormat::DDS, dir.file("o.dds"));
    const MipChain back = load_back(dir.file("o.dds"), 1);
    for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(texel_at(back[0].get(), x, 3), (Rgba{255, 0, 0, 255}));
    }
}

TEST_F(SaveImage, BumpFormats) {
    MipChain dxt5 = pattern_chain(8, 8, 4);
    save_image(dxt5, AtlasFormat::AF_BUMP_DXT5, TextureFileFormat::DDS, dir.file("b5.dds"));
    EXPECT_EQ(log.verbose(),
              "Compressed format specified for image containing bumpmaps; r->a, r->0 and b->0\n"
              "Using the built-in S3TC block encoder for DXT compression\n");
    // The caller's chain itself is changed by the save: red is now in alpha, and red and blue are
    // 0.
    EXPECT_EQ(texel_at(dxt5[0].get(), 2, 1), (Rgba{0, pattern(2, 1).g, 0, pattern(2, 1).r}));

    MipChain a8l8 = pattern_chain(8, 8, 4);
    save_image(a8l8, AtlasFormat::AF_BUMP_A8L8, TextureFileFormat::DDS, dir.file("al.dds"));
    // The second save adds just the encoder line; the message about moved channels belongs to the
    // DXT5 bump format.
    EXPECT_EQ(log.verbose(),
              "Compressed format specified for image containing bumpmaps; r->a, r->0 and b->0\n"
              "Using the built-in S3TC block encoder for DXT compression\n"
              "Using the built-in S3TC block encoder for DXT compression\n");
    const std::vector<uint8_t> bytes = read_bytes(dir.file("al.dds"));
    // Two bytes per texel, one for luminance and one for alpha.
    EXPECT_EQ(u32_at(bytes, 88), 16u);
    EXPECT_EQ(u32_at(bytes, 28), 4u);
    // Luminance is the former red, alpha the former green.
    const MipChain back = load_back(dir.file("al.dds"), 4);
    // `a8l8` was swizzled by the save, so the expected texels come from a fresh chain.
    const MipChain original = pattern_chain(8, 8, 4);
    for (std::size_t k = 0; k < 4; ++k) {
        const int32_t w = bitmap_width(original[k].get());
        for (int32_t y = 0; y < bitmap_height(original[k].get()); ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const Rgba o = texel_at(original[k].get(), x, y);
                ASSERT_EQ(texel_at(back[k].get(), x, y), (Rgba{o.r, o.r, o.r, o.g})) << k;
            }
        }
    }
}

TEST_F(SaveImage, FreeImageFormatsWriteLevelZero) {
    for (auto [format, name, fif] : {std::tuple{TextureFileFormat::TGA, "atlas.tga", FIF_TARGA},
                                     std::tuple{TextureFileFormat::PNG, "atlas.png", FIF_PNG},
                                     std::tuple{TextureFileFormat::BMP, "atlas.bmp", FIF_BMP}}) {
        // Three levels are passed in, but the file must hold the 6 x 5 image of level 0, whose
        // blue is not shifted.
        MipChain chain = pattern_chain(6, 5, 3);
        const std::string path = dir.file(name);
        save_image(chain, AtlasFormat::AF_A8R8G8B8, format, path);
        EXPECT_EQ(FreeImage_GetFileType(path.c_str(), 0), fif) << name;
        const Bitmap back(FreeImage_Load(fif, path.c_str(), 0));
        ASSERT_TRUE(back) << name;
        ASSERT_EQ(bitmap_width(back.get()), 6);
        ASSERT_EQ(bitmap_height(back.get()), 5);
        // Checked before the texels are read, because `texel_at` is used on this bitmap without a
        // conversion and the alpha has to be there.
        ASSERT_EQ(FreeImage_GetBPP(back.get()), 32u);
        for (int32_t y = 0; y < 5; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                EXPECT_EQ(texel_at(back.get(), x, y), pattern(x, y)) << name;
            }
        }
    }
    // The encoder's progress lines belong to DDS files; these formats leave the debug log empty.
    EXPECT_EQ(log.debug(), "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"atlas.bmp", "atlas.png", "atlas.tga"}));
}

// An atlas-like image (flat blocks, gradients, noise, transparent gaps) large enough for the compressor to find long
// matches: the PNG holds exactly the texels saved.
TEST_F(SaveImage, LargePngKeepsEveryTexel) {
    // A fixed seed gives the same noise in each run. The generator relies on unsigned wrap-around,
    // and the top byte of its state is the noise.
    uint32_t state = 7;
    MipChain chain;
    chain.push_back(testing::make_bitmap(301, 203, [&](int32_t x, int32_t y) {
        state = state * 1664525u + 1013904223u;
        const uint8_t noise = static_cast<uint8_t>(state >> 24);
        // Tiles of 64 x 48 texels take turns: (0, 0) falls in the transparent case 0, (64, 0) in
        // the gradients of case 1, and (64, 48) in the noise of case 2.
        switch ((x / 64 + y / 48) % 4) {
            case 0: return Rgba{0, 0, 0, 0};
            case 1: return Rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(x + y), 255};
            case 2: return Rgba{noise, static_cast<uint8_t>(noise / 2), 17, static_cast<uint8_t>(y)};
            default: return Rgba{200, 100, 50, 128};
        }
    }));
    const std::string path = dir.file("large.png");
    save_image(chain, AtlasFormat::AF_A8R8G8B8, TextureFileFormat::PNG, path);
    const Bitmap back(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ASSERT_TRUE(back);
    ASSERT_EQ(bitmap_width(back.get()), 301);
    ASSERT_EQ(bitmap_height(back.get()), 203);
    ASSERT_EQ(FreeImage_GetBPP(back.get()), 32u);
    // Compared row by row through `texel`, which finds the start of a row in either bitmap; one
    // row is 301 * 4 = 1204 bytes.
    for (int32_t y = 0; y < 203; ++y) {
        ASSERT_EQ(std::memcmp(texel(back.get(), 0, y), texel(chain[0].get(), 0, y), 301 * 4), 0) << "row " << y;
    }
}

TEST_F(SaveImage, InvalidCombinations) {
    MipChain chain = pattern_chain(4, 4, 1);
    try {
        save_image(chain, AtlasFormat::AF_DXT5, TextureFileFormat::PNG, dir.file("x.png"));
        // Reached only if the save did not throw, so a missing exception fails the test too.
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid combination of file format and texel format specified");
    }
    // The swizzle has already run when the combination is refused.
    const Rgba before = texel_at(chain[0].get(), 1, 1);
    EXPECT_THROW(save_image(chain, AtlasFormat::AF_BUMP_A8L8, TextureFileFormat::TGA, dir.file("x.tga")),
                 std::runtime_error);
    // The chain keeps its swizzled texels after the refusal: green has been copied to alpha and
    // red to blue.
    EXPECT_EQ(texel_at(chain[0].get(), 1, 1), (Rgba{before.r, before.g, before.r, before.g}));
    try {
        // A value outside the file formats used here gives its own message, separate from that of
        // a bad combination.
        save_image(chain, AtlasFormat::AF_A8R8G8B8, static_cast<TextureFileFormat>(9), dir.file("x.gif"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unhandled image format");
    }
    try {
        save_image(chain, static_cast<AtlasFormat>(6), TextureFileFormat::DDS, dir.file("x.dds"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unhandled texture format in save of texture");
    }
    // None of the refused saves may have created a file, not even an empty one.
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(SaveImage, FailedSavesThrowAndLeaveNothingBehind) {
    // Folders with the names of two targets, so that those saves fail at the target itself, while
    // the `missing/` paths fail for want of a parent folder.
    std::filesystem::create_directory(dir.path() / "taken.png");
    std::filesystem::create_directory(dir.path() / "taken.dds");
    for (auto [format, name] :
         {std::pair{TextureFileFormat::DDS, "missing/atlas.dds"},
          std::pair{TextureFileFormat::PNG, "missing/atlas.png"},
          std::pair{TextureFileFormat::TGA, "missing/atlas.tga"},
          std::pair{TextureFileFormat::BMP, "missing/atlas.bmp"}, std::pair{TextureFileFormat::PNG, "taken.png"},
          std::pair{TextureFileFormat::DDS, "taken.dds"}}) {
        MipChain chain = pattern_chain(4, 4, 3);
        const std::string path = dir.file(name);
        try {
            save_image(chain, AtlasFormat::AF_A8R8G8B8, format, path);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            // The reason follows: the folder is missing, or a folder stands at the target.
            const std::string reason = name[0] == 'm' ? "No such file or directory" : "Is a directory";
            EXPECT_EQ(std::string(e.what()),
                      "Error saving image to file " + path + ": the file cannot be written (" + reason + ")");
        }
    }
    // The two folders are still there, `missing` has not been created, and no partly written file
    // remains.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"taken.dds", "taken.png"}));
}

TEST_F(SaveImage, ReplacesAnEarlierFile) {
    const std::string path = dir.file("again.png");
    // The old content is 5000 bytes of 1, which is no PNG, so the load below can succeed only if
    // the save replaced it.
    testing::write_bytes(path, std::vector<uint8_t>(5000, 1));
    MipChain chain = pattern_chain(3, 3, 1);
    save_image(chain, AtlasFormat::AF_A8R8G8B8, TextureFileFormat::PNG, path);
    const Bitmap back(FreeImage_Load(FIF_PNG, path.c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(texel_at(back.get(), 2, 2), pattern(2, 2));
}

}  // namespace
}  // namespace sheetcook
