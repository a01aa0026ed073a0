#pragma once

#include <cstdint>

#include "script/slot_pool.h"

namespace kst::script {

class LibraryHelper;

// The table through which script values reach native objects: per slot the object (null once destroyed) and
// a reference count. A registered object holds one reference of its own; every value naming the slot holds
// one more. Free slots form a list threaded through the counts (a free slot holds the negated index of the
// next one), reused most recently freed first.
class ScriptObjectTable {
public:
    // The process-wide table; created on first use and never destroyed, so objects destroyed at exit can
    // still clear their entries.
    static ScriptObjectTable& instance();

    ScriptObjectTable() = default;
    ScriptObjectTable(const ScriptObjectTable&) = delete;
    ScriptObjectTable& operator=(const ScriptObjectTable&) = delete;

    int32_t allocate_slot();
    void free_slot(int32_t slot);
    void add_ref(int32_t slot);
    // Drops one reference. When only a live object's own reference is left, the slot is freed, the object
    // unregistered, and then told through its on_unreferenced.
    void release(int32_t slot);

    LibraryHelper* object(int32_t slot) const { return slots_.entry(static_cast<uint32_t>(slot)); }
    void set_object(int32_t slot, LibraryHelper* object) { slots_.entry(static_cast<uint32_t>(slot)) = object; }
    int32_t count(int32_t slot) const { return slots_.count(static_cast<uint32_t>(slot)); }
    int32_t live() const noexcept { return slots_.live(); }
    int32_t free_head() const noexcept { return slots_.free_head(); }
    int32_t size() const noexcept { return static_cast<int32_t>(slots_.size()); }

private:
    // Per slot the object, null once it is destroyed; the counts carry the free list.
    SlotPool<LibraryHelper*> slots_;
};

}  // namespace kst::script
