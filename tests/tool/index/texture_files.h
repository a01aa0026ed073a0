#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Writers of small texture files for tests that build texture trees, and a temporary folder to put them in.
namespace kst::testing {

// A fresh folder below the system's temporary folder, removed with everything in it on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of name below the folder, with "/" separators; its parent folders are created.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

// Colour of texel (x, y) counted from the top, as red, green, blue, alpha.
struct Texel {
    uint8_t r, g, b, a;
};
Texel test_texel(uint32_t x, uint32_t y, uint32_t seed);

// Uncompressed 32-bit true-colour TGA, top row first.
void write_tga(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
// PNG or BMP through FreeImage, 32 bits.
void write_png(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
void write_bmp(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);
// Uncompressed A8R8G8B8 DDS with the given number of levels (0: the full chain), or a cube map of six faces.
void write_dds(const std::string& path, uint32_t width, uint32_t height, uint32_t levels = 1, bool cube = false,
               uint32_t seed = 0);
// Any bytes.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes an image whose format follows the path's extension (dds, tga, png or bmp).
void write_texture(const std::string& path, uint32_t width, uint32_t height, uint32_t seed = 0);

std::string read_text(const std::string& path);

}  // namespace kst::testing
