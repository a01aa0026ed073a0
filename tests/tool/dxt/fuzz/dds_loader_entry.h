#pragma once

#include <cstddef>
#include <cstdint>

namespace dxtkit::fuzz {

// One input as a whole DDS file, read by the DXT layer with every level and with the top level only. Any outcome
// but a crash, a sanitizer report or an exception is fine.
void read_dds_file(const uint8_t* data, size_t size);

}  // namespace dxtkit::fuzz
