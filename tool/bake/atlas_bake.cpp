#include "tool/bake/atlas_bake.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <stdexcept>

#include "tool/bake/background_saves.h"
#include "tool/bake/mapping_file.h"
#include "tool/bake/output_claims.h"
#include "tool/bake/output_paths.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/image_composition.h"
#include "tool/image/image_saver.h"
#include "tool/image/named_failure.h"
#include "tool/image/parallel_bands.h"
#include "tool/image/texture_loader.h"
#include "tool/index/texture_info.h"
#include "tool/log/log_channels.h"
#include "tool/sets/set_checks.h"
#include "tool/text/partial_file.h"
#include "tool/text/text_util.h"

namespace sheetcook {

namespace {

struct TintColour {
    int32_t red, green, blue;
};

// Level k (k >= 1) takes colour (k - 1) mod 10.
constexpr std::array<TintColour, 10> mip_tints = {{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {243, 102, 247},
    {132, 227, 234},
    {252, 255, 106},
    {255, 128, 64},
    {128, 128, 255},
    {255, 0, 128},
    {255, 0, 255},
}};

constexpr float mip_tint_weight = 0.8f;

}  // namespace

void ImageAtlasBaker::bake(Atlas& atlas, const BakeParams& params) { bake_atlas(atlas, params); }

int32_t atlas_level_count(int32_t nr_mips, int32_t width, int32_t height, const std::string& atlas_name,
                          const RunOptions& options) {
    check_nr_mips(nr_mips, atlas_name);
    int32_t levels = options.draft ? 1 : nr_mips;
    const auto full = static_cast<int32_t>(
        mip_level_count(static_cast<uint32_t>(std::max(width, 1)), static_cast<uint32_t>(std::max(height, 1))));
    if (levels == 0 || levels > full) {
        levels = full;
    }
    return levels;
}

MipChain create_atlas_images(const Atlas& atlas, int32_t levels, PlacedTextures& textures, const RunOptions& options) {
    *debug_log << "loading/filtering mips/calculating average color... " << std::flush;
    const std::vector<Placement>& placements = atlas.placements();
    // The placements before the first one the index knows as a cube map are loaded; that one is the failure.
    std::size_t loadable = 0;
    while (loadable < placements.size() && !placements[loadable].texture.info->file.is_cube) {
        ++loadable;
    }
    textures.clear();
    textures.reserve(placements.size());
    for (std::size_t i = 0; i < loadable; ++i) {
        textures.emplace_back(placements[i].texture.info->file.path, false);
    }
    for_each_item(
        static_cast<int64_t>(loadable),
        [&](int64_t i) {
            const TextureRef& ref = placements[static_cast<std::size_t>(i)].texture;
            LoadedTexture& texture = textures[static_cast<std::size_t>(i)];
            texture.load_texture(levels != 1, ref.forced_width, ref.forced_height, ref.rotation, ref.mip_filter,
                                 options);
            // A file whose header hid a cube map loads nothing, and there would be nothing to copy.
            if (texture.is_cube() || texture.images().empty()) {
                throw cube_in_atlas_error(ref.info->file.path);
            }
        },
        [&](int64_t i) { return placements[static_cast<std::size_t>(i)].texture.info->file.texels(); },
        texels_loaded_at_once, {},
        [&](int64_t i) {
            throw_loading_out_of_memory(placements[static_cast<std::size_t>(i)].texture.info->file.path);
        });
    if (loadable < placements.size()) {
        throw cube_in_atlas_error(placements[loadable].texture.info->file.path);
    }
    float sum[3] = {0.0f, 0.0f, 0.0f};
    for (const LoadedTexture& texture : textures) {
        for (int c = 0; c < 3; ++c) {
            sum[c] += texture.average_color()[c];
        }
    }
    const auto count = static_cast<float>(atlas.placements().size());
    const float fill[3] = {sum[0] / count, sum[1] / count, sum[2] / count};

    *debug_log << "filling... " << std::flush;
    MipChain images;
    int32_t width = atlas.width();
    int32_t height = atlas.height();
    for (int32_t level = 0; level < levels; ++level) {
        images.push_back(filled_bitmap(width, height, fill));
        width = std::max(1, width >> 1);
        height = std::max(1, height >> 1);
    }
    return images;
}

namespace {

// The pastes that copy a texture into one level: copies repeated over its area, or one copy rescaled into it (kept in
// `copies` for as long as the pastes are used).
void add_texture_pastes(const Placement& placement, LoadedTexture& texture, std::size_t level, bool rescale,
                        bool colour_tag, std::vector<Paste>& pastes, std::vector<Bitmap>& copies) {
    const int32_t pu = placement.texture.pad_texels_u;
    const int32_t pv = placement.texture.pad_texels_v;
    const int32_t d = int32_t{1} << level;
    const int32_t area_width = std::max(1, (placement.width - 2 * pu) / d);
    const int32_t area_height = std::max(1, (placement.height - 2 * pv) / d);
    const int32_t texture_width = std::max(1, texture.width() / d);
    const int32_t texture_height = std::max(1, texture.height() / d);
    const int32_t left = (placement.x + pu) / d;
    const int32_t top = (placement.y + pv) / d;
    FIBITMAP* source = texture.images()[level].get();
    const bool tag = colour_tag && level == 0;
    if (rescale) {
        copies.push_back(rescale_bitmap(source, area_width, area_height, FILTER_BICUBIC));
        pastes.push_back({copies.back().get(), left, top, tag});
        return;
    }
    for (int32_t j = 0; j < area_height / texture_height; ++j) {
        for (int32_t i = 0; i < area_width / texture_width; ++i) {
            pastes.push_back({source, left + i * texture_width, top + j * texture_height, tag});
        }
    }
}

bool needs_rescale(const Placement& placement, const LoadedTexture& texture) {
    const int32_t pu = placement.texture.pad_texels_u;
    const int32_t pv = placement.texture.pad_texels_v;
    return (placement.width - 2 * pu) % texture.width() != 0 || (placement.height - 2 * pv) % texture.height() != 0;
}

}  // namespace

void blit_texture(const Placement& placement, MipChain& images, LoadedTexture& texture, bool rescale, bool colour_tag) {
    const std::size_t count = std::min(images.size(), texture.images().size());
    for (std::size_t level = 0; level < count; ++level) {
        std::vector<Paste> pastes;
        std::vector<Bitmap> copies;
        add_texture_pastes(placement, texture, level, rescale, colour_tag, pastes, copies);
        apply_pastes(images[level].get(), pastes);
    }
}

bool blit_textures(Atlas& atlas, MipChain& images, PlacedTextures& textures, bool colour_tag) {
    std::vector<Placement>& placements = atlas.placements();
    std::vector<char> rescale(placements.size());
    for (std::size_t i = 0; i < placements.size(); ++i) {
        rescale[i] = needs_rescale(placements[i], textures.at(i)) ? 1 : 0;
    }
    // Level by level, every texture's pastes in placement order: on small levels the areas of neighbours can meet,
    // and the later placement's texels win there.
    for (std::size_t level = 0; level < images.size(); ++level) {
        std::vector<Paste> pastes;
        std::vector<Bitmap> copies;
        for (std::size_t i = 0; i < placements.size(); ++i) {
            if (level < textures[i].images().size()) {
                add_texture_pastes(placements[i], textures[i], level, rescale[i] != 0, colour_tag, pastes, copies);
            }
        }
        apply_pastes(images[level].get(), pastes);
    }
    bool any_not_bump = false;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        Placement& placement = placements[i];
        // A repeated texture is described by its first copy. A rescaled one fills its whole area, so its box stays:
        // cut to the texture's own size it would describe part of the stretched image, or reach past its area.
        if (rescale[i] == 0) {
            placement.width = textures[i].width() + 2 * placement.texture.pad_texels_u;
            placement.height = textures[i].height() + 2 * placement.texture.pad_texels_v;
        }
        textures[i].unload();
        if (!placement.texture.info->bump) {
            any_not_bump = true;
        }
    }
    return any_not_bump;
}

