#pragma once

#include <memory>

#include "tool/pack/atlas_baker.h"
#include "tool/sets/set_reader.h"

namespace sheetcook {

// The back ends of a real run: the packing drivers baking through the program's atlas baker, and the
// texture-set conversion. The baker is owned by the returned object.
struct RunBackends {
    std::unique_ptr<AtlasBaker> baker;
    SetBackends sets;
};
RunBackends make_run_backends();

}  // namespace sheetcook
