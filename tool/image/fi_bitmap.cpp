#include "tool/image/fi_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
std::atomic<void (*)()> rescale_started_call{nullptr};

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

// FreeImage's rescale is done here, as FreeImage does it (same filters, weights, order of passes and rounding, so the
// same texels), because FreeImage takes its weight tables without checking the allocations: under a memory limit
// another thread may take the room any probe found, and the rescale would write through a null table. Here every
// allocation is checked, and a rescale short of memory fails with std::bad_alloc.

double filter_width(FREE_IMAGE_FILTER filter) {
    switch (filter) {
        case FILTER_BOX: return 0.5;
        case FILTER_BILINEAR: return 1.0;
        default: return 2.0;
    }
}

double filter_value(FREE_IMAGE_FILTER filter, double value) {
    switch (filter) {
        case FILTER_BOX: return std::fabs(value) <= 0.5 ? 1.0 : 0.0;
        case FILTER_BILINEAR: {
            const double x = std::fabs(value);
            return x < 1.0 ? 1.0 - x : 0.0;
        }
        case FILTER_BSPLINE: {
            const double x = std::fabs(value);
            if (x < 1) return (4 + x * x * (-6 + 3 * x)) / 6;
            if (x < 2) {
                const double t = 2 - x;
                return t * t * t / 6;
            }
            return 0;
        }
        case FILTER_BICUBIC: {
            // Mitchell's filter with b = c = 1/3.
            const double b = 1 / double{3};
            const double c = 1 / double{3};
            const double p0 = (6 - 2 * b) / 6;
            const double p2 = (-18 + 12 * b + 6 * c) / 6;
            const double p3 = (12 - 9 * b - 6 * c) / 6;
            const double q0 = (8 * b + 24 * c) / 6;
            const double q1 = (-12 * b - 48 * c) / 6;
            const double q2 = (6 * b + 30 * c) / 6;
            const double q3 = (-b - 6 * c) / 6;
            const double x = std::fabs(value);
            if (x < 1) return p0 + x * x * (p2 + x * p3);
            if (x < 2) return q0 + x * (q1 + x * (q2 + x * q3));
            return 0;
        }
        case FILTER_CATMULLROM: {
            const double x = value;
            if (x < -2) return 0;
            if (x < -1) return 0.5 * (4 + x * (8 + x * (5 + x)));
            if (x < 0) return 0.5 * (2 + x * x * (-5 - 3 * x));
            if (x < 1) return 0.5 * (2 + x * x * (-5 + 3 * x));
            if (x < 2) return 0.5 * (4 + x * (-8 + x * (5 - x)));
            return 0;
        }
        default: throw std::invalid_argument("unsupported rescale filter");
    }
}

// For each target texel of one axis, the run of source texels it is made from and their weights.
struct Weights {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    int32_t window = 0;
    std::vector<double> weights;  // window per target texel
};

Weights weights_for(FREE_IMAGE_FILTER filter, int32_t target_size, int32_t source_size) {
    const double scale = double(target_size) / double(source_size);
    const double width = scale < 1.0 ? filter_width(filter) / scale : filter_width(filter);
    const double filter_scale = scale < 1.0 ? scale : 1.0;
    Weights table;
    table.window = 2 * static_cast<int32_t>(std::ceil(width)) + 1;
    table.first.resize(static_cast<std::size_t>(target_size));
    table.count.resize(static_cast<std::size_t>(target_size));
    table.weights.resize(static_cast<std::size_t>(target_size) * static_cast<std::size_t>(table.window));
    const double offset = 0.5 / scale;
    for (int32_t u = 0; u < target_size; ++u) {
        const double center = double(u) / scale + offset;
        const int32_t left = std::max(0, static_cast<int32_t>(center - width + 0.5));
        const int32_t right = std::min(static_cast<int32_t>(center + width + 0.5), source_size);
        double* w = &table.weights[static_cast<std::size_t>(u) * static_cast<std::size_t>(table.window)];
        double total = 0;
        for (int32_t s = left; s < right; ++s) {
            const double weight = filter_scale * filter_value(filter, filter_scale * (double(s) + 0.5 - center));
            w[s - left] = weight;
            total += weight;
        }
        if (total > 0 && total != 1) {
            for (int32_t s = left; s < right; ++s) {
                w[s - left] /= total;
            }
        }
        table.first[static_cast<std::size_t>(u)] = left;
        table.count[static_cast<std::size_t>(u)] = right - left;
    }
    return table;
}

