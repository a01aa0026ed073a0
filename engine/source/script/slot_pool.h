#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace kst::script {

// A reference-counted pool of entries addressed by slot number. Free slots form a list threaded through the
// counts: a free slot's count holds the negated index of the next free slot (the end of the list, -1, is
// stored as 1). The most recently freed slot is reused first. Entries live in a deque, so a reference to an
// entry stays valid while other slots are allocated.
template <class Entry>
class SlotPool {
public:
    // A slot with count 0; a reused slot still holds its last entry until the caller overwrites it.
    // A failed allocation changes nothing.
    uint32_t allocate_slot() {
        if (free_head_ >= 0) {
            const int32_t slot = free_head_;
            free_head_ = -counts_[static_cast<size_t>(slot)];
            counts_[static_cast<size_t>(slot)] = 0;
            ++live_;
            return static_cast<uint32_t>(slot);
        }
        counts_.push_back(0);
        try {
            entries_.emplace_back();
        } catch (...) {
            counts_.pop_back();
            throw;
        }
        ++live_;
        return static_cast<uint32_t>(counts_.size() - 1);
    }

    void add_ref(uint32_t slot) { ++counts_[slot]; }

    // Drops one reference and returns the references left; the slot stays in use even at 0.
    int32_t drop_ref(uint32_t slot) {
        int32_t& count = counts_[slot];
        KST_ASSERT(count > 0);
        return --count;
    }

    // Puts a slot in use at the head of the free list, whatever its count.
    void free_slot(uint32_t slot) {
        counts_[slot] = -free_head_;
        free_head_ = static_cast<int32_t>(slot);
        --live_;
    }

    // Drops one reference; returns true when that freed the slot.
    bool release(uint32_t slot) {
        if (drop_ref(slot) > 0) return false;
        free_slot(slot);
        return true;
    }

    Entry& entry(uint32_t slot) { return entries_[slot]; }
    const Entry& entry(uint32_t slot) const { return entries_[slot]; }

    // Replaces a slot's entry with a fresh one; the old entry is destroyed after the pool is consistent again,
    // so whatever its destruction releases may use the pool.
    void reset_entry(uint32_t slot) {
        Entry old = std::exchange(entries_[slot], Entry{});
        (void)old;
    }

    int32_t count(uint32_t slot) const { return counts_[slot]; }
    int32_t live() const noexcept { return live_; }
    int32_t free_head() const noexcept { return free_head_; }
    uint32_t size() const noexcept { return static_cast<uint32_t>(counts_.size()); }

private:
    std::deque<Entry> entries_;
    std::vector<int32_t> counts_;
    int32_t free_head_ = -1;
    int32_t live_ = 0;
};

template <class Entry>
using ValuePool = SlotPool<Entry>;

}  // namespace kst::script
