#pragma once

#include <cstdint>
#include <string>

#include "tool/image/fi_bitmap.h"

// PNG texture files: what the texture index asks of them and how they load, decoded by FreeImage (libpng) after the
// checks made here of the file's chunks.
namespace sheetcook {

// The size of a PNG file's image from its header, with every check its load makes before decoding: no chunk before
// the end chunk reaching past the end of the file, a header FreeImage reads and a size the loader takes. Throws
// ImageRefused saying why.
void read_png_size(const std::string& path, int32_t& width, int32_t& height);

// The size load_png gives the file, read as read_png_size does (and refused as it is); true when the headers settle
// the load, the file's chunks and image data showing that the decode can only succeed, false when only the decode
// can tell. A file whose image data shows that the decode can only fail is refused with the decoder's reason.
bool probe_png_loaded_size(const std::string& path, int32_t& width, int32_t& height);

// The image of a PNG file as a 32-bit bitmap: its samples as stored, whatever gAMA says (cHRM, sRGB and iCCP are
// never applied either), 16-bit samples by their high byte, a grey image transparent where its sample is the level
// tRNS names; the file's metadata is dropped. Throws ImageRefused as read_png_size does, or with the decoder's reason.
Bitmap load_png(const std::string& path);

// What following a PNG file's chunks and image data tells of its decode, learnt without building any texel, in memory
// of a row or two.
struct PngDecodeOutlook {
    enum class Verdict {
        // The signature, then chunks each held in full by the file and no longer than libpng reads, the header first
        // and the end chunk last, critical chunks only of the kinds every decoder knows and with matching CRCs (an
        // ancillary chunk with a damaged CRC is dropped by the decoder), in libpng's order (one palette, before the
        // image data; the image data in consecutive chunks, nothing else until its stream has ended), and image data
        // that inflates to exactly the rows the header describes (of every pass of an interlaced image), each with a
        // known filter.
        surely_decodes,
        // The image data, read as libpng reads it once it has made the bitmap, stops short of the last row: its
        // stream ends or is damaged, a row has an unknown filter, a data chunk's CRC is damaged, or another chunk, a
        // head that is no chunk's or the end of the file comes first.
        surely_fails,
        // Neither is certain: only the decoder knows what it makes of the file.
        undecided,
    };
    Verdict verdict = Verdict::undecided;
    std::string fault;  // why it surely fails, as the decoder says it
};

// The outlook of a file whose header the header load has accepted (its size is taken as read).
PngDecodeOutlook png_decode_outlook(const std::string& path);

}  // namespace sheetcook
