#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The DXT layer of the generator: it turns a chain of RGBA levels into DDS bytes (DXT1, DXT3, DXT5, 32-bit ARGB or
// 16-bit A8L8) handed to a write callback, and reads DDS files through a read callback into RGBA levels, with a
// block coder of its own (s3tc_block.h). The numeric codes of qualities, mip modes and formats are those the
// generator's option records use.
namespace dxtkit {

enum Quality : int {
    kQualityFastest = 68,
    kQualityNormal = 69,
    kQualityProduction = 71,
    kQualityHighest = 72,
};

enum MipMode : int {
    kGenerateMipMaps = 30,
    kUseExistingMipMaps = 31,
    kNoMipMaps = 32,
    kCompleteMipMapChain = 33,
};

enum TextureFormat : int {
    kDXT1 = 0,   // opaque: alpha is taken as 255
    kDXT1a = 1,  // one-bit alpha: alpha below 128 is transparent
    kDXT3 = 2,
    kDXT5 = 3,
    k8888 = 7,   // uncompressed A8R8G8B8
    kA8L8 = 16,  // 16-bit alpha and luminance; luminance is the red byte
};

enum PixelFormat : int {
    kPF_RGBA = 0,  // the only format levels are read into
};

// 0 is success; everything else is a failure.
enum Result : int {
    kOk = 0,
    kErrBadArgument = 1,
    kErrUnsupportedFormat = 2,
    kErrUnsupportedMipMode = 3,
    kErrWriteCallback = 4,
    kErrReadCallback = 5,
    kErrBadHeader = 6,
    kErrUnsupportedDds = 7,
    kErrTooLarge = 8,
    kErrTruncated = 9,  // the source holds fewer bytes than the levels to be read
};

// One level: bytes red, green, blue, alpha per pixel, rows top-down, no padding (width * height * 4 bytes).
struct DxtLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

class DxtImage {
public:
    // An empty container, to be filled by dxt_read_dds.
    DxtImage() = default;
    // level_count zero-filled levels; level k measures max(1, width >> k) x max(1, height >> k).
    DxtImage(uint32_t width, uint32_t height, uint32_t level_count);

    uint32_t width() const { return levels_.empty() ? 0 : levels_.front().width; }
    uint32_t height() const { return levels_.empty() ? 0 : levels_.front().height; }
    std::size_t level_count() const { return levels_.size(); }
    DxtLevel& level(std::size_t k) { return levels_.at(k); }
    const DxtLevel& level(std::size_t k) const { return levels_.at(k); }

    bool is_cube() const { return cube_; }
    void set_cube(bool cube) { cube_ = cube; }

    void clear();
    void append_level(DxtLevel level) { levels_.push_back(std::move(level)); }

private:
    std::vector<DxtLevel> levels_;
    bool cube_ = false;
};

// Starts from the defaults; callers set what they need.
struct DxtOptions {
    int quality = kQualityProduction;
    int mip_mode = kGenerateMipMaps;
    int mip_count = 0;  // with kUseExistingMipMaps: levels to write, 0 for all supplied
    int texture_format = kDXT1;
    void* user_data = nullptr;  // handed back to the write callback
};

// Informational only: which part of the file a write call carries.
struct DxtLevelInfo {
    uint32_t level = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t level_count = 0;
    bool is_header = false;
};

// A write callback returns 0 when it took the bytes, anything else to stop the layer.
using DxtWriteFn = int (*)(const void* buffer, std::size_t count, const DxtLevelInfo* info, void* user_data);
// A read callback fills exactly count bytes and returns 0, anything else when it could not.
using DxtReadFn = int (*)(void* buffer, std::size_t count, void* user_data);

// Writes the DDS file of the image's levels through `write`: one call for the 128 header bytes, then one call per
// level. Only kUseExistingMipMaps and kNoMipMaps are supported (levels are never generated here). `reserved` must be
// null. Returns kOk or the first failure; a failing callback stops at once with kErrWriteCallback.
int dxt_compress(const DxtImage& image, const DxtOptions& options, DxtWriteFn write, const void* reserved = nullptr);

// A level the caller keeps in its own memory, compressed without a copy: 4-byte texels, the top row at `top_row`,
// rows `row_stride` bytes apart (negative for rows stored bottom-up), blue first when bgra, else red first.
struct DxtLevelView {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* top_row = nullptr;
    std::ptrdiff_t row_stride = 0;
    bool bgra = false;
};

// dxt_compress for DXT formats over levels held elsewhere (each the halving of the one before, as in a DxtImage):
// the same bytes as dxt_compress of the same texels, without a copy of the chain. options.mip_mode and mip_count are
// not used: every given level is written. Other formats give kErrUnsupportedFormat.
int dxt_compress_views(const DxtLevelView* levels, uint32_t level_count, const DxtOptions& options, DxtWriteFn write);

// Reads a DDS file of source_bytes bytes through `read` into `out` (cleared first). A cube map only sets the cube
// flag and reads no levels. Otherwise at most max_levels levels are read (every level when 0), each with one callback
// call. The header is validated, and the levels to be read are checked against source_bytes, before anything is
// allocated, so a short file claiming a huge image costs nothing.
int dxt_read_dds(DxtImage& out, int pixel_format, uint32_t max_levels, DxtReadFn read, void* user_data,
                 uint64_t source_bytes);

// The program's notice line for the block compressor it contains.
constexpr const char* notice_line = "This software compresses DXT blocks with an encoder of its own.";

// Number of threads that compress the levels of one image: 0 (the default) uses every core. The output is the same
// bytes whatever the count.
void set_worker_count(unsigned count);
unsigned worker_count();

}  // namespace dxtkit
