/*
 * Counts references in a vector whose dead entries double as a free list, so freed slots are
 * reused before the table grows. Each slot operation takes the lock; the free functions at the end
 * forward to the process-wide table.
 */
#include "utility/ref_count_table.h"

#include <mutex>

#include "core/errors.h"

namespace kst {

uint32_t RefCountTable::alloc_slot() {
    std::lock_guard<Mutex> guard(lock_);
    const auto length = static_cast<uint32_t>(counts_.size());
    if (free_head_ < length) {
        const uint32_t slot = free_head_;
        // Undoes the link encoding: an entry of -4 gives 3 as the next free slot.
        free_head_ = static_cast<uint32_t>(-counts_[slot] - 1);
        counts_[slot] = 1;
        return slot;
    }
    counts_.push_back(1);
    // The table grows only when no slot is free, so no entry still holds the old end mark. Growing
    // from 5 to 6 entries moves the mark to 6.
    free_head_ = length + 1;
    return length;
}

int32_t RefCountTable::addref_slot(uint32_t slot) {
    std::lock_guard<Mutex> guard(lock_);
    KST_ASSERT(slot < counts_.size() && counts_[slot] > 0);
    return ++counts_[slot];
}

int32_t RefCountTable::release_slot(uint32_t slot) {
    std::lock_guard<Mutex> guard(lock_);
    // A second release of a dead slot would corrupt the free list.
    KST_ASSERT(slot < counts_.size() && counts_[slot] > 0);
    if (--counts_[slot] > 0) return counts_[slot];
    // With free_head_ at 3, the dead slot stores -4 and becomes the new head.
    counts_[slot] = -static_cast<int32_t>(free_head_) - 1;
    free_head_ = slot;
    return 0;
}

RefCountTable& RefCountTable::process_table() {
    static RefCountTable* table = new RefCountTable;
    return *table;
}

uint32_t alloc_refcount_slot() { return RefCountTable::process_table().alloc_slot(); }

int32_t addref_refcount_slot(uint32_t slot) { return RefCountTable::process_table().addref_slot(slot); }

int32_t release_refcount_slot(uint32_t slot) { return RefCountTable::process_table().release_slot(slot); }

}  // namespace kst
