// Sequential reading of one large file: a plain read loop as the baseline, then the plain file store and the
// read-ahead store (direct and through the page cache), each behind an archive as the engine reads files.
// "warm" runs find the file in the page cache; "cold" runs drop it from the cache before every pass.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/async_read.h"
#include "platform/file_constants.h"
#include "utility/archive.h"
#include "utility/cached_file_data_store.h"
#include "utility/file_data_store.h"

namespace {

constexpr uint64_t file_bytes = 64ull << 20;

// The file lives as long as the program, in a folder of its own below the temporary folder.
class BenchFile {
public:
    BenchFile() {
        folder_ = std::filesystem::temp_directory_path() / ("kst-storage-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "large.bin").string();
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> block(1 << 20);
        uint32_t state = 12345;
        for (uint64_t written = 0; written < file_bytes; written += block.size()) {
            for (char& byte : block) {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        }
        ::fsync(fd);
        ::close(fd);
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& path() const { return path_; }

    void drop_from_cache() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

private:
    std::filesystem::path folder_;
    std::string path_;
};

const BenchFile& bench_file() {
    static BenchFile file;
    return file;
}

enum class Kind {
    plain_read,
    file_store,
    cached_direct,
    cached_buffered
};

void read_through(benchmark::State& state, Kind kind) {
    const BenchFile& file = bench_file();
    const auto chunk = static_cast<uint32_t>(state.range(0));
    const bool cold = state.range(1) != 0;
    std::vector<char> buffer(chunk);
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            file.drop_from_cache();
            state.ResumeTiming();
        }
        uint64_t total = 0;
        if (kind == Kind::plain_read) {
            const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            ssize_t got;
            while ((got = ::read(fd, buffer.data(), chunk)) > 0) total += static_cast<uint64_t>(got);
            ::close(fd);
        } else {
            kst::DataStore* store = nullptr;
            if (kind == Kind::file_store) {
                store = new kst::FileDataStore(file.path(), kst::platform::file::open_existing,
                                               kst::platform::file::generic_read, kst::platform::file::share_read);
            } else {
                int error = 0;
                auto reader = kst::platform::AioBlockReader::open(file.path(), kind == Kind::cached_direct, error);
                store = new kst::CachedFileDataStore(std::move(reader), file.path(), 192, 64);
            }
            kst::Archive archive("large.bin", store, 0, file_bytes, false);
            while (archive.position() < archive.size()) {
                const uint64_t left = archive.size() - archive.position();
                total += archive.checked_read(buffer.data(), left < chunk ? static_cast<uint32_t>(left) : chunk);
            }
        }
        benchmark::DoNotOptimize(total);
        if (total != file_bytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file_bytes));
}

void plain_read(benchmark::State& state) { read_through(state, Kind::plain_read); }
void file_store(benchmark::State& state) { read_through(state, Kind::file_store); }
void cached_store_direct(benchmark::State& state) { read_through(state, Kind::cached_direct); }
void cached_store_buffered(benchmark::State& state) { read_through(state, Kind::cached_buffered); }

// Arguments: bytes per read, and 1 for a cold page cache.
void arguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"chunk", "cold"});
    for (const int64_t cold : {0, 1}) {
        for (const int64_t chunk : {4096, 65536}) bench->Args({chunk, cold});
    }
    // Reading waits on the disk: wall-clock time is what counts.
    bench->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
}

BENCHMARK(plain_read)->Apply(arguments);
BENCHMARK(file_store)->Apply(arguments);
BENCHMARK(cached_store_direct)->Apply(arguments);
BENCHMARK(cached_store_buffered)->Apply(arguments);

}  // namespace

BENCHMARK_MAIN();
