#include "tool/image/fi_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "tool/image/memory_reserve.h"
#include "tool/log/log_channels.h"

namespace sheetcook {

namespace {

// A fixed buffer (the message cut to fit): a thread-local with a destructor is registered on first use, and the C
// library ends the process when it has no memory for that.
thread_local char last_freeimage_message[512];

// Called from inside FreeImage, often because memory ran out: nothing may be thrown through it.
void freeimage_message(FREE_IMAGE_FORMAT format, const char* message) noexcept {
    const std::size_t length =
        message != nullptr ? std::min(std::strlen(message), sizeof last_freeimage_message - 1) : 0;
    std::memcpy(last_freeimage_message, message != nullptr ? message : "", length);
    last_freeimage_message[length] = '\0';
    try {
        const char* name = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(format);
        log_line(debug_log, std::string("FreeImage") +
                                (name != nullptr ? std::string(" (") + name + ")" : std::string()) + ": " +
                                last_freeimage_message);
    } catch (...) {
        // The debug line is lost; the message is kept for the refusal.
    }
}

[[noreturn]] void throw_out_of_memory(int64_t width, int64_t height) { throw ImageOutOfMemory(width, height); }

Bitmap checked(FIBITMAP* bitmap, int64_t width, int64_t height) {
    Bitmap made = take_made_bitmap(bitmap);
    if (!made) {
        note_memory_ran_out();
        throw_out_of_memory(width, height);
    }
    return made;
}

// The start of a FreeImage 3.18 bitmap's header, up to its metadata table (tables of tags by model).
struct HeaderStart {
    FREE_IMAGE_TYPE type;
    RGBQUAD background;
    BOOL transparent;
    int transparency_count;
    BYTE transparency_table[256];
    FIICCPROFILE profile;
    void* metadata;
};
using MetadataTable = std::map<int, std::map<std::string, FITAG*>*>;

// The header of a bitmap, or null where the layout above is not the library's: checked once against where FreeImage
// itself says the colour profile is.
HeaderStart* header_start(FIBITMAP* bitmap) {
    static const bool known = [] {
#if FREEIMAGE_MAJOR_VERSION == 3 && FREEIMAGE_MINOR_VERSION == 18
        FIBITMAP* probe = FreeImage_Allocate(1, 1, 32, 0, 0, 0);
        if (probe == nullptr) {
            return false;
        }
        const auto* start = static_cast<const HeaderStart*>(probe->data);
        const bool whole = start->metadata != nullptr;
        const bool matches = whole && start->type == FIT_BITMAP && FreeImage_GetICCProfile(probe) == &start->profile;
        if (whole) {
            FreeImage_Unload(probe);
        }
        return matches;
#else
        return false;
#endif
    }();
    return known ? static_cast<HeaderStart*>(bitmap->data) : nullptr;
}

void clear_tags(FIBITMAP* bitmap) {
    for (int model = FIMD_COMMENTS; model <= FIMD_EXIF_RAW; ++model) {
        FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), bitmap, nullptr, nullptr);
    }
}

std::atomic<int64_t> bitmaps_before_table_failure{0};

// FreeImage gives no bitmap when an allocation of its own fails; the room a run holds back may be what it lacked, so it
// is given back and the call made once more before the failure counts.
template <class Make>
FIBITMAP* made_or_made_again(Make make) {
    FIBITMAP* made = make();
    if (made == nullptr && give_back_reserve_to_retry()) {
        made = make();
    }
    return made;
}

}  // namespace

ImageOutOfMemory::ImageOutOfMemory(int64_t width, int64_t height) noexcept {
    std::snprintf(text_, sizeof text_, "cannot allocate %lld x %lld image", static_cast<long long>(width),
                  static_cast<long long>(height));
}

std::string out_of_memory_detail(const std::bad_alloc& error) {
    const auto* image = dynamic_cast<const ImageOutOfMemory*>(&error);
    return image != nullptr ? std::string(": ") + image->what() : std::string();
}

