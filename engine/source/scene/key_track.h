#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/quaternion.h"
#include "core/vector_math.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"

namespace kst {

// Keys of the key-frame tracks: a time, then the value. The stored form of a key is its in-memory form.
struct FloatKey {
    float time = 0.0f;
    float value = 0.0f;
};
struct Vector2Key {
    float time = 0.0f;
    Vector2 value;
};
struct Vector3Key {
    float time = 0.0f;
    Vector3 value;
};
// Bezier tangents are rates of change (value units per time unit) arriving at and leaving the key.
struct BezierFloatKey {
    float time = 0.0f;
    float value = 0.0f;
    float in_tangent = 0.0f;
    float out_tangent = 0.0f;
};
struct QuatKey {
    float time = 0.0f;
    GQuat value;
};
struct BezierVector3Key {
    float time = 0.0f;
    Vector3 value;
    Vector3 in_tangent;
    Vector3 out_tangent;
};
// The control rotations shape the curve arriving at (in) and leaving (out) the key.
struct QuatBezKey {
    float time = 0.0f;
    GQuat value;
    GQuat in_control;
    GQuat out_control;
};
// A unit quaternion in 32 bits (see pack_quaternion).
struct PackedQuatKey {
    float time = 0.0f;
    uint32_t packed = 0;
};

static_assert(sizeof(FloatKey) == 8 && sizeof(Vector2Key) == 12 && sizeof(Vector3Key) == 16);
static_assert(sizeof(BezierFloatKey) == 16 && sizeof(QuatKey) == 20 && sizeof(BezierVector3Key) == 40);
static_assert(sizeof(QuatBezKey) == 52 && sizeof(PackedQuatKey) == 8);

namespace key_track_detail {
inline uint64_t moves = 0;
inline uint64_t compared = 0;
}  // namespace key_track_detail

// The keys that key tracks have stored, moved or merged into place in this process (all key types; not the
// copies a growing key array makes of itself, a bounded number per key on average), so that tests and
// benchmarks can see what building a track costs.
inline uint64_t key_track_moves() noexcept { return key_track_detail::moves; }
// The keys whose order key tracks have checked against a neighbour in this process, likewise.
inline uint64_t key_track_keys_compared() noexcept { return key_track_detail::compared; }

// The keys of one animated value, sorted by time, with a time range that may loop. Finding the keys around a
// time remembers them, so that evaluating at steadily increasing times costs two comparisons.
//
// Costs. The keys are one sorted array. keys() hands out a list that reads through the track, so a host may
// keep it and sees every key set later; edit_keys() hands out the array itself, which a host may keep and change
// at will: from then on a key set before the last one moves every key after its place, so a kept array sees it
// at once, and setting keys from the last to the first with a read after each costs n(n+1)/2 key moves. A read
// costs a search, never a sort or a copy of the list. Until the array has been handed out by edit_keys(), keys
// set before the last one wait in a list of their own and are put in place together before anything reads the
// track, in one pass over the keys after the earliest of them or, where fewer, over the keys before the latest
// of them, into room the array keeps before its first key: a track built in any order and then read costs what
// one built in order does (and sorting the waiting keys), and a key set with a read after each costs the keys
// between its place and the nearer end, so keys set from the last to the first, or from the first to the last,
// cost in proportion to their number (keys set in the middle of many still move many). The room before the
// first key is made when a key goes into the first half with few keys waiting, up to as much as the keys, within
// the ordinary growth of a list; it is given up when the array is handed out. While it is kept, an array that
// is full lays its keys out again with room at both ends, rather than doubling the room before too: keys set at
// the two ends in any mix, with a read after each, cost a few moves each, and the array holds at most about
// twice the keys. Reading the
// keys (keys(), key_count, for_each_key, save), a copy, a move, a sorted list given to assign or load, and a
// change of the keys in place through edit_in_place do not hand the array out. The waiting keys hold at most a
// few times the memory of the keys they become: a key set again at a waiting time replaces the waiting one
// whenever the waiting list would grow. Once placed they hold nothing of their own, so after any read the track
// holds its key list alone.
//
// An assignment or swap that fails leaves both tracks as they were: the room for the waiting keys is taken
// when they are set, so that putting them in place needs no allocation (it only tries one to give back room
// beyond a list's ordinary growth).
//
// A bracket, or a key or iterator taken from a list keys() handed out, names keys of the array; it holds until
// the track or the array is next changed (set_key, assign, load, assignment, or a write through edit_keys or
// edit_in_place), as for any pointer into a std::vector. A read never moves
// what an earlier read handed out, since every read puts waiting keys in place first.
//
// Stored form: u32 flags (1 empty, 2 loop), f32 start, f32 end, u32 key count, the keys.
template <ArchiveValue K>
class KeyTrack {
public:
    // The keys on either side of a time, and the fraction of the time between them: when a looping track
    // joins its last key to its first, the first key counts one period (end - start) after its own time.
    struct Bracket {
        const K* lower = nullptr;
        const K* upper = nullptr;
        float fraction = 0.0f;
        float span = 0.0f;
    };

