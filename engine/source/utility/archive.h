#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "utility/data_store.h"
#include "utility/shared_handle.h"

namespace kst {

static_assert(std::endian::native == std::endian::little, "stored values are raw little-endian copies");

// A value that an archive may copy raw: fixed layout, no pointers.
template <class T>
concept ArchiveValue = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T> && !std::is_member_pointer_v<T>;

// A positioned, bounds-checked window onto a shared byte store: every engine file is read and written through
// one. The store is shared by copies and sub-archives and deleted by the last of them. An archive without a
// store stands for a file that failed to open; callers test store() before reading.
class Archive {
public:
    // The archive of a failed open: no name, no store, growable.
    Archive() = default;
    // Takes ownership of the store (null for none).
    Archive(const std::string& name, DataStore* store, uint64_t base, uint64_t size, bool growable);
    // A window of the parent at `offset`, sharing its store. A non-growable parent refuses a growable window
    // and one that reaches past its size; a window that is not growable (one to read) is refused too when it
    // claims bytes that the store does not hold, whatever the parent's mode (std::range_error).
    Archive(const Archive& parent, uint64_t offset, uint64_t size, bool growable);
    Archive(const Archive&) = default;
    // A move takes the store over, except out of an archive whose scope an exception has reached since its
    // making (one in flight, as in a destructor run by the unwinding, or one being handled, as in a catch
    // handler): the source then keeps its share, as a copy does, so that the save still fails when that
    // exception leaves the source's scope, wherever the moved archive is kept.
    Archive(Archive&& other) noexcept;
    // Assigned over (and so swapped, as std::swap assigns) while an exception that came after its making
    // unwinds, it lets go of its store as the destructor would: the store is marked failed first.
    Archive& operator=(const Archive& other);
    Archive& operator=(Archive&& other) noexcept;
    // Destroyed while an exception that came after its making unwinds, it marks the store failed (fail()).
    // A hand-off that never touches the archive itself, such as a std::unique_ptr<Archive> or a container of
    // archives moved out of the scope, takes the save with it untouched: such a holder must fail() or discard()
    // the archive when the error should stop the save.
    ~Archive();

    // Lets go of the store now, leaving the archive of a failed open. When this was the store's last archive
    // the store is closed first, so what closing owes its file is done here and a failure throws (DiskError):
    // a file saved in mode w is put in its target's place now, unless the save failed (fail()), which is
    // dropped here without a further error. Destruction does the same silently.
    void close();
    // Marks the store's contents as a save that failed (DataStore::fail): a file saved in mode w is then never
    // put in its target's place, whichever archive on the store goes last, and for good (a later save must
    // open the file again). The engine's writers do this themselves when they stop part-way with an error,
    // and so does a refused write. Modes that write in place (a, r+) have changed the file already.
    void fail();
    // Drops a save: fail(), then lets go of the store as close() does. The target of a mode-w save keeps its
    // old contents (or stays missing). Never throws.
    void discard();

    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }
    DataStore* store() const { return store_.get(); }
    int32_t slot() const { return store_.slot(); }
    uint64_t base() const { return base_; }
    uint64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    bool growable() const { return growable_; }

    // Origin 0: from the start; 1: from the current position; 2: `offset` bytes back from the end; any other
    // origin: the start. A target before the start, or past the end of a non-growable archive, throws
    // std::range_error; a growable archive grows to the target.
    void set_position(int64_t offset, int32_t origin);

    // Writes at the current position and advances it. A write refused (past the end, or by the store) throws
    // and marks the store failed.
    void checked_write(const void* bytes, uint32_t count);
    // Reads at the current position, advances by what the store delivered and returns that count. A growable
    // archive leaves the bound to the store's end.
    uint32_t checked_read(void* bytes, uint32_t count);
    // Reads exactly `count` bytes: fewer is the checked_read range error, with the archive unchanged.
    void read_exact(void* bytes, uint32_t count);
    // The bytes after the position that reading can deliver now: those that the store holds, and for a
    // non-growable archive no more than its size leaves. The bound for every length that a file claims.
    uint64_t readable() const;
    // For counts that a record claims: throws the checked_read range error when fewer than `count` bytes are
    // readable(), in every mode, before the caller allocates for them.
    void require_readable(uint64_t count) const;

    template <ArchiveValue T>
    void write(const T& value) {
        checked_write(&value, sizeof(T));
    }
    // A value is read whole or not at all: a short read throws the checked_read range error.
    template <ArchiveValue T>
    void read(T& value) {
        T fresh;
        read_exact(&fresh, sizeof(T));
        value = fresh;
    }

    // The text's bytes and one zero byte. A text holding a zero byte is refused (the store marked failed), as
    // read_cstring would end it there.
    void write_cstring(const std::string& text);
    // A zero-terminated text. It ends at the zero byte, at the end of a non-growable archive, or where the
    // store's data ends; the position never passes the size.
    void read_cstring(std::string& out);
    // The text followed by CR LF.
    void write_line(const std::string& text);
    // One line: up to a line feed (skipped; a carriage return just before it is dropped), a zero byte (ends
    // the line and is skipped) or the archive's end. The position never passes the size.
    void read_line(std::string& out);

private:
    // Counts the exceptions in flight, and keeps the one being handled, when its archive was made, copied or
    // moved into being; assignment keeps it, as the archive keeps its scope.
    class UnwindingMark {
    public:
        UnwindingMark() = default;
        UnwindingMark(const UnwindingMark&) noexcept {}
        UnwindingMark& operator=(const UnwindingMark&) noexcept { return *this; }
        bool grown_since_made() const { return std::uncaught_exceptions() > count_; }
        // An exception came since the making: in flight, or caught and being handled.
        bool exception_since_made() const {
            if (grown_since_made()) return true;
            const std::exception_ptr handled = std::current_exception();
            return handled != nullptr && handled != handled_;
        }

    private:
        int count_ = std::uncaught_exceptions();
        std::exception_ptr handled_ = std::current_exception();
    };

    // Before an assignment lets go of the store: fails it when the destructor would (another store coming).
    void release_before_assignment(const Archive& other);
    // Marks the store failed (fail()) and throws std::range_error with the message.
    [[noreturn]] void refuse(const std::string& message) const;
    [[noreturn]] void throw_read_past_end() const;
    // The bytes that the store holds from `offset` (relative to the base) on.
    uint64_t held_from(uint64_t offset) const;
    uint32_t fetch(uint64_t offset, void* bytes, uint32_t count);

    std::string name_;
    SharedHandle<DataStore> store_;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    bool growable_ = true;
    UnwindingMark unwinding_;
};

}  // namespace kst
