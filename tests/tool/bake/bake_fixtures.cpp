/*
 * Gives bake tests real image files on disk together with the records that describe them. The add
 * functions build a path in the texture folder, write the file there, and then file a record with
 * its path and size. A reference made from such a record points back into the bench, so the bench
 * must outlive the references and whatever holds them.
 */
#include "bake_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tool/image/texture_loader.h"

namespace sheetcook::testing {

TextureBench::TextureBench() {
    std::filesystem::create_directories(dir_.path() / "textures");
    std::filesystem::create_directories(dir_.path() / "out");
}

TextureInfo& TextureBench::add(const std::string& name, FIBITMAP* image, const std::string& extension) {
    const std::string path = texture_path(name, extension);
    if (extension == "dds") {
        std::vector<Bitmap> levels;
        // The level list owns its bitmaps, so it gets a copy and the caller keeps ownership of the
        // image.
        levels.push_back(clone_bitmap(image));
        write_argb_dds(path, levels);
    } else {
        // An extension other than dds, png or tga yields BMP data under the given extension.
        const FREE_IMAGE_FORMAT format = extension == "png" ? FIF_PNG : extension == "tga" ? FIF_TARGA : FIF_BMP;
        if (!FreeImage_Save(format, image, path.c_str(), 0)) {
            throw std::runtime_error("test texture not written: " + path);
        }
    }
    return file_texture(name, path, bitmap_width(image), bitmap_height(image));
}

TextureInfo& TextureBench::add_file(const std::string& name, const std::string& extension,
                                    const std::vector<uint8_t>& bytes, int32_t width, int32_t height) {
    const std::string path = texture_path(name, extension);
    write_bytes(path, bytes);
    // The size is recorded as given and not compared with the bytes, so a test can file a header
    // size that the file doesn't have.
    return file_texture(name, path, width, height);
}

std::string TextureBench::texture_path(const std::string& name, const std::string& extension) const {
    return (dir_.path() / "textures" / (name + "." + extension)).string();
}

TextureInfo& TextureBench::file_texture(const std::string& name, const std::string& path, int32_t width,
                                        int32_t height) {
    // A deque doesn't move its elements when it grows at the end, so records returned earlier stay
    // valid while more are added.
    TextureInfo& info = infos_.emplace_back();
    info.name = name;
    info.file.path = path;
    info.file.width = width;
    info.file.height = height;
    return info;
}

TextureInfo& TextureBench::add_uniform(const std::string& name, int32_t width, int32_t height, Rgba colour) {
    const Bitmap image = make_bitmap(width, height, [colour](int32_t, int32_t) { return colour; });
    return add(name, image.get());
}

TextureInfo& TextureBench::add_pattern(const std::string& name, int32_t width, int32_t height) {
    const Bitmap image = make_bitmap(width, height, pattern);
    return add(name, image.get());
}

TextureRef TextureBench::ref(TextureInfo& info) {
    TextureRef texture;
    texture.info = &info;
    return texture;
}

std::string TextureBench::output_root() const { return (dir_.path() / "out").string() + "/"; }

std::string TextureBench::out(const std::string& relative) const { return (dir_.path() / "out" / relative).string(); }

MipChain read_image(const std::string& path) {
    MipChain images;
    bool is_cube = false;
    // A load that throws marks the test as failed but doesn't end it; the caller then gets
    // whatever levels were stored by then.
    EXPECT_NO_THROW(load_image(path, images, is_cube, 0)) << path;
    return images;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace sheetcook::testing