    static constexpr uint32_t flag_empty = 1;
    static constexpr uint32_t flag_loop = 2;

    float start = 0.0f;
    float end = 0.0f;
    bool loop = false;

    // The keys in time order, read through their track: a list that is kept shows every later change of the
    // track, waiting keys too, and reading it places them. It refers to the track object, as a reference into a
    // standard container refers to its container: it must not be read once that track object is destroyed,
    // also when its container moves it elsewhere (the track it was moved to is another object).
    class KeyList {
    public:
        size_t size() const { return sorted().size(); }
        bool empty() const { return sorted().empty(); }
        // The room the array holds, in keys, room before the first key included.
        size_t capacity() const {
            sorted();
            return track_->keys_.capacity();
        }
        const K& operator[](size_t index) const { return sorted()[index]; }
        const K& front() const { return sorted().front(); }
        const K& back() const { return sorted().back(); }
        const K* data() const { return sorted().data(); }
        const K* begin() const { return data(); }
        const K* end() const { return data() + size(); }

    private:
        friend class KeyTrack;
        explicit KeyList(const KeyTrack& track) : track_(&track) {}
        std::span<const K> sorted() const { return track_->sorted_keys(); }
        const KeyTrack* track_;
    };

    // The keys an edit in place may change, by their index in time order. It cannot be copied, so nothing of it
    // outlives the edit; each access goes through the track, so it never reads an array the track let go of.
    class KeyEditor {
    public:
        KeyEditor(const KeyEditor&) = delete;
        KeyEditor& operator=(const KeyEditor&) = delete;

        size_t size() const { return track_->sorted_keys().size(); }
        // Holds until the track is next changed, as a key read from keys() does.
        const K& operator[](size_t index) const { return at(index); }
        // Throws std::out_of_range for an index beyond the keys (the track may have been moved from).
        void set(size_t index, const K& given) {
            const K key = given;
            K& target = at(index);
            const bool moved_in_time = !(target.time == key.time);
            target = key;
            if (!moved_in_time) return;
            track_->forget_bracket();
            if (!track_->unordered_ && !in_order_around(track_->sorted_keys(), index)) order_unknown_ = true;
        }

    private:
        friend class KeyTrack;
        explicit KeyEditor(KeyTrack& track) : track_(&track) {}
        K& at(size_t index) const {
            const std::span<K> keys = track_->sorted_keys();
            if (index >= keys.size()) throw std::out_of_range("key index beyond the keys of the track");
            return keys[index];
        }
        KeyTrack* track_;
        // A key was written out of order with a neighbour: the order of the whole list is checked at the end.
        bool order_unknown_ = false;
    };

