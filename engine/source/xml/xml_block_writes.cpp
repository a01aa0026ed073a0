/*
 * Turns many small sequential writes into few large ones by gathering adjoining bytes in memory
 * and passing them to the target archive as one run.
 */
#include "xml/xml_block_writes.h"

#include <algorithm>

namespace kst {

BlockWriteStore::BlockWriteStore(Archive& target) : target_(target), origin_(target.position()) {}

uint32_t BlockWriteStore::write(uint64_t position, const void* bytes, uint32_t count) {
    // A gap, a step back or a full block ends the run: with 65530 bytes held, 10 more would exceed
    // 65536, so the held bytes go out first.
    if (position != block_start_ + block_.size() || block_.size() + count > block_bytes) {
        flush();
        block_start_ = position;
    }
    end_ = std::max<uint64_t>(end_, position + count);
    if (count >= block_bytes) {
        // A long run goes straight to the file.
        put(position, bytes, count);
        // The block is empty here, so the next adjoining write starts a new one.
        block_start_ = position + count;
        return count;
    }
    const auto* from = static_cast<const char*>(bytes);
    block_.insert(block_.end(), from, from + count);
    return count;
}

uint32_t BlockWriteStore::read(uint64_t, void*, uint32_t) { return 0; }

void BlockWriteStore::flush() {
    if (block_.empty()) return;
    put(block_start_, block_.data(), uint32_t(block_.size()));
    block_start_ += block_.size();
    block_.clear();
}

void BlockWriteStore::put(uint64_t position, const void* bytes, uint32_t count) {
    target_.set_position(int64_t(origin_ + position), 0);
    target_.checked_write(bytes, count);
}

void write_in_blocks(Archive& out, const std::function<void(Archive&)>& write) {
    auto* blocks = new BlockWriteStore(out);
    Archive buffered(out.name(), blocks, 0, 0, true);
    write(buffered);
    // Without this the last, partly filled block would never reach the target.
    blocks->flush();
}

}  // namespace kst
