#pragma once

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// Owned FreeImage bitmaps and the few operations the image pipeline needs on them. FreeImage stores scan lines
// bottom-up; every coordinate taken by these helpers is top-down (y = 0 is the top row) unless its name says
// "scan line".
namespace sheetcook {

struct FreeImageDeleter {
    void operator()(FIBITMAP* bitmap) const {
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
    }
};

using Bitmap = std::unique_ptr<FIBITMAP, FreeImageDeleter>;

// Level 0 first; each further level is half the one above on each axis, at least 1.
using MipChain = std::vector<Bitmap>;

// Takes a bitmap FreeImage made (null stays null). FreeImage makes each bitmap's metadata table with an allocation
// whose failure it does not check: out of memory, it hands back a bitmap without one, which FreeImage_Unload and every
// metadata call would read through. Such a bitmap is released here without that table, and std::bad_alloc thrown.
Bitmap take_made_bitmap(FIBITMAP* bitmap);

// Test switch: the nth bitmap taken from now on (1 = the next) is left as FreeImage leaves one whose metadata table
// could not be allocated; 0 turns it off.
void fail_bitmap_table_at(int64_t nth);

// An image FreeImage could not allocate: a std::bad_alloc, so that whoever knows the file the image was for names it.
// what() is "cannot allocate W x H image", kept in the object: nothing is allocated while memory is short.
class ImageOutOfMemory : public std::bad_alloc {
public:
    ImageOutOfMemory(int64_t width, int64_t height) noexcept;
    const char* what() const noexcept override { return text_ + 2; }
    // ": " and what().
    const char* detail() const noexcept { return text_; }
    // The longest detail().
    static constexpr std::size_t detail_bytes = 63;

private:
    char text_[detail_bytes + 1];
};

// What a message on a failure for want of memory says after the file it names: ": cannot allocate W x H image" where
// the image refused is known, else nothing. Allocates nothing: memory may still be out.
std::string_view out_of_memory_detail(const std::bad_alloc& error) noexcept;

// A 32-bit bitmap of the given size, every byte 0. Throws ImageOutOfMemory when FreeImage cannot allocate it.
Bitmap allocate_bitmap(int32_t width, int32_t height);

// An 8-bit bitmap of palette indices of the given size, every index 0 (its palette is a grey ramp until the caller
// sets it); throws like allocate_bitmap.
Bitmap allocate_index_bitmap(int32_t width, int32_t height);

// The texels FreeImage's rescale of a 32-bit bitmap gives with filter FILTER_BOX .. FILTER_CATMULLROM, made with
// allocations that are all checked; throws like allocate_bitmap when memory is short.
Bitmap rescale_bitmap(FIBITMAP* source, int32_t width, int32_t height, FREE_IMAGE_FILTER filter);

// Test switch: called by each rescale once it has started, before it takes any memory (nullptr: nothing).
void on_rescale_started(void (*call)());

// Turns a 32-bit bitmap clockwise by a whole number of quarter turns (in degrees: 90 turns the left edge to the
// top). Throws like allocate_bitmap.
Bitmap rotate_bitmap_clockwise(FIBITMAP* source, int32_t degrees);

// A copy of the 32-bit bitmap; throws like allocate_bitmap.
Bitmap clone_bitmap(FIBITMAP* source);

// The rectangle [left, right) x [top, bottom) of the source as a new bitmap, or null when the rectangle is empty or
// outside the source (callers then skip their paste, as FreeImage's paste would).
Bitmap copy_rectangle(FIBITMAP* source, int32_t left, int32_t top, int32_t right, int32_t bottom);

int32_t bitmap_width(FIBITMAP* bitmap);
int32_t bitmap_height(FIBITMAP* bitmap);

// The four bytes (blue, green, red, alpha) of a 32-bit bitmap's texel at column x of row y, counted from the top.
uint8_t* texel(FIBITMAP* bitmap, int32_t x, int32_t y);

// The same, with the row counted in scan lines from the bottom.
uint8_t* scan_line_texel(FIBITMAP* bitmap, int32_t x, int32_t scan_line);

// Removes every metadata tag, the colour profile and the background colour FreeImage keeps with the bitmap, and gives
// it the resolution of a bitmap FreeImage makes, leaving the texels alone.
void drop_metadata(FIBITMAP* bitmap);

// FreeImage says why a load failed only through its message handler. Installs, once per process, a handler that
// writes each message to the debug channel ("FreeImage (PNG): ...") and keeps the last one of the calling thread.
void route_freeimage_messages();

// The last message FreeImage gave on the calling thread since the previous call; empty when there was none.
std::string take_freeimage_message();

// Calls visit with the four bytes (blue, green, red, alpha) of every texel of a 32-bit bitmap, in scan-line order.
template <typename Visit>
void for_each_texel(FIBITMAP* bitmap, Visit visit) {
    const int32_t width = bitmap_width(bitmap);
    const int32_t height = bitmap_height(bitmap);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* bgra = scan_line_texel(bitmap, 0, y);
        for (int32_t x = 0; x < width; ++x, bgra += 4) {
            visit(bgra);
        }
    }
}

}  // namespace sheetcook
