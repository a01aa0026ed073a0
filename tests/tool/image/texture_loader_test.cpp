/*
 * Drives the texture loader with small files written into a temporary folder for each test. The
 * first tests call load_image and read_image_size directly for formats, refusals and sizes. The
 * LoadTexture tests then follow LoadedTexture through a load: reading the file, choosing the mip
 * filter, building or reusing the chain, dropping levels to reach a forced size, and turning the
 * result. Expected texels come from the source pattern, from a chain built by hand, or from a
 * second load with other arguments. One test loads in a child process because it lowers a
 * process-wide memory limit.
 */
#include "tool/image/texture_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "image_test_support.h"
#include "tests/support/temp_dir.h"
#include "tool/image/mip_filters.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using testing::expect_same_pixels;
using ::testing::HasSubstr;
using testing::make_bitmap;
using testing::pattern;
using testing::Rgba;
using testing::stored_chain;
using testing::TempDir;
using testing::texel_at;
using testing::write_argb_dds;
using testing::write_bytes;

TEST(LoadImage, FreeImageFormatsGiveOne32BitLevel) {
    TempDir dir;
    const Bitmap source = make_bitmap(5, 3, pattern);
    // An uncompressed 32-bit BMP has no alpha: FreeImage writes it into the unused fourth byte.
    const Bitmap opaque = make_bitmap(5, 3, [](int32_t x, int32_t y) {
        Rgba c = pattern(x, y);
        c.a = 255;
        return c;
    });
    for (auto [format, name] :
         {std::pair{FIF_PNG, "a.png"}, std::pair{FIF_TARGA, "a.tga"}, std::pair{FIF_BMP, "a.bmp"}}) {
        ASSERT_TRUE(FreeImage_Save(format, source.get(), dir.file(name).c_str(), 0));
        MipChain images;
        // Starts as true, so the check below passes only if the load itself clears the flag for a
        // flat image.
        bool is_cube = true;
        // Up to 7 levels are asked for, yet these formats hold a single image, so the chain still
        // ends with one entry.
        ASSERT_NO_THROW(load_image(dir.file(name), images, is_cube, 7)) << name;
        EXPECT_FALSE(is_cube);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(FreeImage_GetBPP(images[0].get()), 32u);
        expect_same_pixels(images[0].get(), format == FIF_BMP ? opaque.get() : source.get());
    }
}

TEST(LoadImage, TwentyFourBitImagesGetOpaqueAlpha) {
    TempDir dir;
    const Bitmap source = make_bitmap(4, 2, pattern);
    // Dropping to 24 bits discards the pattern's alpha, so the loader has to fill in 255 when it
    // widens the image to 32 bits again.
    const Bitmap rgb(FreeImage_ConvertTo24Bits(source.get()));
    for (auto [format, name] :
         {std::pair{FIF_BMP, "b.bmp"}, std::pair{FIF_TARGA, "b.tga"}, std::pair{FIF_PNG, "b.png"}}) {
        ASSERT_TRUE(FreeImage_Save(format, rgb.get(), dir.file(name).c_str(), 0));
        MipChain images;
        bool is_cube = false;
        ASSERT_NO_THROW(load_image(dir.file(name), images, is_cube, 1)) << name;
        ASSERT_EQ(images.size(), 1u);
        for (int32_t y = 0; y < 2; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                Rgba expected = pattern(x, y);
                expected.a = 255;
                EXPECT_EQ(texel_at(images[0].get(), x, y), expected) << name;
            }
        }
    }
}

TEST(LoadImage, UnreadableFilesAreRefused) {
    TempDir dir;
    // Each junk file stops before its format's fixed header is complete: the TGA has 3 of 18
    // header bytes, and the DDS has its magic and one byte more.
    write_bytes(dir.file("junk.png"), {1, 2, 3});
    write_bytes(dir.file("junk.bmp"), {'B', 'M', 0, 0});
    write_bytes(dir.file("junk.tga"), {0, 0, 2});
    write_bytes(dir.file("junk.dds"), {'D', 'D', 'S', ' ', 124});
    for (const char* name :
         {"missing.png", "missing.tga", "missing.bmp", "missing.dds", "junk.png", "junk.bmp", "junk.tga", "junk.dds"}) {
        MipChain images;
        bool is_cube = false;
        EXPECT_THROW(load_image(dir.file(name), images, is_cube, 0), ImageRefused) << name;
        // A refusal must leave the caller's chain empty, with no partly read level in it.
        EXPECT_TRUE(images.empty()) << name;
    }
}

