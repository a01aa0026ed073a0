/*
 * Hands out tiny slots from pages that each serve one slot size. A request is rounded to a size
 * class, then served from the class's free list, from its bump pointer, or from a page fetched by
 * take_page. A release finds the class through the page header, and the release that empties a
 * page passes it to release_page, which makes it available to any class. The per-class counts, the
 * page headers and the lists must change together, which verify() checks. No lock is taken here,
 * so callers on several threads must serialise their calls.
 */
#include "core/slot_allocator.h"

#include <cstring>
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

// The header at the start of every page. While a page is on the free-page list its first word holds the link
// to the next free page instead.
struct PageHeader {
    // In bytes, a positive multiple of the quantum; free() derives the size class from it.
    int32_t slot_size;
    // Slots of this page now handed out. A page in use has at least one between calls.
    int32_t live;
};

unsigned char* page_of(const void* pointer) {
    return reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(pointer) & ~page_mask);
}

std::size_t offset_in_page(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer) & page_mask; }

PageHeader* header_of(unsigned char* page) { return reinterpret_cast<PageHeader*>(page); }

// Copies bytes, because the storage may have held an object of another type.
void* read_link(const void* at) {
    void* link;
    std::memcpy(&link, at, sizeof link);
    return link;
}

void write_link(void* at, void* link) { std::memcpy(at, &link, sizeof link); }

}  // namespace

namespace {

// Classes 0 to the class of the largest request. A largest size between two slot sizes (4, as the engine has
// always configured its tiny-object allocator) still has a class for its rounded-up slot.
std::size_t table_entries(int32_t largest) {
    KST_ASSERT(largest > 0);
    // With 8-byte pointers, a largest size of 4 gives (4 + 7) / 8 + 1 = 2 entries: the unused
    // class 0 and class 1 for 8-byte slots.
    return (static_cast<std::size_t>(largest) + SlotAllocator::quantum - 1) / SlotAllocator::quantum + 1;
}

}  // namespace

SlotAllocator::SlotAllocator(int32_t largest, PageAllocator* pages, std::size_t address_space)
    : free_heads_(table_entries(largest), nullptr),
      bump_(free_heads_.size(), nullptr),
      live_(free_heads_.size(), 0),
      peak_(free_heads_.size(), 0),
      largest_(largest),
      pages_(pages) {
    // When nothing is reserved, all three range pointers are null, take_page fails and allocate
    // returns null.
    range_begin_ = static_cast<unsigned char*>(pages_->reserve_largest(address_space));
    range_end_ = range_begin_ == nullptr ? nullptr : range_begin_ + address_space;
    next_page_ = range_begin_;
}

// Looks at the size alone; allocate can still return null once the range is used up or a commit
// fails.
bool SlotAllocator::can_allocate(std::size_t size) const noexcept { return size <= static_cast<std::size_t>(largest_); }

// The end is exclusive. Without a range both ends are null and no address passes, the null pointer
// included.
bool SlotAllocator::owns(const void* pointer) const noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<std::uintptr_t>(range_begin_) <= address &&
           address < reinterpret_cast<std::uintptr_t>(range_end_);
}

void* SlotAllocator::allocate(std::size_t size) noexcept {
    if (size > static_cast<std::size_t>(largest_)) return nullptr;
    // A request for 0 bytes still gets a slot of its own. With a quantum of 8, 1 byte takes class
    // 1, and 20 bytes take a 24-byte slot of class 3.
    if (size == 0) size = 1;
    const std::size_t slot_size = (size + quantum - 1) / quantum * quantum;
    const auto size_class = static_cast<int32_t>(slot_size / quantum);

    void* slot = free_heads_[size_class];
    if (slot != nullptr) {
        free_heads_[size_class] = read_link(slot);
    } else {
        unsigned char* bump = bump_[size_class];
        // A bump pointer at offset 0 has run off the end of a page that was filled exactly: 170
        // slots of 24 bytes after the 16-byte header reach 4096. Without this test the next page
        // would be written to. With 32-byte slots the pointer stops at 4080, where another slot no
        // longer fits.
        if (bump == nullptr || offset_in_page(bump) == 0 || offset_in_page(bump) + slot_size > platform::page_bytes) {
            if (!take_page(size_class, slot_size)) return nullptr;
            bump = bump_[size_class];
        }
        slot = bump;
        bump_[size_class] = bump + slot_size;
    }
    // Both paths end here, so the page count and the class count rise together; free() lowers them
    // together.
    header_of(page_of(slot))->live += 1;
    live_[size_class] += 1;
    if (live_[size_class] > peak_[size_class]) peak_[size_class] = live_[size_class];
    return slot;
}

