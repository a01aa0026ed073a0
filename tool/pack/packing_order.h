#pragma once

#include <string>
#include <vector>

#include "tool/pack/footprint.h"
#include "tool/sets/settings.h"

namespace sheetcook {

// Turns every texture whose longer side lies across the chosen axis by a quarter turn, and writes which axis
// was chosen to the verbose channel. NO_PRECOOKING changes nothing.
void precook_rotation(std::vector<TextureRef>& textures, PrecookStrategy strategy);

// The order to pack with: BY_PRECOOK becomes the order that suits the precook axis; every other order stays.
// Throws std::runtime_error for BY_PRECOOK without a precook axis.
PackingOrder resolve_packing_order(PackingOrder order, PrecookStrategy precook);

// Strict "comes before" tests on footprints (no pads).
bool compare_desc_dim(const TextureRef& a, const TextureRef& b);
bool compare_desc_udim_asc_vdim(const TextureRef& a, const TextureRef& b);
bool compare_desc_vdim_asc_udim(const TextureRef& a, const TextureRef& b);

// Sorts in place (unstable: equal keys come in no fixed order). Throws std::runtime_error "Unknown packing
// order" for anything but DESC_DIM, DESC_UDIM_ASC_VDIM and DESC_VDIM_ASC_UDIM.
void sort_by_packing_order(std::vector<TextureRef>& textures, PackingOrder order);

// The words that follow "Inserting textures in " in the verbose channel; empty for BY_PRECOOK.
std::string packing_order_text(PackingOrder order);

}  // namespace sheetcook
