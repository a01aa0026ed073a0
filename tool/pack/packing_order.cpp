/*
 * Prepares textures for packing: turns them so that their longer side lies along one axis, picks
 * the sort order that goes with that axis, and sorts by footprint. The rotation has to come before
 * the sort, because the comparisons read the footprint as turned.
 */
#include "tool/pack/packing_order.h"

#include <algorithm>
#include <stdexcept>

#include "tool/log/log_channels.h"

namespace sheetcook {

void precook_rotation(std::vector<TextureRef>& textures, PrecookStrategy strategy) {
    if (strategy == PrecookStrategy::NO_PRECOOKING) {
        log_line(verbose_log, "Not performing rotation of textures.");
        return;
    }
    const bool major_u = strategy == PrecookStrategy::MAJOR_UDIM;
    log_line(verbose_log,
             std::string("Rotating textures so that ") + (major_u ? "u" : "v") + " has the largest dimension.");
    for (TextureRef& texture : textures) {
        const Footprint size = footprint(texture);
        // Squares are never across and keep their rotation. With u as the major axis, a 64 x 128
        // footprint at rotation 90 goes to 180 and one at rotation 0 goes to 90; both end up 128 x
        // 64.
        const bool across = major_u ? size.height > size.width : size.width > size.height;
        if (!across) {
            continue;
        }
        // A quarter turn more puts the longer side on the chosen axis, also for a texture that its definition
        // already turned on its side.
        texture.rotation = rotation_swaps_axes(texture.rotation) ? (texture.rotation + 90) % 360 : 90;
    }
}

PackingOrder resolve_packing_order(PackingOrder order, PrecookStrategy precook) {
    if (order != PackingOrder::BY_PRECOOK) {
        return order;
    }
    switch (precook) {
        case PrecookStrategy::MAJOR_UDIM: return PackingOrder::DESC_UDIM_ASC_VDIM;
        case PrecookStrategy::MAJOR_VDIM: return PackingOrder::DESC_VDIM_ASC_UDIM;
        // Reached only for BY_PRECOOK; any other order has returned above, whatever the precook
        // setting.
        default: throw std::runtime_error("No precooking set but packing order is set to by precooking order");
    }
}

bool compare_desc_dim(const TextureRef& a, const TextureRef& b) { return footprint_area(a) > footprint_area(b); }

// Wider first, and among equal widths the lower first: 128 x 32, then 128 x 64, then 64 x 16.
// Equal footprints compare false both ways, as std::sort requires.
bool compare_desc_udim_asc_vdim(const TextureRef& a, const TextureRef& b) {
    const Footprint fa = footprint(a);
    const Footprint fb = footprint(b);
    return fa.width > fb.width || (fa.width == fb.width && fa.height < fb.height);
}

bool compare_desc_vdim_asc_udim(const TextureRef& a, const TextureRef& b) {
    const Footprint fa = footprint(a);
    const Footprint fb = footprint(b);
    return fa.height > fb.height || (fa.height == fb.height && fa.width < fb.width);
}

void sort_by_packing_order(std::vector<TextureRef>& textures, PackingOrder order) {
    switch (order) {
        case PackingOrder::DESC_DIM: std::sort(textures.begin(), textures.end(), compare_desc_dim); return;
        case PackingOrder::DESC_UDIM_ASC_VDIM:
            std::sort(textures.begin(), textures.end(), compare_desc_udim_asc_vdim);
            return;
        case PackingOrder::DESC_VDIM_ASC_UDIM:
            std::sort(textures.begin(), textures.end(), compare_desc_vdim_asc_udim);
            return;
        // BY_PRECOOK ends here too, so a set's order must go through resolve_packing_order first.
        default: throw std::runtime_error("Unknown packing order");
    }
}

std::string packing_order_text(PackingOrder order) {
    switch (order) {
        case PackingOrder::DESC_DIM: return "descending dimension";
        case PackingOrder::DESC_UDIM_ASC_VDIM: return "descending u-dimension, ascending v-dimension";
        case PackingOrder::DESC_VDIM_ASC_UDIM: return "descending v-dimension, ascending u-dimension";
        default: return std::string();
    }
}

}  // namespace sheetcook