TEST(LoadImage, OtherExtensionsThrow) {
    // Extensions are matched by case, so "rock.DDS" is as unknown as "rock.jpg". None of these
    // files is created here, yet the error is about the format and not about a missing file.
    for (const std::string path : {"rock.DDS", "rock.Png", "rock.jpg", "rock"}) {
        MipChain images;
        bool is_cube = false;
        try {
            load_image(path, images, is_cube, 0);
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unhandled image format for " + path);
        }
    }
}

TEST(ReadImageSize, EveryFormat) {
    TempDir dir;
    const Bitmap source = make_bitmap(6, 3, pattern);
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, source.get(), dir.file("s.bmp").c_str(), 0));
    ASSERT_TRUE(FreeImage_Save(FIF_TARGA, source.get(), dir.file("s.tga").c_str(), 0));
    // The DDS also stores smaller levels, but the size reported must be that of the top one, 6 x
    // 3.
    write_argb_dds(dir.file("s.dds"), stored_chain(6, 3, 3));
    for (const char* name : {"s.bmp", "s.tga", "s.dds"}) {
        int32_t w = 0, h = 0;
        ASSERT_NO_THROW(read_image_size(dir.file(name), w, h)) << name;
        EXPECT_EQ(w, 6) << name;
        EXPECT_EQ(h, 3) << name;
    }
}

class LoadTexture : public ::testing::Test {
protected:
    // Writes the pattern as a PNG and returns its full path. The save is checked with EXPECT
    // because ASSERT can only be used in functions returning void.
    std::string png(const std::string& name, int32_t w, int32_t h) {
        const Bitmap source = make_bitmap(w, h, pattern);
        EXPECT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file(name).c_str(), 0));
        return dir.file(name);
    }

    ScopedLogCapture log;
    TempDir dir;
};

TEST_F(LoadTexture, KeepUsesACompleteStoredChain) {
    const std::vector<Bitmap> chain = stored_chain(8, 4, 4);
    write_argb_dds(dir.file("full.dds"), chain);
    LoadedTexture texture(dir.file("full.dds"), false);
    // The arguments are: build mips, forced width, forced height, clockwise rotation in degrees,
    // and filter. Zero for both sizes means no resizing. An 8 x 4 image has a full chain of four
    // levels: 8 x 4, 4 x 2, 2 x 1 and 1 x 1.
    texture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    EXPECT_TRUE(texture.loaded());
    ASSERT_EQ(texture.images().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        expect_same_pixels(texture.images()[k].get(), chain[k].get());
    }
    EXPECT_EQ(log.warnings(), "");
}

TEST_F(LoadTexture, KeepWithoutAFullChainWarnsAndUsesBoxGamma) {
    // One level short of the four that 8 x 4 needs, so the stored chain does not count as
    // complete.
    const std::vector<Bitmap> chain = stored_chain(8, 4, 3);
    write_argb_dds(dir.file("short.dds"), chain);
    LoadedTexture texture(dir.file("short.dds"), false);
    texture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    EXPECT_EQ(log.warnings(), "KEEP specified as mip filter for " + dir.file("short.dds") +
                                  ", but no mips were present. BOX_GAMMA used instead.\n");
    ASSERT_EQ(texture.images().size(), 4u);
    // The expected chain grows from level zero alone: the two smaller levels stored in the file
    // must be rebuilt, not mixed with filtered ones.
    MipChain expected;
    expected.push_back(clone_bitmap(chain[0].get()));
    build_mip_chain(expected, 4, MipFilter::BOX_GAMMA);
    for (std::size_t k = 0; k < 4; ++k) {
        expect_same_pixels(texture.images()[k].get(), expected[k].get());
    }

    LoadedTexture picture(png("p.png", 2, 2), false);
    picture.load_texture(true, 0, 0, 0, MipFilter::KEEP);
    // A substring is enough here, whether or not the warning for the first texture is still in the
    // captured text.
    EXPECT_THAT(log.warnings(), HasSubstr("KEEP specified as mip filter for " + dir.file("p.png")));
    EXPECT_EQ(picture.images().size(), 2u);
}