void dilate(const Atlas& atlas, MipChain& images) {
    // Levels are independent of each other; within one, placements are extended in order, since on small levels a pad
    // can reach a neighbour's area.
    for_each_item(static_cast<int64_t>(images.size()), [&](int64_t level) {
        FIBITMAP* bitmap = images[static_cast<std::size_t>(level)].get();
        const int32_t d = int32_t{1} << level;
        for (const Placement& placement : atlas.placements()) {
            const int32_t pad_u = placement.texture.pad_texels_u;
            const int32_t pad_v = placement.texture.pad_texels_v;
            const int32_t pu = pad_u / d;
            const int32_t pv = pad_v / d;
            if (pu == 0 && pv == 0) {
                continue;
            }
            const int32_t x0 = (placement.x + pad_u) / d;
            const int32_t y0 = (placement.y + pad_v) / d;
            // The area as the blit filled it: at least one texel, so an area narrower than 2^level still has edges of
            // its own and no pad texel is copied over it.
            const int32_t x1 = x0 + std::max(1, (placement.width - 2 * pad_u) / d);
            const int32_t y1 = y0 + std::max(1, (placement.height - 2 * pad_v) / d);
            extend_edges(bitmap, x0, y0, x1, y1, pu, pv);
        }
    });
}

void tint_mips(MipChain& images) {
    for (std::size_t level = 1; level < images.size(); ++level) {
        const TintColour& colour = mip_tints[(level - 1) % mip_tints.size()];
        tint_image(images[level].get(), colour.red, colour.green, colour.blue, mip_tint_weight);
    }
}