// Gives the class a page and points its bump pointer at the first slot. On failure nothing has
// changed. The header is written afresh because a reused page holds a list link there, and live
// stays 0 until allocate counts the slot.
bool SlotAllocator::take_page(int32_t size_class, std::size_t slot_size) noexcept {
    unsigned char* page;
    if (free_pages_ != nullptr) {
        page = static_cast<unsigned char*>(free_pages_);
        free_pages_ = read_link(page);
        free_page_count_ -= 1;
    } else {
        // Never past the reserved range, and never a page the system did not give us.
        if (next_page_ == nullptr || static_cast<std::size_t>(range_end_ - next_page_) < platform::page_bytes)
            return false;
        // next_page_ moves only after the commit succeeded, so every page below it is usable and
        // the same page is tried again after a failure.
        if (!pages_->commit(next_page_, platform::page_bytes)) return false;
        page = next_page_;
        next_page_ += platform::page_bytes;
    }
    header_of(page)->slot_size = static_cast<int32_t>(slot_size);
    header_of(page)->live = 0;
    bump_[size_class] = page + page_header_bytes;
    return true;
}

// The pointer must be a slot start in a page of this allocator: the header is read before anything
// is checked. The page count falls last, once the slot is on its class's list, as release_page
// expects to find all the page's slots there.
void SlotAllocator::free(void* pointer) noexcept {
    unsigned char* page = page_of(pointer);
    const int32_t slot_size = header_of(page)->slot_size;
    // A slot of a page that went back to the free-page list (a double release) would index past the tables.
    if (slot_size <= 0 || static_cast<std::size_t>(slot_size) / quantum >= live_.size() ||
        slot_size % static_cast<int32_t>(quantum) != 0 || header_of(page)->live <= 0) {
        platform::fatal_stop("slot allocator: release of a block that is not handed out");
    }
    const int32_t size_class = slot_size / static_cast<int32_t>(quantum);

    write_link(pointer, free_heads_[size_class]);
    free_heads_[size_class] = pointer;
    live_[size_class] -= 1;
    header_of(page)->live -= 1;
    if (header_of(page)->live == 0) release_page(page, size_class);
}

// Retires a page without live slots. The link written over the header leaves the slot links
// intact, because slots start 16 bytes in.
void SlotAllocator::release_page(unsigned char* page, int32_t size_class) noexcept {
    write_link(page, free_pages_);
    free_pages_ = page;
    free_page_count_ += 1;
    // The class must not go on carving slots from a page that another class may take next.
    if (bump_[size_class] != nullptr && page_of(bump_[size_class]) == page) bump_[size_class] = nullptr;

    // The page's free slots leave the class's list; the whole list is walked once.
    void** link = &free_heads_[size_class];
    // link points at the pointer that leads to the current slot, either the list head or the first
    // word of the last slot kept, so removal needs no special case for the head.
    while (*link != nullptr) {
        void* slot = *link;
        void* next = read_link(slot);
        if (page_of(slot) == page) {
            *link = next;
        } else {
            link = reinterpret_cast<void**>(slot);
        }
    }
}

