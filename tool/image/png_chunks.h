#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sheetcook {

// True when a PNG file surely decodes, learnt without building any texel, in memory of a row or two: the signature,
// then chunks each held in full by the file and no longer than libpng reads, the header first and the end chunk last,
// critical chunks only of the kinds every decoder knows and with matching CRCs (an ancillary chunk with a damaged CRC
// is dropped by the decoder), in libpng's order (one palette, before the image data; the image data in consecutive
// chunks, nothing else until its stream has ended), and image data that inflates to exactly the rows the header
// describes (of every pass of an interlaced image), each with a known filter. False does not mean the decode fails:
// the caller then decodes the file to learn the answer.
bool png_surely_decodes(const std::string& path);

// Why a PNG file cannot load without first costing what a chunk claims: libpng allocates (and clears) the whole of
// every chunk other than image data before reading it, so a file of a hundred bytes that claims a chunk of 2 GB
// would take that much memory, and seconds, before failing. Names the first such chunk before the end chunk that
// reaches past the end of the file; empty when there is none (the decoder then answers for the file).
std::string png_chunk_past_end(const std::string& path);

// The transparent level of a grey PNG with 1, 2, 4 or 8 bits per sample: its bit depth and the grey level its tRNS
// chunk names, as stored (it may have bits above the depth, which decoders drop).
struct PngGreyKey {
    uint32_t depth;
    uint32_t level;
};

// The grey key of a PNG of 1-, 2-, 4- or 8-bit grey samples, from the tRNS chunk a decoder takes: the first before the
// image data that is two bytes long and has a matching CRC. Nothing for other files, or when there is no such chunk.
std::optional<PngGreyKey> png_grey_key(const std::string& path);

}  // namespace sheetcook
