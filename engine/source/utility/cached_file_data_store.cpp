/*
 * Serves reads of a file from a ring of fixed-size blocks in one page buffer, and reads ahead in
 * the background. The ring holds one consecutive run of blocks, described by first_block_,
 * cached_blocks_ and ring_start_. A read copies out block by block, loading what is absent, then
 * trims the run and starts a read-ahead as long as the read just served. At most one request is
 * outstanding, it always targets the block just past the run, and its blocks count as cached only
 * once complete_request() has succeeded.
 */
#include "utility/cached_file_data_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "utility/disk_error.h"

namespace kst {

CachedFileDataStore::CachedFileDataStore(const std::string& path, int32_t cache_kb, int32_t block_kb) : path_(path) {
    int error = 0;
    reader_ = platform::AioBlockReader::open(path, true, error);
    if (reader_ == nullptr) KST_THROW_DISK_FAILURE(DiskFailure::open_cache, path, error);
    initialise(cache_kb, block_kb);
}

CachedFileDataStore::CachedFileDataStore(std::unique_ptr<platform::BlockReader> reader, const std::string& path,
                                         int32_t cache_kb, int32_t block_kb)
    : path_(path), reader_(std::move(reader)) {
    if (reader_ == nullptr) KST_THROW_DISK_FAILURE(DiskFailure::open_cache, path, 0);
    initialise(cache_kb, block_kb);
}

// The upper limit on block_kb keeps block_size_ within int32_t: 1024 * 1024 KB is 2^30 bytes.
// block_size_ must be set before blocks_in_file() is called, which divides by it. An empty file
// leaves block_count_ at 0, so read() has to return before slot_of() takes a remainder by it.
void CachedFileDataStore::initialise(int32_t cache_kb, int32_t block_kb) {
    KST_ASSERT(block_kb > 0 && cache_kb >= block_kb && block_kb <= 1024 * 1024);
    const int64_t size = reader_->size();
    if (size < 0) KST_THROW_DISK_FAILURE(DiskFailure::open_cache, path_, errno);
    file_size_ = static_cast<uint64_t>(size);
    block_size_ = block_kb * 1024;
    block_count_ = cache_kb / block_kb;
    if (blocks_in_file() < block_count_) block_count_ = static_cast<int32_t>(blocks_in_file());
    buffer_ = platform::PageBuffer(static_cast<size_t>(block_count_) * static_cast<size_t>(block_size_));
}

CachedFileDataStore::~CachedFileDataStore() {
    // Nothing may be freed while a read still fills the buffer. Only the wait: what it read no longer matters,
    // and a failure to finish has nothing to be reported to (nor memory to build an error from).
    if (request_.pending) reader_->wait();
}

// Rounds up, so a partial last block counts: with 64 KB blocks, 65537 bytes make 2 blocks.
int64_t CachedFileDataStore::blocks_in_file() const {
    return static_cast<int64_t>((file_size_ + static_cast<uint64_t>(block_size_) - 1) /
                                static_cast<uint64_t>(block_size_));
}

bool CachedFileDataStore::is_cached(int64_t block) const {
    return block >= first_block_ && block < first_block_ + cached_blocks_;
}

// Also valid for the block just past the run, which is how load() finds where to put it. With 4
// slots, ring_start_ 3 and first_block_ 10, block 12 is in slot (3 + 2) % 4 = 1.
int32_t CachedFileDataStore::slot_of(int64_t block) const {
    return static_cast<int32_t>((ring_start_ + (block - first_block_)) % block_count_);
}

uint32_t CachedFileDataStore::write(uint64_t, const void*, uint32_t) { return 0; }

bool CachedFileDataStore::is_open() const { return reader_ != nullptr; }

uint64_t CachedFileDataStore::size() const { return file_size_; }

uint32_t CachedFileDataStore::read(uint64_t position, void* bytes, uint32_t count) {
    if (!is_open() || count == 0 || position >= file_size_) return 0;
    // Only bytes that the file holds are handed out: the tail of the last block is not data.
    count = static_cast<uint32_t>(std::min<uint64_t>(count, file_size_ - position));
    // Takes in a finished read-ahead without blocking; if that read failed, the error is thrown
    // from here.
    if (request_.pending && reader_->finished()) complete_request();

    const auto block_bytes = static_cast<uint64_t>(block_size_);
    const auto first = static_cast<int64_t>(position / block_bytes);
    const auto last = static_cast<int64_t>((position + count - 1) / block_bytes);
    auto* out = static_cast<uint8_t*>(bytes);

    if (!is_cached(first)) load(first, last - first + 1);
    const auto offset = static_cast<uint32_t>(position % block_bytes);
    const uint32_t piece = std::min<uint32_t>(count, static_cast<uint32_t>(block_size_) - offset);
    std::memcpy(out, buffer_.data() + static_cast<size_t>(slot_of(first)) * block_bytes + offset, piece);
    uint32_t done = piece;
    for (int64_t block = first + 1; block < last; ++block) {
        // One load() may bring in fewer blocks than wanted, so each block is checked again.
        // Loading may discard earlier blocks, which is harmless because they have already been
        // copied out.
        if (!is_cached(block)) load(block, last - block + 1);
        std::memcpy(out + done, buffer_.data() + static_cast<size_t>(slot_of(block)) * block_bytes, block_bytes);
        done += static_cast<uint32_t>(block_size_);
    }
    if (last != first) {
        if (!is_cached(last)) load(last, 1);
        std::memcpy(out + done, buffer_.data() + static_cast<size_t>(slot_of(last)) * block_bytes, count - done);
    }

    // Keep the block before the last one read and everything after it.
    if (last - first_block_ > 1) {
        // With blocks 10 to 13 cached and 13 read last, 2 are dropped and 12 and 13 stay. The end
        // of the run does not move, so a read-ahead still pending keeps its block and slot.
        const int64_t dropped = last - first_block_ - 1;
        ring_start_ = static_cast<int32_t>((ring_start_ + dropped) % block_count_);
        first_block_ += dropped;
        cached_blocks_ -= static_cast<int32_t>(dropped);
    }
    read_ahead(last - first + 1);
    return count;
}

// Waits for the pending request first: it may bring the block, and its blocks must join the old
// run before the run is moved. Keeps the preceding block if it is cached and the wanted blocks
// leave a slot for it; otherwise the ring restarts empty at slot 0.
void CachedFileDataStore::load(int64_t block, int64_t wanted) {
    complete_request();
    if (is_cached(block)) return;
    if (is_cached(block - 1) && wanted < block_count_) {
        // Must come before first_block_ changes, since slot_of() counts from it.
        ring_start_ = slot_of(block - 1);
        first_block_ = block - 1;
        cached_blocks_ = 1;
    } else {
        first_block_ = block;
        ring_start_ = 0;
        cached_blocks_ = 0;
    }
    const int32_t slot = slot_of(block);
    // A request fills one contiguous stretch, ending at the kept block or the buffer's end. With 4
    // slots and the kept block in slot 3, the new one goes to slot 0 with room for 3; kept in slot
    // 1, it goes to slot 2 with room for 2.
    const int32_t room = ring_start_ > slot ? ring_start_ - slot : block_count_ - slot;
    const int64_t blocks = std::min({wanted, static_cast<int64_t>(room), blocks_in_file() - block});
    start_request(block, slot, static_cast<int32_t>(blocks));
    complete_request();
}

void CachedFileDataStore::read_ahead(int64_t wanted) {
    if (request_.pending) {
        if (!reader_->finished()) return;
        complete_request();
    }
    // Uses free slots only, so no cached block is overwritten, and stops at the buffer's end: with
    // 4 slots, ring_start_ 1 and 2 cached, only slot 3 is filled although slot 0 is free too.
    int64_t blocks = std::min<int64_t>(wanted, block_count_ - cached_blocks_);
    if (blocks <= 0) return;
    const int32_t slot = (ring_start_ + cached_blocks_) % block_count_;
    blocks = std::min<int64_t>(blocks, block_count_ - slot);
    const int64_t next = first_block_ + cached_blocks_;
    // Nothing is read ahead past the end of the file.
    if (next >= blocks_in_file()) return;
    blocks = std::min(blocks, blocks_in_file() - next);
    start_request(next, slot, static_cast<int32_t>(blocks));
}

void CachedFileDataStore::start_request(int64_t block, int32_t slot, int32_t blocks) {
    request_.block = block;
    request_.slot = slot;
    request_.blocks = blocks;
    // Set before the start, because a read that completes at once goes through complete_request(),
    // which ignores a request that is not pending.
    request_.pending = true;
    const uint64_t offset = static_cast<uint64_t>(block) * static_cast<uint64_t>(block_size_);
    const uint32_t length = static_cast<uint32_t>(block_size_) * static_cast<uint32_t>(blocks);
    uint8_t* destination = buffer_.data() + static_cast<size_t>(slot) * static_cast<size_t>(block_size_);
    switch (reader_->start(offset, destination, length)) {
        case platform::BlockReader::Start::pending: return;
        case platform::BlockReader::Start::completed: complete_request(); return;
        case platform::BlockReader::Start::failed:
            // Nothing was started, so nothing may wait for it later.
            request_.pending = false;
            KST_THROW_DISK_ERROR(DiskFailure::pending_read, "Cannot start io request");
    }
}

void CachedFileDataStore::complete_request() {
    if (!request_.pending) return;
    const int64_t got = reader_->wait();
    // Cleared before the check below can throw, so that neither a later call nor the destructor
    // waits for this request again.
    request_.pending = false;
    const uint64_t offset = static_cast<uint64_t>(request_.block) * static_cast<uint64_t>(block_size_);
    const uint64_t length = static_cast<uint64_t>(block_size_) * static_cast<uint64_t>(request_.blocks);
    // The last block may be partial: for a 150000-byte file in 64 KB blocks, a request for blocks
    // 1 and 2 expects 150000 - 65536 = 84464 bytes, not 131072.
    const uint64_t expected = offset < file_size_ ? std::min(length, file_size_ - offset) : 0;
    // A read that came back short of the file's bytes would leave stale ring contents to be handed out.
    if (got < 0 || static_cast<uint64_t>(got) < expected)
        KST_THROW_DISK_ERROR(DiskFailure::pending_read, "Cannot complete pending io request");
    cached_blocks_ += request_.blocks;
}

}  // namespace kst