    KeyTrack() = default;
    // A copy's array has been handed out to no one, so keys set on the copy may wait.
    KeyTrack(const KeyTrack& other) : waiting_(other.waiting_) {
        const std::span<const K> keys = other.placed();
        keys_.reserve(keys.size() + other.waiting_.size());
        keys_.assign(keys.begin(), keys.end());
        take_settings(other);
    }
    KeyTrack(KeyTrack&& other) noexcept { *this = std::move(other); }
    // A list handed out before stays the list of this track: it shows the keys assigned, waiting ones too.
    // Copying may fail; then this track is unchanged.
    KeyTrack& operator=(const KeyTrack& other) {
        if (this == &other) return *this;
        refuse_while_edited();
        *this = KeyTrack(other);
        return *this;
    }
    // The track moved from is left empty, as a new one; a list of it that a host keeps stays its list.
    KeyTrack& operator=(KeyTrack&& other) noexcept {
        if (this == &other) return *this;
        take_settings(other);
        keys_ = std::move(other.keys_);
        room_before_ = other.room_before_;
        release_left_behind();
        waiting_ = std::move(other.waiting_);
        other.become_empty();
        // The array a host holds starts at its first key. Into the room reserved for them: no allocation.
        if (handed_out_) {
            give_up_room_before();
            place_waiting();
        }
        return *this;
    }

    // A track that says it holds keys while it holds none is empty as well.
    bool empty() const { return empty_ || (keys_.size() == room_before_ && waiting_.empty()); }
    // The list may be kept: it shows keys set later, and keys may still wait until it or the track is read.
    KeyList keys() const { return KeyList(*this); }
    // The array itself, for changing keys in place. It may be kept and changed at any time, so from now on keys
    // go straight to their place: the remembered bracket is used only while both its keys are in the array and
    // still bracket the time asked for.
    std::vector<K>& edit_keys() {
        refuse_while_edited();
        place_waiting();
        if (room_before_ > 0) {
            // The keys move to the front of an array of their own; the array they were read from stays until
            // the next change, so that what a read handed out still holds.
            const std::span<const K> keys = placed();
            std::vector<K> front(keys.begin(), keys.end());
            key_track_detail::moves += keys.size();
            left_behind_ = std::move(keys_);
            keys_ = std::move(front);
            room_before_ = 0;
        }
        handed_out_ = true;
        forget_bracket();
        return keys_;
    }
    // Changes the keys in place, their number fixed, without handing the array out: keys set later may still
    // wait. The edit is called with a KeyEditor, which lives for the call only. A key written at its own time
    // costs that write alone; a write that puts its key out of order with its neighbours has the whole list
    // checked once the edit ends (also when it throws), and keys left out of order are searched by array order
    // from then on. While the edit runs the track may be read, copied or moved from, but not changed otherwise:
    // set_key, assign, load, a copy assigned to it, edit_keys and another edit_in_place throw std::logic_error
    // and leave the track as it was.
    template <typename Edit>
    void edit_in_place(Edit&& edit) {
        refuse_while_edited();
        place_waiting();
        release_left_behind();
        forget_bracket();
        KeyEditor editor(*this);
        editing_ = true;
        try {
            edit(editor);
        } catch (...) {
            end_edit(editor);
            throw;
        }
        end_edit(editor);
    }
    // The number of keys, and each key in time order, without handing the list out.
    size_t key_count() const {
        place_waiting();
        return placed().size();
    }
    template <typename Visit>
    void for_each_key(Visit&& visit) const {
        place_waiting();
        for (const K& key : placed()) visit(key);
    }
    // Replaces the keys and the empty flag, as loading does. The keys are taken as given, sorted or not.
    void assign(std::vector<K> keys, bool empty) {
        refuse_while_edited();
        // Keys out of order, or at times that are not numbers, are searched by array order: nothing waits.
        const bool ordered = in_order(keys);
        keys_ = std::move(keys);
        room_before_ = 0;
        release_left_behind();
        // The keys that waited are gone, and so is their room.
        std::vector<K>().swap(waiting_);
        unordered_ = !ordered;
        empty_ = empty;
        forget_bracket();
    }