void save_atlas_images(MipChain& images, AtlasFormat texel_format, TextureFileFormat file_format,
                       const std::string& atlas_path, const RunOptions& options, const std::string& extra_path) {
    if (!atlas_path.empty()) {
        save_image(images, texel_format, file_format, atlas_path, options);
    } else if (texel_format == AtlasFormat::AF_BUMP_DXT5) {
        swizzle_bump_dxt5(images);  // the extra bitmap shows the chain as the image's save leaves it
    } else if (texel_format == AtlasFormat::AF_BUMP_A8L8) {
        swizzle_bump_a8l8(images);
    }
    if (file_format != TextureFileFormat::BMP && options.write_extra_bitmap) {
        *verbose_log << "Saving extra bitmap to " << extra_path << "..." << std::flush;
        create_directories(path_directory(extra_path));
        save_image(images, AtlasFormat::AF_A8R8G8B8, TextureFileFormat::BMP, extra_path, options);
        log_line(verbose_log, " done.");
    }
}

std::string extra_bitmap_file(const std::string& output_root, const std::string& atlas_name,
                              const std::string& extra_folder) {
    if (extra_folder.empty()) {
        return path_join(path_join(output_root, atlas_name), "atlas.bmp");
    }
    std::string file_name = atlas_name;
    std::replace(file_name.begin(), file_name.end(), '\\', '_');
    std::replace(file_name.begin(), file_name.end(), '/', '_');
    return path_join(extra_folder, file_name + ".bmp");
}

std::string baked_atlas_statistics(const Atlas& atlas, const std::string& atlas_name) {
    std::set<const TextureInfo*> distinct;
    for (const Placement& placement : atlas.placements()) {
        distinct.insert(placement.texture.info);
    }
    const double used = static_cast<double>(atlas.placed_box_area());
    const double total = static_cast<double>(atlas.area());
    const auto percent = static_cast<int64_t>(100.0 * used / total);
    return "Baked atlas " + atlas_name + ", " + std::to_string(percent) + "% used (" + std::to_string(distinct.size()) +
           " textures)";
}

