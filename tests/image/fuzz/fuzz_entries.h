#pragma once

#include <cstddef>
#include <cstdint>

namespace kst::fuzz {

// One input each, as the fuzzers and the corpus replay hand it over. A reader may refuse an input only with a
// runtime error; any other exception leaves the call, and a write outside a destination stops the process.
void read_tga(const uint8_t* data, size_t size);
void read_dds(const uint8_t* data, size_t size);
void read_mip(const uint8_t* data, size_t size);
// Bytes 0 and 1: source and destination codes; 2 and 3: width and height (up to 64); then the source pixels.
void convert(const uint8_t* data, size_t size);

}  // namespace kst::fuzz
