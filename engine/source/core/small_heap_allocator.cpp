/*
 * Serves small blocks of varying size from pages that each start with a bitmap of their units. A
 * block sets the bit of its first unit, and the bit of its second unit while it is handed out, so
 * sizes follow from the distance to the next set bit and need no header. Free blocks hang on a
 * doubly linked list per size class, or on one large list when longer than the largest request.
 * allocate tries the exact class, then split, then carve on a large block or a new page; free
 * relists the block and joins it with free neighbours it finds. Bitmap, lists and counts must
 * agree between calls, and no lock is taken here.
 */
#include "core/small_heap_allocator.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "core/allocator_statistics.h"
#include "core/errors.h"
#include "platform/recursive_lock.h"
#include "platform/virtual_memory.h"

namespace kst {

namespace {

constexpr std::uintptr_t page_mask = platform::page_bytes - 1;

unsigned char* page_of(const void* pointer) {
    return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(pointer) & ~page_mask);
}

std::size_t offset_in_page(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer) & page_mask; }

// Free blocks keep their links in their first words: 0 the previous block, 1 the next; a large block keeps
// its size in word 2.
void* read_word(const void* block, int index) {
    void* value;
    std::memcpy(&value, static_cast<const unsigned char*>(block) + index * sizeof(void*), sizeof value);
    return value;
}

void write_word(void* block, int index, void* value) {
    std::memcpy(static_cast<unsigned char*>(block) + index * sizeof(void*), &value, sizeof value);
}

// The size is kept as a pointer-sized value; it is valid only while the block is on the large
// list.
std::size_t read_size_word(const void* block) { return reinterpret_cast<std::uintptr_t>(read_word(block, 2)); }

bool test_bit(const unsigned char* page, std::size_t bit) { return (page[bit >> 3] >> (bit & 7)) & 1u; }
void set_bit(unsigned char* page, std::size_t bit) {
    page[bit >> 3] = static_cast<unsigned char>(page[bit >> 3] | (1u << (bit & 7)));
}
void clear_bit(unsigned char* page, std::size_t bit) {
    page[bit >> 3] = static_cast<unsigned char>(page[bit >> 3] & ~(1u << (bit & 7)));
}

// Bit i of the bitmap is bit i % 64 of its 64-bit little-endian word i / 64.
uint64_t bitmap_word(const unsigned char* page, std::size_t word) {
    uint64_t value;
    std::memcpy(&value, page + word * 8, sizeof value);
    return value;
}

}  // namespace

// Fixes the page layout. Granularity 16 with 8-byte pointers gives 8-byte units, 512 per page, so
// the bitmap takes 4096 / 64 = 64 bytes and the first block starts at unit 8. Granularity 32 gives
// 16-byte units and a 32-byte bitmap.
SmallHeapAllocator::SmallHeapAllocator(int32_t largest, int32_t granularity, PageAllocator* pages,
                                       std::size_t address_space)
    : heads_(largest / granularity + 1, nullptr),
      counts_(largest / granularity + 1, 0),
      in_use_(largest / granularity + 1, 0),
      granularity_(granularity),
      bitmap_bytes_(0),
      unit_(std::max<int32_t>(granularity / 2, static_cast<int32_t>(quantum))),
      largest_(largest),
      pages_(pages) {
    KST_ASSERT(granularity > 0 && granularity % static_cast<int32_t>(quantum) == 0);
    KST_ASSERT(largest >= 2 * unit_ && largest % granularity == 0);
    // A power of two makes the unit one as well, so the shifts below replace divisions and the
    // masks in allocate and free work.
    KST_ASSERT((granularity & (granularity - 1)) == 0);
    bitmap_bytes_ = static_cast<int32_t>(platform::page_bytes) / (unit_ * 8);
    unit_shift_ = __builtin_ctz(static_cast<unsigned>(unit_));
    granularity_shift_ = __builtin_ctz(static_cast<unsigned>(granularity_));
    // The bitmap is scanned in whole 64-bit words, and the first block must start on a unit
    // boundary. Granularity 64 fails here: its bitmap would be 16 bytes against units of 32.
    KST_ASSERT(bitmap_bytes_ % 8 == 0 && bitmap_bytes_ % unit_ == 0);
    range_begin_ = static_cast<unsigned char*>(pages_->reserve_largest(address_space));
    range_end_ = range_begin_ == nullptr ? nullptr : range_begin_ + address_space;
    next_page_ = range_begin_;
}

