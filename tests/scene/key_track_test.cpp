#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/global_allocation.h"
#include "scene/float_vector_controllers.h"
#include "scene/key_track.h"
#include "scene/packed_quaternion.h"
#include "scene/rotation_controllers.h"
#include "scene_records.h"
#include "utility/data_store.h"

namespace {

// A key whose arrays fail their allocations once a count set by the test runs out, as a full memory would.
struct FailingKey {
    float time = 0.0f;
    float value = 0.0f;
};
int allocations_before_failure = -1;

}  // namespace

template <>
struct std::allocator<FailingKey> {
    using value_type = FailingKey;
    allocator() = default;
    template <typename U>
    allocator(const std::allocator<U>&) {}
    FailingKey* allocate(std::size_t n) {
        if (allocations_before_failure >= 0 && allocations_before_failure-- == 0) throw std::bad_alloc();
        return static_cast<FailingKey*>(::operator new(n * sizeof(FailingKey)));
    }
    void deallocate(FailingKey* p, std::size_t) { ::operator delete(p); }
    bool operator==(const allocator&) const { return true; }
};

namespace {

using namespace kst;
using kst::testing::archive_over;
using kst::testing::RecordBytes;
using Track = KeyTrack<FloatKey>;

Track track_of(const std::vector<FloatKey>& keys, bool loop = false) {
    Track track;
    for (const FloatKey& key : keys) track.set_key(key);
    track.loop = loop;
    return track;
}

struct BracketCase {
    const char* name;
    float time;
    float lower_time;
    float upper_time;
    float fraction;
    float span;
};

void expect_brackets(Track& track, const std::vector<BracketCase>& cases) {
    for (const BracketCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        Track::Bracket bracket;
        ASSERT_TRUE(track.find_bracket(entry.time, bracket));
        EXPECT_EQ(bracket.lower->time, entry.lower_time);
        EXPECT_EQ(bracket.upper->time, entry.upper_time);
        EXPECT_FLOAT_EQ(bracket.fraction, entry.fraction);
        EXPECT_FLOAT_EQ(bracket.span, entry.span);
    }
}

TEST(KeyTrack, BracketsWithoutLoop) {
    Track track = track_of({{0, 0}, {10, 100}});
    expect_brackets(track, {
                               {"between", 5, 0, 10, 0.5f, 10},
                               {"before the first key", -3, 0, 0, 0, 0},
                               {"on the upper key", 10, 0, 10, 1, 10},
                               {"cached again", 7.5f, 0, 10, 0.75f, 10},
                               {"after the last key", 12, 10, 10, 0, 0},
                               // The remembered bracket is tested first, with the time as given.
                               {"on the last key again", 10, 10, 10, 0, 0},
                           });
}

TEST(KeyTrack, BracketsWithLoop) {
    Track track = track_of({{0, 0}, {10, 100}}, true);
    expect_brackets(track, {
                               {"wraps forward", 25, 0, 10, 0.5f, 10},
                               {"wraps backward", -5, 0, 10, 0.5f, 10},
                               {"range end stays", 10, 0, 10, 1, 10},
                           });

    // The last key joins the first one at the end of the range.
    Track longer = track_of({{0, 0}, {10, 100}}, true);
    longer.end = 12;
    expect_brackets(longer, {{"joins last to first", 11, 10, 0, 0.5f, 2}, {"wrapped join", 23, 10, 0, 0.5f, 2}});
}

// The wrap is anchored at the first key, so the join from the last key runs to the first key one period
// (end - start) later, wherever the first key lies against the range's start. Every time then gives a
// fraction within 0 and 1, and a value between the keys.
TEST(KeyTrack, LoopingTracksStayBetweenTheirKeys) {
    struct LoopCase {
        const char* name;
        float start;
        float end;
        std::vector<FloatKey> keys;
        std::vector<BracketCase> brackets;
    };
    const LoopCase cases[] = {
        {"first key after the start",
         0,
         8,
         {{2, 0}, {6, 100}},
         {
             {"join inside the range", 7, 6, 2, 0.25f, 4},
             {"wrapped into the join", 9, 6, 2, 0.75f, 4},
             {"just before the first key again", 9.9f, 6, 2, 0.975f, 4},
             {"one period on", 17, 6, 2, 0.75f, 4},
             {"wrapped backward", -1, 6, 2, 0.25f, 4},
             {"inside the range before the first key", 1, 2, 2, 0, 0},
             {"between the keys", 4, 2, 6, 0.5f, 4},
         }},
        {"first key at the start",
         0,
         12,
         {{0, 0}, {10, 100}},
         {
             {"join inside the range", 11, 10, 0, 0.5f, 2},
             {"wrapped into the join", 23, 10, 0, 0.5f, 2},
             {"wrapped backward", -1, 10, 0, 0.5f, 2},
             {"range end", 12, 10, 0, 1, 2},
         }},
        {"first key before the start",
         0,
         10,
         {{-2, 0}, {4, 100}},
         {
             {"join inside the range", 6, 4, -2, 0.5f, 4},
             {"inside the range past the first key's next period", 9, 4, -2, 1, 4},
             {"wrapped between the keys", 12, -2, 4, 4.0f / 6, 6},
             {"wrapped into the join", 17, 4, -2, 0.75f, 4},
             {"wrapped backward", -1, -2, 4, 1.0f / 6, 6},
         }},
    };
    for (const LoopCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Set directly: the owner (a loaded record, say) gives the range.
        Track track = track_of(entry.keys, true);
        track.start = entry.start;
        track.end = entry.end;
        expect_brackets(track, entry.brackets);

        for (float time = -30; time <= 30; time += 0.125f) {
            Track::Bracket bracket;
            ASSERT_TRUE(track.find_bracket(time, bracket));
            EXPECT_GE(bracket.fraction, 0.0f) << time;
            EXPECT_LE(bracket.fraction, 1.0f) << time;
            const float value = bracket.lower->value + bracket.fraction * (bracket.upper->value - bracket.lower->value);
            EXPECT_GE(value, 0.0f) << time;
            EXPECT_LE(value, 100.0f) << time;
        }
    }
}

TEST(KeyTrack, DegenerateRangesAndSpans) {
    Track tiny = track_of({{1, 0}, {1.000001f, 5}}, true);
    tiny.end = 1.000001f;
    expect_brackets(tiny, {{"short loop range takes the first key", 7, 1, 1, 0, 0}});

    Track close = track_of({{1, 0}, {1.0000005f, 5}});
    Track::Bracket bracket;
    ASSERT_TRUE(close.find_bracket(1.0000003f, bracket));
    EXPECT_EQ(bracket.fraction, 0.0f);
}

TEST(KeyTrack, EmptyTracksFindNothing) {
    Track track;
    Track::Bracket bracket;
    EXPECT_FALSE(track.find_bracket(0, bracket));
    // Flags that claim keys where there are none.
    Track loaded;
    Archive archive = archive_over(RecordBytes().u32(0).floats({0, 1}).u32(0));
    loaded.load(archive);
    EXPECT_FALSE(loaded.find_bracket(0.5f, bracket));
}

TEST(KeyTrack, SetKeyKeepsOrderReplacesAndWidens) {
    Track track;
    track.set_key({4, 1});
    EXPECT_EQ(track.start, 4.0f);
    EXPECT_EQ(track.end, 4.0f);
    track.set_key({2, 2});
    track.set_key({6, 3});
    track.set_key({4, 9});
    ASSERT_EQ(track.keys().size(), 3u);
    EXPECT_EQ(track.keys()[0].time, 2.0f);
    EXPECT_EQ(track.keys()[1].value, 9.0f);
    EXPECT_EQ(track.start, 2.0f);
    EXPECT_EQ(track.end, 6.0f);
}

// Keys set out of order, with repeated times, in every order: the track reads as if each were inserted at
// once, the last key set at a time winning.
TEST(KeyTrack, KeysSetInAnyOrderReadAsInsertedOneByOne) {
    const struct {
        const char* name;
        std::vector<FloatKey> set;
        std::vector<FloatKey> expected;
    } cases[] = {
        {"decreasing", {{3, 1}, {2, 2}, {1, 3}}, {{1, 3}, {2, 2}, {3, 1}}},
        {"a waiting key replaced by a later one", {{5, 1}, {2, 2}, {2, 7}, {3, 3}}, {{2, 7}, {3, 3}, {5, 1}}},
        {"a placed key replaced while others wait", {{1, 1}, {5, 2}, {0, 3}, {1, 9}, {5, 8}}, {{0, 3}, {1, 9}, {5, 8}}},
        {"the last key replaced", {{1, 1}, {5, 2}, {5, 4}}, {{1, 1}, {5, 4}}},
        {"after the last while others wait", {{4, 1}, {1, 2}, {9, 3}, {6, 4}}, {{1, 2}, {4, 1}, {6, 4}, {9, 3}}},
    };
    for (const auto& c : cases) {
        Track track = track_of(c.set);
        ASSERT_EQ(track.keys().size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(track.keys()[i].time, c.expected[i].time) << c.name << " " << i;
            EXPECT_EQ(track.keys()[i].value, c.expected[i].value) << c.name << " " << i;
        }
        EXPECT_EQ(track.start, c.expected.front().time) << c.name;
        EXPECT_EQ(track.end, c.expected.back().time) << c.name;
        // Keys set after a read join the keys read.
        track.set_key({-1, 0});
        Track::Bracket bracket;
        ASSERT_TRUE(track.find_bracket(-1, bracket)) << c.name;
        EXPECT_EQ(bracket.lower->time, -1.0f) << c.name;
        EXPECT_EQ(track.keys().size(), c.expected.size() + 1) << c.name;
    }
}

// A track built from its last key to its first stores or moves each key a bounded number of times.
TEST(KeyTrack, KeysInDecreasingTimeCostInProportionToTheirNumber) {
    for (const size_t n : {size_t(10000), size_t(100000)}) {
        const uint64_t before = key_track_moves();
        Track track;
        for (size_t i = n; i > 0; --i) track.set_key({static_cast<float>(i), static_cast<float>(i)});
        Track::Bracket bracket;
        ASSERT_TRUE(track.find_bracket(2.5f, bracket));
        EXPECT_EQ(bracket.lower->time, 2.0f);
        const uint64_t moves = key_track_moves() - before;
        EXPECT_GE(moves, n) << n;
        EXPECT_LE(moves, 2 * n) << n;
        ASSERT_EQ(track.keys().size(), n);
        EXPECT_TRUE(std::is_sorted(track.keys().begin(), track.keys().end(),
                                   [](const FloatKey& a, const FloatKey& b) { return a.time < b.time; }));
    }
}

// Keys set with a read after each, a list or the array to edit held from the start or not: every read sees the
// keys set so far, a held list shows each key at once, and setting a key costs no more than moving the keys
// after its place (plus storing it twice when it waits): keys set near the end cost in proportion to their
// number.
TEST(KeyTrack, KeysSetWithAReadAfterEachCostTheKeysAfterTheirPlace) {
    const struct {
        const char* name;
        float (*time)(uint32_t i, uint32_t n);
        bool linear;
    } orders[] = {
        {"each just before the one set last",
         [](uint32_t i, uint32_t) { return static_cast<float>(2 * (i / 2 + 1) - i % 2); }, true},
        {"from the last to the first", [](uint32_t i, uint32_t n) { return static_cast<float>(n - i); }, false},
        {"scattered, some set again",
         [](uint32_t i, uint32_t n) { return static_cast<float>((i * 7919u) % (n - n / 5)); }, false},
    };
    for (const auto& order : orders) {
        for (const char* held_list : {"", "list held, ", "array held, "}) {
            for (const uint32_t n : {500u, 1000u}) {
                SCOPED_TRACE(::testing::Message() << order.name << ", " << held_list << n);
                const uint64_t before = key_track_moves();
                Track track;
                std::optional<Track::KeyList> list;
                const std::vector<FloatKey>* array = nullptr;
                if (held_list[0] == 'l') list.emplace(track.keys());
                if (held_list[0] == 'a') array = &track.edit_keys();
                const auto expect_held = [](const auto& held, size_t size, size_t place, const FloatKey& key) {
                    ASSERT_EQ(held.size(), size);
                    ASSERT_EQ(held[place].time, key.time);
                    ASSERT_EQ(held[place].value, key.value);
                };
                std::vector<FloatKey> expected;
                uint64_t keys_after = 0;
                Track::Bracket bracket;
                for (uint32_t i = 0; i < n; ++i) {
                    const FloatKey key{order.time(i, n), static_cast<float>(i)};
                    track.set_key(key);
                    const auto at = std::lower_bound(expected.begin(), expected.end(), key.time,
                                                     [](const FloatKey& k, float t) { return k.time < t; });
                    const size_t place = static_cast<size_t>(at - expected.begin());
                    if (at != expected.end() && at->time == key.time) {
                        *at = key;
                    } else {
                        keys_after += static_cast<uint64_t>(expected.end() - at);
                        expected.insert(at, key);
                    }
                    if (list) expect_held(*list, expected.size(), place, key);
                    if (array != nullptr) expect_held(*array, expected.size(), place, key);
                    // Just after the key set: it is the lower key, its successor (or itself, the last) the upper.
                    ASSERT_TRUE(track.find_bracket(key.time + 0.25f, bracket));
                    ASSERT_EQ(bracket.lower->time, key.time);
                    ASSERT_EQ(bracket.lower->value, key.value);
                    ASSERT_EQ(bracket.upper->time, place + 1 == expected.size() ? key.time : expected[place + 1].time);
                }
                const uint64_t moves = key_track_moves() - before;
                EXPECT_LE(moves, 2 * n + keys_after);
                if (order.linear) EXPECT_LE(moves, 2 * n);
                ASSERT_EQ(track.keys().size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i) {
                    ASSERT_EQ(track.keys()[i].time, expected[i].time) << i;
                    ASSERT_EQ(track.keys()[i].value, expected[i].value) << i;
                }
            }
        }
    }
}

// A bracket found for a key set before the last one holds through any read that follows.
TEST(KeyTrack, ABracketHoldsThroughLaterReads) {
    const struct {
        const char* name;
        void (*read)(Track& track);
    } reads[] = {
        {"searches elsewhere",
         [](Track& track) {
             Track::Bracket other;
             for (int i = 0; i < 20; ++i) track.find_bracket(12.0f + static_cast<float>(i) * 0.1f, other);
         }},
        {"the list of a const track", [](Track& track) { static_cast<const Track&>(track).keys().size(); }},
        {"the list to edit", [](Track& track) { track.edit_keys(); }},
        {"a save",
         [](Track& track) {
             Archive out("track", new MemoryDataStore, 0, 0, true);
             static_cast<const Track&>(track).save(out);
         }},
        {"a copy", [](Track& track) { Track(track).keys(); }},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        Track track;
        for (int i = 10; i < 20; ++i) track.set_key({static_cast<float>(i), static_cast<float>(i)});
        track.set_key({5, 55});
        Track::Bracket bracket;
        ASSERT_TRUE(track.find_bracket(5, bracket));
        read.read(track);
        read.read(track);
        EXPECT_EQ(bracket.lower->time, 5.0f);
        EXPECT_EQ(bracket.lower->value, 55.0f);
        EXPECT_EQ(bracket.upper->value, 55.0f);
    }
}

// A list kept from keys() or edit_keys() is the track's list: keys set or assigned later, in any order, are in
// it at once and in their places, and an index into it names the key a sorted list has there.
TEST(KeyTrack, AKeptListShowsEveryLaterChangeAtOnce) {
    const auto out_of_order = [] {
        Track other;
        for (const FloatKey key : {FloatKey{6, 6}, FloatKey{2, 2}, FloatKey{4, 4}}) other.set_key(key);
        return other;
    };
    const struct {
        const char* name;
        void (*change)(Track& track, Track& other);
        std::vector<FloatKey> expected;
    } changes[] = {
        {"a key set between",
         [](Track& track, Track&) {
             track.set_key({3, 3});
         },
         {{1, 1}, {3, 3}, {5, 5}}},
        {"a key set first",
         [](Track& track, Track&) {
             track.set_key({0, 7});
         },
         {{0, 7}, {1, 1}, {5, 5}}},
        {"assigned", [](Track& track, Track& other) { track = other; }, {{2, 2}, {4, 4}, {6, 6}}},
        {"moved in", [](Track& track, Track& other) { track = std::move(other); }, {{2, 2}, {4, 4}, {6, 6}}},
        {"swapped", [](Track& track, Track& other) { std::swap(track, other); }, {{2, 2}, {4, 4}, {6, 6}}},
    };
    for (const bool editable : {false, true}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(::testing::Message() << change.name << (editable ? ", edit list" : ", list"));
            const auto expect_kept = [&change](const auto& kept) {
                ASSERT_EQ(kept.size(), change.expected.size());
                for (size_t i = 0; i < kept.size(); ++i) {
                    EXPECT_EQ(kept[i].time, change.expected[i].time) << i;
                    EXPECT_EQ(kept[i].value, change.expected[i].value) << i;
                }
            };
            Track track = track_of({{1, 1}, {5, 5}});
            Track other = out_of_order();
            if (!editable) {
                const Track::KeyList kept = track.keys();
                change.change(track, other);
                expect_kept(kept);
                continue;
            }
            std::vector<FloatKey>& kept = track.edit_keys();
            change.change(track, other);
            expect_kept(kept);
            if (kept.size() != change.expected.size()) continue;
            // Written through the kept list: the second key in time order.
            track.edit_keys();
            kept[1].value = 99;
            Track::Bracket bracket;
            ASSERT_TRUE(track.find_bracket(change.expected[1].time, bracket));
            EXPECT_EQ(bracket.upper->value, 99.0f);
        }
    }
}

