#pragma once

#include <cstddef>
#include <cstdint>

// Our S3TC block coder: one 4 x 4 block of RGBA texels to DXT1, DXT3 or DXT5 bytes and back. The encoder is a pure
// function of its input: the same bytes on every thread and on every instruction set it is compiled for.
namespace dxtkit::detail {

enum class BlockFormat {
    kDxt1,  // 8 bytes; texels with alpha below 128 become transparent (three-colour block)
    kDxt3,  // 16 bytes: explicit 4-bit alpha, then a four-colour block
    kDxt5,  // 16 bytes: interpolated alpha, then a four-colour block
};

// How hard the encoder searches; each step is spent only on blocks the fit before it leaves with more than a small
// error per texel. kFast: endpoints from the principal axis, refined once by least squares; opaque DXT1 blocks in four
// colours. kNormal: more refinement, then the ordered splits of the texels along the axis near the refined fit (all of
// them for blocks of few colours); opaque DXT1 blocks also try three colours, refined without the split search.
// kHigh: refinement to convergence, the split search also for noisy blocks and DXT1 blocks with transparent texels,
// and single endpoint steps after it.
enum class BlockEffort {
    kFast,
    kNormal,
    kHigh
};

std::size_t block_bytes(BlockFormat format);

// `rgba` holds the 16 texels row by row (4 bytes each). Bit i of `inside` marks texel i as part of the image;
// texels outside it (at the right and bottom edges of a level) are left out of the fit.
void encode_block(const uint8_t* rgba, unsigned inside, BlockFormat format, BlockEffort effort, uint8_t* block);

// The instruction sets the encoder is built for, in rising order; each gives the same bytes.
enum class InstructionSet {
    kBaseline,
    kSse41,
    kAvx2
};

// The widest set this processor runs; encode_block uses it.
InstructionSet best_instruction_set();
bool instruction_set_available(InstructionSet set);

// encode_block with the given instruction set (the baseline when the processor lacks it), for tests and benchmarks
// that compare the builds.
void encode_block_using(InstructionSet set, const uint8_t* rgba, unsigned inside, BlockFormat format,
                        BlockEffort effort, uint8_t* block);

// Decodes a block into 16 RGBA texels (a DXT1 block in three-colour mode gives transparent black for index 3).
void decode_block(const uint8_t* block, BlockFormat format, uint8_t* rgba);

}  // namespace dxtkit::detail