    // False only for an empty track.
    bool find_bracket(float time, Bracket& out) {
        if (empty()) return false;
        place_waiting();
        const std::span<const K> keys = placed();
        // A list changed through edit_keys may have lost the remembered keys.
        if (cached_lower_ >= 0 && cached_upper_ >= 0 && static_cast<size_t>(cached_lower_) < keys.size() &&
            static_cast<size_t>(cached_upper_) < keys.size()) {
            const K& lower = keys[cached_lower_];
            const K& upper = keys[cached_upper_];
            if (lower.time <= time && time <= upper.time) {
                return finish(out, lower, upper, upper.time, time);
            }
        }
        const K& first = keys.front();
        if (loop && (time < start || time > end)) {
            const float range = end - start;
            if (static_cast<double>(range) <= 1e-5) {
                time = first.time;
            } else {
                // Wrapped about the first key's time, not about the range's start.
                float offset = std::fmod(time - first.time, range);
                if (offset < 0.0f) offset += range;
                time = first.time + offset;
            }
        }
        const auto found = first_not_before(keys, time);
        if (found == keys.end()) {
            cached_lower_ = static_cast<int32_t>(keys.size() - 1);
            const K& last = keys.back();
            if (!loop) {
                cached_upper_ = cached_lower_;
                return clamped(out, last);
            }
            cached_upper_ = 0;
            // The join runs from the last key to the first key one period later, where the wrap takes the
            // time next. A time inside the range past that point (a first key before the range's start) holds
            // the first key.
            const float upper_time = end + (first.time - start);
            return finish(out, last, first, upper_time, std::min(time, upper_time));
        }
        if (found == keys.begin()) {
            cached_lower_ = cached_upper_ = 0;
            return clamped(out, first);
        }
        cached_upper_ = static_cast<int32_t>(found - keys.begin());
        cached_lower_ = cached_upper_ - 1;
        return finish(out, *(found - 1), *found, found->time, time);
    }

    // Inserts the key in time order, or replaces the key at exactly its time; widens the range.
    void set_key(const K& given) {
        // A key read from this track (a bracket's, a list's) is copied before the arrays move.
        refuse_while_edited();
        const K key = given;
        forget_bracket();
        release_left_behind();
        const float time = key.time;
        // A time that is not a number has no order: the list is searched by array order from now on.
        if (std::isnan(time)) {
            place_waiting();
            unordered_ = true;
        }
        // Once one key waits, every later one does, so that the last set at a time wins when they are placed.
        const std::span<const K> keys = placed();
        if (!handed_out_ && !unordered_ && (!waiting_.empty() || (!keys.empty() && time < keys.back().time))) {
            let_wait(key);
        } else {
            place_waiting();
            insert_in_place(key);
        }
        if (empty_) {
            start = end = time;
            empty_ = false;
        }
        if (start > time) start = time;
        if (end < time) end = time;
    }

    uint32_t flags() const { return (empty_ ? flag_empty : 0) | (loop ? flag_loop : 0); }

    void save(Archive& archive) const {
        place_waiting();
        archive.write(flags());
        archive.write(start);
        archive.write(end);
        const std::span<const K> keys = placed();
        archive.write(static_cast<uint32_t>(keys.size()));
        for (const K& key : keys) archive.write(key);
    }

    // Keys are taken as stored, without sorting: a search over unsorted keys brackets by array order.
    void load(Archive& archive) {
        refuse_while_edited();
        uint32_t stored_flags = 0;
        float stored_start = 0.0f;
        float stored_end = 0.0f;
        uint32_t count = 0;
        archive.read(stored_flags);
        archive.read(stored_start);
        archive.read(stored_end);
        archive.read(count);
        std::vector<K> keys;
        read_record_array(archive, count, keys);
        start = stored_start;
        end = stored_end;
        loop = (stored_flags & flag_loop) != 0;
        assign(std::move(keys), (stored_flags & flag_empty) != 0);
    }

private:
    static bool clamped(Bracket& out, const K& key) {
        out = {&key, &key, 0.0f, 0.0f};
        return true;
    }
    static bool finish(Bracket& out, const K& lower, const K& upper, float upper_time, float time) {
        const float span = upper_time - lower.time;
        const float fraction = span <= 1e-6f ? 0.0f : (time - lower.time) / span;
        out = {&lower, &upper, fraction, span};
        return true;
    }
    void forget_bracket() { cached_lower_ = cached_upper_ = -1; }
    void release_left_behind() noexcept { std::vector<K>().swap(left_behind_); }
    void refuse_while_edited() const {
        if (editing_) throw std::logic_error("a key track cannot be changed while its keys are edited in place");
    }
    void end_edit(const KeyEditor& editor) noexcept {
        editing_ = false;
        if (editor.order_unknown_ && !in_order(placed())) unordered_ = true;
    }