// A key read from the track itself and set again, while setting it moves the track's arrays: the array is full
// and grows for the key, which waits, or the array handed out to edit was made after the key was read from one
// with room before its first key (built from the last key to the first with a read after each).
TEST(KeyTrack, AKeyReadFromTheTrackCanBeSetAgain) {
    const struct {
        const char* name;
        bool built_backwards;
        const FloatKey& (*read)(Track& track, Track::Bracket& bracket);
    } reads[] = {
        {"from its full list", false, [](Track& track, Track::Bracket&) -> const FloatKey& { return track.keys()[1]; }},
        {"from a bracket found before the array was handed out", true,
         [](Track& track, Track::Bracket& bracket) -> const FloatKey& {
             EXPECT_TRUE(track.find_bracket(1, bracket));
             track.edit_keys();
             return *bracket.lower;
         }},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.name);
        Track track;
        std::vector<FloatKey> keys;
        for (int i = 0; i < 8; ++i) keys.push_back({static_cast<float>(i), static_cast<float>(10 * i)});
        if (read.built_backwards) {
            for (size_t i = keys.size(); i > 0; --i) {
                track.set_key(keys[i - 1]);
                EXPECT_EQ(track.key_count(), keys.size() - i + 1);
            }
        } else {
            keys.shrink_to_fit();
            track.assign(keys, false);
            ASSERT_EQ(track.keys().capacity(), keys.size());
        }
        Track::Bracket bracket;
        track.set_key(read.read(track, bracket));
        ASSERT_EQ(track.key_count(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(track.keys()[i].time, keys[i].time);
            EXPECT_EQ(track.keys()[i].value, keys[i].value);
        }
    }
}