TEST_F(LoadTexture, DraftModeTurnsEveryFilterIntoBox) {
    RunOptions draft;
    draft.draft = true;
    const std::string path = png("d.png", 8, 8);
    // Outside draft mode KEEP on a PNG would warn and fall back to BOX_GAMMA. The empty log at the
    // end shows that draft mode replaces the filter without that warning.
    for (MipFilter filter : {MipFilter::KEEP, MipFilter::KAISER_GAMMA}) {
        LoadedTexture texture(path, false);
        texture.load_texture(true, 0, 0, 0, filter, draft);
        ASSERT_EQ(texture.images().size(), 4u);
        // Level 2 of an 8 x 8 image is 2 x 2, so it must equal one plain box reduction from 8 to
        // 2, with no gamma applied.
        const Bitmap box = rescale_bitmap(texture.images()[0].get(), 2, 2, FILTER_BOX);
        expect_same_pixels(texture.images()[2].get(), box.get());
    }
    EXPECT_EQ(log.warnings(), "");
}

TEST_F(LoadTexture, WithoutMipsOnlyLevelZeroIsRead) {
    write_argb_dds(dir.file("m.dds"), stored_chain(8, 8, 4));
    LoadedTexture texture(dir.file("m.dds"), false);
    // The file stores four levels, but with mips off and no forced size just the top one is kept.
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_EQ(texture.images().size(), 1u);
    EXPECT_EQ(texture.width(), 8);
    EXPECT_EQ(texture.height(), 8);
}

TEST_F(LoadTexture, ForcedSizes) {
    // One resize request: source size, forced size, the expected error or null, then the expected
    // size and level count. The last three fields are not read for rows that expect an error.
    struct Case {
        int32_t w, h, fw, fh;
        const char* error;  // prefix of the message, or null
        int32_t out_w, out_h;
        std::size_t levels;
    };
    // A forced size yields a full chain from that size down even with mips off: 64 to 16 leaves
    // 16, 8, 4, 2 and 1, five levels. 10 fails because halving 32 gives 16 and then 8. A lone -1
    // is an error, while -1 for both means no resizing and gives one level. A height of 0 beside a
    // width of 32 is accepted and gives all six levels.
    const Case cases[] = {
        {64, 64, 16, 16, nullptr, 16, 16, 5},
        {32, 32, 10, 10, "Unable to resize texture ", 0, 0, 0},
        {32, 32, 8, 4, "Texture resizing must maintain aspect ratio of original image; ", 0, 0, 0},
        {32, 32, 64, 64, "Only texture downsizing is allowed; ", 0, 0, 0},
        {32, 32, 16, 12, nullptr, 16, 16, 5},
        {32, 32, 32, -1, "Texture resizing must be specified for both width and height; ", 0, 0, 0},
        {32, 32, -1, 8, "Texture resizing must be specified for both width and height; ", 0, 0, 0},
        {32, 32, 32, 0, nullptr, 32, 32, 6},
        {32, 32, -1, -1, nullptr, 32, 32, 1},
        {32, 16, 4, 2, nullptr, 4, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " to " << c.fw << "x" << c.fh);
        const std::string path = png("f.png", c.w, c.h);
        LoadedTexture texture(path, false);
        if (c.error != nullptr) {
            try {
                texture.load_texture(false, c.fw, c.fh, 0, MipFilter::BOX);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                const std::string message = e.what();
                // rfind with a start of 0 can match only at the beginning, so a result of 0 means
                // that the message starts with the prefix.
                EXPECT_EQ(message.rfind(c.error, 0), 0u) << message;
                EXPECT_THAT(message, HasSubstr(path));
            }
            continue;
        }
        texture.load_texture(false, c.fw, c.fh, 0, MipFilter::BOX);
        EXPECT_EQ(texture.width(), c.out_w);
        EXPECT_EQ(texture.height(), c.out_h);
        ASSERT_EQ(texture.images().size(), c.levels);
        EXPECT_EQ(bitmap_width(texture.images()[0].get()), c.out_w);
        EXPECT_EQ(bitmap_height(texture.images()[0].get()), c.out_h);
    }
}

TEST_F(LoadTexture, UnableToResizeMessageNamesTheTarget) {
    const std::string path = png("u.png", 32, 32);
    LoadedTexture texture(path, false);
    try {
        texture.load_texture(false, 10, 10, 0, MipFilter::BOX);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to resize texture " + path + " to specified width/height");
    }
}

// Resizing works by dropping top levels, not by a separate rescale. The 16 x 16 chain is 16, 8, 4,
// 2, 1, so a forced size of 4 keeps its levels 2 to 4, and reduced level k equals full level k +
// 2.
TEST_F(LoadTexture, DroppedLevelsAreTheFilterOutput) {
    const std::string path = png("g.png", 16, 16);
    LoadedTexture full(path, false);
    full.load_texture(true, 0, 0, 0, MipFilter::KAISER_GAMMA);
    LoadedTexture reduced(path, false);
    reduced.load_texture(false, 4, 4, 0, MipFilter::KAISER_GAMMA);
    ASSERT_EQ(reduced.images().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        expect_same_pixels(reduced.images()[k].get(), full.images()[k + 2].get());
    }
}

