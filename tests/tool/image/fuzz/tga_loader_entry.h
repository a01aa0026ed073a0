#pragma once

#include <cstddef>
#include <cstdint>

namespace sheetcook::fuzz {

// One input as a whole TGA file, probed as the texture index does and loaded by the texture loader (its header gate,
// then FreeImage's decoder) from a file of this process in the temporary folder. Either may refuse the input or
// throw std::runtime_error; a file the probe accepts and the load does not (or loads at another size) aborts the
// process, and so is any other exception, a crash or a sanitizer report a fault.
void load_tga_file(const uint8_t* data, size_t size);

}  // namespace sheetcook::fuzz