TEST(KeyTrack, InsertingForgetsTheRememberedBracket) {
    Track track = track_of({{0, 0}, {10, 100}});
    Track::Bracket bracket;
    ASSERT_TRUE(track.find_bracket(5, bracket));
    for (int i = 1; i < 100; ++i) track.set_key({static_cast<float>(i) / 10.0f, 1.0f});
    ASSERT_TRUE(track.find_bracket(5.05f, bracket));
    EXPECT_EQ(bracket.lower->time, 5.0f);
    EXPECT_EQ(bracket.upper->time, 5.1f);
}

// A list kept from edit_keys may shrink or change after a bracket was found in it.
TEST(KeyTrack, AKeptKeyListChangedAfterASearchIsSearchedAgain) {
    Track track;
    for (int i = 0; i < 10; ++i) track.set_key({static_cast<float>(i), static_cast<float>(i)});
    std::vector<FloatKey>& keys = track.edit_keys();
    Track::Bracket bracket;
    ASSERT_TRUE(track.find_bracket(8.5f, bracket));
    EXPECT_EQ(bracket.lower->time, 8.0f);
    // Fewer keys in the same storage: the former keys still lie behind them.
    keys = {{0, 0}, {1, 10}, {2, 20}};
    ASSERT_TRUE(track.find_bracket(8.6f, bracket));
    EXPECT_EQ(bracket.lower->time, 2.0f);
    EXPECT_EQ(bracket.upper->time, 2.0f);
    // Same length, other times: the remembered pair no longer holds the time.
    ASSERT_TRUE(track.find_bracket(1.5f, bracket));
    keys = {{0, 0}, {5, 50}, {6, 60}};
    ASSERT_TRUE(track.find_bracket(1.5f, bracket));
    EXPECT_EQ(bracket.lower->time, 0.0f);
    EXPECT_EQ(bracket.upper->time, 5.0f);
    // A shorter list of its own storage.
    ASSERT_TRUE(track.find_bracket(5.5f, bracket));
    keys = std::vector<FloatKey>{{0, 0}};
    ASSERT_TRUE(track.find_bracket(5.6f, bracket));
    EXPECT_EQ(bracket.lower->time, 0.0f);
    EXPECT_EQ(bracket.upper->time, 0.0f);
}

