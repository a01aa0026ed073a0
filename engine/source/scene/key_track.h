#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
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
// Increasing time, with a time that is not a number after every other, so that keys ordered by time stay
// ordered whatever their times.
struct TimeOrder {
    bool operator()(float a, float b) const { return a < b || (std::isnan(b) && !std::isnan(a)); }
};
}  // namespace key_track_detail

// The keys that set_key has stored, moved or merged into place in this process (all key types), so that tests
// and benchmarks can see what building a track costs.
inline uint64_t key_track_moves() noexcept { return key_track_detail::moves; }

// The keys of one animated value, sorted by time, with a time range that may loop. Finding the keys around a
// time remembers them, so that evaluating at steadily increasing times costs two comparisons. Keys set before
// the last one wait, ordered by time, beside the placed keys, and a search looks among both; they are merged
// into the placed keys in one pass when the list itself is asked for, or once they and the searches made
// while they wait are as many as the placed keys. So any order of setting keys and reading costs in
// proportion to the keys, a track built from its last key to its first what one built in order does.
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

    // A track that says it holds keys while it holds none is empty as well.
    bool empty() const { return empty_ || (keys_.empty() && waiting_.empty()); }
    const std::vector<K>& keys() const {
        merge_waiting();
        return keys_;
    }
    // For changing keys in place. The list may be kept and changed at any time: the remembered bracket is
    // used only while both its keys are in the list and still bracket the time asked for.
    std::vector<K>& edit_keys() {
        merge_waiting();
        forget_bracket();
        return keys_;
    }
    // Replaces the keys and the empty flag, as loading does.
    void assign(std::vector<K> keys, bool empty) {
        keys_ = std::move(keys);
        waiting_.clear();
        searches_while_waiting_ = 0;
        empty_ = empty;
        forget_bracket();
    }

    // False only for an empty track.
    bool find_bracket(float time, Bracket& out) {
        if (empty()) return false;
        if (!waiting_.empty() && ++searches_while_waiting_ + waiting_.size() >= keys_.size()) merge_waiting();
        // A list changed through edit_keys may have lost the remembered keys. Nothing is remembered while
        // keys wait.
        if (cached_lower_ >= 0 && cached_upper_ >= 0 && static_cast<size_t>(cached_lower_) < keys_.size() &&
            static_cast<size_t>(cached_upper_) < keys_.size()) {
            const K& lower = keys_[cached_lower_];
            const K& upper = keys_[cached_upper_];
            if (lower.time <= time && time <= upper.time) {
                return finish(out, lower, upper, upper.time, time);
            }
        }
        const K& first = first_key();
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
        const Neighbours around = neighbours(time);
        if (around.upper == nullptr) {
            const K& last = *around.lower;
            if (!loop) {
                remember(last, last);
                return clamped(out, last);
            }
            remember(last, first);
            // The join runs from the last key to the first key one period later, where the wrap takes the
            // time next. A time inside the range past that point (a first key before the range's start) holds
            // the first key.
            const float upper_time = end + (first.time - start);
            return finish(out, last, first, upper_time, std::min(time, upper_time));
        }
        if (around.lower == nullptr) {
            remember(first, first);
            return clamped(out, first);
        }
        remember(*around.lower, *around.upper);
        return finish(out, *around.lower, *around.upper, around.upper->time, time);
    }

    // Inserts the key in time order, or replaces the key at exactly its time; widens the range.
    void set_key(const K& key) {
        forget_bracket();
        const float time = key.time;
        ++key_track_detail::moves;
        if (!waiting_.empty() && (keys_.empty() || keys_.back().time < time) && waiting_.rbegin()->first < time) {
            keys_.push_back(key);
        } else if (!waiting_.empty() || (!keys_.empty() && keys_.back().time > time)) {
            // Replaces a key waiting at its time; hides a placed one until they are merged.
            waiting_.insert_or_assign(time, key);
        } else if (!keys_.empty() && keys_.back().time == time) {
            keys_.back() = key;
        } else {
            keys_.push_back(key);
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
        merge_waiting();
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
    // Keys of the placed list only: waiting keys are merged, and so moved, before the next search remembers.
    void remember(const K& lower, const K& upper) {
        if (!waiting_.empty()) return;
        cached_lower_ = static_cast<int32_t>(&lower - keys_.data());
        cached_upper_ = static_cast<int32_t>(&upper - keys_.data());
    }

    // Of a placed key (or none) and a waiting key, the earlier or the later; the waiting one at equal times,
    // which hides the placed one.
    static const K* earlier(const K* placed, const K& waiting) {
        return placed != nullptr && placed->time < waiting.time ? placed : &waiting;
    }
    static const K* later(const K* placed, const K& waiting) {
        return placed != nullptr && placed->time > waiting.time ? placed : &waiting;
    }
    const K& first_key() const {
        if (waiting_.empty()) return keys_.front();
        return *earlier(keys_.empty() ? nullptr : &keys_.front(), waiting_.begin()->second);
    }

    // The last key before a time and the first key not before it, among the placed and the waiting keys;
    // null where there is none.
    struct Neighbours {
        const K* lower = nullptr;
        const K* upper = nullptr;
    };
    Neighbours neighbours(float time) const {
        const auto placed =
            std::lower_bound(keys_.begin(), keys_.end(), time, [](const K& key, float t) { return key.time < t; });
        Neighbours around{placed != keys_.begin() ? &*(placed - 1) : nullptr,
                          placed != keys_.end() ? &*placed : nullptr};
        if (waiting_.empty()) return around;
        const auto waiting = waiting_.lower_bound(time);
        if (waiting != waiting_.begin()) around.lower = later(around.lower, std::prev(waiting)->second);
        if (waiting != waiting_.end()) around.upper = earlier(around.upper, waiting->second);
        return around;
    }

    // Merges the waiting keys with the placed ones in one pass, a waiting key replacing a placed one at its
    // time.
    void merge_waiting() const {
        searches_while_waiting_ = 0;
        if (waiting_.empty()) return;
        std::vector<K> merged;
        merged.reserve(keys_.size() + waiting_.size());
        auto placed = keys_.begin();
        for (const auto& [time, key] : waiting_) {
            while (placed != keys_.end() && placed->time < time) merged.push_back(*placed++);
            if (placed != keys_.end() && placed->time == time) ++placed;
            merged.push_back(key);
        }
        merged.insert(merged.end(), placed, keys_.end());
        key_track_detail::moves += merged.size();
        keys_ = std::move(merged);
        waiting_.clear();
    }

    bool empty_ = true;
    // Indices, not pointers: a key array that grows moves its keys.
    int32_t cached_lower_ = -1;
    int32_t cached_upper_ = -1;
    // Placed keys, in increasing time, and keys set out of order that wait, by time, to be merged with them.
    // Both change when a read merges them, which reads in a const track too.
    mutable std::vector<K> keys_;
    mutable std::map<float, K, key_track_detail::TimeOrder> waiting_;
    mutable size_t searches_while_waiting_ = 0;
};

}  // namespace kst
