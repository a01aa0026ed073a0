#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/tool/tool_testing.h"
#include "tool/index/texture_info.h"
#include "tool/pack/atlas.h"
#include "tool/pack/atlas_baker.h"
#include "tool/sets/texture_ref.h"

namespace sheetcook::testing {

// Owns the texture records that references point at, as the texture index does in a run. The name markers
// set the tiling flags the way the index does.
class TextureStore {
public:
    TextureInfo& add(const std::string& name, int32_t width, int32_t height);
    TextureInfo& add_cube(const std::string& name, int32_t side);

    // A reference as the set reader makes it: no forced size, no pads, rotation 0.
    TextureRef ref(const std::string& name, int32_t width, int32_t height);

private:
    std::deque<TextureInfo> infos_;
};

TextureRef ref_to(TextureInfo& info);

// What one bake call received, with the placements as they were when it was called.
struct BakeRecord {
    BakeParams params;
    int32_t initial_width = 0;
    int32_t initial_height = 0;
    int32_t atlas_width = 0;  // after shrinking; 0 for an empty atlas
    int32_t atlas_height = 0;
    std::vector<std::string> textures;  // texture names in placement order
    std::vector<Box> boxes;
};

// Records every bake call instead of writing images; like the real bake it shrinks a filled atlas and rewrites
// its boxes, so the drivers' resets are exercised.
class RecordingBaker : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams& params) override;

    std::vector<BakeRecord> records;
};

std::vector<std::string> names_of(const std::vector<TextureRef>& textures);

}  // namespace sheetcook::testing
