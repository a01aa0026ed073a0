#include <gtest/gtest.h>

#include <algorithm>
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

// A folder below `root` whose path is `length` bytes long, folders of at most 250 bytes: with a set's folder and file
// name, its outputs' paths (unfinished names included) are still ones the system opens, but their messages are longer
// than a path.
std::string folder_of_path_length(const std::string& root, std::size_t length) {
    std::string folder = root;
    folder.reserve(length + 1);
    while (folder.size() + 1 < length) {
        folder.push_back('/');
        folder.append(std::min<std::size_t>(250, length - folder.size()), 'd');
    }
    return folder;
}

// Wherever memory runs out in a bake (a texture's load or its levels, a conversion for the save, the atlas image) and
// stays out, the failure still names the file it was for and the set: the messages that say so are made without
// memory, and whole where the output's path is as long as the system takes. An atlas's texture load names only the
// texture, as where memory is there.
TEST(ShortMemory, AFailureWhoseMemoryStaysOutNamesItsFileAndSet) {
    struct Case {
        const char* name;
        bool atlas;
        TextureFileFormat format;
        int32_t nr_mips;
        bool long_root;
    };
    const Case cases[] = {
        {"png_set", false, TextureFileFormat::PNG, 1, false},  {"dds_set", false, TextureFileFormat::DDS, 0, false},
        {"png_atlas", true, TextureFileFormat::PNG, 1, false}, {"dds_atlas", true, TextureFileFormat::DDS, 0, false},
        {"long_set", false, TextureFileFormat::PNG, 1, true},  {"long_atlas", true, TextureFileFormat::PNG, 1, true}};
    set_image_worker_count(2);
    for (const Case& c : cases) {
        int64_t failed = 0;
        for (int64_t nth = 1; nth <= 60; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", bitmap " + std::to_string(nth));
            ScopedLogCapture log;
            TextureBench bench;
            TextureRef first = TextureBench::ref(bench.add_pattern("first", 16, 16));
            TextureRef second = TextureBench::ref(bench.add_pattern("second", 8, 8));
            const std::string root =
                c.long_root ? folder_of_path_length(bench.output_root(), 4040) : bench.output_root();
            first.mip_filter = MipFilter::CATMULLROM;
            second.forced_width = 4;
            second.forced_height = 4;
            const std::string text = failure_with_memory_out_from_bitmap(nth, [&] {
                if (c.atlas) {
                    Atlas atlas(32, 32);
                    ASSERT_TRUE(atlas.insert(first, true, false));
                    ASSERT_TRUE(atlas.insert(second, true, false));
                    BakeParams params;
                    params.output_root = root;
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
                    bake_texture_set(set, root, RunOptions());
                }
            });
            if (text.empty()) break;
            ++failed;
            EXPECT_NE(text.find(bench.dir().path().string()), std::string::npos) << text;
            const bool texture_load = text.rfind("Out of memory loading texture ", 0) == 0;
            if (!texture_load) {
                EXPECT_NE(text.find(root), std::string::npos) << text;
            }
            const bool texture_of_atlas = c.atlas && texture_load;
            if (!texture_of_atlas) {
                EXPECT_TRUE(ends_with(text, std::string(" (set ") + c.name + ")")) << text;
            }
        }
        // Every bitmap of the bake was failed once, the loads', the levels' and the saves' among them.
        EXPECT_GE(failed, 4) << c.name;
    }
    set_image_worker_count(0);
}

}  // namespace
}  // namespace sheetcook
