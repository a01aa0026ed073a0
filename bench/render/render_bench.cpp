// Loading a stored database of meshes of at least 100 MB from memory: geometries with their topologies as
// processor copies, and the same meshes as streamed producers that a device pulls while they load.
// Skinning a 100,000-vertex mesh with four bones per vertex on the processor, against a plain scalar loop that
// blends the positions alone.
// Taking every free texture of a video-texture pool of 5,000 to 20,000, one after another.
// Publishing an event to 100 and to 10,000 listeners that leave the list as it is.
// Adding 10,000 to 40,000 sources to a custom-source combiner one by one, and taking them back one by one.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/bones.h"
#include "render/custom_sp.h"
#include "render/geometry.h"
#include "render/producers.h"
#include "render/reference/recording_device.h"
#include "render/render_system.h"
#include "render/renderable.h"
#include "render/skinning_producers.h"
#include "render/video_texture.h"
#include "scene/object3d.h"
#include "utility/data_store.h"
#include "utility/object_database.h"

namespace {

using namespace kst;

// Must stay at or below 65,536, because the triangle indices are 16 bits wide.
constexpr uint32_t mesh_vertices = 4096;
constexpr uint32_t mesh_count = 800;  // 800 x (4096 x 32 + 6 x 4096 x 2) bytes: 134 MB
const VertexChannels mesh_channels = {{channel_type::float3, channel_usage::position},
                                      {channel_type::float3, channel_usage::normal},
                                      {channel_type::float2, channel_usage::texture_coordinates}};

std::vector<uint8_t> vertex_bytes(uint32_t seed) {
    std::vector<uint8_t> bytes(size_t(mesh_vertices) * vertex_size_of(mesh_channels));
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        // The multiplication wraps modulo 2^32, as unsigned arithmetic is defined to do. The top
        // byte is used because the low bits of such a generator repeat after short periods. Seed 0
        // gives 60 as its first byte.
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

std::vector<uint16_t> triangle_indices() {
    std::vector<uint16_t> indices(size_t(mesh_vertices) * 6);
    // 7 and 4096 share no factor, so the indices visit each vertex exactly six times in a
    // scattered order: index 585 is 4095 and index 586 wraps to 6.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t((i * 7) % mesh_vertices);
    return indices;
}

// Builds the meshes in one of the two forms, two objects per mesh, saves them through an archive
// in memory and returns the bytes. The seed is the mesh number, so vertex data differs between
// meshes, while all of them share the same indices.
std::vector<uint8_t> stored_database(bool streamed) {
    std::vector<PersistentObject*> objects;
    const std::vector<uint16_t> indices = triangle_indices();
    for (uint32_t mesh = 0; mesh < mesh_count; ++mesh) {
        if (streamed) {
            auto* vertices = new InterleavedArchiveGP;
            vertices->set_vertices(mesh_channels, mesh_vertices, vertex_bytes(mesh));
            auto* index_stream = new TopologyArchiveIP;
            index_stream->set_indices(Topology::triangle_list, indices);
            objects.push_back(vertices);
            objects.push_back(index_stream);
        } else {
            auto* geometry = new Geometry;
            geometry->set_layout(mesh_vertices, mesh_channels);
            const std::vector<uint8_t> bytes = vertex_bytes(mesh);
            // Fills the geometry's buffer in one copy. The sizes agree because set_layout got the
            // same vertex count and channels that vertex_bytes uses.
            std::memcpy(geometry->bytes(), bytes.data(), bytes.size());
            auto* topology = new Topology(Topology::triangle_list, uint32_t(indices.size()));
            topology->indices() = indices;
            objects.push_back(geometry);
            objects.push_back(topology);
        }
    }
    ObjectDatabase database;
    database.objects() = objects;
    Archive archive("meshes.db", new MemoryDataStore, 0, 0, true);
    database.save_content(archive);
    // The cast holds because the archive was created over a MemoryDataStore just above.
    const auto* store = static_cast<const MemoryDataStore*>(archive.store());
    // The bytes are copied out while the archive is still in scope, as the pointer belongs to its
    // store.
    std::vector<uint8_t> stream(store->data(), store->data() + archive.size());
    database.delete_objects();
    return stream;
}

void load_meshes(benchmark::State& state, bool streamed) {
    RenderSystem system;
    RecordingDevice device;
    // Set to the vertex count of one mesh, so the chunk size matches a whole vertex stream.
    device.pull_chunk = mesh_vertices;
    system.holder().device = &device;
    const std::vector<uint8_t> stream = stored_database(streamed);
    for (auto _ : state) {
        ObjectDatabase database;
        Archive archive("meshes.db", new ConstMemoryDataStore(stream.data(), uint32_t(stream.size())), 0, stream.size(),
                        false);
        database.load_content(archive);
        benchmark::DoNotOptimize(database.objects().data());
        // Deleting the loaded objects and clearing the device are kept out of the timing, and they
        // stop 800 meshes per iteration from piling up in memory.
        state.PauseTiming();
        database.delete_objects();
        device.clear();
        state.ResumeTiming();
    }
    // Throughput counts the whole stored stream once per iteration, whichever form the meshes
    // have.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["database_MB"] = double(stream.size()) / (1 << 20);
    // The device is a local that is destroyed before the render system, so the pointer to it is
    // taken back first.
    system.holder().device = nullptr;
}

void BM_LoadStoredGeometry(benchmark::State& state) { load_meshes(state, false); }
void BM_LoadStreamedProducersPulledByDevice(benchmark::State& state) { load_meshes(state, true); }

constexpr uint32_t skinned_vertices = 100000;
constexpr uint32_t skeleton_bones = 32;

// One mesh in two forms: geometry, topology and bones for the producer, and plain packed arrays
// for the reference loop. Both are filled from the same values, so the two benchmarks skin the
// same vertices.
struct SkinnedMesh {
    std::vector<Object3D> bone_objects{skeleton_bones};
    PhysiqueBones bones;
    Geometry geometry;
    Topology topology{Topology::triangle_list, 0};
    std::vector<Vector3> positions;
    std::vector<uint8_t> bone_bytes;
    std::vector<float> weights;

    SkinnedMesh() {
        std::vector<Object3D*> objects;
        for (uint32_t b = 0; b < skeleton_bones; ++b) {
            // Gives every bone a different matrix: bone 10 gets 10 in m[12] and 1.1 in m[0]. The
            // local matrix has to be set before update_world_transform derives the world matrix
            // from it.
            bone_objects[b].local.m[12] = float(b);
            bone_objects[b].local.m[0] = 1.0f + 0.01f * float(b);
            bone_objects[b].update_world_transform();
            // Points into bone_objects, which therefore must not grow or shrink afterwards.
            objects.push_back(&bone_objects[b]);
        }
        bones.set_skeleton(nullptr, objects, std::vector<Matrix4>(skeleton_bones));
        bones.post_load();
        // The order of the channels fixes the view numbers used below: 0 position, 1 texture
        // coordinates, 2 bone indices, 3 weights.
        geometry.set_layout(skinned_vertices, {{channel_type::float3, channel_usage::position},
                                               {channel_type::float2, channel_usage::texture_coordinates},
                                               {channel_type::bytes4, channel_usage::bone_indices},
                                               {channel_type::float4, channel_usage::blend_weights}});
        const VertexChannelViews views = views_of(geometry);
        for (uint32_t v = 0; v < skinned_vertices; ++v) {
            // Vertices lie in rows of 317: vertex 318 is at x = 1, y = (318 % 101) * 0.5 = 7.5, z
            // = 1.
            const Vector3 p{float(v % 317), float(v % 101) * 0.5f, float(v / 317)};
            // The offsets 0, 7, 13 and 19 are all smaller than the bone count, so the four bones
            // of a vertex are distinct even after wrapping: vertex 30 uses bones 30, 5, 11 and 17.
            const uint8_t indices[4] = {uint8_t(v % skeleton_bones), uint8_t((v + 7) % skeleton_bones),
                                        uint8_t((v + 13) % skeleton_bones), uint8_t((v + 19) % skeleton_bones)};
            // The weights add up to 1, so blending does not scale the position.
            const float blend[4] = {0.4f, 0.3f, 0.2f, 0.1f};
            views.views[0].set(v, p);
            views.views[1].set(v, Vector2{p.x, p.y});
            std::memcpy(views.views[2].element(v), indices, 4);
            std::memcpy(views.views[3].element(v), blend, sizeof blend);
            // The packed copies for the reference loop hold four bones and four weights per
            // vertex, so influence k of vertex v is entry 4 * v + k.
            positions.push_back(p);
            bone_bytes.insert(bone_bytes.end(), indices, indices + 4);
            weights.insert(weights.end(), blend, blend + 4);
        }
        // 16-bit indices reach the first 65,536 vertices.
        for (uint16_t i = 0; i + 2 < 65535; i += 3) {
            // i + 2 is computed as int, so the loop condition cannot wrap. The last triangle
            // starts at 65,532, and the next step to 65,535 still fits 16 bits and ends the loop,
            // leaving 21,845 triangles.
            topology.indices().insert(topology.indices().end(), {i, uint16_t(i + 1), uint16_t(i + 2)});
        }
        topology.vertex_groups().assign(skinned_vertices, 0);
        // Groups alternate between 0 and 1 over all 100,000 vertices, including those no triangle
        // reaches.
        for (uint32_t v = 0; v < skinned_vertices; ++v) topology.vertex_groups()[v] = uint8_t(v & 1);
    }
};

void BM_SkinBoneBlendingGP(benchmark::State& state) {
    SkinnedMesh mesh;
    BoneBlendingGP producer;
    producer.source_geometry = &mesh.geometry;
    producer.source_topology = &mesh.topology;
    producer.bones = &mesh.bones;
    uint32_t count = 0;
    // Reports the vertex count through its argument as well as returning the layout. It is called
    // after the sources are set and before the output buffer is sized from both.
    const VertexChannels layout = producer.vertex_layout(count);
    std::vector<uint8_t> out(size_t(count) * vertex_size_of(layout));
    for (auto _ : state) {
        // One call produces the whole mesh into a buffer that is reused, so no allocation of the
        // output is timed.
        producer.produce(out.data(), 0, count);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * skinned_vertices);
}

// The positions alone, blended from four matrices each in a plain loop over packed arrays.
void BM_SkinReferenceLoop(benchmark::State& state) {
    SkinnedMesh mesh;
    std::vector<Vector3> out(skinned_vertices);
    const std::vector<Matrix4>& matrices = mesh.bones.matrices();
    for (auto _ : state) {
        for (uint32_t v = 0; v < skinned_vertices; ++v) {
            Vector3 sum;
            for (uint32_t k = 0; k < 4; ++k) {
                // Transforms the position by each bone's matrix and adds the results by weight.
                // For vertex 2 and k = 3 this reads entry 11: bone 21 with weight 0.1.
                sum +=
                    transform_point(mesh.positions[v], matrices[mesh.bone_bytes[4 * v + k]]) * mesh.weights[4 * v + k];
            }
            out[v] = sum;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts vertices just as the producer benchmark does, so the two rates can be compared
    // directly.
    state.SetItemsProcessed(int64_t(state.iterations()) * skinned_vertices);
}

// Textures of 13 areas, so that many share the smallest; all taken, then given back outside the timing.
void BM_VideoTexturePoolTakeEvery(benchmark::State& state) {
    const auto count = size_t(state.range(0));
    VideoTexturePool pool;
    std::vector<std::unique_ptr<VideoTexture>> textures;
    for (size_t i = 0; i < count; ++i) {
        // Widths run from 1 to 13 at height 2, giving areas of 2 to 26. Since 7 and 13 share no
        // factor, the sizes come up evenly but not in order: 1, 8, 2, 9 and so on.
        textures.push_back(std::make_unique<VideoTexture>(int32_t(1 + (i * 7) % 13), 2));
        // The pool is handed a raw pointer; the texture itself is owned by the unique_ptr in
        // textures.
        pool.release(textures.back().get());
    }
    int video = 0;
    std::vector<VideoTexture*> taken;
    // Room for every texture up front, so that growing this list does not fall into the timed
    // loop.
    taken.reserve(count);
    // The counter is static and shared by all pools, so only its increase since this point belongs
    // to this run.
    const uint64_t examined_before = VideoTexturePool::textures_examined();
    for (auto _ : state) {
        while (VideoTexture* texture = pool.acquire(&video)) taken.push_back(texture);
        // The loop above ends when acquire returns null, so at this point the pool has nothing
        // left to give and taken lists what must go back before the next iteration.
        state.PauseTiming();
        for (VideoTexture* texture : taken) pool.release(texture);
        taken.clear();
        state.ResumeTiming();
    }
    // Average number of textures looked at for one acquired texture. If it grows with the pool
    // size, taking a texture costs more as the pool gets larger.
    state.counters["examined_per_take"] = double(VideoTexturePool::textures_examined() - examined_before) /
                                          double(int64_t(state.iterations()) * int64_t(count));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
}

// Listeners that only count what they are told.
void BM_PublishToListeners(benchmark::State& state) {
    // The least work a listener can do, so the time measured is mostly that of the publishing loop
    // and the virtual call.
    struct Counting : EventListener {
        void notify(EventPublisher*, uint32_t) override { ++told; }
        uint64_t told = 0;
    };
    // Created at full size, because the publisher is given the addresses of the elements and a
    // later reallocation would leave them dangling.
    std::vector<Counting> listeners(size_t(state.range(0)));
    EventPublisher publisher;
    for (Counting& listener : listeners) publisher.listeners.push_back(&listener);
    for (auto _ : state) benchmark::DoNotOptimize(publisher.publish(EventPublisher::transform_changed));
    // One item is one notification, so the rates for 100 and 10,000 listeners compare the cost per
    // listener.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// A combiner's source without variables.
struct Silent : CustomSP {
    // Answers no_kind for any name, so the combiner gets nothing to gather from the source and the
    // bookkeeping of its list is what remains.
    uint32_t variable_kind(script::idstring) override { return no_kind; }
};

// Distinct sources added one by one to a new combiner: each addition looks up whether the source is listed.
void BM_CombinerAddSources(benchmark::State& state) {
    std::vector<Silent> sources(size_t(state.range(0)));
    for (auto _ : state) {
        // A new combiner per iteration, so the additions always start from an empty list. Creating
        // and destroying it is part of the timing.
        CustomSPCombiner combiner;
        for (Silent& source : sources) combiner.add_source(&source);
        benchmark::DoNotOptimize(combiner.entry_count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// Every source of a combiner taken back one by one, in the order they were added; the adding is not timed.
void BM_CombinerRemoveSources(benchmark::State& state) {
    std::vector<Silent> sources(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        CustomSPCombiner combiner;
        // Refilled before each timed part, because the removals below empty the combiner.
        for (Silent& source : sources) combiner.add_source(&source);
        state.ResumeTiming();
        for (Silent& source : sources) combiner.remove_source(&source);
        benchmark::DoNotOptimize(combiner.entry_count());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

BENCHMARK(BM_PublishToListeners)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
// The sizes double, which shows how the cost grows: linear work doubles the time at each step,
// while a scan of the whole list per addition would quadruple it.
BENCHMARK(BM_CombinerAddSources)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CombinerRemoveSources)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoTexturePoolTakeEvery)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SkinBoneBlendingGP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkinReferenceLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadStoredGeometry)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadStreamedProducersPulledByDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
