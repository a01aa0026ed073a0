#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    LibraryHelper* object(int32_t slot) const { return objects_[static_cast<size_t>(slot)]; }
    void set_object(int32_t slot, LibraryHelper* object) { objects_[static_cast<size_t>(slot)] = object; }
    int32_t count(int32_t slot) const { return counts_[static_cast<size_t>(slot)]; }
    int32_t live() const noexcept { return live_; }
    int32_t free_head() const noexcept { return free_head_; }
    int32_t size() const noexcept { return static_cast<int32_t>(counts_.size()); }

private:
    std::vector<LibraryHelper*> objects_;
    std::vector<int32_t> counts_;
    int32_t free_head_ = -1;
    int32_t live_ = 0;
};

}  // namespace kst::script
