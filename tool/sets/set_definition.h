#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tool/index/resolved_paths.h"
#include "tool/sets/settings.h"
#include "tool/sets/shared_text.h"
#include "tool/sets/texture_ref.h"

namespace sheetcook {

// The files a set read for one positions file: the file as its folder names it, and the files its load read (the file
// as the system opened it and every file it included), shared by every set that reads the file.
struct PositionsFileRead {
    std::shared_ptr<const std::string> file;
    std::shared_ptr<const std::vector<SourcePath>> sources;
};

// The settings of one set, inherited down the set-definition document: every element works on its own copy of
// its parent's record. The defaults are those of the document's root. The category and the autofill folder are
// shared with the parent's record and every set below it until an element names its own.
struct SetDefinition {
    std::string name;  // names along the path from the root, joined by "/"
    int32_t width = 2048;
    int32_t height = 2048;
    int32_t nr_mips = 0;
    AtlasFormat texel_format = AtlasFormat::AF_A8R8G8B8;
    TextureFileFormat file_format = TextureFileFormat::DDS;
    int32_t pad_texels_u = 0;
    int32_t pad_texels_v = 0;
    float texel_offset = 0.5f;
    bool allow_autoload = true;
    MipFilter mip_filter = MipFilter::KAISER_GAMMA;
    std::vector<TextureRef> textures;  // in collection order
    SharedText category;
    int32_t drop_mips = 0;  // halvings of the atlas extent and of every texture size
    SharedText autofill;
    bool autosplit = false;
    bool has_positions = false;
    std::vector<PositionsFileRead> positions_files;
    PrecookStrategy precook_strat = PrecookStrategy::NO_PRECOOKING;
    PackingOrder packing_order_strat = PackingOrder::DESC_DIM;
    InsertionStrategy insertion_strat = InsertionStrategy::PIXEL_STEP;
    std::vector<RemovalStrategyKind> removal_strats;
    float min_usage = 0.0f;
    bool allow_alternative_insertion = true;
};

}  // namespace sheetcook