std::size_t SmallHeapAllocator::units_per_page() const { return platform::page_bytes >> unit_shift_; }

bool SmallHeapAllocator::can_allocate(std::size_t size) const noexcept {
    const std::size_t rounded = (size + quantum - 1) / quantum * quantum;
    // Blocks start on granularity boundaries only: a size that objects aligned to 16 bytes may have is left to
    // allocators that align it, also when a coarser heap has run out.
    const bool alignment_kept = granularity_ >= 16 || rounded % 16 != 0;
    // With granularity 8, 20 bytes round to 24 and are accepted, while 32 is refused as a multiple
    // of 16. With granularity 16, 32 is accepted and 24 refused. allocate does not repeat this
    // test; it rounds up instead.
    return rounded <= static_cast<std::size_t>(largest_) && rounded % static_cast<std::size_t>(granularity_) == 0 &&
           alignment_kept;
}

bool SmallHeapAllocator::owns(const void* pointer) const noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<std::uintptr_t>(range_begin_) <= address &&
           address < reinterpret_cast<std::uintptr_t>(range_end_);
}

// Measures a block by finding where the next one starts. The block must be the true start of a
// block. With 8-byte units, a block at unit 8 followed by one at unit 14 is (14 - 8) * 8 = 48
// bytes long.
std::size_t SmallHeapAllocator::block_size(const void* block) const {
    const unsigned char* page = page_of(block);
    const std::size_t first = unit_index_of(block);
    const std::size_t end = units_per_page();
    // Skips the block's own two bits; the second only tells whether it is in use. No later unit of
    // the block has its bit set.
    std::size_t bit = first + 2;
    while (bit < end) {
        const uint64_t word = bitmap_word(page, bit / 64) >> (bit % 64);
        if (word != 0) {
            bit += static_cast<std::size_t>(__builtin_ctzll(word));
            break;
        }
        // Nothing left in this word: go on at the first bit of the next one.
        bit = (bit / 64 + 1) * 64;
    }
    // The last block of a page finds no further bit and ends with the page.
    return (std::min(bit, end) - first) << unit_shift_;
}

bool SmallHeapAllocator::is_in_use(const void* block) const {
    return test_bit(page_of(block), unit_index_of(block) + 1);
}

void* SmallHeapAllocator::previous_block(void* block) const {
    unsigned char* page = page_of(block);
    const std::size_t first = first_block_unit();
    const std::size_t unit_index = unit_index_of(block);
    // The first block has no predecessor; below it lie the units of the bitmap itself.
    if (unit_index <= first) return nullptr;

    // The nearest set bit below the block, scanning a word at a time.
    std::size_t bit = unit_index - 1;
    std::size_t found;
    for (;;) {
        const std::size_t word_index = bit / 64;
        const std::size_t top = bit % 64;
        uint64_t word = bitmap_word(page, word_index);
        // Drops the bits above the starting one. Bit 63 keeps the whole word, since a shift by 64
        // is undefined.
        if (top != 63) word &= (uint64_t{1} << (top + 1)) - 1;
        if (word != 0) {
            found = word_index * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(word));
            break;
        }
        if (word_index * 64 <= first) return nullptr;
        bit = word_index * 64 - 1;
    }
    if (found < first) return nullptr;
    // Two set bits in a row are the boundary and in-use bits of one block.
    const std::size_t start = found > first && test_bit(page, found - 1) ? found - 1 : found;
    return page + (start << unit_shift_);
}

// Puts a free block at the head of the list its size selects. The bitmap is left to the caller,
// which must have set the boundary bits so that they give this size.
void SmallHeapAllocator::push(std::size_t size, void* block) {
    const bool large = size > static_cast<std::size_t>(largest_);
    void*& head = large ? large_head_ : heads_[class_of(size)];
    int32_t& count = large ? large_count_ : counts_[class_of(size)];
    write_word(block, 0, nullptr);
    write_word(block, 1, head);
    if (head != nullptr) write_word(head, 0, block);
    head = block;
    count += 1;
    // Large blocks differ in length, so carve reads the size from here. There is room: they exceed
    // largest_, which is at least two units, and so have three units or more.
    if (large) write_word(block, 2, reinterpret_cast<void*>(size));
}

