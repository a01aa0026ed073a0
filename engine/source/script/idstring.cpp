/*
 * Turns text into small integer ids, so that equal texts share one id and names compare as
 * numbers. The constructors and the assignment go through the one shared table: intern looks the
 * text up in an open-addressed hash index and, if it is new, stores the text and enters its id in
 * the index. An id is also the text's position in the text storage, so str() reads it back
 * directly. Nothing here removes a name.
 */
#include "script/idstring.h"

#include <algorithm>

#include "core/errors.h"
#include "script/predefined_names.h"
#include "script/script_errors.h"

namespace kst::script {

idstring::idstring(const std::string& text) : id_(IdStringTable::instance().intern(text).id()) {}

idstring::idstring(const char* text) : id_(IdStringTable::instance().intern(text ? text : "").id()) {}

idstring::idstring(std::string_view text) : id_(IdStringTable::instance().intern(text).id()) {}

idstring& idstring::operator=(const std::string& text) {
    id_ = IdStringTable::instance().intern(text).id();
    return *this;
}

const std::string& idstring::str() const { return IdStringTable::instance().text(id_); }

IdStringTable& IdStringTable::instance() {
    // Never destroyed: names are read by other objects' destructors at exit.
    static IdStringTable* const table = with_predefined_names().release();
    return *table;
}

std::unique_ptr<IdStringTable> IdStringTable::with_predefined_names() {
    auto table = std::make_unique<IdStringTable>();
    // Takes the table as an argument because instance() may still be initialising its static: an
    // idstring made from text here would enter instance() again.
    intern_predefined_names(*table);
    return table;
}

IdStringTable::IdStringTable() {
    // The buckets must exist before the first intern, which already probes them.
    index_.buckets.assign(static_cast<size_t>(initial_bucket_count), -1);
    intern(std::string_view());
}

// A negative sum is negated in 64 bits, as the lowest 32-bit value has no positive counterpart.
// For 0xFFFFFFFF, -1 plus -1 gives -2, so 2 is returned.
uint32_t IdStringTable::finish_hash(uint32_t running) noexcept {
    const int32_t signed_value = static_cast<int32_t>(running);
    running += static_cast<uint32_t>(signed_value >> 5);
    const int32_t final_value = static_cast<int32_t>(running);
    if (final_value < 0) return static_cast<uint32_t>(-static_cast<int64_t>(final_value));
    return running;
}

// Hashing stops at a NUL but find_bucket compares whole texts, so names differing only after one
// collide yet stay distinct.
uint32_t IdStringTable::hash(std::string_view text) noexcept {
    uint32_t h = 0;
    for (char c : text) {
        if (c == '\0') break;
        h = h * 65599u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
    }
    return finish_hash(h);
}

// Ends only because intern keeps at least half the buckets free.
int32_t IdStringTable::find_bucket(std::string_view text) const {
    const uint32_t buckets = static_cast<uint32_t>(index_.bucket_count);
    uint32_t b = hash(text) % buckets;
    for (;;) {
        const int32_t id = index_.buckets[b];
        if (id == -1 || texts_[static_cast<size_t>(id)] == text) return static_cast<int32_t>(b);
        b = (b + 1) % buckets;
    }
}

int32_t IdStringTable::lookup(std::string_view text) const {
    return index_.buckets[static_cast<size_t>(find_bucket(text))];
}

// The index has room: the caller grew it first.
void IdStringTable::insert_id(int32_t id) noexcept {
    const int32_t b = find_bucket(texts_[static_cast<size_t>(id)]);
    if (index_.buckets[static_cast<size_t>(b)] == -1) ++index_.occupied;
    index_.buckets[static_cast<size_t>(b)] = id;
}

void IdStringTable::grow_index() {
    const double grown = static_cast<double>(index_.bucket_count) * static_cast<double>(1.2f);
    // 100 buckets become 131. Ids depend on the bucket count for their place, so each is inserted
    // anew.
    const int32_t new_count = 11 + static_cast<int32_t>(grown);
    // Made whole before the index changes: when memory is out, the index stays as it was.
    std::vector<int32_t> buckets(static_cast<size_t>(new_count), -1);
    std::vector<int32_t> old = std::exchange(index_.buckets, std::move(buckets));
    index_.bucket_count = new_count;
    index_.occupied = 0;
    for (int32_t id : old) {
        if (id != -1) insert_id(id);
    }
}

int32_t IdStringTable::name_limit() const noexcept {
    int64_t limit = max_id_count;
    if (maker_ == Maker::script) limit = script_name_limit_;
    // Summed in 64 bits so that it cannot overflow before the cap.
    if (maker_ == Maker::load) limit = int64_t{script_name_limit_} + load_name_room_;
    return static_cast<int32_t>(std::min<int64_t>(limit, max_id_count));
}

idstring IdStringTable::intern(std::string_view text) {
    const int32_t found = lookup(text);
    // Precedes the limit check, so known names still resolve in a full table.
    if (found != -1) return idstring::from_id(static_cast<uint32_t>(found));
    if (count_ >= name_limit()) throw KSError("Too many names");
    // The steps that can fail come first, each leaving the table as it was.
    if (index_.occupied + 1 > index_.bucket_count / 2) grow_index();
    texts_.emplace_back(text);
    // The text storage is a deque, so growing it never moves earlier texts; capacity is only bookkeeping.
    if (count_ >= capacity_) capacity_ += capacity_ / 2 + 1;
    const int32_t id = count_;
    // Needs the text already stored, since insert_id hashes it from there.
    insert_id(id);
    ++count_;
    return idstring::from_id(static_cast<uint32_t>(id));
}

}  // namespace kst::script
