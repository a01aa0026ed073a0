#include "probe_load_agreement.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tool/image/texture_loader.h"
#include "tool/index/image_probe.h"

namespace sheetcook::fuzz {

namespace {

void quiet(FREE_IMAGE_FORMAT, const char*) {}

[[noreturn]] void disagree(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "probe and load disagree on %s: %s\n", path.c_str(), what.c_str());
    std::abort();
}

}  // namespace

void probe_and_load(const uint8_t* data, size_t size, const char* extension) {
    static const bool quieted = (FreeImage_SetOutputMessage(&quiet), true);
    (void)quieted;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("probe_load_fuzz_" + std::to_string(::getpid()) + "." + extension))
            .string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            throw std::logic_error("cannot write the fuzz input to " + path);
        }
    }
    bool probed = false;
    ImageHeaderInfo header;
    try {
        header = read_image_info(path);
        probed = true;
    } catch (const std::runtime_error&) {
    }
    for (const uint32_t max_levels : {0u, 1u}) {
        MipChain images;
        bool is_cube = false;
        bool loaded = false;
        std::string refusal;
        try {
            load_image(path, images, is_cube, max_levels);
            loaded = true;
            for (const Bitmap& image : images) {
                float average[4];
                average_color_of(image.get(), average);
            }
        } catch (const std::runtime_error& error) {
            refusal = error.what();
        }
        if (!probed) continue;
        if (!loaded) disagree(path, "the probe accepts it, the load refuses it: " + refusal);
        if (is_cube != header.is_cube) disagree(path, "only one of them finds a cube map");
        if (is_cube) continue;
        if (images.empty()) disagree(path, "the load gives no level");
        if (bitmap_width(images[0].get()) != header.width || bitmap_height(images[0].get()) != header.height) {
            disagree(path, "the sizes differ");
        }
    }
    std::filesystem::remove(path);
}

}  // namespace sheetcook::fuzz