// Unlinks a block in constant time. The size must be the one it was pushed with, because it
// selects the list and the count.
void SmallHeapAllocator::remove(std::size_t size, void* block) {
    const bool large = size > static_cast<std::size_t>(largest_);
    void*& head = large ? large_head_ : heads_[class_of(size)];
    int32_t& count = large ? large_count_ : counts_[class_of(size)];
    void* previous = read_word(block, 0);
    void* next = read_word(block, 1);
    if (previous != nullptr) {
        write_word(previous, 1, next);
    } else {
        head = next;
    }
    if (next != nullptr) write_word(next, 0, previous);
    count -= 1;
}

// Hands out the head of a class list, which must not be empty. The boundary bit is already set;
// the in-use bit is added here.
void* SmallHeapAllocator::take(std::size_t size_class) {
    in_use_[size_class] += 1;
    void* block = heads_[size_class];
    remove(size_class * static_cast<std::size_t>(granularity_), block);
    set_bit(page_of(block), unit_index_of(block) + 1);
    return block;
}

// Cuts the first block of a larger class into one of the wanted size and a rest, and lists both as
// free.
bool SmallHeapAllocator::split(std::size_t larger_class, std::size_t size) {
    const std::size_t larger_size = larger_class * static_cast<std::size_t>(granularity_);
    // Each block needs two units for its two bits and two links. With 8-byte units, a 32-byte
    // block cannot yield 24 because 8 would remain, but a 40-byte block yields 24 and 16.
    if (larger_size - size < 2 * static_cast<std::size_t>(unit_)) return false;
    unsigned char* block = static_cast<unsigned char*>(heads_[larger_class]);
    // Unlinking comes first, since push overwrites the link words that remove reads.
    remove(larger_size, block);
    unsigned char* rest = block + size;
    set_bit(page_of(rest), unit_index_of(rest));
    push(size, block);
    push(larger_size - size, rest);
    return true;
}

void SmallHeapAllocator::carve(std::size_t size) {
    // Any large block will do, as every one is longer than the largest request. The caller makes
    // sure the list is not empty.
    unsigned char* block = static_cast<unsigned char*>(large_head_);
    const std::size_t large_size = read_size_word(block);
    remove(large_size, block);
    // The block goes on its class before the rest: when both are of one class the rest is handed out.
    push(size, block);
    const std::size_t rest_size = large_size - size;
    // A rest shorter than two units cannot stand alone: it stays part of the block.
    if (rest_size >= 2 * static_cast<std::size_t>(unit_)) {
        unsigned char* rest = block + size;
        // Without this boundary bit the first block would still measure as the full length.
        set_bit(page_of(rest), unit_index_of(rest));
        push(rest_size, rest);
    }
}

// Commits the next page and lists everything behind its bitmap as one free block. carve needs that
// block on the large list, so largest_ must be smaller than a page minus its bitmap.
bool SmallHeapAllocator::add_page() {
    // Never past the reserved range, and never a page the system did not give us.
    if (next_page_ == nullptr || static_cast<std::size_t>(range_end_ - next_page_) < platform::page_bytes) return false;
    if (!pages_->commit(next_page_, platform::page_bytes)) return false;
    unsigned char* page = next_page_;
    next_page_ += platform::page_bytes;
    // Clears the bitmap before the first boundary bit is set, since a stray bit would read as a
    // block.
    std::memset(page, 0, static_cast<std::size_t>(bitmap_bytes_));
    set_bit(page, first_block_unit());
    push(platform::page_bytes - static_cast<std::size_t>(bitmap_bytes_), page + bitmap_bytes_);
    return true;
}

void* SmallHeapAllocator::allocate(std::size_t size) noexcept {
    const auto largest = static_cast<std::size_t>(largest_);
    const auto granularity = static_cast<std::size_t>(granularity_);
    // largest_ is a multiple of the granularity and at least two units, so rounding below cannot
    // exceed it and the class index stays inside the tables.
    if (size > largest) return nullptr;
    // Whole quanta, at least two units (a free block holds two links), and a whole class.
    std::size_t rounded =
        std::max<std::size_t>((size + quantum - 1) / quantum * quantum, 2 * static_cast<std::size_t>(unit_));
    // With 8-byte units: at granularity 16, 20 bytes become 24, then 32, class 2. At granularity
    // 8, 4 bytes become 8, then the minimum of 16, also class 2.
    rounded = (rounded + granularity - 1) & ~(granularity - 1);
    const std::size_t size_class = class_of(rounded);

    if (counts_[size_class] == 0) {
        bool split_done = false;
        const std::size_t top_class = heads_.size() - 1;
        // Goes upwards from the next class, so the smallest block that can be cut is used. A class
        // whose blocks would leave too short a rest is passed over.
        for (std::size_t larger = size_class + 1; larger <= top_class && !split_done; ++larger) {
            split_done = counts_[larger] != 0 && split(larger, rounded);
        }
        if (!split_done) {
            // A page is committed only when no class and no large block can serve the request.
            // Failure leaves the lists and counts unchanged.
            if (large_count_ == 0 && !add_page()) return nullptr;
            carve(rounded);
        }
    }
    // Whichever way was taken, the class list now holds at least one block.
    void* block = take(size_class);
    used_ += static_cast<int64_t>(size);
    if (used_ > peak_) peak_ = used_;
    return block;
}

