#include "tga_loader_entry.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "tool/image/texture_loader.h"

namespace sheetcook::fuzz {

namespace {

void quiet(FREE_IMAGE_FORMAT, const char*) {}

const std::string& input_path() {
    static const std::string path = [] {
        FreeImage_SetOutputMessage(&quiet);
        return (std::filesystem::temp_directory_path() / ("tga_loader_fuzz_" + std::to_string(getpid()) + ".tga"))
            .string();
    }();
    return path;
}

}  // namespace

void load_tga_file(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out.flush()) {
            throw std::logic_error("cannot write the fuzz input to " + path);
        }
    }
    MipChain images;
    bool is_cube = false;
    try {
        load_image(path, images, is_cube, 0);
        // Touches every texel of what was loaded, so a bitmap smaller than it claims is found.
        for (const Bitmap& image : images) {
            float average[4];
            average_color_of(image.get(), average);
        }
    } catch (const std::runtime_error&) {
    }
    std::filesystem::remove(path);
}

}  // namespace sheetcook::fuzz
