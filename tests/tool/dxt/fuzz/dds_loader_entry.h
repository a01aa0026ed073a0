#pragma once

#include <cstddef>
#include <cstdint>

namespace dxtkit::fuzz {

// One input as a whole DDS file, read by the DXT layer with every level and with the top level only, then probed
// as the texture index does and loaded by the texture loader from a file. Any outcome but a crash, a sanitizer
// report, an exception or a file the probe accepts and the load does not (or loads at another size or as another
// kind) is fine; the last aborts the process.
void read_dds_file(const uint8_t* data, size_t size);

}  // namespace dxtkit::fuzz
