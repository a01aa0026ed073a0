#include "tool/index/image_probe.h"

#include <FreeImage.h>

#include <memory>

#include "image/dds_image_parser.h"
#include "image/targa_image_parser.h"
#include "tool/index/memory_file_system.h"
#include "tool/image/texture_loader.h"
#include "tool/text/text_util.h"

namespace kst {

namespace {

bool side_acceptable(int64_t side) { return side >= 1 && side <= kMaxProbedSide; }

}  // namespace

bool read_image_info(const std::string& path, ImageHeaderInfo& info) {
    const bool dds = ends_with(path, ".dds");
    if (dds || ends_with(path, ".tga")) {
        MemoryFileSystem files("image_memory", path);
        std::unique_ptr<ImageParser> parser;
        if (dds) {
            parser = std::make_unique<DDSImageParser>();
        } else {
            parser = std::make_unique<TargaImageParser>();
        }
        // The memory file system ignores the path; it is set so that the parser's messages name the file.
        parser->set_path(path);
        parser->set_file_system(&files);
        parser->open();
        const ImageInfo header = parser->image_info();
        const bool cube = dds && parser->face_count() != 1;
        parser.reset();
        if (!side_acceptable(header.width) || !side_acceptable(header.height)) return false;
        info.width = int32_t(header.width);
        info.height = int32_t(header.height);
        info.is_cube = cube;
        return true;
    }
    // PNG and BMP are decoded in full, once: a file whose header reads but whose pixels do not (a truncated or
    // damaged PNG) is left out of the index here rather than failing the bake of every set that names it. The
    // loader checks the header's size before it decodes anything.
    MipChain images;
    bool cube = false;
    if (!load_image(path, images, cube, 1)) return false;
    if (cube || images.empty()) return false;
    const int64_t width = FreeImage_GetWidth(images[0].get());
    const int64_t height = FreeImage_GetHeight(images[0].get());
    if (!side_acceptable(width) || !side_acceptable(height)) return false;
    info.width = int32_t(width);
    info.height = int32_t(height);
    info.is_cube = false;
    return true;
}

}  // namespace kst