TEST(KeyTrack, RecordLayoutAndRoundTrip) {
    Track track = track_of({{0, 1}, {2, 3}}, true);
    Archive out("track", new MemoryDataStore, 0, 0, true);
    track.save(out);
    const kst::testing::Bytes expected = RecordBytes().u32(2).floats({0, 2}).u32(2).floats({0, 1, 2, 3});
    auto* store = static_cast<MemoryDataStore*>(out.store());
    EXPECT_EQ(kst::testing::Bytes(store->data(), store->data() + out.size()), expected);

    Track loaded;
    Archive in = archive_over(expected);
    loaded.load(in);
    EXPECT_TRUE(loaded.loop);
    EXPECT_FALSE(loaded.empty());
    ASSERT_EQ(loaded.keys().size(), 2u);
    EXPECT_EQ(loaded.keys()[1].value, 3.0f);
    EXPECT_EQ(loaded.flags(), 2u);
}

TEST(KeyTrack, HostileKeyCountsAllocateNothing) {
    // Four bytes follow a count that claims four billion 52-byte keys.
    for (uint32_t count : {0xFFFFFFFFu, 0x10000000u, 2u}) {
        SCOPED_TRACE(count);
        KeyTrack<QuatBezKey> track;
        Archive archive = archive_over(RecordBytes().u32(0).floats({0, 1}).u32(count).u32(0), "hostile");
        EXPECT_THROW(
            {
                try {
                    track.load(archive);
                } catch (const std::range_error& error) {
                    EXPECT_STREQ(error.what(), "Archive::checked_read() Attempt to read past end of archive 'hostile'");
                    throw;
                }
            },
            std::range_error);
        EXPECT_TRUE(track.empty());
    }
}

