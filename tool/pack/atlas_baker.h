#pragma once

#include <cstdint>
#include <string>

#include "tool/sets/settings.h"
#include "tool/sets/shared_text.h"
#include "tool/text/run_options.h"

namespace sheetcook {

class Atlas;

// What a packing driver hands to the bake of one packed atlas.
struct BakeParams {
    std::string output_root;
    std::string atlas_name;  // the set's name, or the set's name plus "/atlas" and the atlas number
    SharedText category;     // the set's, shared by every atlas of the set
    int32_t nr_mips = 0;
    AtlasFormat texel_format = AtlasFormat::AF_A8R8G8B8;
    TextureFileFormat file_format = TextureFileFormat::DDS;
    bool allow_autoload = true;
    RunOptions options;
};

// Writes a packed atlas: its image below the output root under the atlas name, and its mapping file. A bake
// writes nothing for an atlas without placements; it may shrink the atlas and rewrite the placed boxes, which
// the drivers undo with Atlas::reset before they fill the atlas again.
class AtlasBaker {
public:
    virtual ~AtlasBaker();
    virtual void bake(Atlas& atlas, const BakeParams& params) = 0;
};

}  // namespace sheetcook