TEST_F(LoadTexture, QuarterTurnsClockwise) {
    const std::string path = png("r.png", 8, 4);
    for (int32_t rotation : {90, 180, 270}) {
        LoadedTexture texture(path, false);
        texture.load_texture(true, 0, 0, rotation, MipFilter::NEAREST_NEIGHBOUR);
        // Quarter and three-quarter turns exchange width and height; a half turn keeps them.
        const bool swapped = rotation != 180;
        EXPECT_EQ(texture.width(), swapped ? 4 : 8);
        EXPECT_EQ(texture.height(), swapped ? 8 : 4);
        ASSERT_EQ(texture.images().size(), 4u);
        LoadedTexture upright(path, false);
        upright.load_texture(true, 0, 0, 0, MipFilter::NEAREST_NEIGHBOUR);
        // Each level is compared with the same level of an upright load, so the result must be
        // what turning every finished level gives, not only the top one.
        for (std::size_t k = 0; k < 4; ++k) {
            FIBITMAP* turned = texture.images()[k].get();
            FIBITMAP* original = upright.images()[k].get();
            const int32_t w = bitmap_width(original);
            const int32_t h = bitmap_height(original);
            ASSERT_EQ(bitmap_width(turned), swapped ? h : w);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // Clockwise: the left edge becomes the top edge.
                    int32_t tx = x, ty = y;
                    if (rotation == 90) {
                        tx = h - 1 - y;
                        ty = x;
                    } else if (rotation == 180) {
                        tx = w - 1 - x;
                        ty = h - 1 - y;
                    } else {
                        tx = y;
                        ty = w - 1 - x;
                    }
                    // ASSERT stops at the first wrong texel, which keeps one bad turn from
                    // printing a failure for each texel.
                    ASSERT_EQ(texel_at(turned, tx, ty), texel_at(original, x, y)) << rotation << " level " << k;
                }
            }
        }
    }
}

TEST_F(LoadTexture, CubeMapsAreNeverLoaded) {
    // The second constructor argument says that the texture is already known to be a cube map. The
    // file does not exist and the load still does not throw, so it returns without needing the
    // file.
    LoadedTexture known("does-not-exist.dds", true);
    known.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_FALSE(known.loaded());
    EXPECT_TRUE(known.images().empty());

    write_argb_dds(dir.file("cube.dds"), stored_chain(4, 4, 1), true);
    // Here the flag starts as false, and the load has to discover the cube map from the file and
    // record it, again keeping no images.
    LoadedTexture found(dir.file("cube.dds"), false);
    found.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_TRUE(found.is_cube());
    EXPECT_FALSE(found.loaded());
    EXPECT_TRUE(found.images().empty());
}

TEST_F(LoadTexture, FailuresNameThePath) {
    LoadedTexture missing(dir.file("nothing.png"), false);
    try {
        missing.load_texture(false, 0, 0, 0, MipFilter::BOX);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        // LoadedTexture reports the refusal in its own words with the path, whatever load_image
        // said.
        EXPECT_EQ(std::string(e.what()), "Failure loading texture " + dir.file("nothing.png"));
    }
    LoadedTexture capitals("ROCK.DDS", false);
    EXPECT_THROW(capitals.load_texture(false, 0, 0, 0, MipFilter::BOX), std::runtime_error);
}

#if !defined(__SANITIZE_ADDRESS__)
// In a process of its own, under a limit on address space that the texture's texels do not fit: 0 where the load
// fails for want of memory naming the texture, 1 where it calls the file unreadable, 2 for anything else.
int load_beyond_the_limit(const std::string& path) {
    std::size_t pages = 0;
    // The first field of statm is the whole address space of the process, counted in pages.
    std::ifstream("/proc/self/statm") >> pages;
    // Leaves 8 MiB above what is already mapped, half of the 16 MiB the texels need. Measuring
    // first keeps the margin the same however large the test binary is.
    const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (std::size_t{8} << 20),
                       RLIM_INFINITY};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
    LoadedTexture texture(path, false);
    try {
        texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        if (text.rfind("Out of memory loading texture " + path, 0) == 0) return 0;
        if (text.rfind("Failure loading texture ", 0) == 0) return 1;
    } catch (...) {
    }
    // Also reached when the load succeeds, or when something other than a runtime_error escapes,
    // such as a bare std::bad_alloc.
    return 2;
}
#endif

