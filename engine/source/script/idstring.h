#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kst::script {

// An interned name: equal texts share one id, so names compare, order and hash as integers. Id 0 is the empty
// text. The order of two names is the order in which their texts were first interned.
class idstring {
public:
    constexpr idstring() noexcept = default;
    idstring(const std::string& text);  // NOLINT: interning conversion is the point of the class
    idstring(const char* text);         // NOLINT
    idstring(std::string_view text);    // NOLINT

    idstring& operator=(const std::string& text);

    // An id that is already known to be interned (the predefined names, the table itself).
    static constexpr idstring from_id(uint32_t id) noexcept {
        idstring result;
        result.id_ = id;
        return result;
    }

    constexpr uint32_t id() const noexcept { return id_; }

    // The interned text. The reference stays valid for the life of the process.
    const std::string& str() const;

    friend constexpr bool operator==(idstring a, idstring b) noexcept { return a.id_ == b.id_; }
    friend constexpr bool operator!=(idstring a, idstring b) noexcept { return a.id_ != b.id_; }
    friend constexpr bool operator<(idstring a, idstring b) noexcept { return a.id_ < b.id_; }
    friend constexpr bool operator>(idstring a, idstring b) noexcept { return a.id_ > b.id_; }
    friend constexpr bool operator<=(idstring a, idstring b) noexcept { return a.id_ <= b.id_; }
    friend constexpr bool operator>=(idstring a, idstring b) noexcept { return a.id_ >= b.id_; }

private:
    uint32_t id_ = 0;
};

// The table of interned texts. Texts are never removed; an id keeps its text until the process ends, and the
// text storage never moves, so references returned by text() stay valid. Since nothing is let go, what scripts
// may add is held to a limit: while script code runs (a ScriptScope is open), a new name past the limit raises
// "Too many names", which fails the script and leaves the host's own names to it. What a load brings while a
// script runs (the names of a program's text, of a class's members, of a parsed document: a LoadScope is open)
// has room of its own past that limit, so that a script that made names up to the limit fails alone and later
// scripts, classes and documents still load.
class IdStringTable {
public:
    // The process-wide table, created on first use with the empty text as id 0 and the predefined names as
    // ids 1 to 222. It is never destroyed.
    static IdStringTable& instance();

    // A table holding the empty text and the predefined names, made whole or not at all: memory that runs out
    // part way leaves nothing behind. The process-wide table is made this way.
    static std::unique_ptr<IdStringTable> with_predefined_names();

    // A table holding only the empty text (id 0).
    IdStringTable();
    IdStringTable(const IdStringTable&) = delete;
    IdStringTable& operator=(const IdStringTable&) = delete;

    // The id of the text, adding the text when it is new. Raises KSError "Too many names" past the limit that
    // holds at the time; a failure, that of memory included, leaves the table as it was.
    idstring intern(std::string_view text);

private:
    // Who is making names: the host, script code, or a load that script code started.
    enum class Maker : uint8_t {
        host,
        script,
        load
    };

public:
    // Open while script code runs; scopes of both kinds nest, and the innermost one holds.
    class ScriptScope {
    public:
        ScriptScope() noexcept : outer_(std::exchange(instance().maker_, Maker::script)) {}
        ~ScriptScope() { instance().maker_ = outer_; }
        ScriptScope(const ScriptScope&) = delete;
        ScriptScope& operator=(const ScriptScope&) = delete;

    private:
        const Maker outer_;
    };

    // Open while a load brings names of its own; inside script code they take the loads' room, elsewhere they
    // are the host's.
    class LoadScope {
    public:
        LoadScope() noexcept : outer_(instance().maker_) {
            if (outer_ == Maker::script) instance().maker_ = Maker::load;
        }
        ~LoadScope() { instance().maker_ = outer_; }
        LoadScope(const LoadScope&) = delete;
        LoadScope& operator=(const LoadScope&) = delete;

    private:
        const Maker outer_;
    };

    // How many names the table may hold before script code may add no more; returns the limit it replaces.
    int32_t set_script_name_limit(int32_t limit) noexcept { return std::exchange(script_name_limit_, limit); }
    int32_t script_name_limit() const noexcept { return script_name_limit_; }
    // How many names past the scripts' limit loads may add while scripts run; returns the room it replaces.
    int32_t set_load_name_room(int32_t room) noexcept { return std::exchange(load_name_room_, room); }
    int32_t load_name_room() const noexcept { return load_name_room_; }

    // The id of the text, or -1 when it has not been interned.
    int32_t lookup(std::string_view text) const;

    const std::string& text(uint32_t id) const { return texts_[id]; }

    int32_t count() const noexcept { return count_; }
    int32_t capacity() const noexcept { return capacity_; }
    int32_t bucket_count() const noexcept { return index_.bucket_count; }
    int32_t occupied() const noexcept { return index_.occupied; }

    // Bucket hash of a text: bytes up to the first zero byte, each taken as a signed 8-bit value.
    static uint32_t hash(std::string_view text) noexcept;
    // The last two steps of the hash, applied to the running value.
    static uint32_t finish_hash(uint32_t running) noexcept;

    static constexpr int32_t initial_capacity = 170000;
    static constexpr int32_t initial_bucket_count = 1000;
    // Ids are packed into 24-bit operand fields of compiled scripts.
    static constexpr int32_t max_id_count = 1 << 24;
    // About 45 MB of names.
    static constexpr int32_t default_script_name_limit = 1 << 20;
    static constexpr int32_t default_load_name_room = 1 << 20;

private:
    // The number of names the table may hold for the maker at work.
    int32_t name_limit() const noexcept;
    int32_t find_bucket(std::string_view text) const;
    void insert_id(int32_t id) noexcept;
    void grow_index();

    int32_t count_ = 0;
    int32_t capacity_ = initial_capacity;
    Maker maker_ = Maker::host;
    int32_t script_name_limit_ = default_script_name_limit;
    int32_t load_name_room_ = default_load_name_room;
    // The open-addressing index from text to id; it holds ids only and compares the texts of the table.
    struct HashIndex {
        int32_t bucket_count = initial_bucket_count;
        // Non-empty buckets; always equal to the table's count.
        int32_t occupied = 0;
        // -1 marks an empty bucket.
        std::vector<int32_t> buckets;
    };

    HashIndex index_;
    std::deque<std::string> texts_;
};

}  // namespace kst::script

template <>
struct std::hash<kst::script::idstring> {
    std::size_t operator()(kst::script::idstring name) const noexcept { return name.id(); }
};