    // The placed keys: the array after the room kept before its first key.
    std::span<K> placed() const noexcept { return {keys_.data() + room_before_, keys_.size() - room_before_}; }
    // The keys in time order, the waiting ones placed.
    std::span<K> sorted_keys() const {
        place_waiting();
        return placed();
    }

    // The first key whose time is not less than the time: a halving search, which over unsorted keys
    // brackets by array order.
    template <typename Keys>
    static auto first_not_before(const Keys& keys, float time) {
        return std::lower_bound(keys.begin(), keys.end(), time, [](const K& key, float t) { return key.time < t; });
    }
    // The first key later than the time.
    static K* first_after(K* begin, K* end, float time) {
        return std::upper_bound(begin, end, time, [](float t, const K& key) { return t < key.time; });
    }

    // Whether the key is in order with the key before it, each key counted as compared.
    static bool after_previous(std::span<const K> keys, size_t index) noexcept {
        ++key_track_detail::compared;
        return !std::isnan(keys[index].time) && (index == 0 || keys[index - 1].time <= keys[index].time);
    }
    static bool in_order(std::span<const K> keys) noexcept {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!after_previous(keys, i)) return false;
        }
        return true;
    }
    // Whether the key at the index is in order with its neighbours.
    static bool in_order_around(std::span<const K> keys, size_t index) noexcept {
        return after_previous(keys, index) && (index + 1 == keys.size() || after_previous(keys, index + 1));
    }

    // Everything but the keys, as a copy or a move takes it; whether the array was handed out or is being edited
    // stays this track's. An array handed out, or one being edited in place, may have been put out of order,
    // unknown to the track as yet.
    void take_settings(const KeyTrack& other) noexcept {
        start = other.start;
        end = other.end;
        loop = other.loop;
        empty_ = other.empty_;
        cached_lower_ = other.cached_lower_;
        cached_upper_ = other.cached_upper_;
        unordered_ = other.unordered_ || ((other.handed_out_ || other.editing_) && !in_order(other.placed()));
    }

    // As a new track; the list stays this track's (a host may keep it), so whether it was handed out stays.
    void become_empty() noexcept {
        keys_.clear();
        room_before_ = 0;
        release_left_behind();
        std::vector<K>().swap(waiting_);
        start = end = 0.0f;
        loop = false;
        empty_ = true;
        unordered_ = false;
        forget_bracket();
    }

    // Sorts the waiting keys by time and keeps the last set at each time. In place: the sort falls back to
    // merging without a buffer when none can be had.
    void keep_last_waiting() const {
        std::stable_sort(waiting_.begin(), waiting_.end(), [](const K& a, const K& b) { return a.time < b.time; });
        size_t kept = 0;
        for (size_t next = 0; next < waiting_.size(); ++next) {
            if (next + 1 < waiting_.size() && waiting_[next + 1].time == waiting_[next].time) continue;
            waiting_[kept++] = waiting_[next];
        }
        waiting_.resize(kept);
    }

    // Keeps the key in the waiting list, with room in the array for it reserved now, so that placing the waiting
    // keys never allocates.
    void let_wait(const K& key) {
        const float time = key.time;
        const std::span<const K> keys = placed();
        // Keys set again at one time do not grow the list: the earlier ones go before it would grow.
        if (waiting_.size() == waiting_.capacity()) keep_last_waiting();
        // A key in the first half goes in from the front, while there is room before the first key; with
        // many keys waiting, a merge from the back costs no more than they do. A key set again at a placed
        // key's time needs no room.
        const size_t waiting = waiting_.size() + 1;
        const auto place = first_not_before(keys, time);
        const bool new_time = place == keys.end() || place->time != time;
        if (new_time && room_before_ < waiting && 2 * waiting <= keys.size() &&
            2 * static_cast<size_t>(place - keys.begin()) < keys.size()) {
            lay_out(keys.size() - waiting, waiting);
        } else if (room_before_ > 0 && keys_.capacity() < keys_.size() + waiting) {
            // Room after the keys, with as much kept before them for keys set there (also for a key at a
            // placed time, which takes room as every waiting key does).
            const size_t room = std::max(keys.size(), 2 * waiting);
            lay_out(room / 2, room - room / 2);
        }
        // The room to place the waiting keys is taken now, so that placing them never allocates.
        const size_t room = keys_.size() + waiting;
        if (keys_.capacity() < room) keys_.reserve(std::max(room, 2 * keys_.capacity()));
        waiting_.push_back(key);
        ++key_track_detail::moves;
    }

    // The halving search decides even over unsorted keys, where a key after the last one may go elsewhere.
    void insert_in_place(const K& key) {
        const std::span<K> keys = placed();
        const auto found = first_not_before(keys, key.time);
        if (found != keys.end() && found->time == key.time) {
            ++key_track_detail::moves;
            *found = key;
            return;
        }
        const auto index = found - keys.begin();
        // The array's own growth would double the room before the first key too, beyond a list's ordinary
        // growth: room after the keys is made with as much kept before them, for keys set at either end.
        if (room_before_ > 0 && keys_.size() == keys_.capacity()) {
            const size_t room = std::max<size_t>(keys.size(), 2);
            lay_out(room / 2, room - room / 2);
        }
        const auto at = static_cast<std::ptrdiff_t>(room_before_) + index;
        key_track_detail::moves += 1 + static_cast<uint64_t>(keys.size() - static_cast<size_t>(index));
        keys_.insert(keys_.begin() + at, key);
    }

    // Lays the placed keys out in a new array with the room given before and after them. set_key gives room
    // for the waiting keys at either end, so that they can be merged from either end, and as much as the keys
    // in all (or twice the waiting keys, if more), so that the room lasts until the keys have grown by a good
    // part and the array holds no more than a list grown key by key, unless waiting keys replace placed ones.
    // The keys copied count as moved. A failure leaves the track as it was.
    void lay_out(size_t room, size_t room_after) {
        const std::span<const K> keys = placed();
        std::vector<K> laid;
        laid.reserve(room + keys.size() + room_after);
        laid.resize(room);
        laid.insert(laid.end(), keys.begin(), keys.end());
        key_track_detail::moves += keys.size();
        keys_.swap(laid);
        room_before_ = room;
    }
    // Moves the placed keys to the front of the array, as a host holding the array sees it. No allocation.
    void give_up_room_before() const noexcept {
        if (room_before_ == 0) return;
        key_track_detail::moves += keys_.size() - room_before_;
        keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(room_before_));
        room_before_ = 0;
    }

    // Puts the waiting keys in place: the last set at a time wins, replacing a placed key at that time; the
    // others are merged from the back, so only the placed keys after the earliest waiting one move, or, where
    // fewer and the room before the first key holds them, from the front, so only the placed keys before the
    // latest waiting one move. The placed keys are sorted here, as they were built by set_key alone. Needs no
    // allocation: set_key reserved the room.
    void place_waiting() const {
        if (waiting_.empty()) return;
        keep_last_waiting();
        const size_t kept = replace_at_placed_times();
        if (kept > 0 && room_before_ >= kept && moved_merging(kept, false) < moved_merging(kept, true)) {
            merge_from_front(kept);
        } else {
            merge_from_back(kept);
        }
        // Their room is given back: once placed, the track holds the memory of its keys alone, as its
        // controller reports.
        std::vector<K>().swap(waiting_);
        // The room taken for them counted every waiting key, also those that replaced placed keys: what is
        // beyond a list's ordinary growth goes back too (a copy; when none can be had the room stays).
        if (keys_.capacity() > 2 * (keys_.size() - room_before_)) {
            give_up_room_before();
            keys_.shrink_to_fit();
        }
    }
    // The placed key at exactly the time, or none.
    K* placed_at(float time) const {
        const std::span<K> keys = placed();
        const auto found = first_not_before(keys, time);
        return found != keys.end() && found->time == time ? &*found : nullptr;
    }
    // Waiting keys (sorted, one per time) at a placed key's time replace it; the others stay at the front of the
    // waiting list, in order. Answers how many stay.
    size_t replace_at_placed_times() const {
        size_t kept = 0;
        for (const K& key : waiting_) {
            if (K* const found = placed_at(key.time)) {
                ++key_track_detail::moves;
                *found = key;
            } else {
                waiting_[kept++] = key;
            }
        }
        return kept;
    }
    // The placed keys a merge of the first `kept` waiting keys moves, from the back or from the front.
    size_t moved_merging(size_t kept, bool from_back) const {
        K* const first = keys_.data() + room_before_;
        K* const last = keys_.data() + keys_.size();
        return from_back ? static_cast<size_t>(last - first_after(first, last, waiting_[0].time))
                         : static_cast<size_t>(first_after(first, last, waiting_[kept - 1].time) - first);
    }
    // Each waiting key goes after the placed keys not later than it, the run of those moving down into the room
    // before the first key in one step.
    void merge_from_front(size_t kept) const {
        K* const first = keys_.data() + room_before_;
        K* const last = keys_.data() + keys_.size();
        K* to = first - kept;
        K* rest = first;
        for (size_t next = 0; next < kept; ++next) {
            K* const run_end = first_after(rest, last, waiting_[next].time);
            to = std::move(rest, run_end, to);
            key_track_detail::moves += 1 + static_cast<uint64_t>(run_end - rest);
            rest = run_end;
            *to++ = waiting_[next];
        }
        room_before_ -= kept;
    }
    // Each waiting key goes after the placed keys not later than it, the run of placed keys after it moving up
    // in one step, into the room set_key reserved.
    void merge_from_back(size_t kept) const {
        size_t placed_end = keys_.size();
        keys_.resize(placed_end + kept);
        for (size_t to = keys_.size(); kept > 0;) {
            const K& next = waiting_[--kept];
            const auto after = static_cast<size_t>(
                first_after(keys_.data() + room_before_, keys_.data() + placed_end, next.time) - keys_.data());
            std::move_backward(keys_.begin() + static_cast<std::ptrdiff_t>(after),
                               keys_.begin() + static_cast<std::ptrdiff_t>(placed_end),
                               keys_.begin() + static_cast<std::ptrdiff_t>(to));
            to -= placed_end - after;
            keys_[--to] = next;
            key_track_detail::moves += 1 + (placed_end - after);
            placed_end = after;
        }
    }

    bool empty_ = true;
    // Indices, not pointers: a key array that grows moves its keys.
    int32_t cached_lower_ = -1;
    int32_t cached_upper_ = -1;
    // Placed keys, after room_before_ unused ones, in increasing time while built by set_key alone, and keys set
    // before the last one that wait to be placed before the next read, which may be a read of a const track.
    mutable std::vector<K> keys_;
    mutable std::vector<K> waiting_;
    // The room kept before the first placed key, in keys of the array.
    mutable size_t room_before_ = 0;
    // The array the keys were read from before edit_keys moved them to an array of their own, until the next
    // change.
    std::vector<K> left_behind_;
    // The list was given out of order (or a time is not a number): only a search of it gives a key's place,
    // so keys go straight there.
    bool unordered_ = false;
    // The array has been handed out by edit_keys: keys go straight to their place, and it stays this track's
    // array through assignments.
    bool handed_out_ = false;
    // An edit in place runs: changes other than its own are refused.
    bool editing_ = false;
};

}  // namespace kst