// A file the decoder cannot make an image of for want of memory is not called unreadable: the failure is one of
// memory, and names the texture.
TEST_F(LoadTexture, ADecodeWithoutMemoryForItsImageIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than any limit could give";
#else
    const Bitmap blank = allocate_bitmap(2048, 2048);  // 16 MiB of texels, a few KiB as a PNG file
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, blank.get(), dir.file("large.png").c_str(), PNG_Z_BEST_SPEED));
    // The limit would hold for the rest of the process, so only a child takes it on and later
    // tests keep their memory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers: the child must not delete the temporary folder it
    // shares with the parent, nor go on running tests.
    if (child == 0) ::_exit(load_beyond_the_limit(dir.file("large.png")));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(LoadTexture, UnloadAndLoadAgain) {
    LoadedTexture texture(png("l.png", 4, 4), false);
    texture.load_texture(true, 0, 0, 0, MipFilter::BOX);
    EXPECT_EQ(texture.images().size(), 3u);
    texture.unload();
    EXPECT_FALSE(texture.loaded());
    EXPECT_TRUE(texture.images().empty());
    // Unloading drops the images but keeps the path, so the same object can load again with other
    // settings: three levels before, one now.
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_TRUE(texture.loaded());
    EXPECT_EQ(texture.images().size(), 1u);
}

TEST_F(LoadTexture, SingleTexelHasOneLevelAndReloadingReplacesTheChain) {
    LoadedTexture dot(png("dot.png", 1, 1), false);
    dot.load_texture(true, 0, 0, 0, MipFilter::KAISER_GAMMA);
    EXPECT_EQ(dot.images().size(), 1u);
    EXPECT_EQ(texel_at(dot.images()[0].get(), 0, 0), pattern(0, 0));

    // Loading again (another placement of the same texture) starts from the file, not from the turned chain.
    LoadedTexture texture(png("twice.png", 4, 2), false);
    texture.load_texture(true, 0, 0, 90, MipFilter::BOX);
    texture.load_texture(true, 0, 0, 90, MipFilter::BOX);
    // A 4 x 2 image has three levels. Appending to the old chain would give six, and turning the
    // turned chain once more would bring the width back to 4.
    EXPECT_EQ(texture.images().size(), 3u);
    EXPECT_EQ(texture.width(), 2);
    EXPECT_EQ(texture.height(), 4);
}

TEST_F(LoadTexture, AverageColourOfLevelZero) {
    const Bitmap source = make_bitmap(2, 2, [](int32_t x, int32_t y) {
        // Red is 255 in one of two columns, giving 0.5. Green is 51 everywhere, giving 51 / 255 =
        // 0.2. Blue is 0 and 102 by row, which averages 51 and gives 0.2 too. Red and blue differ,
        // so exchanged channels would show.
        return Rgba{static_cast<uint8_t>(x == 0 ? 255 : 0), 51, static_cast<uint8_t>(y * 102), 255};
    });
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, source.get(), dir.file("avg.png").c_str(), 0));
    LoadedTexture texture(dir.file("avg.png"), false);
    texture.load_texture(false, 0, 0, 0, MipFilter::BOX);
    EXPECT_FLOAT_EQ(texture.average_color()[0], 0.5f);
    EXPECT_FLOAT_EQ(texture.average_color()[1], 0.2f);
    EXPECT_FLOAT_EQ(texture.average_color()[2], 0.2f);
    EXPECT_FLOAT_EQ(texture.average_color()[3], 1.0f);
}

TEST(AverageColour, LargeWhiteTextureAveragesFullWhite) {
    // 2^26 texels: a float running sum of 255 per texel would stall at 2^32 and give about a quarter.
    const Bitmap white = allocate_bitmap(8192, 8192);
    // Fills the bitmap in one go, which relies on 32-bit rows having no padding: 8192 x 8192 x 4
    // bytes is 256 MiB.
    std::memset(FreeImage_GetBits(white.get()), 0xFF, static_cast<std::size_t>(8192) * 8192 * 4);
    float average[4];
    average_color_of(white.get(), average);
    for (float channel : average) {
        // The cast truncates, so an average even slightly under 1 would give 254 and fail.
        EXPECT_EQ(static_cast<int>(channel * 255.0f), 255);
    }
}

}  // namespace
}  // namespace sheetcook
