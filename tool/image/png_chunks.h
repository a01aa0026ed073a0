#pragma once

#include <string>

namespace sheetcook {

// True when a PNG file surely decodes, learnt without building any texel: the signature, then chunks each held in
// full by the file with a matching CRC, the header first and the end chunk last, critical chunks only of the kinds
// every decoder knows, and image data that inflates to exactly the rows the header describes, each with a known
// filter. False does not mean the decode fails (an ancillary chunk with a bad CRC is dropped by the decoder, and
// interlaced images are not followed): the caller then decodes the file to learn the answer.
bool png_surely_decodes(const std::string& path);

}  // namespace sheetcook
