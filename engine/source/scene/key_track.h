#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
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
}

// The keys that key tracks have stored, moved or merged into place in this process (all key types; not the
// copies a growing key array makes of itself, a bounded number per key on average), so that tests and
// benchmarks can see what building a track costs.
inline uint64_t key_track_moves() noexcept { return key_track_detail::moves; }

// The keys of one animated value, sorted by time, with a time range that may loop. Finding the keys around a
// time remembers them, so that evaluating at steadily increasing times costs two comparisons.
//
// Costs. The keys are one sorted array. keys() hands out a list that reads through the track, so a host may
// keep it and sees every key set later; edit_keys() hands out the array itself, which a host may keep and change
// at will: from then on a key set before the last one moves every key after its place, so a kept array sees it
// at once. Setting keys from the last to the first with a read after each therefore costs n(n+1)/2 key moves,
// as an array has no room before its first key; a key set near the end costs as little as the keys after it,
// and a read costs a search, never a sort or a copy of the list. Until the array has been handed out by
// edit_keys(), keys set before the last one wait in a list of their own and are put in place together, in one
// pass over the keys after the earliest of them, before anything reads the track: a track built in any order
// and then read costs what one built in order does (and sorting the waiting keys). Reading the keys (keys(),
// key_count, for_each_key, save), a copy, a move, a sorted list given to assign or load, and a change of the
// keys in place through edit_in_place do not hand the array out. The waiting keys hold at most a few times the
// memory of the keys they become: a key set again at a waiting time replaces the waiting one whenever the
// waiting list would grow. Once placed they hold nothing of their own, so after any read the track holds its
// key list alone.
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
    // track, waiting keys too, and reading it places them.
    class KeyList {
    public:
        size_t size() const { return sorted().size(); }
        bool empty() const { return sorted().empty(); }
        // The room the array holds, in keys.
        size_t capacity() const { return sorted().capacity(); }
        const K& operator[](size_t index) const { return sorted()[index]; }
        const K& front() const { return sorted().front(); }
        const K& back() const { return sorted().back(); }
        const K* data() const { return sorted().data(); }
        const K* begin() const { return data(); }
        const K* end() const { return data() + size(); }

    private:
        friend class KeyTrack;
        explicit KeyList(const KeyTrack& track) : track_(&track) {}
        const std::vector<K>& sorted() const {
            track_->place_waiting();
            return track_->keys_;
        }
        const KeyTrack* track_;
    };

    KeyTrack() = default;
    // A copy's array has been handed out to no one, so keys set on the copy may wait.
    KeyTrack(const KeyTrack& other) : waiting_(other.waiting_) {
        keys_.reserve(other.keys_.size() + other.waiting_.size());
        keys_.assign(other.keys_.begin(), other.keys_.end());
        take_settings(other);
    }
    KeyTrack(KeyTrack&& other) noexcept { *this = std::move(other); }
    // A list handed out before stays the list of this track: it shows the keys assigned, waiting ones too.
    // Copying may fail; then this track is unchanged.
    KeyTrack& operator=(const KeyTrack& other) {
        if (this != &other) *this = KeyTrack(other);
        return *this;
    }
    // The track moved from is left empty, as a new one; a list of it that a host keeps stays its list.
    KeyTrack& operator=(KeyTrack&& other) noexcept {
        if (this == &other) return *this;
        take_settings(other);
        keys_ = std::move(other.keys_);
        waiting_ = std::move(other.waiting_);
        other.become_empty();
        // Into the room reserved for them: no allocation.
        if (handed_out_) place_waiting();
        return *this;
    }

    // A track that says it holds keys while it holds none is empty as well.
    bool empty() const { return empty_ || (keys_.empty() && waiting_.empty()); }
    // The list may be kept: it shows keys set later, and keys may still wait until it or the track is read.
    KeyList keys() const { return KeyList(*this); }
    // The array itself, for changing keys in place. It may be kept and changed at any time, so from now on keys
    // go straight to their place: the remembered bracket is used only while both its keys are in the array and
    // still bracket the time asked for.
    std::vector<K>& edit_keys() {
        place_waiting();
        handed_out_ = true;
        forget_bracket();
        return keys_;
    }
    // Changes the keys in place, their number fixed, without handing the array out: keys set later may still
    // wait. Keys whose times the change puts out of order are searched by array order from then on.
    template <typename Edit>
    void edit_in_place(Edit&& edit) {
        place_waiting();
        forget_bracket();
        try {
            edit(std::span<K>(keys_));
        } catch (...) {
            if (!in_order(keys_)) unordered_ = true;
            throw;
        }
        if (!in_order(keys_)) unordered_ = true;
    }
    // The number of keys, and each key in time order, without handing the list out.
    size_t key_count() const {
        place_waiting();
        return keys_.size();
    }
    template <typename Visit>
    void for_each_key(Visit&& visit) const {
        place_waiting();
        for (const K& key : keys_) visit(key);
    }
    // Replaces the keys and the empty flag, as loading does. The keys are taken as given, sorted or not.
    void assign(std::vector<K> keys, bool empty) {
        // Keys out of order, or at times that are not numbers, are searched by array order: nothing waits.
        const bool ordered = in_order(keys);
        keys_ = std::move(keys);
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
        // A list changed through edit_keys may have lost the remembered keys.
        if (cached_lower_ >= 0 && cached_upper_ >= 0 && static_cast<size_t>(cached_lower_) < keys_.size() &&
            static_cast<size_t>(cached_upper_) < keys_.size()) {
            const K& lower = keys_[cached_lower_];
            const K& upper = keys_[cached_upper_];
            if (lower.time <= time && time <= upper.time) {
                return finish(out, lower, upper, upper.time, time);
            }
        }
        const K& first = keys_.front();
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
        const auto found = first_not_before(time);
        if (found == keys_.end()) {
            cached_lower_ = static_cast<int32_t>(keys_.size() - 1);
            const K& last = keys_.back();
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
        if (found == keys_.begin()) {
            cached_lower_ = cached_upper_ = 0;
            return clamped(out, first);
        }
        cached_upper_ = static_cast<int32_t>(found - keys_.begin());
        cached_lower_ = cached_upper_ - 1;
        return finish(out, *(found - 1), *found, found->time, time);
    }

    // Inserts the key in time order, or replaces the key at exactly its time; widens the range.
    void set_key(const K& key) {
        forget_bracket();
        const float time = key.time;
        // A time that is not a number has no order: the list is searched by array order from now on.
        if (std::isnan(time)) {
            place_waiting();
            unordered_ = true;
        }
        // Once one key waits, every later one does, so that the last set at a time wins when they are placed.
        if (!handed_out_ && !unordered_ && (!waiting_.empty() || (!keys_.empty() && time < keys_.back().time))) {
            // Keys set again at one time do not grow the list: the earlier ones go before it would grow.
            if (waiting_.size() == waiting_.capacity()) keep_last_waiting();
            // The room to place the waiting keys is taken now, so that placing them never allocates.
            const size_t room = keys_.size() + waiting_.size() + 1;
            if (keys_.capacity() < room) keys_.reserve(std::max(room, 2 * keys_.capacity()));
            waiting_.push_back(key);
            ++key_track_detail::moves;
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
        archive.write(static_cast<uint32_t>(keys_.size()));
        for (const K& key : keys_) archive.write(key);
    }

    // Keys are taken as stored, without sorting: a search over unsorted keys brackets by array order.
    void load(Archive& archive) {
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

    // The first key whose time is not less than the time: a halving search, which over unsorted keys
    // brackets by array order.
    typename std::vector<K>::iterator first_not_before(float time) const {
        return std::lower_bound(keys_.begin(), keys_.end(), time, [](const K& key, float t) { return key.time < t; });
    }

    static bool in_order(const std::vector<K>& keys) noexcept {
        for (size_t i = 0; i < keys.size(); ++i) {
            if (std::isnan(keys[i].time) || (i > 0 && keys[i - 1].time > keys[i].time)) return false;
        }
        return true;
    }

    // Everything but the keys, as a copy or a move takes it; whether the array was handed out stays this
    // track's. An array handed out may have been put out of order by its host, unknown to the track.
    void take_settings(const KeyTrack& other) noexcept {
        start = other.start;
        end = other.end;
        loop = other.loop;
        empty_ = other.empty_;
        cached_lower_ = other.cached_lower_;
        cached_upper_ = other.cached_upper_;
        unordered_ = other.unordered_ || (other.handed_out_ && !in_order(other.keys_));
    }

    // As a new track; the list stays this track's (a host may keep it), so whether it was handed out stays.
    void become_empty() noexcept {
        keys_.clear();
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

    // The halving search decides even over unsorted keys, where a key after the last one may go elsewhere.
    void insert_in_place(const K& key) {
        const auto found = first_not_before(key.time);
        if (found != keys_.end() && found->time == key.time) {
            ++key_track_detail::moves;
            *found = key;
            return;
        }
        key_track_detail::moves += 1 + static_cast<uint64_t>(keys_.end() - found);
        keys_.insert(found, key);
    }

    // Puts the waiting keys in place: the last set at a time wins, replacing a placed key at that time; the
    // others are merged from the back, so only the placed keys after the earliest waiting one move. The
    // placed keys are sorted here, as they were built by set_key alone. Needs no allocation: set_key reserved
    // the room.
    void place_waiting() const {
        if (waiting_.empty()) return;
        keep_last_waiting();
        size_t kept = 0;
        for (size_t next = 0; next < waiting_.size(); ++next) {
            const auto found = first_not_before(waiting_[next].time);
            if (found != keys_.end() && found->time == waiting_[next].time) {
                ++key_track_detail::moves;
                *found = waiting_[next];
            } else {
                waiting_[kept++] = waiting_[next];
            }
        }
        // From the back: each waiting key goes after the placed keys not later than it, the run of placed keys
        // after it moving up in one step.
        size_t placed = keys_.size();
        keys_.resize(placed + kept);
        for (size_t to = keys_.size(); kept > 0;) {
            const K& next = waiting_[--kept];
            const size_t after =
                static_cast<size_t>(std::upper_bound(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(placed),
                                                     next.time, [](float t, const K& key) { return t < key.time; }) -
                                    keys_.begin());
            std::move_backward(keys_.begin() + static_cast<std::ptrdiff_t>(after),
                               keys_.begin() + static_cast<std::ptrdiff_t>(placed),
                               keys_.begin() + static_cast<std::ptrdiff_t>(to));
            to -= placed - after;
            keys_[--to] = next;
            key_track_detail::moves += 1 + (placed - after);
            placed = after;
        }
        // Their room is given back: once placed, the track holds the memory of its keys alone, as its
        // controller reports.
        std::vector<K>().swap(waiting_);
        // The room taken for them counted every waiting key, also those that replaced placed keys: what is
        // beyond a list's ordinary growth goes back too (a copy; when none can be had the room stays).
        if (keys_.capacity() > 2 * keys_.size()) keys_.shrink_to_fit();
    }

    bool empty_ = true;
    // Indices, not pointers: a key array that grows moves its keys.
    int32_t cached_lower_ = -1;
    int32_t cached_upper_ = -1;
    // Placed keys, in increasing time while built by set_key alone, and keys set before the last one that
    // wait to be placed before the next read, which may be a read of a const track.
    mutable std::vector<K> keys_;
    mutable std::vector<K> waiting_;
    // The list was given out of order (or a time is not a number): only a search of it gives a key's place,
    // so keys go straight there.
    bool unordered_ = false;
    // The array has been handed out by edit_keys: keys go straight to their place, and it stays this track's
    // array through assignments.
    bool handed_out_ = false;
};

}  // namespace kst
