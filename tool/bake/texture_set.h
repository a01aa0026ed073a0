#pragma once

#include <cstdint>
#include <string>

#include "tool/image/texture_loader.h"
#include "tool/sets/set_definition.h"
#include "tool/sets/settings.h"
#include "tool/text/run_options.h"

// Texture sets: textures converted one by one into the set's folder and listed in "tdb_texture_set.xml".
namespace sheetcook {

// Loads, saves and lists every texture of the set in the folder set.name below output_root. Throws
// std::runtime_error on any failure, and before writing anything when the set name or a rename_to would leave
// the folder.
void bake_texture_set(SetDefinition& set, const std::string& output_root, const RunOptions& options);

// Writes one loaded texture to out_path plus "." and the file format's extension, keeping its first nr_mips
// levels (all for 0). A cube map is copied byte for byte from its source file to out_path plus the source's
// extension instead.
void save_set_texture(LoadedTexture& texture, const std::string& out_path, TextureFileFormat file_format,
                      AtlasFormat texel_format, int32_t nr_mips, const RunOptions& options = {});

}  // namespace sheetcook