void bake_atlas(Atlas& atlas, const BakeParams& params) {
    check_set_name(params.atlas_name);
    for (const Placement& placement : atlas.placements()) {
        if (!placement.texture.rename_to.empty()) {
            check_rename_to(placement.texture.rename_to, placement.texture.info->name);
        }
    }
    if (atlas.placements().empty()) {
        return;
    }
    const std::string folder = path_join(params.output_root, params.atlas_name);
    const std::string atlas_path = path_join(folder, "atlas." + file_format_extension(params.file_format));
    const std::string mapping_path = path_join(folder, "tdb_atlas_set.xml");
    const std::string extra_path =
        extra_bitmap_file(params.output_root, params.atlas_name, params.options.extra_bitmap_path);
    const std::string owner = set_owner_name(params.atlas_name);
    // Only what collides is dropped. The image and its mapping go together: a mapping beside another output's image
    // would describe that one.
    const bool atlas_claimed = claim_outputs_together({atlas_path, mapping_path}, owner);
    const bool extra = params.options.write_extra_bitmap && params.file_format != TextureFileFormat::BMP &&
                       claim_output(extra_path, owner);
    if (!atlas_claimed && !extra) {
        return;
    }
    log_line(debug_log, "Baking... ");
    *debug_log << "Adjusting tiling width/shrinking... " << std::flush;
    atlas.adjust_tiling();
    atlas.shrink();
    const int32_t levels =
        atlas_level_count(params.nr_mips, atlas.width(), atlas.height(), params.atlas_name, params.options);
    log_line(debug_log, "done.");

    // A texture that a save still in progress writes is read once the save is done, as a run one atlas at a time
    // reads it.
    std::vector<std::string> sources;
    for (const Placement& placement : atlas.placements()) {
        sources.push_back(placement.texture.info->file.path);
    }
    finish_saves_writing(sources);

    // A failure for want of memory names the output the images were for.
    const std::string first_output = atlas_claimed ? atlas_path : extra_path;
    // Room for the failure's text, taken while memory is there: where memory runs out and stays out (malloc too), the
    // failure still names the output and the set.
    const FailureRoom failure_room(
        std::max(NamedFailure::slot_bytes,
                 failure_text_bytes({"Error saving image to file ", first_output, ": out of memory"}) +
                     ImageOutOfMemory::detail_bytes) +
        failure_text_bytes({" (", owner, ")"}));
    *debug_log << "Creating atlas image... " << std::flush;
    PlacedTextures textures;
    std::shared_ptr<MipChain> images;
    bool any_not_bump = false;
    try {
        images = std::make_shared<MipChain>(create_atlas_images(atlas, levels, textures, params.options));

        *debug_log << "blitting.... " << std::flush;
        any_not_bump = blit_textures(atlas, *images, textures, params.options.color_tag_atlases);

        *debug_log << "dilating... " << std::flush;
        dilate(atlas, *images);
        if (params.options.tag_mip_levels) {
            tint_mips(*images);
        }
    } catch (const std::bad_alloc& error) {
        throw failure_room.failure(
            {"Out of memory making ", first_output, out_of_memory_detail(error), " (", owner, ")"});
    }
    log_line(debug_log, "done.");

    *debug_log << "Saving to disk... " << std::flush;
    int64_t bytes = 0;
    for (const Bitmap& level : *images) {
        bytes += int64_t{4} * bitmap_width(level.get()) * bitmap_height(level.get());
    }
    std::vector<std::string> outputs;
    if (atlas_claimed) {
        outputs = {atlas_path, mapping_path};
    }
    if (extra) {
        outputs.push_back(extra_path);
    }
    // Made here: the save may find no memory even for the message its catch makes, or its thread none for its log;
    // it then names its files with this.
    std::exception_ptr save_out_of_memory = std::make_exception_ptr(
        std::runtime_error("Error saving image to file " + first_output + ": out of memory (" + owner + ")"));
    run_save(
        bytes, outputs,
        [images, any_not_bump, folder, atlas_claimed, atlas_path, mapping_path, extra, extra_path, first_output, params,
         owner, failure_room, statistics = baked_atlas_statistics(atlas, params.atlas_name),
         mapping = mapping_file_text(atlas, params.atlas_name, params.category, params.allow_autoload)] {
            // The image, its extra bitmap and its mapping are put in place together or not at all: a mapping
            // beside the image of another run would place every texture wrongly.
            PublishTogether together;
            try {
                create_directories(folder);
                if (params.texel_format == AtlasFormat::AF_BUMP_DXT5 && any_not_bump) {
                    log_line(warnings_log,
                             "Atlas is compressed and has mixed bump and diffuse textures; red "
                             "will be copied to alpha");
                }
                RunOptions options = params.options;
                options.write_extra_bitmap = extra;
                save_atlas_images(*images, params.texel_format, params.file_format, atlas_claimed ? atlas_path : "",
                                  options, extra_path);
                images->clear();
                log_line(debug_log, "done.");

                log_line(statistics_log, statistics);
                if (atlas_claimed) {
                    write_mapping_text(mapping_path, mapping);
                }
                std::string_view failed;
                if (!together.commit(failed)) {
                    throw commit_failure(together, failed, errno, mapping_path, first_output);
                }
            } catch (const std::runtime_error& error) {
                throw failure_room.failure_of(error, owner);
            } catch (const std::bad_alloc& error) {
                // A commit whose undo failed says what is where even when no memory is left for its own message.
                const std::string& undo = together.not_put_back();
                throw failure_room.failure({"Error saving image to file ", first_output, ": out of memory",
                                            out_of_memory_detail(error), " (", owner, ")",
                                            undo.empty() ? "" : "; not put back: ", undo});
            }
            log_line(debug_log, "done baking.");
        },
        std::move(save_out_of_memory));
}

}  // namespace sheetcook
