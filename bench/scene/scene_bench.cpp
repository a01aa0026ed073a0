// Loading and evaluating a large animated scene: an object database of 100,000 Object3Ds in trees of 100,
// each driven by a position and a rotation key track (2,000 tracks of 16 keys, shared), is loaded from memory
// (MB/s of stream), then every tree is updated over 1,000 steps of its clock (objects per second). Then the
// costs that grow with one node's children and one track's keys: letting the n children of one object go
// (each destroyed from the first, unlinked from the last, or given another parent), and building a track from
// its last key to its first, or with each key set just before the last one, with or without a read after each
// key or a list held; the counters give the list steps and key moves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "scene/animation_clock.h"
#include "scene/float_vector_controllers.h"
#include "scene/key_track.h"
#include "scene/object3d.h"
#include "scene/rotation_controllers.h"
#include "scene/scene_registration.h"
#include "script/libraries/timer.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/persistent_type_registry.h"

namespace {

using namespace kst;

constexpr int32_t object_count = 100000;
constexpr int32_t tree_size = 100;
constexpr int32_t track_count = 1000;
constexpr int32_t keys_per_track = 16;
constexpr int32_t clock_steps = 1000;
constexpr float step_seconds = 1.0f / 60.0f;

// The registry and the stream, made once.
struct Scene {
    PersistentTypeRegistry registry;
    std::vector<uint8_t> stream;

    Scene() {
        register_scene_persistent_types(registry);
        std::vector<std::unique_ptr<PersistentObject>> owned;
        ObjectDatabase database;
        std::vector<LinearVector3Controller*> positions;
        std::vector<QuatLinearRotationController*> rotations;
        for (int32_t t = 0; t < track_count; ++t) {
            auto* position = new LinearVector3Controller;
            auto* rotation = new QuatLinearRotationController;
            std::vector<QuatKey> keys;
            for (int32_t k = 0; k < keys_per_track; ++k) {
                const float time = static_cast<float>(k);
                const float phase = static_cast<float>(t + k);
                position->set_key(time, Vector3(std::sin(phase), std::cos(phase), 0.1f * phase));
                keys.push_back({time, GQuat(0.0f, 0.0f, std::sin(0.3f * phase), std::cos(0.3f * phase))});
            }
            rotation->track.assign(std::move(keys), false);
            rotation->track.end = static_cast<float>(keys_per_track - 1);
            rotation->track.loop = position->track.loop = true;
            positions.push_back(position);
            rotations.push_back(rotation);
            owned.emplace_back(position);
            owned.emplace_back(rotation);
            database.objects().push_back(position);
            database.objects().push_back(rotation);
        }
        // Trees of 100: a root, 9 children below it, and 10 grandchildren below each child. Stored parents
        // first, as an exporter writes a hierarchy.
        std::vector<Object3D*> objects;
        for (int32_t i = 0; i < object_count; ++i) {
            auto* object = new Object3D;
            object->set_name(script::idstring("node" + std::to_string(i)));
            const int32_t in_tree = i % tree_size;
            if (in_tree != 0) {
                const int32_t parent = in_tree <= 9 ? i - in_tree : i - in_tree + 1 + (in_tree - 10) / 10;
                object->set_parent(objects[static_cast<size_t>(parent)]);
            }
            object->controllers().set_controller(0, positions[static_cast<size_t>(i % track_count)]);
            object->controllers().set_controller(1, rotations[static_cast<size_t>((i * 7) % track_count)]);
            objects.push_back(object);
            owned.emplace_back(object);
            database.objects().push_back(object);
        }
        Archive archive("scene", new MemoryDataStore, 0, 0, true);
        database.save_content(archive);
        const auto* store = static_cast<const MemoryDataStore*>(archive.store());
        stream.assign(store->data(), store->data() + archive.size());
    }

