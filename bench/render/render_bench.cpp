// Loading a stored database of meshes of at least 100 MB from memory: geometries with their topologies as
// processor copies, and the same meshes as streamed producers that a device pulls while they load.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/geometry.h"
#include "render/producers.h"
#include "render/reference/recording_device.h"
#include "render/render_system.h"
#include "utility/data_store.h"
#include "utility/object_database.h"

namespace {

using namespace kst;

constexpr uint32_t mesh_vertices = 4096;
constexpr uint32_t mesh_count = 800;  // 800 x (4096 x 32 + 6 x 4096 x 2) bytes: 134 MB
const VertexChannels mesh_channels = {{3, 1}, {3, 2}, {2, 7}};

std::vector<uint8_t> vertex_bytes(uint32_t seed) {
    std::vector<uint8_t> bytes(size_t(mesh_vertices) * vertex_size_of(mesh_channels));
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = uint8_t(state >> 24);
    }
    return bytes;
}

std::vector<uint16_t> triangle_indices() {
    std::vector<uint16_t> indices(size_t(mesh_vertices) * 6);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint16_t((i * 7) % mesh_vertices);
    return indices;
}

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
    const auto* store = static_cast<const MemoryDataStore*>(archive.store());
    std::vector<uint8_t> stream(store->data(), store->data() + archive.size());
    database.delete_objects();
    return stream;
}

void load_meshes(benchmark::State& state, bool streamed) {
    RenderSystem system;
    RecordingDevice device;
    device.pull_chunk = mesh_vertices;
    system.holder().device = &device;
    const std::vector<uint8_t> stream = stored_database(streamed);
    for (auto _ : state) {
        ObjectDatabase database;
        Archive archive("meshes.db", new ConstMemoryDataStore(stream.data(), uint32_t(stream.size())), 0,
                        stream.size(), false);
        database.load_content(archive);
        benchmark::DoNotOptimize(database.objects().data());
        state.PauseTiming();
        database.delete_objects();
        device.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["database_MB"] = double(stream.size()) / (1 << 20);
    system.holder().device = nullptr;
}

void BM_LoadStoredGeometry(benchmark::State& state) { load_meshes(state, false); }
void BM_LoadStreamedProducersPulledByDevice(benchmark::State& state) { load_meshes(state, true); }

BENCHMARK(BM_LoadStoredGeometry)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadStreamedProducersPulledByDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