uint8_t to_byte(double value) { return static_cast<uint8_t>(std::clamp(static_cast<int>(value + 0.5), 0, 255)); }

// One pass along rows (horizontal) or columns (vertical, in scan lines as FreeImage counts them).
void filter_pass(FIBITMAP* source, FIBITMAP* target, const Weights& table, bool horizontal) {
    const int32_t target_width = bitmap_width(target);
    const int32_t target_height = bitmap_height(target);
    const std::ptrdiff_t source_pitch = FreeImage_GetPitch(source);
    const uint8_t* source_bits = FreeImage_GetBits(source);
    const std::ptrdiff_t target_pitch = FreeImage_GetPitch(target);
    uint8_t* target_bits = FreeImage_GetBits(target);
    for (int32_t y = 0; y < target_height; ++y) {
        for (int32_t x = 0; x < target_width; ++x) {
            const int32_t u = horizontal ? x : y;
            const std::size_t at = static_cast<std::size_t>(u);
            const double* w = &table.weights[at * static_cast<std::size_t>(table.window)];
            const std::ptrdiff_t step = horizontal ? 4 : source_pitch;
            const uint8_t* from = horizontal ? source_bits + y * source_pitch + 4 * std::ptrdiff_t{table.first[at]}
                                             : source_bits + table.first[at] * source_pitch + 4 * std::ptrdiff_t{x};
            double r = 0, g = 0, b = 0, a = 0;
            for (int32_t i = 0; i < table.count[at]; ++i, from += step) {
                r += w[i] * double(from[FI_RGBA_RED]);
                g += w[i] * double(from[FI_RGBA_GREEN]);
                b += w[i] * double(from[FI_RGBA_BLUE]);
                a += w[i] * double(from[FI_RGBA_ALPHA]);
            }
            uint8_t* to = target_bits + y * target_pitch + 4 * std::ptrdiff_t{x};
            to[FI_RGBA_RED] = to_byte(r);
            to[FI_RGBA_GREEN] = to_byte(g);
            to[FI_RGBA_BLUE] = to_byte(b);
            to[FI_RGBA_ALPHA] = to_byte(a);
        }
    }
}

}  // namespace

ImageOutOfMemory::ImageOutOfMemory(int64_t width, int64_t height) noexcept {
    std::snprintf(text_, sizeof text_, ": cannot allocate %lld x %lld image", static_cast<long long>(width),
                  static_cast<long long>(height));
}

std::string_view out_of_memory_detail(const std::bad_alloc& error) noexcept {
    const auto* image = dynamic_cast<const ImageOutOfMemory*>(&error);
    return image != nullptr ? std::string_view(image->detail()) : std::string_view();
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
    refuse_when_memory_ran_out();
    if (void (*call)() = rescale_started_call.load()) {
        call();
    }
    const int32_t source_width = bitmap_width(source);
    const int32_t source_height = bitmap_height(source);
    if (source_width == width && source_height == height) {
        return clone_bitmap(source);
    }
    try {
        Bitmap target = allocate_bitmap(width, height);
        Bitmap between;
        // FreeImage's order: rows first where the width shrinks or stays, columns first where it grows.
        if (width <= source_width) {
            FIBITMAP* rows = source;
            if (source_width != width) {
                if (source_height != height) {
                    between = allocate_bitmap(width, source_height);
                }
                rows = between ? between.get() : target.get();
                filter_pass(source, rows, weights_for(filter, width, source_width), true);
            }
            if (source_height != height) {
                filter_pass(rows, target.get(), weights_for(filter, height, source_height), false);
            }
        } else {
            FIBITMAP* columns = source;
            if (source_height != height) {
                between = allocate_bitmap(source_width, height);
                columns = between.get();
                filter_pass(source, columns, weights_for(filter, height, source_height), false);
            }
            filter_pass(columns, target.get(), weights_for(filter, width, source_width), true);
        }
        return target;
    } catch (const std::bad_alloc&) {
        note_memory_ran_out();
        throw_out_of_memory(width, height);
    }
}

void on_rescale_started(void (*call)()) { rescale_started_call.store(call); }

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
