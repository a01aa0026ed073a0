#pragma once

#include <cstddef>
#include <cstdint>

namespace sheetcook::fuzz {

// Writes one input as a whole image file with the given extension ("tga", "dds") to a file of this process in the
// temporary folder, probes it as the texture index does and loads it as a bake does (every level, and the top level
// alone), touching every texel loaded. Either may refuse the file (std::runtime_error); but a file the probe accepts
// must load, as a cube map when the probe says so and otherwise at the probed size: when the two disagree, the
// process aborts, so a fuzzer stops there. No test framework in it: the corpus replays and the libFuzzer targets
// share it.
void probe_and_load(const uint8_t* data, size_t size, const char* extension);

}  // namespace sheetcook::fuzz
