#include "tool/run/backends.h"

#include "tool/pack/atlas.h"
#include "tool/pack/packing_driver.h"
#include "tool/text/log_channels.h"
#include "tool/text/text_util.h"

namespace kst {

void UnavailableAtlasBaker::bake(Atlas& atlas, const BakeParams& params) {
    if (atlas.placements().empty()) return;
    log_line(errors_log, "Atlas " + params.atlas_name + " was packed (" +
                             int_to_text(int32_t(atlas.placements().size())) + " textures in " +
                             int_to_text(atlas.width()) + " x " + int_to_text(atlas.height()) +
                             ") but not written: this build has no atlas baking");
}

void report_texture_set_not_converted(SetDefinition& set, const std::string& /*output_root*/) {
    log_line(errors_log, "Texture set " + set.name + " with " + int_to_text(int32_t(set.textures.size())) +
                             " textures was not written: this build has no texture-set conversion");
}

RunBackends make_run_backends() {
    RunBackends backends;
    backends.baker = std::make_unique<UnavailableAtlasBaker>();
    AtlasBaker* baker = backends.baker.get();
    backends.sets.pack_single_atlas = [baker](SetDefinition& set, const std::string& output_root) {
        pack_single_atlas(set, output_root, *baker);
    };
    backends.sets.pack_split_atlases = [baker](SetDefinition& set, const std::string& output_root) {
        pack_split_atlases(set, output_root, *baker);
    };
    backends.sets.bake_texture_set = &report_texture_set_not_converted;
    return backends;
}

}  // namespace kst
