#include "tool/run/backends.h"

#include "tool/bake/atlas_bake.h"
#include "tool/bake/output_claims.h"
#include "tool/bake/texture_set.h"
#include "tool/index/texture_info.h"
#include "tool/pack/packing_driver.h"

namespace sheetcook {

namespace {

// Every file the set reads is a source of the run from now on: no output of this set or a later one replaces it.
void add_sources_of(const SetDefinition& set) {
    std::vector<std::string> paths;
    for (const TextureRef& texture : set.textures) {
        paths.push_back(texture.info->file.path);
    }
    paths.insert(paths.end(), set.positions_files.begin(), set.positions_files.end());
    add_texture_sources(paths);
}

}  // namespace

RunBackends make_run_backends() {
    RunBackends backends;
    backends.baker = std::make_unique<ImageAtlasBaker>();
    AtlasBaker* baker = backends.baker.get();
    backends.sets.pack_single_atlas = [baker](SetDefinition& set, const std::string& output_root,
                                              const RunOptions& options) {
        add_sources_of(set);
        pack_single_atlas(set, output_root, options, *baker);
    };
    backends.sets.pack_split_atlases = [baker](SetDefinition& set, const std::string& output_root,
                                               const RunOptions& options) {
        add_sources_of(set);
        pack_split_atlases(set, output_root, options, *baker);
    };
    backends.sets.bake_texture_set = [](SetDefinition& set, const std::string& output_root, const RunOptions& options) {
        add_sources_of(set);
        bake_texture_set(set, output_root, options);
    };
    return backends;
}

}  // namespace sheetcook