void SmallHeapAllocator::free(void* pointer) noexcept {
    unsigned char* block = static_cast<unsigned char*>(pointer);
    unsigned char* page = page_of(block);
    const std::size_t unit_index = unit_index_of(block);
    // The address must be on a unit, past the bitmap, with the boundary and in-use bits set. A
    // block that was already released and still stands free has lost its in-use bit and stops
    // here.
    if ((offset_in_page(block) & (static_cast<std::size_t>(unit_) - 1)) != 0 || unit_index < first_block_unit() ||
        !test_bit(page, unit_index) || !test_bit(page, unit_index + 1)) {
        platform::fatal_stop("small heap allocator: release of a block that is not handed out");
    }
    const auto largest = static_cast<std::size_t>(largest_);

    // Read from the bitmap while the block's bounds are still untouched; the merges below change
    // them.
    std::size_t size = block_size(block);
    // A block that absorbed a rest too short to stand alone is longer than its class; it was counted under
    // the top class, which is the class of its request.
    in_use_[class_of(std::min(size, largest))] -= 1;
    used_ -= static_cast<int64_t>(size);
    clear_bit(page, unit_index + 1);
    // The block is listed before any merge, so each merge can unlink two listed blocks and list
    // their union. size must match the listed length at every step.
    push(size, block);

    unsigned char* previous = static_cast<unsigned char*>(previous_block(block));
    if (previous != nullptr && !is_in_use(previous)) {
        const std::size_t previous_size = block_size(previous);
        remove(previous_size, previous);
        // Both blocks leave their lists under their old sizes, as the sum may belong to another
        // list.
        remove(size, block);
        // Dropping the boundary bit is what joins the two: 32 bytes at unit 8 and 24 at unit 12
        // then measure as 56 from unit 8, with 8-byte units.
        clear_bit(page, unit_index);
        block = previous;
        size += previous_size;
        push(size, block);
    }

    unsigned char* next = block + size;
    // A block that ends with its page has no successor; the bytes beyond belong to another page's
    // bitmap, so blocks never merge across pages.
    if (next < page + platform::page_bytes && !is_in_use(next)) {
        const std::size_t next_size = block_size(next);
        remove(size, block);
        remove(next_size, next);
        clear_bit(page, unit_index_of(next));
        size += next_size;
        push(size, block);
    }
}

int64_t SmallHeapAllocator::print_statistics(std::ostream& out, int32_t detail) const {
    const int32_t classes = largest_ / granularity_;
    int64_t in_use_bytes = 0;
    int64_t objects = 0;
    for (int32_t c = 1; c <= classes; ++c) {
        // Counts by class, so a block that kept a short rest counts as the largest size: with
        // granularity 8 and a largest size of 64, a 72-byte block adds 64.
        in_use_bytes += static_cast<int64_t>(in_use_[c]) * granularity_ * c;
        objects += in_use_[c];
    }
    const int64_t address_space = range_end_ - range_begin_;
    // All pages committed so far, bitmaps included; pages are not given back.
    const int64_t allocated = next_page_ - range_begin_;
    if (detail == 0) {
        out << "Heap allocator (" << (granularity_ < 10 ? " " : "") << granularity_
            << "): " << format_report_bytes(in_use_bytes) << " in " << objects << " objects, "
            << format_report_bytes(address_space) << " address space." << std::endl;
        return in_use_bytes;
    }
    out << "Heap allocator (" << granularity_ << ")\n------------------\n\n";
    if (detail > 1) {
        for (int32_t c = 1; c <= classes; ++c) {
            // Classes with neither blocks in use nor free ones are left out of the listing.
            if (in_use_[c] == 0 && counts_[c] == 0) continue;
            out << in_use_[c] << " objects of size " << granularity_ * c << ", " << counts_[c] << " free slots."
                << std::endl;
        }
        out << "\n";
    }
    out << "Objects:          " << objects << std::endl;
    out << "Used memory:      " << format_report_bytes(used_) << std::endl;
    out << "Max used memory:  " << format_report_bytes(peak_) << std::endl;
    out << "Allocated memory: " << format_report_bytes(allocated) << std::endl;
    out << "Unused allocated: " << format_report_bytes(peak_ - used_) << std::endl;
    out << "Overhead:         " << format_report_bytes(allocated - peak_) << std::endl;
    out << "Address space:    " << format_report_bytes(address_space) << "\n\n";
    return in_use_bytes;
}

