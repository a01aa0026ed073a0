#include "tool/index/image_probe.h"

#include <FreeImage.h>

#include <memory>
#include <stdexcept>

#include "image/dds_image_parser.h"
#include "image/targa_image_parser.h"
#include "platform/file_constants.h"
#include "tool/image/texture_loader.h"
#include "tool/text/text_util.h"
#include "utility/file_data_store.h"

namespace kst {

MemoryFileSystem::MemoryFileSystem(const std::string& /*name*/, const std::string& file_path)
    : file_path_(file_path) {}

MemoryFileSystem::~MemoryFileSystem() = default;

bool MemoryFileSystem::exists(const std::string& /*path*/) { return true; }

std::string MemoryFileSystem::locate(const std::string& /*path*/, uint64_t* /*offset*/, uint32_t* /*size*/) {
    return file_path_;
}

std::string MemoryFileSystem::system_path(const std::string& /*path*/) { return file_path_; }

std::string MemoryFileSystem::full_path(const std::string& /*path*/) { return file_path_; }

Archive MemoryFileSystem::open(const std::string& path, const std::string& /*mode*/) {
    namespace file = platform::file;
    // Read access only: texture sources are often read-only (checked out, shared) and must still be probed.
    auto store = std::make_unique<FileDataStore>(file_path_, file::open_existing, file::generic_read, file::share_read);
    if (!store->is_open()) throw std::runtime_error("Failure opening " + path);
    return Archive(file_path_, store.release(), 0, 0, true);
}

bool MemoryFileSystem::make_dir(const std::string& /*path*/) { return false; }

bool MemoryFileSystem::remove(const std::string& /*path*/) { return true; }

void MemoryFileSystem::list(std::vector<std::string>& out, const std::string& /*dir*/,
                            const std::string& /*patterns*/, bool /*directories*/) {
    out.push_back(file_path_);
}

uint64_t MemoryFileSystem::last_write_time(const std::string& /*path*/) { return 0; }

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
