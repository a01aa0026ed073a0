/*
 * Provides page-aligned buffers and a reader that handles one block at a time through POSIX
 * asynchronous I/O. start either queues a request or, where queuing is refused, reads at once and
 * keeps the result; wait collects either kind and frees the reader for the next start. Two flags
 * record which kind is outstanding. If a direct transfer is refused with EINVAL, read_now reopens
 * the file without direct access, and later reads use that new handle.
 */
#include "platform/async_read.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace kst::platform {

PageBuffer::PageBuffer(size_t bytes) : size_(bytes) {
    // Mapping zero bytes would fail, so an empty buffer keeps a null pointer and the destructor
    // skips it.
    if (bytes == 0) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192, while size() still
    // reports 5000. The unmapping needs the rounded length.
    mapped_ = (bytes + page - 1) / page * page;
    void* memory = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(memory);
}

PageBuffer::~PageBuffer() {
    if (data_ != nullptr) ::munmap(data_, mapped_);
}

// The source is left empty, so its destructor does not unmap the memory that has moved here.
PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

BlockReader::~BlockReader() = default;

AioBlockReader::~AioBlockReader() {
    // The kernel or the library's helper may still write into the caller's memory: collect it first.
    if (in_flight_) wait();
}

std::unique_ptr<AioBlockReader> AioBlockReader::open(const std::string& os_path, bool prefer_direct, int& error) {
    std::unique_ptr<AioBlockReader> reader(new AioBlockReader);
    error = reader->file_.open_for_blocks(os_path, prefer_direct);
    if (error != 0) return nullptr;
    // Kept so that read_now can open the same file again without direct access.
    reader->path_ = os_path;
    return reader;
}

std::unique_ptr<AioBlockReader> AioBlockReader::over(FileHandle file) {
    std::unique_ptr<AioBlockReader> reader(new AioBlockReader);
    reader->file_ = std::move(file);
    return reader;
}

int64_t AioBlockReader::size() { return file_.size(); }

int64_t AioBlockReader::read_now(uint64_t offset, void* destination, uint32_t length) {
    int64_t got = file_.read_at(offset, destination, length);
    if (got < 0 && errno == EINVAL && file_.direct()) {
        // The file system took the direct open but refuses this transfer: go on through the page cache.
        if (file_.open_for_blocks(path_, false) != 0) return -1;
        got = file_.read_at(offset, destination, length);
    }
    return got;
}

BlockReader::Start AioBlockReader::start(uint64_t offset, void* destination, uint32_t length) {
    // A result not yet collected blocks a new start, since request_ and result_ hold just one
    // read. The earlier read is not disturbed.
    if (in_flight_ || have_result_) return Start::failed;
    std::memset(&request_, 0, sizeof(request_));
    request_.aio_fildes = file_.fd();
    request_.aio_offset = static_cast<off_t>(offset);
    request_.aio_buf = destination;
    request_.aio_nbytes = length;
    // No signal or callback announces the end; finished and wait ask for the status instead.
    request_.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (::aio_read(&request_) == 0) {
        in_flight_ = true;
        return Start::pending;
    }
    // EAGAIN means the request could not be queued for lack of resources, ENOSYS that asynchronous
    // reads are not supported. Only these two lead to the immediate read.
    if (errno != EAGAIN && errno != ENOSYS) return Start::failed;
    result_ = read_now(offset, destination, length);
    if (result_ < 0) return Start::failed;
    have_result_ = true;
    return Start::completed;
}

bool AioBlockReader::finished() {
    if (!in_flight_) return true;
    // A failed request counts as finished too; wait reports the failure.
    return ::aio_error(&request_) != EINPROGRESS;
}

int64_t AioBlockReader::wait() {
    if (have_result_) {
        have_result_ = false;
        return result_;
    }
    if (!in_flight_) return -1;
    int status;
    // aio_suspend can return early, for instance on a signal, so the status is asked again each
    // time.
    while ((status = ::aio_error(&request_)) == EINPROGRESS) {
        const struct aiocb* list[1] = {&request_};
        ::aio_suspend(list, 1, nullptr);
    }
    // aio_return may be called only once per request, so the flag is cleared right after it; a
    // second wait gives -1.
    const ssize_t got = ::aio_return(&request_);
    in_flight_ = false;
    if (status == 0) return got;
    // A direct transfer can also be refused after queuing. request_ still holds its offset, buffer
    // and length, so the read is repeated synchronously.
    if (status == EINVAL && file_.direct()) {
        return read_now(static_cast<uint64_t>(request_.aio_offset), const_cast<void*>(request_.aio_buf),
                        static_cast<uint32_t>(request_.aio_nbytes));
    }
    return -1;
}

}  // namespace kst::platform
