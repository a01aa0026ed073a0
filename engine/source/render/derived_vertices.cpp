/*
 * Lets a producer write every vertex although its caller asked for only some: a partial request
 * computes into scratch, from which deliver copies the asked range.
 */
#include "render/derived_vertices.h"

#include <algorithm>

namespace kst {

WholeRangeOutput::WholeRangeOutput(uint8_t* destination, uint32_t first, uint32_t count, uint32_t vertex_count,
                                   uint32_t vertex_size)
    : destination_(destination), first_(first), count_(count), vertex_count_(vertex_count), vertex_size_(vertex_size) {
    const bool whole = first == 0 && count >= vertex_count;
    if (!whole) scratch_.resize(size_t(vertex_count) * vertex_size);
    out_ = whole ? destination : scratch_.data();
}

void WholeRangeOutput::deliver() const {
    if (out_ == destination_ || first_ >= vertex_count_) return;
    // With 10 vertices, first 8 and count 5, only 2 are copied.
    const uint32_t delivered = std::min(count_, vertex_count_ - first_);
    std::memcpy(destination_, out_ + size_t(first_) * vertex_size_, size_t(delivered) * vertex_size_);
}

}  // namespace kst
