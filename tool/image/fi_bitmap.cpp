#include "tool/image/fi_bitmap.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "tool/log/log_channels.h"

namespace sheetcook {

namespace {

thread_local std::string last_freeimage_message;

void freeimage_message(FREE_IMAGE_FORMAT format, const char* message) {
    const char* name = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(format);
    last_freeimage_message = message != nullptr ? message : "";
    log_line(debug_log, std::string("FreeImage") + (name != nullptr ? std::string(" (") + name + ")" : std::string()) +
                            ": " + last_freeimage_message);
}

[[noreturn]] void throw_out_of_memory(int64_t width, int64_t height) {
    throw std::runtime_error("Out of memory: cannot allocate " + std::to_string(width) + " x " +
                             std::to_string(height) + " image");
}

Bitmap checked(FIBITMAP* bitmap, int64_t width, int64_t height) {
    if (bitmap == nullptr) {
        throw_out_of_memory(width, height);
    }
    return Bitmap(bitmap);
}

}  // namespace

Bitmap allocate_bitmap(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    Bitmap bitmap = checked(FreeImage_Allocate(width, height, 32, 0, 0, 0), width, height);
    return bitmap;
}

Bitmap allocate_index_bitmap(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    return checked(FreeImage_Allocate(width, height, 8, 0, 0, 0), width, height);
}

Bitmap rescale_bitmap(FIBITMAP* source, int32_t width, int32_t height, FREE_IMAGE_FILTER filter) {
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    return checked(FreeImage_Rescale(source, width, height, filter), width, height);
}

Bitmap rotate_bitmap_clockwise(FIBITMAP* source, int32_t degrees) {
    // FreeImage turns counter-clockwise for positive angles, so a negative angle turns clockwise.
    Bitmap rotated(FreeImage_Rotate(source, -static_cast<double>(degrees), nullptr));
    const bool quarter = degrees % 90 == 0;
    const bool swap = quarter && ((degrees / 90) % 2 != 0);
    const int32_t w = swap ? bitmap_height(source) : bitmap_width(source);
    const int32_t h = swap ? bitmap_width(source) : bitmap_height(source);
    if (!rotated || FreeImage_GetBPP(rotated.get()) != 32) {
        throw_out_of_memory(w, h);
    }
    return rotated;
}

Bitmap clone_bitmap(FIBITMAP* source) {
    return checked(FreeImage_Clone(source), bitmap_width(source), bitmap_height(source));
}

Bitmap copy_rectangle(FIBITMAP* source, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left >= right || top >= bottom) {
        return Bitmap();
    }
    return Bitmap(FreeImage_Copy(source, left, top, right, bottom));
}

int32_t bitmap_width(FIBITMAP* bitmap) { return static_cast<int32_t>(FreeImage_GetWidth(bitmap)); }

int32_t bitmap_height(FIBITMAP* bitmap) { return static_cast<int32_t>(FreeImage_GetHeight(bitmap)); }

uint8_t* texel(FIBITMAP* bitmap, int32_t x, int32_t y) {
    return scan_line_texel(bitmap, x, bitmap_height(bitmap) - 1 - y);
}

uint8_t* scan_line_texel(FIBITMAP* bitmap, int32_t x, int32_t scan_line) {
    return FreeImage_GetScanLine(bitmap, scan_line) + 4 * static_cast<std::size_t>(x);
}

void drop_metadata(FIBITMAP* bitmap) {
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap, nullptr, nullptr);
    }
    FreeImage_DestroyICCProfile(bitmap);
    FreeImage_SetBackgroundColor(bitmap, nullptr);
    // The resolution FreeImage gives every bitmap it makes, atlases among them, so that no output tells a source's.
    static const std::pair<unsigned, unsigned> made_resolution = [] {
        const Bitmap made(FreeImage_Allocate(1, 1, 32, 0, 0, 0));
        return made ? std::pair{FreeImage_GetDotsPerMeterX(made.get()), FreeImage_GetDotsPerMeterY(made.get())}
                    : std::pair{0u, 0u};
    }();
    FreeImage_SetDotsPerMeterX(bitmap, made_resolution.first);
    FreeImage_SetDotsPerMeterY(bitmap, made_resolution.second);
}

void route_freeimage_messages() {
    static const bool routed = [] {
        FreeImage_SetOutputMessage(&freeimage_message);
        return true;
    }();
    static_cast<void>(routed);
}

std::string take_freeimage_message() {
    std::string message;
    message.swap(last_freeimage_message);
    return message;
}

}  // namespace sheetcook
