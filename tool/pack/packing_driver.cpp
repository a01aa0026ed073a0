/*
 * Turns a set of textures into atlases and hands each one to the baker, as a single atlas or as a
 * numbered series. Both ways check the settings first and shrink the atlas by the dropped mips.
 * The single way inserts in definition order and stops at the first misfit. The split way works on
 * a copy of the textures: it pads, rotates and leaves out what cannot fit at all, then shrinks a
 * candidate list until it packs, bakes it, and starts the next atlas with the textures taken out.
 */
#include "tool/pack/packing_driver.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tool/index/texture_info.h"
#include "tool/log/log_channels.h"
#include "tool/pack/atlas.h"
#include "tool/pack/packing_order.h"
#include "tool/pack/removal_strategy.h"
#include "tool/sets/set_checks.h"
#include "tool/text/text_util.h"

namespace sheetcook {

AtlasBaker::~AtlasBaker() = default;

namespace {

// A negative pad means the texture sets none, so 0 counts as a choice: with a set pad of 4, -1
// becomes 4 and 0 stays 0.
void apply_set_pads(const SetDefinition& set, TextureRef& texture) {
    if (texture.pad_texels_u < 0) {
        texture.pad_texels_u = set.pad_texels_u;
    }
    if (texture.pad_texels_v < 0) {
        texture.pad_texels_v = set.pad_texels_v;
    }
}

BakeParams bake_params(const SetDefinition& set, const std::string& output_root, const std::string& atlas_name,
                       const RunOptions& options) {
    BakeParams params;
    params.output_root = output_root;
    params.atlas_name = atlas_name;
    params.category = set.category;
    params.nr_mips = set.nr_mips;
    params.texel_format = set.texel_format;
    params.file_format = set.file_format;
    params.allow_autoload = set.allow_autoload;
    params.options = options;
    return params;
}

// Takes out, with an error each, the textures that do not fit even an empty atlas: kept among the candidates they
// would hold back every texture the removal strategy moves on after them.
void leave_out_oversized(std::vector<TextureRef>& textures, const SetDefinition& set, int32_t width, int32_t height) {
    Atlas empty(width, height);
    std::vector<TextureRef> fitting;
    for (TextureRef& texture : textures) {
        // Emptied before each try, so that a texture is measured against a whole atlas and not
        // against the space its predecessors left.
        empty.reset();
        if (empty.insert(texture, true, false)) {
            fitting.push_back(std::move(texture));
            continue;
        }
        // The footprint carries no pads, so the size in the message can look small enough when the
        // pads are what make the texture too large.
        const Footprint size = footprint(texture);
        log_line(errors_log, "Texture " + texture.info->name + " (" + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + ") does not fit into an empty " + std::to_string(width) +
                                 " x " + std::to_string(height) + " atlas of set " + set.name + "; it is left out");
    }
    textures = std::move(fitting);
}

std::string names_of(const std::vector<TextureRef>& textures) {
    std::string names;
    for (const TextureRef& texture : textures) {
        names += (names.empty() ? "" : ", ") + texture.info->name;
    }
    return names;
}

std::string insertion_strategy_text(InsertionStrategy strategy) {
    switch (strategy) {
        case InsertionStrategy::PIXEL_STEP: return "pixel step";
        case InsertionStrategy::PIXEL_STEP_EXPANDING_SQUARE: return "pixel step, expanding square";
        case InsertionStrategy::SMALL_STEP: return "small step";
        default: return "small step, expanding square";
    }
}

}  // namespace

void pack_single_atlas(SetDefinition& set, const std::string& output_root, const RunOptions& options,
                       AtlasBaker& baker) {
    check_atlas_settings(set);
    log_line(verbose_log, "Creating atlas " + set.name + "...");
    Atlas atlas(set.width >> set.drop_mips, set.height >> set.drop_mips);
    for (TextureRef& texture : set.textures) {
        apply_set_pads(set, texture);
        if (!atlas.insert(texture, true, false)) {
            log_line(errors_log,
                     "Insert of " + texture.info->name + " in atlas " + set.name + " failed, packing aborted");
            // Later textures are not tried, even if they would fit; those already inserted are
            // still baked below.
            break;
        }
    }
    baker.bake(atlas, bake_params(set, output_root, set.name, options));
    log_line(verbose_log, "Done.");
}

void pack_split_atlases(SetDefinition& set, const std::string& output_root, const RunOptions& options,
                        AtlasBaker& baker) {
    check_atlas_settings(set);
    const size_t texture_count = set.textures.size();
    log_line(verbose_log, "Creating splitted atlas, output root: " + output_root +
                              ", number of textures: " + std::to_string(texture_count));

    const auto& kinds = set.removal_strats;
    // Checked up front, because RemoveFurthest reads the positions without a test of its own.
    if (!set.has_positions && std::find(kinds.begin(), kinds.end(), RemovalStrategyKind::FURTHEST) != kinds.end()) {
        throw std::runtime_error("Furthest specified as removal strategy, but no position data is present");
    }
    CompoundStrategy removal;
    // The order of the kinds is their priority: a later one is asked only when those before it
    // name no texture.
    for (const RemovalStrategyKind kind : kinds) {
        removal.add(make_removal_strategy(kind));
    }
    log_line(verbose_log, "Removal strategy:");
    log_line(verbose_log, removal.name());

    std::vector<TextureRef> working = set.textures;
    for (TextureRef& texture : working) {
        apply_set_pads(set, texture);
    }
    precook_rotation(working, set.precook_strat);
    const int32_t atlas_width = set.width >> set.drop_mips;
    const int32_t atlas_height = set.height >> set.drop_mips;
    // Comes after pads and rotation, so that each texture is tried as it will be packed, and
    // before the count, so that the ones left out do not make the final check throw.
    leave_out_oversized(working, set, atlas_width, atlas_height);
    const size_t packed_count = working.size();

    std::ostringstream usage;
    usage << "Generating atlases with a min usage ratio of " << set.min_usage << ".";
    log_line(verbose_log, usage.str());
    log_line(verbose_log, "Inserting textures using " + insertion_strategy_text(set.insertion_strat));
    set.packing_order_strat = resolve_packing_order(set.packing_order_strat, set.precook_strat);
    log_line(verbose_log, "Inserting textures in " + packing_order_text(set.packing_order_strat));

    Atlas atlas(atlas_width, atlas_height);
    int32_t atlas_number = 0;
    size_t baked = 0;
    std::vector<TextureRef> remaining = std::move(working);
    // One pass per atlas. If A, B and C do not fit together and B is picked, A and C go into
    // atlas0 and B is left for the pass that fills atlas1.
    while (!remaining.empty()) {
        std::vector<TextureRef> candidates = std::move(remaining);
        remaining.clear();
        while (!candidates.empty()) {
            // The area sum is a cheap test that spares a hopeless packing attempt; it knows
            // nothing of pads or shapes, so insert_all has the last word.
            if (total_footprint_area(candidates) <= atlas.area() &&
                atlas.insert_all(candidates, set.min_usage, set.packing_order_strat, set.insertion_strat,
                                 set.allow_alternative_insertion)) {
                break;
            }
            // The compound strategy returns a valid position or throws, so the index needs no
            // check here.
            const size_t picked = removal.pick_texture_to_remove(candidates);
            remaining.push_back(candidates[picked]);
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(picked));
        }
        baked += atlas.placements().size();
        // Without a placement no candidate could be packed; another pass would start from the same
        // textures and get no further.
        if (atlas.placements().empty()) {
            break;
        }
        baker.bake(atlas, bake_params(set, output_root, set.name + "/atlas" + int_to_text(atlas_number), options));
        ++atlas_number;
        atlas.reset();
    }
    // Atlases of earlier passes have already gone to the baker when this throws. A set with
    // nothing left to pack compares 0 with 0 and ends without baking.
    if (baked != packed_count) {
        throw std::runtime_error("Failed to bake all textures that were supplied; only baked " + std::to_string(baked) +
                                 " of " + std::to_string(packed_count) + "; not baked: " + names_of(remaining));
    }
    log_line(verbose_log, "Done.");
}

}  // namespace sheetcook
