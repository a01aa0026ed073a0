// Saves of a new file each time into a crowded folder, as a game autosaves, with links to other folders (mods)
// among the folder's names: through the plain disk and through the disk with a directory cache. Each save is
// followed by a look-up of its name. "entries_read" counts the folder entries read per save; times are the
// processor's, as the wait for the disk to take each save in is the same either way.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/directory.h"
#include "utility/archive.h"
#include "utility/cached_disk_file_system.h"
#include "utility/disk_file_system.h"

namespace {

namespace fs = std::filesystem;

// A root holding saves/ with `files` files and `links` links to folders of their own, removed at the end.
class SaveFolder {
public:
    SaveFolder(int64_t files, int64_t links) {
        static int made = 0;
        root_ =
            fs::temp_directory_path() / ("kst-save-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::create_directories(root_ / "saves");
        for (int64_t file = 0; file < files; ++file) {
            std::ofstream(root_ / "saves" / ("file" + std::to_string(file) + ".sav")) << "x";
        }
        for (int64_t link = 0; link < links; ++link) {
            const std::string mod = "Mod" + std::to_string(link);
            fs::create_directories(root_ / "mods" / mod);
            std::ofstream(root_ / "mods" / mod / "data.txt") << "d";
            fs::create_directory_symlink(fs::path("..") / "mods" / mod, root_ / "saves" / mod);
        }
    }
    ~SaveFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

void save_new_files(benchmark::State& state, bool cached) {
    const SaveFolder folder(state.range(0), state.range(1));
    std::unique_ptr<kst::DiskFileSystem> files;
    if (cached) {
        auto cache = std::make_unique<kst::CachedDiskFileSystem>(folder.root());
        cache->rebuild();
        files = std::move(cache);
    } else {
        files = std::make_unique<kst::DiskFileSystem>(folder.root());
    }
    const uint64_t before = kst::platform::lookup_work().entries_read;
    int64_t save = 0;
    for (auto _ : state) {
        const std::string path = "saves\\auto" + std::to_string(save++) + ".sav";
        kst::Archive out = files->open(path, "w");
        out.write_cstring("saved");
        out.close();
        if (!files->exists(path)) state.SkipWithError("the save is not there");
    }
    state.counters["entries_read"] =
        double(kst::platform::lookup_work().entries_read - before) / double(state.iterations());
}

void plain_disk_saves(benchmark::State& state) { save_new_files(state, false); }
void cached_disk_saves(benchmark::State& state) { save_new_files(state, true); }

// Arguments: files in the folder, links among them.
void save_arguments(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"files", "links"});
    for (const int64_t links : {0, 4}) {
        for (const int64_t files : {1000, 8000}) bench->Args({files, links});
    }
    // A fixed number of saves, so that the folder grows by as much in every run.
    bench->Unit(benchmark::kMillisecond)->Iterations(400);
}

BENCHMARK(plain_disk_saves)->Apply(save_arguments);
BENCHMARK(cached_disk_saves)->Apply(save_arguments);

}  // namespace
