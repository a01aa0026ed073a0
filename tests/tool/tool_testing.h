#pragma once

// The generator's test helpers live in sheetcook::testing; the helpers every test shares (tests/support) are
// reached from there as well.
namespace kst::testing {}

namespace sheetcook::testing {
using namespace kst::testing;
}  // namespace sheetcook::testing
