#include "tool/run/backends.h"

#include <exception>
#include <new>
#include <optional>
#include <ostream>

#include "tool/bake/atlas_bake.h"
#include "tool/bake/output_claims.h"
#include "tool/bake/output_paths.h"
#include "tool/bake/texture_set.h"
#include "tool/image/fi_bitmap.h"
#include "tool/image/named_failure.h"
#include "tool/index/texture_info.h"
#include "tool/pack/packing_driver.h"
#include "tool/run/command_line.h"

namespace sheetcook {

namespace {

// Every file the set reads is a source of the run from now on: no output of this set or a later one replaces it.
void add_sources_of(const SetDefinition& set) {
    std::vector<SourcePath> paths;
    for (const TextureRef& texture : set.textures) {
        paths.emplace_back(texture.info->file.path);
    }
    for (const PositionsFileRead& read : set.positions_files) paths.emplace_back(*read.file);
    add_texture_sources(paths);
    for (const PositionsFileRead& read : set.positions_files) add_shared_sources(*read.file, read.sources);
}

// Runs a set's step (its sources added, its atlases packed, its files made); memory that runs out where no nearer
// catch names a file ends the run naming the set, without allocating, as memory may still be out.
template <class Step>
void naming_the_set(const SetDefinition& set, const Step& step) {
    try {
        step();
    } catch (const std::bad_alloc& error) {
        const auto [owner, name] = set_owner_pieces(set.name);
        throw NamedFailure({"Out of memory running ", owner, name, out_of_memory_detail(error)});
    }
}

// Handed to a run whose back ends could not be made, which never calls them.
const SetBackends no_backends;

}  // namespace

RunBackends make_run_backends() {
    RunBackends backends;
    backends.baker = std::make_unique<ImageAtlasBaker>();
    AtlasBaker* baker = backends.baker.get();
    backends.sets.pack_single_atlas = [baker](SetDefinition& set, const std::string& output_root,
                                              const RunOptions& options) {
        naming_the_set(set, [&] {
            add_sources_of(set);
            pack_single_atlas(set, output_root, options, *baker);
        });
    };
    backends.sets.pack_split_atlases = [baker](SetDefinition& set, const std::string& output_root,
                                               const RunOptions& options) {
        naming_the_set(set, [&] {
            add_sources_of(set);
            pack_split_atlases(set, output_root, options, *baker);
        });
    };
    backends.sets.bake_texture_set = [](SetDefinition& set, const std::string& output_root, const RunOptions& options) {
        naming_the_set(set, [&] {
            add_sources_of(set);
            bake_texture_set(set, output_root, options);
        });
    };
    return backends;
}

int run_with_run_backends(int argc, const char* const* argv, std::ostream& out, std::istream& in) {
    std::optional<RunBackends> backends;
    // Ends the run as its other failures do, inside it: after its notices, with "-q" honoured. Holding the exception
    // in flight allocates nothing.
    std::exception_ptr failure;
    try {
        backends.emplace(make_run_backends());
    } catch (...) {
        failure = std::current_exception();
    }
    return run_generator(argc, argv, backends ? backends->sets : no_backends, out, in, failure);
}

}  // namespace sheetcook