// First rebuilds the set of blocks from the page bitmaps, then compares the lists and counts with
// it. It changes nothing.
std::string SmallHeapAllocator::verify() const {
    std::ostringstream problem;
    const auto largest = static_cast<std::size_t>(largest_);
    const auto granularity = static_cast<std::size_t>(granularity_);
    const auto unit = static_cast<std::size_t>(unit_);
    std::map<const void*, std::size_t> free_blocks;
    std::vector<int32_t> in_use_by_class(in_use_.size(), 0);

    for (unsigned char* page = range_begin_; page != nullptr && page < next_page_; page += platform::page_bytes) {
        for (std::size_t bit = 0; bit < first_block_unit(); ++bit) {
            if (test_bit(page, bit)) return "bit set over the bitmap's own units";
        }
        std::size_t unit_index = first_block_unit();
        if (!test_bit(page, unit_index)) return "page without a first block";
        while (unit_index < units_per_page()) {
            const unsigned char* block = page + unit_index * unit;
            const std::size_t size = block_size(block);
            // Tested before stepping on, as a size of 0 would keep the loop from ending.
            if (size < 2 * unit) return "block shorter than two units";
            if (is_in_use(block)) {
                // Capped at the largest size, the same way free() picks the class to count down.
                in_use_by_class[std::min(size, largest) / granularity] += 1;
            } else {
                free_blocks[block] = size;
            }
            unit_index += size / unit;
        }
    }

    std::set<const void*> listed;
    // Checks one list against the free blocks found in the pages. size_class 0 stands for the
    // large list, because no block is short enough for class 0.
    auto walk = [&](void* head, int32_t count, std::size_t size_class) -> std::string {
        int32_t length = 0;
        const void* previous = nullptr;
        for (void* block = head; block != nullptr; block = read_word(block, 1)) {
            // Looked up before any link is followed, so a stray pointer is not read through.
            auto found = free_blocks.find(block);
            if (found == free_blocks.end()) return "listed block is not a free block of a page";
            // The set is shared by all the walks, so it finds both a block on two lists and a list
            // that loops.
            if (!listed.insert(block).second) return "block on two lists, or a list with a cycle";
            if (read_word(block, 0) != previous) return "broken back link";
            const std::size_t size = found->second;
            if (size_class == 0) {
                if (size <= largest) return "short block on the large list";
                if (read_size_word(block) != size) return "large block's size word differs from its bitmap size";
            } else if (size != size_class * granularity) {
                return "block on the list of another size";
            }
            previous = block;
            ++length;
        }
        return length == count ? std::string() : std::string("list count differs from its length");
    };
    for (std::size_t c = 1; c < heads_.size(); ++c) {
        std::string found = walk(heads_[c], counts_[c], c);
        if (!found.empty()) {
            problem << "class " << c << ": " << found;
            return problem.str();
        }
    }
    std::string found = walk(large_head_, large_count_, 0);
    if (!found.empty()) return "large list: " + found;
    // Every listed block was found free and counted once, so equal totals mean that no free block
    // is missing from the lists.
    if (listed.size() != free_blocks.size()) return "a free block is on no list";
    for (std::size_t c = 0; c < in_use_.size(); ++c) {
        // Compares the running count with the bitmaps, which catches an in-use bit and a count
        // that were not changed together.
        if (in_use_by_class[c] != in_use_[c]) {
            problem << "class " << c << " counts " << in_use_[c] << " blocks in use, its pages " << in_use_by_class[c];
            return problem.str();
        }
    }
    return std::string();
}

}  // namespace kst
