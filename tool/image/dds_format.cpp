/*
 * Loads a DDS file by letting the DXT layer pull bytes through a stream callback and decode them
 * to RGBA, then copies each level into a FreeImage bitmap of its own.
 */
#include "tool/image/dds_format.h"

#include <fstream>
#include <istream>

#include "tool/dxt/dxt_kit.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {

namespace {

// The read callback for the DXT layer over an input file stream (user data): 0, or -1 when the stream is not good
// after the read.
int dxt_read_callback(void* buffer, std::size_t count, void* stream) {
    auto* in = static_cast<std::istream*>(stream);
    in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
    // A read cut short by the end of the file sets eofbit and failbit, so it gives -1; one ending
    // exactly on the last byte still gives 0.
    return in->good() ? 0 : -1;
}

}  // namespace

void load_dds(const std::string& path, MipChain& images, bool& is_cube, uint32_t max_levels) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream's position is the file's length, or -1 on failure.
    const std::streamoff length = in.tellg();
    in.seekg(0);
    if (!in || length < 0) {
        throw ImageRefused("it could not be read");
    }
    dxtkit::DxtImage container;
    const int result = dxtkit::dxt_read_dds(container, dxtkit::kPF_RGBA, max_levels, &dxt_read_callback, &in,
                                            static_cast<uint64_t>(length));
    if (result != dxtkit::kOk) {
        throw ImageRefused("the DDS reader refused it (error " + std::to_string(result) + ")");
    }
    if (container.is_cube()) {
        // Never set to false here, so the caller must initialise it.
        is_cube = true;
        return;
    }
    for (std::size_t k = 0; k < container.level_count(); ++k) {
        const dxtkit::DxtLevel& level = container.level(k);
        const auto w = static_cast<int32_t>(level.width);
        const auto h = static_cast<int32_t>(level.height);
        Bitmap bitmap = allocate_bitmap(w, h);
        const uint8_t* rgba = level.rgba.data();
        for (int32_t y = 0; y < h; ++y) {
            // Rows come top first while scan lines run bottom-up, so texel() flips y; `rgba` runs
            // on unpadded, a 4-texel-wide level's second row starting at byte 16.
            uint8_t* bgra = texel(bitmap.get(), 0, y);
            for (int32_t x = 0; x < w; ++x, rgba += 4, bgra += 4) {
                bgra[FI_RGBA_BLUE] = rgba[2];
                bgra[FI_RGBA_GREEN] = rgba[1];
                bgra[FI_RGBA_RED] = rgba[0];
                bgra[FI_RGBA_ALPHA] = rgba[3];
            }
        }
        images.push_back(std::move(bitmap));
    }
}

}  // namespace sheetcook