Bitmap take_made_bitmap(FIBITMAP* bitmap) {
    if (bitmap == nullptr) {
        return Bitmap();
    }
    HeaderStart* start = header_start(bitmap);
    if (start == nullptr) {
        return Bitmap(bitmap);
    }
    if (bitmaps_before_table_failure.load() > 0 && bitmaps_before_table_failure.fetch_sub(1) == 1) {
        clear_tags(bitmap);
        delete static_cast<MetadataTable*>(start->metadata);
        start->metadata = nullptr;
    }
    if (start->metadata == nullptr) {
        // FreeImage releases a bitmap only with a table; without room even for an empty one the bitmap stays.
        start->metadata = new (std::nothrow) MetadataTable();
        if (start->metadata != nullptr) {
            FreeImage_Unload(bitmap);
        }
        note_memory_ran_out();
        throw std::bad_alloc();
    }
    return Bitmap(bitmap);
}

void fail_bitmap_table_at(int64_t nth) { bitmaps_before_table_failure.store(nth); }

namespace {}  // namespace

Bitmap allocate_bitmap(int32_t width, int32_t height) {
    refuse_when_memory_ran_out();
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    Bitmap bitmap =
        checked(made_or_made_again([&] { return FreeImage_Allocate(width, height, 32, 0, 0, 0); }), width, height);
    return bitmap;
}

Bitmap allocate_index_bitmap(int32_t width, int32_t height) {
    refuse_when_memory_ran_out();
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    return checked(made_or_made_again([&] { return FreeImage_Allocate(width, height, 8, 0, 0, 0); }), width, height);
}

Bitmap rescale_bitmap(FIBITMAP* source, int32_t width, int32_t height, FREE_IMAGE_FILTER filter) {
    if (width <= 0 || height <= 0) {
        throw_out_of_memory(width, height);
    }
    // FreeImage takes the target and, when both sides change, a bitmap between the two passes; then, without a check,
    // its weight tables: one entry per target texel of each side, each as wide as the widest filter (2 source texels
    // each way, scaled by the shrink), and a list of the entries.
    const int64_t source_width = bitmap_width(source);
    const int64_t source_height = bitmap_height(source);
    const int64_t lists = 2 * 16 * int64_t{std::max(width, height)};
    const int64_t bitmaps = 4 * (int64_t{width} * height + int64_t{width} * source_height) + 4096;
    const int64_t shrink = std::max<int64_t>(
        1, (std::max(source_width, source_height) + std::min(width, height) - 1) / std::min(width, height));
    refuse_when_memory_ran_out();
    const RoomForWork room(static_cast<std::size_t>(bitmaps + lists), static_cast<std::size_t>(width) + height,
                           static_cast<std::size_t>(2 * 2 * shrink + 1) * sizeof(double));
    return checked(made_or_made_again([&] { return FreeImage_Rescale(source, width, height, filter); }), width, height);
}

Bitmap rotate_bitmap_clockwise(FIBITMAP* source, int32_t degrees) {
    refuse_when_memory_ran_out();
    // FreeImage turns counter-clockwise for positive angles, so a negative angle turns clockwise.
    Bitmap rotated = take_made_bitmap(
        made_or_made_again([&] { return FreeImage_Rotate(source, -static_cast<double>(degrees), nullptr); }));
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
    refuse_when_memory_ran_out();
    return checked(made_or_made_again([&] { return FreeImage_Clone(source); }), bitmap_width(source),
                   bitmap_height(source));
}

Bitmap copy_rectangle(FIBITMAP* source, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (left >= right || top >= bottom) {
        return Bitmap();
    }
    refuse_when_memory_ran_out();
    return take_made_bitmap(made_or_made_again([&] { return FreeImage_Copy(source, left, top, right, bottom); }));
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
    clear_tags(bitmap);
    FreeImage_DestroyICCProfile(bitmap);
    FreeImage_SetBackgroundColor(bitmap, nullptr);
    // The resolution FreeImage gives every bitmap it makes, atlases among them, so that no output tells a source's.
    static const std::pair<unsigned, unsigned> made_resolution = [] {
        const Bitmap made = take_made_bitmap(FreeImage_Allocate(1, 1, 32, 0, 0, 0));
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
    std::string message(last_freeimage_message);
    last_freeimage_message[0] = '\0';
    return message;
}

}  // namespace sheetcook
