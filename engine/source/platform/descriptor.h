#pragma once

#include <utility>

namespace kst::platform {

// An owned operating-system file descriptor, closed when the owner goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // A second descriptor of the same open file; not open when the system refuses.
    Descriptor duplicate() const;

private:
    int fd_ = -1;
};

}  // namespace kst::platform
