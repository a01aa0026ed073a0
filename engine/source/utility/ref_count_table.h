#pragma once

#include <cstdint>
#include <vector>

#include "core/singleton.h"

namespace kst {

// Reference counts of shared objects, one slot per object. Free slots form a list threaded through the
// counts themselves, newest first; the list ends at the value equal to the table's length. A free entry holds
// -(next + 1), so a live count (at least 1) is never mistaken for a link.
class RefCountTable {
public:
    uint32_t alloc_slot();
    int32_t addref_slot(uint32_t slot);
    int32_t release_slot(uint32_t slot);

    // The process-wide table behind every shared handle. It is never destroyed, so archives held by static
    // objects may outlive everything else.
    static RefCountTable& process_table();

private:
    std::vector<int32_t> counts_;
    uint32_t free_head_ = 0;
    Mutex lock_;
};

uint32_t alloc_refcount_slot();
int32_t addref_refcount_slot(uint32_t slot);
int32_t release_refcount_slot(uint32_t slot);

}  // namespace kst