TEST(KeyTrack, GrowableArchivesReadCountsInBatches) {
    // A growable archive has no size to check a count against: reading stops at the data's end.
    auto* store = new MemoryDataStore;
    Archive archive("growable", store, 0, 0, true);
    archive.write(0u);
    archive.write(0.0f);
    archive.write(1.0f);
    archive.write(0xFFFFFFFFu);
    archive.write(FloatKey{0.5f, 1.0f});
    archive.set_position(0, 0);
    Track track;
    EXPECT_THROW(track.load(archive), std::range_error);
}

// An assignment or swap that fails on an allocation leaves both tracks, and a list of the target a host keeps,
// as they were; one that succeeds shows the assigned keys in the kept list at once.
TEST(KeyTrack, AFailedAssignmentOrSwapLeavesBothTracksAsTheyWere) {
    using Failing = KeyTrack<FailingKey>;
    const auto times = [](const auto& keys) {
        std::vector<float> out;
        for (const FailingKey& key : keys) out.push_back(key.time);
        return out;
    };
    const struct {
        const char* name;
        void (*change)(Failing& track, Failing& other);
        bool swaps;
    } changes[] = {
        {"copy assigned", [](Failing& track, Failing& other) { track = other; }, false},
        {"move assigned", [](Failing& track, Failing& other) { track = std::move(other); }, false},
        {"swapped", [](Failing& track, Failing& other) { std::swap(track, other); }, true},
    };
    for (const auto& change : changes) {
        for (int fail_at = 0; fail_at < 6; ++fail_at) {
            SCOPED_TRACE(::testing::Message() << change.name << ", allocation " << fail_at << " fails");
            Failing track;
            track.set_key({1, 1});
            track.set_key({2, 2});
            const Failing::KeyList kept = track.keys();
            Failing other;
            for (const float time : {10.0f, 5.0f, 7.0f}) other.set_key({time, time});
            allocations_before_failure = fail_at;
            bool failed = false;
            try {
                change.change(track, other);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            allocations_before_failure = -1;
            const std::vector<float> mine{1, 2};
            const std::vector<float> others{5, 7, 10};
            EXPECT_EQ(times(kept), failed ? mine : others);
            EXPECT_EQ(track.start, failed ? 1.0f : 5.0f);
            EXPECT_EQ(track.end, failed ? 2.0f : 10.0f);
            if (failed || change.swaps) {
                EXPECT_EQ(times(other.keys()), failed ? others : mine);
            }
            EXPECT_EQ(times(kept), times(track.keys()));
        }
    }
}

// Keys set again and again at one time without a read hold the memory of the keys the track holds, not of
// the calls; the last set wins.
TEST(KeyTrack, KeysSetAgainAtOneTimeHoldTheMemoryOfTheKeys) {
    if (global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    for (const int n : {1000, 4000}) {
        SCOPED_TRACE(n);
        const int64_t before = global_bytes_in_use();
        {
            Track track;
            track.set_key({1, 1});
            for (int i = 0; i < n; ++i) track.set_key({0, static_cast<float>(i)});
            EXPECT_LE(global_bytes_in_use() - before, 16 * static_cast<int64_t>(sizeof(FloatKey)));
            Track::Bracket bracket;
            ASSERT_TRUE(track.find_bracket(0, bracket));
            EXPECT_EQ(bracket.lower->value, static_cast<float>(n - 1));
            EXPECT_EQ(track.key_count(), 2u);
            EXPECT_LE(global_bytes_in_use() - before, 16 * static_cast<int64_t>(sizeof(FloatKey)));
        }
    }
}

// A controller reports the memory of its keys: once keys set before the last are placed by a read, the track
// holds its key list and nothing kept for keys that waited, whether they were read one by one or all at once.
TEST(KeyTrack, AfterAReadTheTrackHoldsItsKeyListAlone) {
    if (global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    const struct {
        uint32_t in_order;
        uint32_t before_the_last;
        bool read_after_each;
    } cases[] = {{32, 4, false}, {32, 4, true}, {8, 3, false}, {8, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in_order << " keys, " << c.before_the_last << " set before the last"
                                          << (c.read_after_each ? ", a read after each" : ""));
        LinearFloatController controller;
        const int64_t before = global_bytes_in_use();
        std::vector<FloatKey> sorted;
        for (uint32_t i = 0; i < c.in_order; ++i) sorted.push_back({static_cast<float>(2 * i), 0});
        controller.track.assign(std::move(sorted), false);
        for (uint32_t i = 0; i < c.before_the_last; ++i) {
            controller.track.set_key({static_cast<float>(2 * i + 1), 1});
            if (c.read_after_each) EXPECT_EQ(controller.track.key_count(), c.in_order + i + 1);
        }
        const uint32_t keys = c.in_order + c.before_the_last;
        EXPECT_EQ(controller.memory_size(), 12u + keys * sizeof(FloatKey));
        const int64_t held = global_bytes_in_use() - before;
        const Track::KeyList list = controller.track.keys();
        EXPECT_EQ(list.size(), keys);
        EXPECT_EQ(held, static_cast<int64_t>(list.capacity() * sizeof(FloatKey)));
    }
}

// Whatever came before, a read leaves the track holding its key list alone, with no more room than a list grown
// key by key has: keys that waited and were then replaced by assign or load leave no room behind, nor do keys
// set again at the times of placed keys.
TEST(KeyTrack, AfterAnySequenceAReadLeavesTheKeyListAloneWithOrdinaryRoom) {
    if (global_bytes_in_use() < 0) GTEST_SKIP() << "allocations are not counted in this build";
    enum class Then {
        assign,
        load,
        set_every_key_again_on_a_copy
    };
    for (const Then then : {Then::assign, Then::load, Then::set_every_key_again_on_a_copy}) {
        for (const uint32_t n : {64u, 300u}) {
            SCOPED_TRACE(::testing::Message() << "case " << static_cast<int>(then) << ", " << n << " keys");
            Archive archive = archive_over(RecordBytes().u32(0).floats({0, 1}).u32(2).floats({0, 1, 1, 2}));
            int64_t before = global_bytes_in_use();
            KeyTrack<FloatKey> original;
            original.set_key({1000.0f, 0});
            // Before the last key: they wait.
            for (uint32_t i = 0; i < n; ++i) original.set_key({static_cast<float>(i), 1});
            KeyTrack<FloatKey> track;
            if (then == Then::set_every_key_again_on_a_copy) {
                ASSERT_EQ(original.key_count(), n + 1);
                before = global_bytes_in_use();
                track = original;
                for (uint32_t i = 0; i <= n; ++i) track.set_key({i < n ? static_cast<float>(i) : 1000.0f, 2});
                track.set_key({0.0f, 3});
            } else {
                track = std::move(original);
                if (then == Then::assign) {
                    track.assign({{0, 1}, {1, 2}}, false);
                } else {
                    track.load(archive);
                }
            }
            const Track::KeyList list = track.keys();
            EXPECT_EQ(list.size(), then == Then::set_every_key_again_on_a_copy ? n + 1 : 2u);
            EXPECT_LE(list.capacity(), 2 * list.size());
            const int64_t held = global_bytes_in_use() - before;
            // The allocator's own cost of a block that size included.
            const int64_t list_alone = global_bytes_in_use();
            std::vector<FloatKey> same_room;
            same_room.reserve(list.capacity());
            EXPECT_EQ(held, global_bytes_in_use() - list_alone);
        }
    }
}

// Sets keys at 0 and n + 1, lets `first` read or change the controller, then sets keys from n down to 1, each
// before the last key: building them costs what building in order does.
template <typename Controller, typename Key, typename First>
void expect_building_backwards_linear_after(Controller& controller, Key key, uint32_t n, First first) {
    for (const float time : {0.0f, static_cast<float>(n + 1)}) {
        key.time = time;
        controller.track.set_key(key);
    }
    first(controller);
    const uint64_t before = key_track_moves();
    for (uint32_t i = n; i > 0; --i) {
        key.time = static_cast<float>(i);
        controller.track.set_key(key);
    }
    EXPECT_EQ(controller.track.key_count(), n + 2);
    EXPECT_LE(key_track_moves() - before, 2 * n + 4);
}

// Reads of the keys (counting, printing, saving, a list read and kept), a sorted list given by assign or load,
// a copy and the engine's own changes of keys in place (loop blending) do not end the waiting of keys set
// before the last: a track built from its last key to its first afterwards costs what one built in order does,
// and so does one built that way with a read after each key.
TEST(KeyTrack, ReadsThatKeepNoListLeaveBuildingInAnyOrderLinear) {
    const auto build = [](auto& track, uint32_t n) {
        for (uint32_t i = n; i > 0; --i) track.set_key({static_cast<float>(i), static_cast<float>(i)});
    };
    const struct {
        const char* name;
        void (*run)(uint32_t n, void (*build)(Track&, uint32_t));
    } shapes[] = {
        {"memory size counted first",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             LinearFloatController controller;
             EXPECT_EQ(controller.memory_size(), 12u);
             build(controller.track, n);
             EXPECT_EQ(controller.memory_size(), 12u + n * sizeof(FloatKey));
         }},
        {"printed first",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             LinearFloatController controller;
             controller.set_key(0, 0);
             std::ostringstream out;
             controller.print(out);
             build(controller.track, n);
             float value = 0;
             controller.evaluate(1.5f, value);
             EXPECT_EQ(value, 1.5f);
         }},
        {"a sorted list assigned first",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             Track track;
             track.assign({{0, 0}, {0.5f, 0}}, false);
             build(track, n);
             EXPECT_EQ(track.key_count(), n + 2);
         }},
        {"an empty track loaded first",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             Track track;
             RecordBytes record;
             record.u32(Track::flag_empty).f32(0).f32(0).u32(0);
             Archive archive = archive_over(record);
             track.load(archive);
             build(track, n);
             EXPECT_EQ(track.key_count(), n);
         }},
        {"the list read and kept first",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             Track track;
             track.set_key({0.5f, 0});
             const auto& kept = track.keys();
             EXPECT_EQ(kept.size(), 1u);
             build(track, n);
             // The kept list shows every key, in order.
             ASSERT_EQ(kept.size(), n + 1);
             EXPECT_EQ(kept[1].time, 1.0f);
             EXPECT_EQ(kept.back().time, static_cast<float>(n));
         }},
        {"a copy of a track whose list was read",
         [](uint32_t n, void (*build)(Track&, uint32_t)) {
             Track read;
             EXPECT_EQ(read.keys().size(), 0u);
             Track track(read);
             build(track, n);
             EXPECT_EQ(track.key_count(), n);
         }},
    };
    for (const auto& shape : shapes) {
        for (const uint32_t n : {1000u, 2000u}) {
            SCOPED_TRACE(::testing::Message() << shape.name << ", " << n);
            const uint64_t before = key_track_moves();
            shape.run(n, build);
            EXPECT_LE(key_track_moves() - before, 2 * n + 4);
        }
    }
    // The packed rotation controller saves by visiting its keys; loop blending changes keys in place.
    for (const uint32_t n : {1000u, 2000u}) {
        SCOPED_TRACE(n);
        const auto saved = [](auto& controller) { kst::testing::saved_record(controller); };
        const auto blended = [](auto& controller) { controller.loop_blend(1); };
        {
            SCOPED_TRACE("packed rotations saved first");
            QuatLinearRotationControllerPacked packed;
            expect_building_backwards_linear_after(packed, PackedQuatKey{0, pack_quaternion(GQuat())}, n, saved);
        }
        {
            SCOPED_TRACE("packed rotations loop-blended first");
            QuatLinearRotationControllerPacked packed;
            expect_building_backwards_linear_after(packed, PackedQuatKey{0, pack_quaternion(GQuat())}, n, blended);
        }
        {
            SCOPED_TRACE("rotations loop-blended first");
            QuatLinearRotationController rotations;
            expect_building_backwards_linear_after(rotations, QuatKey{0, GQuat()}, n, blended);
        }
        {
            SCOPED_TRACE("vectors loop-blended first");
            LinearVector3Controller vectors;
            expect_building_backwards_linear_after(vectors, Vector3Key{0, Vector3(1, 2, 3)}, n, blended);
        }
    }
    // A read after each key, so nothing waits long: a key set before the first costs what one set after the
    // last does, whether the read is a search, a list kept and read, or a count, and whatever the mix of the two
    // ends. The array, room before the first key included, holds at most twice the keys.
    const struct {
        const char* name;
        // Whether the i-th key goes before the first (the others go after the last).
        bool (*before_first)(uint32_t i);
    } orders[] = {
        {"from the last to the first", [](uint32_t) { return true; }},
        {"one in four before the first", [](uint32_t i) { return i % 4 == 0; }},
        {"one in eight before the first", [](uint32_t i) { return i % 8 == 0; }},
    };
    const struct {
        const char* name;
        void (*read)(Track& track, const Track::KeyList& kept, float time);
    } reads[] = {
        {"a search",
         [](Track& track, const Track::KeyList&, float time) {
             Track::Bracket bracket;
             ASSERT_TRUE(track.find_bracket(time + 0.5f, bracket));
             EXPECT_EQ(bracket.lower->time, time);
         }},
        {"the list kept", [](Track&, const Track::KeyList& kept, float time) { EXPECT_EQ(kept.front().time, time); }},
        {"the count", [](Track& track, const Track::KeyList&, float) { EXPECT_GT(track.key_count(), 0u); }},
    };
    for (const auto& order : orders) {
        for (const auto& read : reads) {
            for (const uint32_t n : {1000u, 2000u}) {
                SCOPED_TRACE(::testing::Message() << order.name << ", " << read.name << " after each, " << n);
                const uint64_t before = key_track_moves();
                Track track;
                const Track::KeyList kept = track.keys();
                // The keys are at whole times from the first to the last.
                float first = 0;
                float last = -1;
                // Reads after which the array held more than twice the keys (and a little for the first ones).
                uint32_t held_more = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    const bool at_front = i == 0 || order.before_first(i);
                    const float time = at_front ? (first -= 1) : (last += 1);
                    track.set_key({time, static_cast<float>(i)});
                    // The reads check the first key; a key after the last is searched for as the last.
                    read.read(track, kept, at_front ? time : first);
                    if (kept.capacity() > 2 * kept.size() + 2) ++held_more;
                }
                EXPECT_LE(key_track_moves() - before, 4 * n);
                EXPECT_EQ(held_more, 0u);
                ASSERT_EQ(kept.size(), n);
                for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(kept[i].time, first + static_cast<float>(i)) << i;
            }
        }
    }
}

