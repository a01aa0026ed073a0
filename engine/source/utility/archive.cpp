#include "utility/archive.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/errors.h"

namespace kst {

namespace {

constexpr uint32_t chunk_bytes = 512;

}  // namespace

Archive::Archive(const std::string& name, DataStore* store, uint64_t base, uint64_t size, bool growable)
    : base_(base), size_(size), growable_(growable) {
    // Owned from the start: a name or a count that finds no memory deletes the store, and with it its file.
    std::unique_ptr<DataStore> owned(store);
    name_ = name;
    store_ = SharedHandle<DataStore>(owned.get());
    owned.release();
}

Archive::Archive(const Archive& parent, uint64_t offset, uint64_t size, bool growable)
    : name_(parent.name_), store_(parent.store_), base_(parent.base_ + offset), size_(size), growable_(growable) {
    // Written so that a huge offset or size cannot wrap round and pass; below a parent that may grow too, the
    // window starts where the store's signed offsets reach, so that no position in it wraps round.
    const bool past_parent =
        (!parent.growable_ && (growable || offset > parent.size_ || size > parent.size_ - offset)) ||
        parent.base_ > uint64_t{INT64_MAX} || offset > uint64_t{INT64_MAX} - parent.base_;
    // A window to read never claims more than the store holds, also below a parent that may grow: a length
    // read from a file then cannot make one larger than the file.
    const bool past_store = !growable && store_.get() != nullptr && size > parent.held_from(offset);
    if (past_parent || past_store) refuse("Attempt to grow archive " + name_ + " beyond limits");
}

Archive::Archive(Archive&& other) noexcept { *this = std::move(other); }

void Archive::release_before_assignment(const Archive& other) {
    // The share let go of here is this scope's share of the save, as if the archive were destroyed.
    if (store_.get() != other.store_.get() && unwinding_.grown_since_made()) fail();
}

Archive& Archive::operator=(const Archive& other) {
    if (this == &other) return *this;
    release_before_assignment(other);
    name_ = other.name_;
    store_ = other.store_;
    base_ = other.base_;
    size_ = other.size_;
    position_ = other.position_;
    growable_ = other.growable_;
    return *this;
}

Archive& Archive::operator=(Archive&& other) noexcept {
    if (this == &other) return *this;
    release_before_assignment(other);
    // Out of a scope that an exception has reached, the source keeps its share of the save.
    if (other.unwinding_.exception_since_made()) return *this = other;
    name_ = std::move(other.name_);
    store_ = std::move(other.store_);
    base_ = other.base_;
    size_ = other.size_;
    position_ = other.position_;
    growable_ = other.growable_;
    return *this;
}

Archive::~Archive() {
    // An exception leaving the scope that holds a save stops the save, whichever copy of the archive goes last.
    if (unwinding_.grown_since_made()) fail();
}

void Archive::refuse(const std::string& message) const {
    // Whatever the archive refuses inside a save leaves the save failed, whoever catches the error.
    if (store_.get() != nullptr) store_.get()->fail();
    throw std::range_error(message);
}

void Archive::close() {
    if (unwinding_.grown_since_made()) fail();
    SharedHandle<DataStore> store = std::move(store_);
    *this = Archive();
    store.close();
}

void Archive::fail() {
    if (store_) store_->fail();
}

void Archive::discard() {
    fail();
    // A failed store owes its file nothing: closing it only drops the new contents.
    try {
        close();
    } catch (const std::exception&) {
    }
}

void Archive::set_position(int64_t offset, int32_t origin) {
    // Targets are worked out in 128 bits: no offset can wrap them.
    __int128 target;
    switch (origin) {
        case 0: target = offset; break;
        case 1: target = static_cast<__int128>(position_) + offset; break;
        case 2: target = static_cast<__int128>(size_) - offset; break;
        default: target = 0; break;
    }
    if (target < 0) {
        refuse("Archive::set_position() Attempt to seek before start of archive '" + name_ + "'");
    }
    if ((!growable_ && target > static_cast<__int128>(size_)) || target > static_cast<__int128>(INT64_MAX)) {
        refuse("Archive::set_position() Attempt to seek past end of archive '" + name_ + "'");
    }
    position_ = static_cast<uint64_t>(target);
    if (position_ > size_) size_ = position_;
}

void Archive::checked_write(const void* bytes, uint32_t count) {
    KST_ASSERT(store_.get() != nullptr);
    if (!growable_ && (position_ > size_ || count > size_ - position_)) {
        refuse("Archive::checked_write() Attempt to write past end of archive '" + name_ + "'");
    }
    uint32_t written = 0;
    try {
        written = store_->write(base_ + position_, bytes, count);
    } catch (...) {
        fail();
        throw;
    }
    position_ += written;
    if (position_ > size_) size_ = position_;
}

void Archive::throw_read_past_end() const {
    refuse("Archive::checked_read() Attempt to read past end of archive '" + name_ + "'");
}

uint32_t Archive::checked_read(void* bytes, uint32_t count) {
    KST_ASSERT(store_.get() != nullptr);
    if (!growable_ && (position_ > size_ || count > size_ - position_)) throw_read_past_end();
    const uint32_t got = store_->read(base_ + position_, bytes, count);
    position_ += got;
    return got;
}

void Archive::read_exact(void* bytes, uint32_t count) {
    const uint64_t start = position_;
    if (checked_read(bytes, count) != count) {
        position_ = start;
        throw_read_past_end();
    }
}

uint64_t Archive::held_from(uint64_t offset) const {
    const uint64_t end = store_->stored_bytes();
    if (base_ > end || offset > end - base_) return 0;
    return end - base_ - offset;
}

uint64_t Archive::readable() const {
    if (store_.get() == nullptr) return 0;
    const uint64_t held = held_from(position_);
    if (growable_) return held;
    return std::min(held, position_ < size_ ? size_ - position_ : 0);
}

void Archive::require_readable(uint64_t count) const {
    if (count > readable()) throw_read_past_end();
}

uint32_t Archive::fetch(uint64_t offset, void* bytes, uint32_t count) {
    if (count == 0) return 0;
    return store_->read(base_ + offset, bytes, count);
}

void Archive::write_cstring(const std::string& text) {
    // A reader ends the text at its first zero byte and takes the rest for the fields after it.
    if (text.find('\0') != std::string::npos) {
        std::string shown;
        for (const char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        refuse("Archive::write_cstring() the text '" + shown +
               "' holds a zero byte, where its stored text would end, in '" + name_ + "'");
    }
    checked_write(text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

void Archive::write_line(const std::string& text) {
    const std::string line = text + "\r\n";
    checked_write(line.data(), static_cast<uint32_t>(line.size()));
}

void Archive::read_cstring(std::string& out) {
    KST_ASSERT(store_.get() != nullptr);
    out.clear();
    uint64_t found = 0;
    for (;;) {
        // A non-growable archive never looks past its own end, so a text cannot run on into what follows
        // the window in the store.
        uint32_t want = chunk_bytes;
        if (!growable_) {
            const uint64_t here = position_ + found;
            const uint64_t left = here < size_ ? size_ - here : 0;
            want = static_cast<uint32_t>(std::min<uint64_t>(want, left));
        }
        if (want == 0) break;
        out.resize(found + want);
        const uint32_t got = fetch(position_ + found, &out[found], want);
        const char* begin = out.data() + found;
        const void* zero = got != 0 ? std::memchr(begin, 0, got) : nullptr;
        if (zero != nullptr) {
            found += static_cast<uint64_t>(static_cast<const char*>(zero) - begin);
            break;
        }
        found += got;
        if (got < want) break;
    }
    out.resize(found);
    position_ += found + 1;
    if (position_ > size_) position_ = size_;
}

void Archive::read_line(std::string& out) {
    KST_ASSERT(store_.get() != nullptr);
    out.clear();
    const uint64_t remaining = position_ < size_ ? size_ - position_ : 0;
    uint64_t length = 0;
    bool line_feed = false;
    while (length < remaining) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(chunk_bytes, remaining - length));
        out.resize(length + want);
        const uint32_t got = fetch(position_ + length, &out[length], want);
        uint64_t index = length;
        const uint64_t stop = length + got;
        while (index < stop && out[index] != '\n' && out[index] != '\0') ++index;
        if (index < stop) {
            line_feed = out[index] == '\n';
            length = index;
            break;
        }
        length = stop;
        // Data that the store did not deliver ends the line, as a zero byte would.
        if (got < want) break;
    }
    out.resize(length);
    if (line_feed && !out.empty() && out.back() == '\r') out.pop_back();
    // Past the terminator; at the archive's end the clamp below keeps the position at the size.
    position_ += length + 1;
    if (position_ > size_) position_ = size_;
}

}  // namespace kst
