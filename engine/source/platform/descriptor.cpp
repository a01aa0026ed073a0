/*
 * Closes, hands over and duplicates owned descriptors, with -1 marking an owner that holds none.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kst::platform {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Both descriptors share one file position, but each is closed separately.
Descriptor Descriptor::duplicate() const { return Descriptor(fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1); }

}  // namespace kst::platform
