#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/image/fi_bitmap.h"
#include "tool/image/texture_loader.h"
#include "tool/pack/atlas.h"
#include "tool/pack/atlas_baker.h"
#include "tool/sets/settings.h"

// Baking of a packed atlas: every placed texture is loaded with its mip chain, copied into each level of the
// atlas image at its placement, its edges are extended into the pad texels, and the chain is saved below the
// output root with the mapping file beside it.
namespace sheetcook {

// The baker the packing drivers use in a run.
class ImageAtlasBaker final : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams& params) override;
};

// Writes "atlas.<ext>" and "tdb_atlas_set.xml" in the folder params.atlas_name below params.output_root (and the
// extra bitmap when asked). Writes nothing for an atlas without placements. Shrinks the atlas and rewrites the
// box of every repeated texture to one copy. Throws std::runtime_error on any failure, and before writing anything
// when the atlas name would leave the output root or a rename_to is not a plain file name. Within a run the saving
// and writing may go on in the background (background_saves.h), and a failure of it is then thrown later, by the
// run's background saves.
void bake_atlas(Atlas& atlas, const BakeParams& params);

// The steps of a bake, each usable on its own.

// Levels of the atlas chain: 1 in a draft run, else nr_mips, where 0 or more than the full chain of a
// width x height image means the full chain. Throws for a negative nr_mips.
int32_t atlas_level_count(int32_t nr_mips, int32_t width, int32_t height, const std::string& atlas_name,
                          const RunOptions& options);

// One loaded texture per placement, in placement order, so a texture placed twice is loaded twice with each
// placement's own size and rotation.
using PlacedTextures = std::vector<LoadedTexture>;

// Loads every placed texture, several at a time, and fills a new chain of `levels` levels of the atlas's size with
// the average of the textures' average colours (alpha 0).
MipChain create_atlas_images(const Atlas& atlas, int32_t levels, PlacedTextures& textures, const RunOptions& options);

// Copies every loaded texture into the chain, rewrites the box of each repeated texture to one copy plus pads
// (a rescaled texture keeps its box, which it fills), releases the textures, and reports whether any placed
// texture is not a bump map.
bool blit_textures(Atlas& atlas, MipChain& images, PlacedTextures& textures, bool colour_tag);

// Copies one texture into every level both chains have: repeated unscaled when its area is a whole number of
// copies on both axes, else rescaled bicubically into the area. With colour_tag, the corners of every copy on
// level 0 turn opaque red.
void blit_texture(const Placement& placement, MipChain& images, LoadedTexture& texture, bool rescale, bool colour_tag);

// Extends the edge texels of every placed area into its pad texels, on every level where the pad is wider than 0.
void dilate(const Atlas& atlas, MipChain& images);

// Tints levels 1 and up towards the colours of the mip tint table.
void tint_mips(MipChain& images);

// Saves the chain in the set's formats (not when atlas_path is empty, the chain then changed as that save changes
// it), then level 0 as a BMP at extra_path when asked (not for a BMP atlas), creating extra_path's folder when it is
// missing.
void save_atlas_images(MipChain& images, AtlasFormat texel_format, TextureFileFormat file_format,
                       const std::string& atlas_path, const RunOptions& options, const std::string& extra_path);

// Where the extra bitmap of an atlas goes: "atlas.bmp" in the atlas folder, or with a folder given, the atlas name
// with "/" and "\" turned into "_" plus ".bmp" in that folder.
std::string extra_bitmap_file(const std::string& output_root, const std::string& atlas_name,
                              const std::string& extra_folder);

// "Baked atlas <name>, <P>% used (<N> textures)" for the atlas as it stands after blitting.
std::string baked_atlas_statistics(const Atlas& atlas, const std::string& atlas_name);

}  // namespace sheetcook