// Changes the keys by an edit in place, key by key, and then lets `inside` act while the edit still runs.
template <typename Inside>
void reorder_in_place(Track& track, void (*reorder)(std::span<FloatKey>), Inside inside) {
    track.edit_in_place([&](Track::KeyEditor& keys) {
        std::vector<FloatKey> changed;
        for (size_t i = 0; i < keys.size(); ++i) changed.push_back(keys[i]);
        reorder(changed);
        for (size_t i = 0; i < keys.size(); ++i) keys.set(i, changed[i]);
        inside();
    });
}

// Keys put out of order, by a change in place or through the array handed out to edit before the track was
// copied or moved, or by a change in place before a copy or move made while the change still runs: they are
// searched by array order from then on, as keys given out of order to assign are, and keys set later go where
// that search puts them.
TEST(KeyTrack, KeysPutOutOfOrderAreSearchedByArrayOrder) {
    // Where the halving search and a merge of waiting keys put a key at a time already held differ.
    const auto reorder = [](std::span<FloatKey> keys) {
        const float times[] = {11, 2, 4, 16, 17, 18};
        for (size_t i = 0; i < keys.size(); ++i) keys[i].time = times[i];
    };
    using Reorder = void (*)(std::span<FloatKey>);
    const struct {
        const char* name;
        Track (*make)(Reorder reorder);
    } ways[] = {
        {"changed in place",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
             reorder_in_place(track, reorder, [] {});
             return track;
         }},
        {"changed in place while a key waits",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {0.5f, 5}});
             reorder_in_place(track, reorder, [] {});
             return track;
         }},
        {"changed in place, copied before the change ends",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
             std::optional<Track> copy;
             reorder_in_place(track, reorder, [&] { copy.emplace(track); });
             return std::move(*copy);
         }},
        {"changed in place, moved before the change ends",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
             std::optional<Track> moved;
             reorder_in_place(track, reorder, [&] { moved.emplace(std::move(track)); });
             return std::move(*moved);
         }},
        {"changed through the edit array, then copied",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
             reorder(track.edit_keys());
             return Track(track);
         }},
        {"changed through the edit array, then moved",
         [](Reorder reorder) {
             Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}});
             reorder(track.edit_keys());
             Track moved;
             moved = std::move(track);
             return moved;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Track track = way.make(reorder);
        std::vector<FloatKey> expected;
        track.for_each_key([&expected](const FloatKey& key) { expected.push_back(key); });
        ASSERT_GE(expected.size(), 5u);
        EXPECT_EQ(expected.front().time, 11.0f);
        // Each before the last key: placed at once by the halving search over the array as it stands.
        for (const FloatKey key : {FloatKey{2, 7}, FloatKey{8.5f, 8}, FloatKey{1, 9}}) {
            track.set_key(key);
            const auto at = std::lower_bound(expected.begin(), expected.end(), key.time,
                                             [](const FloatKey& k, float t) { return k.time < t; });
            if (at != expected.end() && at->time == key.time) {
                *at = key;
            } else {
                expected.insert(at, key);
            }
        }
        ASSERT_EQ(track.key_count(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(track.keys()[i].time, expected[i].time) << i;
            EXPECT_EQ(track.keys()[i].value, expected[i].value) << i;
        }
        Track::Bracket bracket;
        EXPECT_TRUE(track.find_bracket(5, bracket));
    }
}