int64_t SlotAllocator::print_statistics(std::ostream& out, int32_t detail) const {
    int64_t used = 0;
    int64_t objects = 0;
    // Class 0 is never used, so the last class number is one less than the table size.
    const auto classes = static_cast<int32_t>(live_.size()) - 1;
    for (int32_t c = 1; c <= classes; ++c) {
        used += static_cast<int64_t>(live_[c]) * c * static_cast<int64_t>(quantum);
        objects += live_[c];
    }
    const int64_t address_space = range_end_ - range_begin_;
    // Counts every page ever committed, with headers and free pages, so all of those end up in the
    // overhead below.
    const int64_t allocated = next_page_ - range_begin_;
    if (detail == 0) {
        out << "Slot allocator:      " << format_report_bytes(used) << " in " << objects << " objects, "
            << format_report_bytes(address_space) << " address space." << std::endl;
        return used;
    }
    out << "Slot allocator\n--------------\n\n";
    if (detail > 1) {
        for (int32_t c = 1; c <= classes; ++c) {
            out << live_[c] << " objects of size " << c * static_cast<int32_t>(quantum) << " (max count " << peak_[c]
                << ")" << std::endl;
        }
        out << "\n";
    }
    out << "Objects:          " << objects << std::endl;
    out << "Free pages:       " << free_page_count_ << std::endl;
    out << "Used memory:      " << format_report_bytes(used) << std::endl;
    out << "Allocated memory: " << format_report_bytes(allocated) << std::endl;
    out << "Overhead:         " << format_report_bytes(allocated - used) << std::endl;
    out << "Address space:    " << format_report_bytes(address_space) << "\n\n";
    return used;
}

std::string SlotAllocator::verify() const {
    std::ostringstream problem;
    std::set<const unsigned char*> free_pages;
    int32_t counted_free_pages = 0;
    for (void* page = free_pages_; page != nullptr; page = read_link(page)) {
        // Checked before the loop reads the link, so a stray pointer is reported and not followed.
        if (!owns(page) || offset_in_page(page) != 0 || static_cast<unsigned char*>(page) >= next_page_) {
            problem << "free page " << page << " outside the committed range";
            return problem.str();
        }
        // Without this test a cyclic list would keep the loop from ending.
        if (!free_pages.insert(static_cast<unsigned char*>(page)).second) return "free-page list has a cycle";
        ++counted_free_pages;
    }
    if (counted_free_pages != free_page_count_) return "free-page count differs from the list";

    std::vector<int32_t> live_by_class(live_.size(), 0);
    std::vector<std::set<const void*>> free_slots(live_.size());
    for (std::size_t c = 1; c < live_.size(); ++c) {
        for (void* slot = free_heads_[c]; slot != nullptr; slot = read_link(slot)) {
            unsigned char* page = page_of(slot);
            if (!owns(slot) || page >= next_page_ || free_pages.count(page) != 0)
                return "free slot outside a used page";
            if (static_cast<std::size_t>(header_of(page)->slot_size) != c * quantum)
                return "free slot on the wrong list";
            // Slots start right after the header: those of 24 bytes lie at offsets 16, 40, 64 and
            // so on.
            if ((offset_in_page(slot) - page_header_bytes) % (c * quantum) != 0) return "free slot misaligned";
            if (!free_slots[c].insert(slot).second) return "free list has a cycle";
        }
    }
    // Pages are committed in address order without gaps, so this visits each one; those on the
    // free-page list have no header to check.
    for (unsigned char* page = range_begin_; page != nullptr && page < next_page_; page += platform::page_bytes) {
        if (free_pages.count(page) != 0) continue;
        const PageHeader* header = header_of(page);
        if (header->slot_size <= 0 || static_cast<std::size_t>(header->slot_size) / quantum >= live_.size() ||
            header->slot_size % static_cast<int32_t>(quantum) != 0) {
            return "page header with a bad slot size";
        }
        if (header->live <= 0) return "page with no live slot is not on the free-page list";
        live_by_class[header->slot_size / quantum] += header->live;
    }
    for (std::size_t c = 1; c < live_.size(); ++c) {
        // The same slots are counted twice, by class and by page, so an update missed on one side
        // shows up here.
        if (live_by_class[c] != live_[c]) {
            problem << "class " << c << " counts " << live_[c] << " live slots, its pages " << live_by_class[c];
            return problem.str();
        }
        if (live_[c] > peak_[c]) return "live count above its peak";
    }
    return std::string();
}

}  // namespace kst
