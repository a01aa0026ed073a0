/*
 * Interns the .def texts in list order, the same order that numbers the id constants, so the two
 * agree.
 */
#include "script/predefined_names.h"

#include "core/errors.h"

namespace kst::script {

static_assert(predefined_name_count == 222);

void intern_predefined_names(IdStringTable& table) {
    KST_ASSERT(table.count() == 1);
    for (uint32_t i = 0; i < predefined_name_count; ++i) {
        const idstring id = table.intern(predefined_name_texts[i]);
        KST_ASSERT(id.id() == i + 1);
    }
}

}  // namespace kst::script