// While its keys are edited in place, a track refuses every other change, leaving the keys the edit is given
// where they are: the edit's writes land, and the track is as the edit left it.
TEST(KeyTrack, AnEditInPlaceRefusesOtherChangesOfItsTrack) {
    const struct {
        const char* name;
        void (*change)(Track& track);
    } changes[] = {
        {"keys set before the first, enough to grow the array",
         [](Track& track) {
             for (int i = 1; i <= 64; ++i) track.set_key({-static_cast<float>(i), 2});
         }},
        {"keys assigned", [](Track& track) { track.assign(std::vector<FloatKey>(100), false); }},
        {"loaded",
         [](Track& track) {
             RecordBytes record;
             record.u32(0).f32(0).f32(1).u32(1).f32(0.5f).f32(2);
             Archive archive = archive_over(record);
             track.load(archive);
         }},
        {"a copy assigned",
         [](Track& track) {
             const Track other = track_of({{5, 5}});
             track = other;
         }},
        {"the array handed out", [](Track& track) { track.edit_keys().clear(); }},
        {"a second edit in place", [](Track& track) { track.edit_in_place([](auto&) {}); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        Track track = track_of({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
        track.edit_in_place([&](auto& keys) {
            EXPECT_THROW(change.change(track), std::logic_error);
            ASSERT_EQ(keys.size(), 4u);
            keys.set(3, FloatKey{3, 9});
        });
        std::vector<float> times;
        std::vector<float> values;
        track.for_each_key([&](const FloatKey& key) {
            times.push_back(key.time);
            values.push_back(key.value);
        });
        EXPECT_EQ(times, (std::vector<float>{0, 1, 2, 3}));
        EXPECT_EQ(values, (std::vector<float>{0, 1, 2, 9}));
        EXPECT_EQ(track.start, 0.0f);
        EXPECT_EQ(track.end, 3.0f);
        // Changes are taken again once the edit is over.
        track.set_key({1.5f, 4});
        EXPECT_EQ(track.key_count(), 5u);
    }
}

// An edit in place costs what it writes: loop blending, which writes values at the two ends of the keys, compares
// no more keys over twice as many keys; an edit that moves a key's time within its neighbours compares that key
// with them alone, one that moves it past them has the whole list checked once.
TEST(KeyTrack, AnEditInPlaceComparesTheKeysItWrites) {
    const auto compared_by = [](auto&& work) {
        const uint64_t before = key_track_keys_compared();
        work();
        return key_track_keys_compared() - before;
    };
    for (const uint32_t n : {1000u, 2000u}) {
        SCOPED_TRACE(n);
        LinearVector3Controller vectors;
        QuatLinearRotationController rotations;
        QuatLinearRotationControllerPacked packed;
        for (uint32_t i = 0; i < n; ++i) {
            const auto time = static_cast<float>(i);
            vectors.track.set_key({time, Vector3(time, 0, 0)});
            rotations.track.set_key({time, GQuat()});
            packed.track.set_key({time, pack_quaternion(GQuat())});
        }
        EXPECT_LE(compared_by([&] { vectors.loop_blend(1); }), 4u);
        EXPECT_LE(compared_by([&] { rotations.loop_blend(1); }), 4u);
        EXPECT_LE(compared_by([&] { packed.loop_blend(1); }), 4u);
        EXPECT_EQ(vectors.track.keys()[0].value, Vector3(static_cast<float>(n - 1) / 2, 0, 0));

        Track track;
        for (uint32_t i = 0; i < n; ++i) track.set_key({static_cast<float>(2 * i), 0});
        EXPECT_LE(compared_by([&] { track.edit_in_place([](Track::KeyEditor& keys) { keys.set(5, {11, 1}); }); }), 4u);
        EXPECT_LE(compared_by([&] { track.edit_in_place([](Track::KeyEditor& keys) {
                                        keys.set(5, {99, 1});
                                    }); }),
                  n + 4);
        // Out of order now: searched by array order, so a key set before the last goes straight to its place.
        track.set_key({1, 2});
        EXPECT_EQ(track.keys()[1].time, 1.0f);
    }
}

// A track moved from is as a new one: empty, saved as empty, and keys set on it later give it their own range.
TEST(KeyTrack, ATrackMovedFromIsEmptyAsANewOne) {
    const struct {
        const char* name;
        void (*move)(Track& from);
    } moves[] = {
        {"move assigned",
         [](Track& from) {
             Track to;
             to = std::move(from);
         }},
        {"move constructed", [](Track& from) { Track to(std::move(from)); }},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name);
        Track track = track_of({{1, 1}, {2, 2}, {0.5f, 3}}, true);
        move.move(track);
        EXPECT_TRUE(track.empty());
        EXPECT_EQ(track.flags(), Track::flag_empty);
        EXPECT_EQ(track.start, 0.0f);
        EXPECT_EQ(track.end, 0.0f);
        EXPECT_EQ(track.key_count(), 0u);
        track.set_key({100, 5});
        EXPECT_EQ(track.start, 100.0f);
        EXPECT_EQ(track.end, 100.0f);
        EXPECT_EQ(track.flags(), 0u);
    }
}

}  // namespace
