#include "script/script_object_table.h"

#include "core/errors.h"
#include "script/library.h"

namespace kst::script {

ScriptObjectTable& ScriptObjectTable::instance() {
    static ScriptObjectTable* const table = new ScriptObjectTable();
    return *table;
}

int32_t ScriptObjectTable::allocate_slot() { return static_cast<int32_t>(slots_.allocate_slot()); }

void ScriptObjectTable::free_slot(int32_t slot) { slots_.free_slot(static_cast<uint32_t>(slot)); }

void ScriptObjectTable::add_ref(int32_t slot) { slots_.add_ref(static_cast<uint32_t>(slot)); }

void ScriptObjectTable::release(int32_t slot) {
    const uint32_t index = static_cast<uint32_t>(slot);
    LibraryHelper* object = slots_.entry(index);
    const int32_t left = slots_.drop_ref(index);
    if (object == nullptr) {
        if (left == 0) slots_.free_slot(index);
        return;
    }
    if (left == 1) {
        // Only the object's own reference is left: it is unregistered before it hears of it, so an object that
        // deletes itself there finds itself unregistered in its destructor.
        slots_.free_slot(index);
        object->slot = -1;
        object->on_unreferenced();
    }
}

}  // namespace kst::script
