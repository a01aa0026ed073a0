#include "script/script_object_table.h"

#include "core/errors.h"
#include "script/library.h"

namespace kst::script {

ScriptObjectTable& ScriptObjectTable::instance() {
    static ScriptObjectTable* const table = new ScriptObjectTable();
    return *table;
}

int32_t ScriptObjectTable::allocate_slot() {
    ++live_;
    if (free_head_ >= 0) {
        const int32_t slot = free_head_;
        free_head_ = -counts_[static_cast<size_t>(slot)];
        counts_[static_cast<size_t>(slot)] = 0;
        return slot;
    }
    objects_.push_back(nullptr);
    counts_.push_back(0);
    return static_cast<int32_t>(counts_.size() - 1);
}

void ScriptObjectTable::free_slot(int32_t slot) {
    counts_[static_cast<size_t>(slot)] = -free_head_;
    --live_;
    free_head_ = slot;
}

void ScriptObjectTable::add_ref(int32_t slot) { ++counts_[static_cast<size_t>(slot)]; }

void ScriptObjectTable::release(int32_t slot) {
    int32_t& count = counts_[static_cast<size_t>(slot)];
    KST_ASSERT(count > 0);
    LibraryHelper* object = objects_[static_cast<size_t>(slot)];
    if (object == nullptr) {
        if (--count == 0) free_slot(slot);
        return;
    }
    if (--count == 1) {
        count = 0;
        free_slot(slot);
        object->slot = -1;
        object->on_unreferenced();
    }
}

}  // namespace kst::script
