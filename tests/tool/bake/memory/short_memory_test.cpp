#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bake_fixtures.h"
#include "refusing_allocations.h"
#include "tool/bake/atlas_bake.h"
#include "tool/bake/texture_set.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/memory_reserve.h"
#include "tool/image/parallel_bands.h"
#include "tool/log/log_channels.h"

namespace sheetcook {
namespace {

using testing::TextureBench;

// What a bake ends with when its nth bitmap finds no memory and no allocation is served from then on: the
// failure's text once memory is back, "" when the bake ended well.
std::string failure_with_memory_out_from_bitmap(int64_t nth, const std::function<void()>& bake) {
    std::string text;
    {
        const MemoryReserve reserve;
        fail_bitmap_table_at(nth);
        testing::refuse_once_memory_ran_out(true);
        try {
            bake();
            testing::refuse_once_memory_ran_out(false);
        } catch (const std::exception& error) {
            testing::refuse_once_memory_ran_out(false);
            text = error.what();
            if (text.empty()) text = "(a failure without text)";
        } catch (...) {
            testing::refuse_once_memory_ran_out(false);
            text = "(not a std::exception)";
        }
        fail_bitmap_table_at(0);
    }
    return text;
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Wherever memory runs out in a bake (a texture's load or its levels, a conversion for the save, the atlas image) and
// stays out, the failure still names the file it was for and the set: the messages that say so are made without
// memory. An atlas's texture load names only the texture, as where memory is there.
TEST(ShortMemory, AFailureWhoseMemoryStaysOutNamesItsFileAndSet) {
    struct Case {
        const char* name;
        bool atlas;
        TextureFileFormat format;
        int32_t nr_mips;
    };
    const Case cases[] = {{"png_set", false, TextureFileFormat::PNG, 1},
                          {"dds_set", false, TextureFileFormat::DDS, 0},
                          {"png_atlas", true, TextureFileFormat::PNG, 1},
                          {"dds_atlas", true, TextureFileFormat::DDS, 0}};
    set_image_worker_count(2);
    for (const Case& c : cases) {
        int64_t failed = 0;
        for (int64_t nth = 1; nth <= 60; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", bitmap " + std::to_string(nth));
            ScopedLogCapture log;
            TextureBench bench;
            TextureRef first = TextureBench::ref(bench.add_pattern("first", 16, 16));
            TextureRef second = TextureBench::ref(bench.add_pattern("second", 8, 8));
            first.mip_filter = MipFilter::CATMULLROM;
            second.forced_width = 4;
            second.forced_height = 4;
            const std::string text = failure_with_memory_out_from_bitmap(nth, [&] {
                if (c.atlas) {
                    Atlas atlas(32, 32);
                    ASSERT_TRUE(atlas.insert(first, true, false));
                    ASSERT_TRUE(atlas.insert(second, true, false));
                    BakeParams params;
                    params.output_root = bench.output_root();
                    params.atlas_name = c.name;
                    params.nr_mips = c.nr_mips;
                    params.file_format = c.format;
                    bake_atlas(atlas, params);
                } else {
                    SetDefinition set;
                    set.name = c.name;
                    set.file_format = c.format;
                    set.nr_mips = c.nr_mips;
                    set.textures = {first, second};
                    bake_texture_set(set, bench.output_root(), RunOptions());
                }
            });
            if (text.empty()) break;
            ++failed;
            EXPECT_NE(text.find(bench.dir().path().string()), std::string::npos) << text;
            const bool texture_of_atlas = c.atlas && text.rfind("Out of memory loading texture ", 0) == 0;
            if (!texture_of_atlas) EXPECT_TRUE(ends_with(text, std::string(" (set ") + c.name + ")")) << text;
        }
        // Every bitmap of the bake was failed once, the loads', the levels' and the saves' among them.
        EXPECT_GE(failed, 4) << c.name;
    }
    set_image_worker_count(0);
}

}  // namespace
}  // namespace sheetcook
