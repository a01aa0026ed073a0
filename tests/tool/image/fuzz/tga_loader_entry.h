#pragma once

#include <cstddef>
#include <cstdint>

namespace sheetcook::fuzz {

// One input as a whole TGA file, loaded by the texture loader (its header gate, then FreeImage's decoder) from a
// file of this process in the temporary folder. The loader may refuse the input or throw std::runtime_error; any
// other exception, a crash or a sanitizer report is a fault.
void load_tga_file(const uint8_t* data, size_t size);

}  // namespace sheetcook::fuzz
