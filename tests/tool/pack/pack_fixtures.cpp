#include "pack_fixtures.h"

namespace sheetcook::testing {

TextureInfo& TextureStore::add(const std::string& name, int32_t width, int32_t height) {
    TextureInfo& info = infos_.emplace_back();
    info.name = name;
    info.file.path = "textures/" + name + ".tga";
    info.file.width = width;
    info.file.height = height;
    // The length test comes first because size() - 3 would wrap around for a shorter name.
    info.bump = name.size() >= 3 && name.compare(name.size() - 3, 3, "_bm") == 0;
    // Both underscores are part of the marker, so "_xy_" does not match "_x_" and reaches the last
    // branch.
    if (name.find("_x_") != std::string::npos) {
        info.tiled_u = true;
    } else if (name.find("_y_") != std::string::npos) {
        info.tiled_v = true;
    } else if (name.find("_xy_") != std::string::npos || name.find("_yx_") != std::string::npos) {
        info.tiled_u = true;
        info.tiled_v = true;
    }
    return info;
}

TextureInfo& TextureStore::add_cube(const std::string& name, int32_t side) {
    TextureInfo& info = add(name, side, side);
    info.file.path = "textures/" + name + ".dds";
    info.file.is_cube = true;
    return info;
}

// Each call adds a new record, even for a repeated name; use ref_to to share one.
TextureRef TextureStore::ref(const std::string& name, int32_t width, int32_t height) {
    return ref_to(add(name, width, height));
}

TextureRef ref_to(TextureInfo& info) {
    TextureRef texture;
    texture.info = &info;
    return texture;
}

void RecordingBaker::bake(Atlas& atlas, const BakeParams& params) {
    BakeRecord record;
    record.params = params;
    record.initial_width = atlas.initial_width();
    record.initial_height = atlas.initial_height();
    // An empty atlas is still recorded, with its shrunk extent left at 0.
    if (atlas.placements().empty()) {
        records.push_back(record);
        return;
    }
    atlas.adjust_tiling();
    atlas.shrink();
    record.atlas_width = atlas.width();
    record.atlas_height = atlas.height();
    for (Placement& placement : atlas.placements()) {
        record.textures.push_back(placement.texture.info->name);
        record.boxes.push_back(placement.box());
        placement.width = 1;  // as blitting does for repeated textures: the drivers must not rely on the boxes
    }
    records.push_back(record);
}

std::vector<std::string> names_of(const std::vector<TextureRef>& textures) {
    std::vector<std::string> names;
    for (const TextureRef& texture : textures) {
        names.push_back(texture.info->name);
    }
    return names;
}

}  // namespace sheetcook::testing