    std::vector<PersistentObject*> load() const {
        Archive archive("scene", new ConstMemoryDataStore(stream.data(), static_cast<uint32_t>(stream.size())), 0,
                        stream.size(), false);
        ObjectDatabase database;
        database.load_content(archive);
        return database.objects();
    }
};

const Scene& scene() {
    static const Scene made;
    return made;
}

void delete_all(std::vector<PersistentObject*>& objects) {
    for (PersistentObject* object : objects) delete object;
    objects.clear();
}

void BM_LoadAnimatedScene(benchmark::State& state) {
    const Scene& made = scene();
    for (auto _ : state) {
        std::vector<PersistentObject*> objects = made.load();
        benchmark::DoNotOptimize(objects.data());
        state.PauseTiming();
        delete_all(objects);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(made.stream.size()));
    state.counters["stream_MB"] = static_cast<double>(made.stream.size()) / 1e6;
}
BENCHMARK(BM_LoadAnimatedScene)->Unit(benchmark::kMillisecond);

void BM_EvaluateAnimatedScene(benchmark::State& state) {
    std::vector<PersistentObject*> loaded = scene().load();
    Timer timer;
    AnimationClock clock(&timer);
    std::vector<Object3D*> roots;
    for (PersistentObject* object : loaded) {
        if (auto* node = dynamic_cast<Object3D*>(object)) {
            node->set_clock(&clock);
            if (node->parent == nullptr) roots.push_back(node);
        }
    }
    for (auto _ : state) {
        for (int32_t step = 0; step < clock_steps; ++step) {
            timer.advance(step_seconds);
            for (Object3D* root : roots) root->update_tree();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * clock_steps * object_count);
    delete_all(loaded);
}
BENCHMARK(BM_EvaluateAnimatedScene)->Unit(benchmark::kMillisecond)->Iterations(2);

enum class LettingGo {
    destroyed_from_the_first,
    unlinked_from_the_last,
    given_another_parent
};

void BM_LetChildrenGo(benchmark::State& state) {
    const auto way = static_cast<LettingGo>(state.range(0));
    const auto n = static_cast<size_t>(state.range(1));
    uint64_t steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Object3D parent;
        Object3D other;
        std::vector<std::unique_ptr<Object3D>> children;
        for (size_t i = 0; i < n; ++i) {
            children.push_back(std::make_unique<Object3D>());
            children.back()->set_parent(&parent);
        }
        const uint64_t before = Object3D::child_list_steps();
        state.ResumeTiming();
        switch (way) {
            case LettingGo::destroyed_from_the_first:
                for (auto& child : children) child.reset();
                break;
            case LettingGo::unlinked_from_the_last:
                for (auto child = children.rbegin(); child != children.rend(); ++child) (*child)->unlink();
                break;
            case LettingGo::given_another_parent:
                for (auto& child : children) child->set_parent(&other);
                break;
        }
        state.PauseTiming();
        steps = Object3D::child_list_steps() - before;
        children.clear();
        state.ResumeTiming();
    }
    state.counters["list_steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_LetChildrenGo)
    ->ArgsProduct({{0, 1, 2}, {10000, 100000, 200000}})
    ->ArgNames({"way", "children"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SetKeysInDecreasingTime(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    uint64_t moves = 0;
    for (auto _ : state) {
        const uint64_t before = key_track_moves();
        KeyTrack<FloatKey> track;
        for (int32_t i = n; i > 0; --i) track.set_key({static_cast<float>(i), 1.0f});
        benchmark::DoNotOptimize(track.keys().data());
        moves = key_track_moves() - before;
    }
    state.counters["key_moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_SetKeysInDecreasingTime)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An editor that shows the track after each key it sets: from the last key to the first (order 0), each new
// key set just before the one set last (order 1: a key, then one slightly earlier, and so on), or from both ends
// inwards (order 2: the latest, the earliest, the next latest, ...). With the array to edit held every key goes
// to its place at once, moving the keys after it; otherwise keys set before the last wait for the next read,
// which puts them in from the nearer end of the keys (keys set before the first go into room kept there), so
// the inward order moves about a quarter of the keys for each.
float reading_after_each_time(int64_t order, int32_t i, int32_t n) {
    if (order == 0) return static_cast<float>(n - i);
    if (order == 1) return static_cast<float>(2 * (i / 2 + 1) - i % 2);
    return static_cast<float>(i % 2 == 0 ? n - i / 2 : i / 2);
}

void BM_SetKeysReadingAfterEach(benchmark::State& state) {
    const int64_t order = state.range(0);
    const bool list_held = state.range(1) != 0;
    const auto n = static_cast<int32_t>(state.range(2));
    uint64_t moves = 0;
    for (auto _ : state) {
        const uint64_t before = key_track_moves();
        KeyTrack<FloatKey> track;
        if (list_held) benchmark::DoNotOptimize(track.edit_keys().data());
        KeyTrack<FloatKey>::Bracket bracket;
        for (int32_t i = 0; i < n; ++i) {
            const float time = reading_after_each_time(order, i, n);
            track.set_key({time, 1.0f});
            track.find_bracket(time + 0.5f, bracket);
            benchmark::DoNotOptimize(bracket.lower);
        }
        benchmark::DoNotOptimize(track.keys().data());
        moves = key_track_moves() - before;
    }
    state.counters["key_moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_SetKeysReadingAfterEach)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {10000, 20000}})
    ->ArgNames({"order", "list_held", "keys"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
