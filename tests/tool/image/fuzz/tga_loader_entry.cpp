/*
 * Runs the input through `probe_and_load` as a `tga` file.
 */
#include "tga_loader_entry.h"

#include "probe_load_agreement.h"

namespace sheetcook::fuzz {

void load_tga_file(const uint8_t* data, size_t size) { probe_and_load(data, size, "tga"); }

}  // namespace sheetcook::fuzz
