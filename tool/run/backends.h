#pragma once

#include <iosfwd>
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

// The generator's run with the real back ends; back ends that cannot be made (memory too short) end the run as a
// failure (exit 1 for a standard exception), after its notices and with "-q" honoured.
int run_with_run_backends(int argc, const char* const* argv, std::ostream& out, std::istream& in);

}  // namespace sheetcook
