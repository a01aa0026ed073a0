#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// The keys that set_key has stored, moved or merged into place in this process (all key types), so that tests
// and benchmarks can see what building a track costs.
inline uint64_t key_track_moves() noexcept { return key_track_detail::moves; }

// The keys of one animated value, sorted by time, with a time range that may loop. Finding the keys around a
// time remembers them, so that evaluating at steadily increasing times costs two comparisons. Keys set before
// the last one wait in a list of their own and are merged in one pass when the keys are next read, so that a
// track built from its last key to its first costs what one built in order does.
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
        empty_ = empty;
        forget_bracket();
    }

    // False only for an empty track.
    bool find_bracket(float time, Bracket& out) {
        if (empty()) return false;
        merge_waiting();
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
        const auto found =
            std::lower_bound(keys_.begin(), keys_.end(), time, [](const K& key, float t) { return key.time < t; });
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
        ++key_track_detail::moves;
        if (!waiting_.empty() || (!keys_.empty() && keys_.back().time > time)) {
            // Waits behind any key set before it at the same time, which it then replaces.
            waiting_.push_back(key);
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

    // Sorts the waiting keys by time, the later of two at one time replacing the earlier, and merges them with
    // the placed keys, a waiting key replacing a placed one at its time.
    void merge_waiting() const {
        if (waiting_.empty()) return;
        const auto earlier = [](const K& a, const K& b) { return a.time < b.time; };
        std::stable_sort(waiting_.begin(), waiting_.end(), earlier);
        std::vector<K> merged;
        merged.reserve(keys_.size() + waiting_.size());
        auto placed = keys_.begin();
        for (auto next = waiting_.begin(); next != waiting_.end(); ++next) {
            // The last of the waiting keys at one time is the one set last.
            if (next + 1 != waiting_.end() && (next + 1)->time == next->time) continue;
            while (placed != keys_.end() && placed->time < next->time) merged.push_back(*placed++);
            if (placed != keys_.end() && placed->time == next->time) ++placed;
            merged.push_back(*next);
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
    // Placed keys, in increasing time, and keys set out of order that wait for the next read. Both change
    // when a read merges them, which reads in a const track too.
    mutable std::vector<K> keys_;
    mutable std::vector<K> waiting_;
};

}  // namespace kst
