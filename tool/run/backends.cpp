#include "tool/run/backends.h"

#include "tool/bake/atlas_bake.h"
#include "tool/bake/texture_set.h"
#include "tool/pack/packing_driver.h"

namespace sheetcook {

RunBackends make_run_backends() {
    RunBackends backends;
    backends.baker = std::make_unique<ImageAtlasBaker>();
    AtlasBaker* baker = backends.baker.get();
    backends.sets.pack_single_atlas = [baker](SetDefinition& set, const std::string& output_root,
                                              const RunOptions& options) {
        pack_single_atlas(set, output_root, options, *baker);
    };
    backends.sets.pack_split_atlases = [baker](SetDefinition& set, const std::string& output_root,
                                               const RunOptions& options) {
        pack_split_atlases(set, output_root, options, *baker);
    };
    backends.sets.bake_texture_set = [](SetDefinition& set, const std::string& output_root, const RunOptions& options) {
        bake_texture_set(set, output_root, options);
    };
    return backends;
}

}  // namespace sheetcook
