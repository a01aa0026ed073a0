#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/async_read.h"
#include "utility/file_data_store.h"

namespace kst {

// A read-only file store that serves reads from a small ring of large blocks and, after each read, starts
// reading the blocks that follow while the caller goes on. At most one read is in flight; no lock is taken.
// Block b lives in slot (ring_start + b - first_block) mod block_count; the cached blocks occupy consecutive
// slots from ring_start, and a request fills the slots right after them without wrapping.
class CachedFileDataStore : public FileDataStoreBase {
public:
    // Throws DiskError "Cannot open cache " + path when the file cannot be opened or measured.
    CachedFileDataStore(const std::string& path, int32_t cache_kb, int32_t block_kb);
    // Over a reader of the caller's choice (the path is used in texts only).
    CachedFileDataStore(std::unique_ptr<platform::BlockReader> reader, const std::string& path, int32_t cache_kb,
                        int32_t block_kb);
    ~CachedFileDataStore() override;
    CachedFileDataStore(const CachedFileDataStore&) = delete;
    CachedFileDataStore& operator=(const CachedFileDataStore&) = delete;

    // The store is read-only: nothing is written and 0 is returned.
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    // Returns the bytes that the file really holds there: fewer at its end, 0 at or beyond it.
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    bool is_open() const override;
    uint64_t size() const override;

    int32_t block_size() const { return block_size_; }
    int32_t block_count() const { return block_count_; }
    int32_t ring_start() const { return ring_start_; }
    int64_t first_block() const { return first_block_; }
    int32_t cached_blocks() const { return cached_blocks_; }
    bool request_pending() const { return request_.pending; }
    int64_t request_block() const { return request_.block; }
    int32_t request_blocks() const { return request_.blocks; }

private:
    void initialise(int32_t cache_kb, int32_t block_kb);
    bool is_cached(int64_t block) const;
    int32_t slot_of(int64_t block) const;
    int64_t blocks_in_file() const;
    void load(int64_t block, int64_t wanted);
    void read_ahead(int64_t wanted);
    void start_request(int64_t block, int32_t slot, int32_t blocks);
    void complete_request();

    struct Request {
        bool pending = false;
        int64_t block = 0;
        int32_t slot = 0;
        int32_t blocks = 0;
    };

    std::string path_;
    uint64_t file_size_ = 0;
    int32_t block_size_ = 0;
    int32_t block_count_ = 0;
    // The reader is declared after the buffer so that it goes first: it may still be filling the buffer.
    platform::PageBuffer buffer_;
    std::unique_ptr<platform::BlockReader> reader_;
    int32_t ring_start_ = 0;
    int64_t first_block_ = 0;
    int32_t cached_blocks_ = 0;
    Request request_;
};

}  // namespace kst
