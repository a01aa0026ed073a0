#include "tool/image/freeimage_format.h"

#include <cerrno>
#include <new>
#include <stdexcept>

#include "tool/image/memory_reserve.h"
#include "tool/image/texture_loader.h"

namespace sheetcook {

std::string freeimage_refusal(FREE_IMAGE_FORMAT format, const std::string& path) {
    const std::string message = take_freeimage_message();
    if (!message.empty()) {
        return message;
    }
    if (FreeImage_GetFileType(path.c_str(), 0) != format) {
        return std::string("not a ") + FreeImage_GetFormatFromFIF(format) + " file";
    }
    return "FreeImage cannot read it";
}

Bitmap freeimage_load(FREE_IMAGE_FORMAT format, const std::string& path, int flags) {
    refuse_when_memory_ran_out();
    route_freeimage_messages();
    take_freeimage_message();
    errno = 0;
    FIBITMAP* made = FreeImage_Load(format, path.c_str(), flags);
    int load_error = errno;
    // A load refused for want of memory may have lacked only the room the run holds back: given back, the file is
    // read once more before it counts as refused.
    if (made == nullptr && give_back_reserve_to_retry()) {
        take_freeimage_message();
        errno = 0;
        made = FreeImage_Load(format, path.c_str(), flags);
        load_error = errno;
    }
    Bitmap loaded = take_made_bitmap(made);
    if (!loaded) {
        // FreeImage's own words leave open whether the image's size or memory was at fault; the C library's ENOMEM
        // says it was memory, and the failure is one for want of memory, which names the texture.
        if (load_error == ENOMEM) {
            note_memory_ran_out();
            throw std::bad_alloc();
        }
        throw ImageRefused(freeimage_refusal(format, path));
    }
    return loaded;
}

FREE_IMAGE_TYPE freeimage_header_size(FREE_IMAGE_FORMAT format, const std::string& path, int flags, int32_t& width,
                                      int32_t& height) {
    const Bitmap header = freeimage_load(format, path, FIF_LOAD_NOPIXELS | flags);
    const int64_t w = FreeImage_GetWidth(header.get());
    const int64_t h = FreeImage_GetHeight(header.get());
    if (!size_acceptable(w, h)) {
        throw ImageRefused(size_refusal(w, h));
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    return FreeImage_GetImageType(header.get());
}

Bitmap freeimage_texels(Bitmap loaded, const std::string& path) {
    // Converting one already in the pipeline's form would only copy it.
    if (FreeImage_GetImageType(loaded.get()) != FIT_BITMAP || FreeImage_GetBPP(loaded.get()) != 32) {
        const int32_t width = bitmap_width(loaded.get());
        const int32_t height = bitmap_height(loaded.get());
        refuse_when_memory_ran_out();
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(loaded.get());
        if (converted == nullptr && give_back_reserve_to_retry()) {
            converted = FreeImage_ConvertTo32Bits(loaded.get());
        }
        loaded = take_made_bitmap(converted);
        if (!loaded) {
            // FreeImage has no 32-bit form for some pixel types (floats), and none when memory runs out.
            throw std::runtime_error("Cannot convert " + std::to_string(width) + " x " + std::to_string(height) +
                                     " image to 32 bits: " + path);
        }
    }
    // A texture is its texels: what the file says about itself (text chunks, Exif, a colour profile) would be carried
    // into the outputs, where libpng refuses to write some text keywords it reads.
    drop_metadata(loaded.get());
    return loaded;
}

}  // namespace sheetcook
