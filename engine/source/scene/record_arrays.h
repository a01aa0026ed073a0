#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "utility/archive.h"
#include "utility/reference_map.h"
#include "utility/waiting_fills.h"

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

// One reference id; the reference map fills the field as it resolves it, unless the owner drops its fills first.
template <class T>
void read_reference(Archive& archive, ReferenceMap& references, WaitingFills& waiting_fills, KeptReference<T>& field) {
    uint32_t id = 0;
    archive.read(id);
    waiting_fills.request(references, id, field);
}

// A u32 count, then that many reference ids into a new list of kept references (null for id 0). The reference
// map fills the entries as it resolves them, by index, so the list may grow meanwhile; the fills an earlier read
// left waiting are dropped, and the owner drops these when it replaces the list or ends.
template <class T>
void read_reference_list(Archive& archive, ReferenceMap& references, WaitingFills& waiting_fills,
                         std::vector<KeptReference<T>>& list) {
    uint32_t count = 0;
    archive.read(count);
    std::vector<uint32_t> ids;
    read_record_array(archive, count, ids);
    waiting_fills.drop();
    list.assign(count, KeptReference<T>{});
    for (uint32_t i = 0; i < count; ++i) waiting_fills.request(references, ids[i], list, i);
}

// The count, then each entry's reference id (0 where the object is gone); every entry must be saved in the same
// object database.
template <class T>
void write_reference_list(Archive& archive, ReferenceMap& references, const std::vector<KeptReference<T>>& list) {
    archive.write(static_cast<uint32_t>(list.size()));
    for (const KeptReference<T>& entry : list) archive.write(references.reference_id(entry.get(), false));
}

}  // namespace kst
