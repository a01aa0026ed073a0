#pragma once

#include <string>

#include "tool/pack/atlas_baker.h"
#include "tool/sets/set_definition.h"

namespace sheetcook {

// The options travel with each atlas to the baker.

// Packs the set's textures in definition order into one atlas and bakes it, also after a texture that does
// not fit (reported on the errors channel). Negative pads of the set's own entries are replaced by the set's.
void pack_single_atlas(SetDefinition& set, const std::string& output_root, const RunOptions& options,
                       AtlasBaker& baker);

// Packs the set into as many atlases as it takes (atlas0, atlas1, ... below the set's name), taking textures
// out with the set's removal strategies until the rest fits. BY_PRECOOK in the set is replaced by the order it
// stands for. Throws std::runtime_error when not every texture could be baked.
void pack_split_atlases(SetDefinition& set, const std::string& output_root, const RunOptions& options,
                        AtlasBaker& baker);

}  // namespace sheetcook
