#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/error_text.h"
#include "tests/support/temp_dir.h"
#include "tests/tool/image/image_test_support.h"
#include "tests/tool/tool_testing.h"
#include "tool/image/fi_bitmap.h"
#include "tool/index/texture_info.h"
#include "tool/sets/texture_ref.h"

// Texture files and records for bake tests: each texture is written as an image file into a temporary folder and
// filed under its name, as the texture index would.
namespace sheetcook::testing {

class TextureBench {
public:
    TextureBench();

    // Writes the bitmap as <name>.<extension> (png, tga, bmp or dds) in the texture folder and files it.
    TextureInfo& add(const std::string& name, FIBITMAP* image, const std::string& extension = "png");
    // Writes the bytes as <name>.<extension> in the texture folder and files it with the given header size.
    TextureInfo& add_file(const std::string& name, const std::string& extension, const std::vector<uint8_t>& bytes,
                          int32_t width, int32_t height);
    // A texture of one colour.
    TextureInfo& add_uniform(const std::string& name, int32_t width, int32_t height, Rgba colour);
    // A texture whose texels all differ (the shared pattern).
    TextureInfo& add_pattern(const std::string& name, int32_t width, int32_t height);

    // A reference as the set reader makes it: no forced size, no pads, rotation 0, KAISER_GAMMA, offset 0.5.
    static TextureRef ref(TextureInfo& info);

    // The output root, an empty folder beside the texture folder.
    std::string output_root() const;
    std::string out(const std::string& relative) const;
    const TempDir& dir() const { return dir_; }

private:
    std::string texture_path(const std::string& name, const std::string& extension) const;
    TextureInfo& file_texture(const std::string& name, const std::string& path, int32_t width, int32_t height);
    TempDir dir_;
    std::deque<TextureInfo> infos_;
};

// Every level of an image file as the loader reads it (all stored levels of a DDS).
MipChain read_image(const std::string& path);

// True when the path exists.
bool exists(const std::string& path);

}  // namespace sheetcook::testing
