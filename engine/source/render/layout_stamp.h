#pragma once

#include <atomic>
#include <cstdint>

namespace kst {

// Names one layout of storage that others point into, uniquely in the process: every object gets a new stamp,
// and so does every replacement of the storage. A consumer that keeps pointers into the storage keeps the
// stamp it saw with them; while the stamp is the same its pointers hold, even where a new object has taken a
// destroyed one's address.
class LayoutStamp {
public:
    LayoutStamp() : value_(next()) {}
    LayoutStamp(const LayoutStamp&) : value_(next()) {}
    LayoutStamp& operator=(const LayoutStamp&) {
        renew();
        return *this;
    }

    void renew() { value_ = next(); }
    uint64_t value() const { return value_; }

private:
    static uint64_t next() {
        static std::atomic<uint64_t> last{0};
        return ++last;
    }

    uint64_t value_;
};

}  // namespace kst
