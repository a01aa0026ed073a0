#include "tool/index/image_probe.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "image/dds_image_parser.h"
#include "image/pixel_format.h"
#include "image/targa_image_parser.h"
#include "platform/file_constants.h"
#include "tool/image/texture_loader.h"
#include "tool/text/text_util.h"
#include "utility/disk_error.h"
#include "utility/file_data_store.h"

namespace sheetcook {

using kst::DDSImageParser;
using kst::image_bytes;
using kst::ImageInfo;
using kst::ImageParser;
using kst::TargaImageParser;

namespace {

bool side_acceptable(int64_t side) { return side >= 1 && side <= max_image_side; }

// Bytes of a DDS file whose header the parser read: the header and every level of every face, in whole blocks,
// as the loader reads them.
uint64_t dds_file_bytes(const ImageParser& parser) {
    const ImageInfo header = parser.image_info();
    uint64_t face_bytes = 0;
    for (uint32_t level = 0; level < parser.level_count(); ++level) {
        face_bytes += image_bytes(header.format, std::max<uint32_t>(1, header.width >> level),
                                  std::max<uint32_t>(1, header.height >> level));
    }
    return 128 + face_bytes * parser.face_count();
}

ImageHeaderInfo probe_image(const std::string& path) {
    const bool dds = ends_with(path, ".dds");
    if (dds || ends_with(path, ".tga")) {
        namespace file = kst::platform::file;
        // Read access only: texture sources are often read-only (checked out, shared) and must still be probed.
        auto store =
            std::make_unique<kst::FileDataStore>(path, file::open_existing, file::generic_read, file::share_read);
        if (!store->is_open()) throw std::runtime_error("Failure opening " + path);
        const kst::Archive archive(path, store.release(), 0, 0, true);
        std::unique_ptr<ImageParser> parser;
        if (dds) {
            parser = std::make_unique<DDSImageParser>();
        } else {
            parser = std::make_unique<TargaImageParser>();
        }
        // The path only names the file in the parser's messages.
        parser->set_path(path);
        parser->set_archive(archive);
        parser->open();
        const ImageInfo header = parser->image_info();
        const bool cube = dds && parser->face_count() != 1;
        const uint64_t dds_bytes = dds ? dds_file_bytes(*parser) : 0;
        parser.reset();
        // The loader's limits, texel count included: a DDS file beyond them would be indexed and fail every bake.
        if (!size_acceptable(header.width, header.height)) {
            throw ImageRefused(size_refusal(header.width, header.height));
        }
        // The header alone would pass a file cut short, which would then fail the bake of every set that names
        // it: the file must hold every texel its header describes (a TGA file by the loader's own checks).
        if (dds) {
            require_file_bytes(path, dds_bytes);
        } else {
            int32_t width = 0;
            int32_t height = 0;
            read_image_size(path, width, height);
        }
        return ImageHeaderInfo{int32_t(header.width), int32_t(header.height), cube};
    }
    // A file whose header reads but whose pixels do not (a truncated or damaged PNG) is left out of the index here
    // rather than failing the bake of every set that names it; the headers answer for the files that surely decode.
    int32_t width = 0;
    int32_t height = 0;
    read_loaded_size(path, width, height);
    if (!side_acceptable(width) || !side_acceptable(height)) {
        throw ImageRefused(size_refusal(width, height));
    }
    return ImageHeaderInfo{width, height, false};
}

}  // namespace

ImageHeaderInfo read_image_info(const std::string& path) {
    try {
        return probe_image(path);
    } catch (const kst::DiskError& error) {
        // The same error without the engine's place in its sources, of no use to whoever reads the warning.
        throw std::runtime_error(error.message());
    }
}

}  // namespace sheetcook
