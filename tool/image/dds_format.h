#pragma once

#include <cstdint>
#include <string>

#include "tool/image/fi_bitmap.h"

// DDS texture files, read through the DXT layer. The index asks nothing of their headers alone: their size is what
// the load of their first level gives.
namespace sheetcook {

// Appends every stored level of a DDS file up to max_levels (0 for all) to `images`, each as a 32-bit bitmap; a cube
// map only sets is_cube. Throws ImageRefused when the file cannot be read or the DXT layer refuses it.
void load_dds(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels);

}  // namespace sheetcook
