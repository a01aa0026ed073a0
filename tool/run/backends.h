#pragma once

#include <memory>

#include "tool/pack/atlas_baker.h"
#include "tool/run/set_reader.h"

namespace kst {

// The back ends of a real run: the packing drivers with the program's atlas baker, and the texture-set
// conversion. The baker is owned by the returned object.
struct RunBackends {
    std::unique_ptr<AtlasBaker> baker;
    SetBackends sets;
};
RunBackends make_run_backends();

// Stands in for the atlas baker where the program has none: every packed atlas is reported on the errors
// channel with what was packed, so a run never claims outputs it did not write.
class UnavailableAtlasBaker : public AtlasBaker {
public:
    void bake(Atlas& atlas, const BakeParams& params) override;
};

// Stands in for the texture-set conversion where the program has none, reporting the set on the errors channel.
void report_texture_set_not_converted(SetDefinition& set, const std::string& output_root);

}  // namespace kst
