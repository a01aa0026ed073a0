#pragma once

#include <cstdint>

namespace kst {

// Copies bytes to and from absolute positions; knows nothing of formats and keeps no current position.
class DataStore {
public:
    virtual ~DataStore();
    // Returns the number of bytes written.
    virtual uint32_t write(uint64_t position, const void* bytes, uint32_t count) = 0;
    // Returns the number of bytes read: fewer than asked at the store's end, 0 beyond it.
    virtual uint32_t read(uint64_t position, void* bytes, uint32_t count) = 0;
    // The end of the bytes the store holds now: no read delivers anything at or past it. Lengths that a file
    // claims are bounded by it, whether or not the archive over the store may grow.
    virtual uint64_t stored_bytes() const = 0;
    // Finishes what the store still owes its file (Archive::close), reporting a failure by throwing; the
    // store is deleted next. Stores that owe nothing do nothing.
    virtual void close();
    // Marks what was written as a save that failed: a store that puts new contents in a file's place (mode w)
    // drops them at its close instead, whoever holds it then. Stores that write in place or keep their bytes
    // in memory ignore it.
    virtual void fail();
};

// A read-only view of bytes that the caller owns and keeps alive.
class ConstMemoryDataStore : public DataStore {
public:
    ConstMemoryDataStore(const void* bytes, uint32_t size);
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    uint64_t stored_bytes() const override { return size_; }

    const uint8_t* bytes() const { return bytes_; }
    uint32_t size() const { return size_; }

private:
    const uint8_t* bytes_;
    uint32_t size_;
};

// A growable buffer owned by the store.
class MemoryDataStore : public DataStore {
public:
    MemoryDataStore() = default;
    ~MemoryDataStore() override;
    MemoryDataStore(const MemoryDataStore&) = delete;
    MemoryDataStore& operator=(const MemoryDataStore&) = delete;

    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    uint64_t stored_bytes() const override { return size_; }

    // Sets the capacity to exactly the larger of the request and the size (it may shrink the buffer).
    void reserve(uint32_t bytes);
    // Reserves exactly that many bytes and makes them the size; new bytes are zero.
    void resize(uint32_t bytes);

    uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }

private:
    void reallocate(uint32_t capacity);

    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
};

// Accepts every write and keeps nothing but the end of the highest range written.
class NullDataStore : public DataStore {
public:
    uint32_t write(uint64_t position, const void* bytes, uint32_t count) override;
    uint32_t read(uint64_t position, void* bytes, uint32_t count) override;
    // Nothing written is kept.
    uint64_t stored_bytes() const override { return 0; }

    uint64_t size() const { return size_; }

private:
    uint64_t size_ = 0;
};

}  // namespace kst
