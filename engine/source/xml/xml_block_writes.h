#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "utility/archive.h"
#include "utility/data_store.h"

namespace kst {

// Gathers the writes of a document's text or cache into blocks of the file: the records are written a field or a
// token at a time, and each written to the file's own store would cost a system call. The target is written at
// its position, one block after another; what is gathered reaches it at flush().
class BlockWriteStore : public DataStore {
public:
    static constexpr uint32_t block_bytes = 64u << 10;

    explicit BlockWriteStore(Archive& target);

    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    uint64_t stored_bytes() const override { return end_; }

    void flush();

private:
    void put(uint64_t position, const void* bytes, uint32_t count);

    Archive& target_;
    uint64_t origin_;
    std::vector<char> block_;
    uint64_t block_start_ = 0;
    uint64_t end_ = 0;
};

// Hands `write` an archive whose writes reach `out` in blocks from its position on, leaving `out` at the end of
// what was written. A write the target refuses throws from `write` or from the last block.
void write_in_blocks(Archive& out, const std::function<void(Archive&)>& write);

}  // namespace kst
