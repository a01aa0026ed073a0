#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "utility/archive.h"

namespace kst {

// Reads `count` raw entries of a record into `out`. The count is only a claim of the stream: a non-growable
// archive refuses one that its remaining bytes cannot hold before anything is allocated, and otherwise the
// entries arrive in bounded batches, so a false count costs no more memory than the data that is there.
template <ArchiveValue T>
void read_record_array(Archive& archive, uint32_t count, std::vector<T>& out) {
    constexpr uint32_t batch = 4096;
    archive.require_readable(static_cast<uint64_t>(count) * sizeof(T));
    out.clear();
    uint32_t done = 0;
    while (done < count) {
        const uint32_t take = std::min(batch, count - done);
        out.resize(static_cast<size_t>(done) + take);
        archive.read_exact(out.data() + done, static_cast<uint32_t>(take * sizeof(T)));
        done += take;
    }
}

}  // namespace kst
