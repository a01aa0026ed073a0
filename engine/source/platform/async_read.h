#pragma once

#include <aio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_handle.h"

namespace kst::platform {

// Page-aligned memory taken straight from the system, as direct transfers need.
class PageBuffer {
public:
    PageBuffer() = default;
    explicit PageBuffer(size_t bytes);
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;
};

// One block read at a time, which may go on while the caller does other work.
class BlockReader {
public:
    enum class Start {
        pending,
        completed,
        failed
    };

    virtual ~BlockReader();
    // The file's size in bytes, or -1 when it cannot be told.
    virtual int64_t size() = 0;
    // Starts reading `length` bytes at `offset` into `destination`. After `completed` or `pending` the caller
    // must call wait() once before starting another read; after `failed` nothing is in flight.
    virtual Start start(uint64_t offset, void* destination, uint32_t length) = 0;
    // Whether the read started last is no longer in flight; wait() then returns at once.
    virtual bool finished() = 0;
    // Waits for the read started last; the bytes transferred, or -1 when it failed.
    virtual int64_t wait() = 0;
};

// Reads a file through POSIX asynchronous I/O, bypassing the page cache where the file system allows it.
// Where asynchronous reads are refused the read is done at once and reported as completed.
class AioBlockReader : public BlockReader {
public:
    ~AioBlockReader() override;

    // Opens the file; returns null and sets `error` (an errno) when it cannot be opened.
    static std::unique_ptr<AioBlockReader> open(const std::string& os_path, bool prefer_direct, int& error);
    // Reads a file opened by the caller, through the page cache.
    static std::unique_ptr<AioBlockReader> over(FileHandle file);

    int64_t size() override;
    Start start(uint64_t offset, void* destination, uint32_t length) override;
    bool finished() override;
    int64_t wait() override;

    bool direct() const { return file_.direct(); }

private:
    AioBlockReader() = default;
    int64_t read_now(uint64_t offset, void* destination, uint32_t length);

    FileHandle file_;
    std::string path_;
    struct aiocb request_ {};
    bool in_flight_ = false;    // an aio request was queued and not yet collected
    bool have_result_ = false;  // a read done at once waits to be collected
    int64_t result_ = 0;
};

}  // namespace kst::platform
