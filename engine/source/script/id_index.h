#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/idstring.h"
#include "script/script_value.h"

namespace kst::script {

// A compact table keyed by interned names. Small tables (fewer than 10 entries) are scanned in insertion
// order; larger ones are sorted on their first lookup and searched through runs of consecutive ids. A lookup
// may sort the entries, so a position is only valid until the next addition.
template <class V>
class BasicIdIndex {
public:
    struct Entry {
        uint32_t id;
        V value;
    };
    struct Run {
        uint32_t first_id;
        uint32_t first_index;
        int32_t length;
    };

    static constexpr size_t linear_limit = 10;

    explicit BasicIdIndex(size_t count = 0) : entries_(count, Entry{0, V{}}) {}

    void add(idstring id, V value) {
        entries_.push_back(Entry{id.id(), value});
        runs_valid_ = false;
    }

    // The position of an entry with that id, or -1.
    int32_t find(idstring name) const {
        const uint32_t id = name.id();
        const size_t n = entries_.size();
        if (n < linear_limit) {
            for (size_t i = 0; i < n; ++i) {
                if (entries_[i].id == id) return static_cast<int32_t>(i);
            }
            return -1;
        }
        if (!runs_valid_) build_runs();
        int32_t lo = 0;
        int32_t hi = static_cast<int32_t>(runs_.size()) - 1;
        while (hi - lo > 5) {
            const int32_t mid = (lo + hi) / 2;
            const Run& run = runs_[static_cast<size_t>(mid)];
            const int32_t d = static_cast<int32_t>(id - run.first_id);
            if (d < 0) {
                hi = mid - 1;
            } else if (d < run.length) {
                return static_cast<int32_t>(run.first_index) + d;
            } else {
                lo = mid + 1;
            }
        }
        for (int32_t r = lo; r <= hi; ++r) {
            const Run& run = runs_[static_cast<size_t>(r)];
            const int32_t d = static_cast<int32_t>(id - run.first_id);
            if (d >= 0 && d < run.length) return static_cast<int32_t>(run.first_index) + d;
        }
        return -1;
    }

    // The value stored for the id, or the fallback when there is none.
    V* get(idstring name, V* fallback) {
        const int32_t at = find(name);
        return at < 0 ? fallback : &entries_[static_cast<size_t>(at)].value;
    }
    // The value stored for the id, or a zero value when there is none.
    V get(idstring name) const {
        const int32_t at = find(name);
        return at < 0 ? V{} : entries_[static_cast<size_t>(at)].value;
    }

    // Sorts the entries by id (equal ids by value) and rebuilds the runs of consecutive ids.
    void build_runs() const {
        ++build_count_;
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            if (a.id != b.id) return a.id < b.id;
            return std::less<V>()(a.value, b.value);
        });
        runs_.clear();
        if (!entries_.empty()) {
            Run run{entries_[0].id, 0, 1};
            for (size_t i = 1; i < entries_.size(); ++i) {
                if (entries_[i].id == run.first_id + (static_cast<uint32_t>(i) - run.first_index)) {
                    ++run.length;
                } else {
                    runs_.push_back(run);
                    run = Run{entries_[i].id, static_cast<uint32_t>(i), 1};
                }
            }
            runs_.push_back(run);
        }
        runs_valid_ = true;
    }

    const Entry& at(int32_t position) const { return entries_[static_cast<size_t>(position)]; }
    size_t size() const noexcept { return entries_.size(); }
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    const std::vector<Run>& runs() const noexcept { return runs_; }
    bool runs_valid() const noexcept { return runs_valid_; }
    // How often the entries were sorted (for checking that small tables never are).
    uint32_t build_count() const noexcept { return build_count_; }

private:
    mutable std::vector<Entry> entries_;
    mutable std::vector<Run> runs_;
    mutable bool runs_valid_ = true;
    mutable uint32_t build_count_ = 0;
};

class MemberFactory;
class LibraryHelper;

// The member table of a script-visible native class: member name to binding factory. The table owns the
// factories it made (add_member and its kin) and deletes them with itself; factories it was lent (add) stay
// with their owners. The tables of bound classes are never destroyed: bound-member values use a factory as their
// class for as long as they exist.
class IdIndex : public BasicIdIndex<MemberFactory*> {
public:
    using BasicIdIndex<MemberFactory*>::BasicIdIndex;
    using BasicIdIndex<MemberFactory*>::add;
    IdIndex(const IdIndex&) = delete;
    IdIndex& operator=(const IdIndex&) = delete;
    ~IdIndex();

    void add(std::string_view name, MemberFactory* factory) { add(member_name(name), factory); }
    void add(const char* name, MemberFactory* factory) { add(member_name(name), factory); }

    // The factory registered under the name, or null.
    MemberFactory* factory(idstring name) const { return get(name); }

    // Registration of a member function under a name; the family of binding is chosen from its form. Defined
    // in "script/member_binding.h", which registration functions include. A registration that fails deletes
    // the factory it made.
    template <class F>
    void add_member(std::string_view name, F member, ArgList defaults = {});
    template <class Getter, class Setter>
    void add_property(std::string_view name, Getter getter, Setter setter);
    template <class Getter, class Setter>
    void add_indexed_property(std::string_view name, Getter getter, Setter setter, int32_t property_id);

private:
    // The interned name of a member being registered.
    static idstring member_name(std::string_view name);
    // Adds a factory this table has just made, which it then owns; when the addition fails, the factory is
    // deleted.
    void add_made(std::string_view name, MemberFactory* factory);

    std::vector<MemberFactory*> made_;
};

// Gives the bound class T its one member table, built on first use from T::register_members(IdIndex&) and
// kept for the life of the process. Building on first use needs no static initialiser, so no table is lost
// to initialisation order or to the linker dropping an object file.
template <class T>
class StaticMemberSet {
public:
    static IdIndex* create_member_table() {
        // Held until it is complete: a registration that fails (out of memory) leaves nothing behind, the
        // factories made so far included, and the next use builds the table again.
        auto table = std::make_unique<IdIndex>();
        T::register_members(*table);
        return table.release();
    }

    static IdIndex* static_member_table() {
        static IdIndex* const table = create_member_table();
        return table;
    }
};

}  // namespace kst::script
