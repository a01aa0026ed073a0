#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace sheetcook::testing {

// While it lives, the folder watches made (those of every index and run of the test) poll a mount table of the test's
// own, which nothing changes, for changes of the mounts: a test that counts the work the watches save then counts the
// same whatever other programs mount or unmount meanwhile, which the process's table would tell as every folder changed.
class MountTableOfItsOwn {
public:
    MountTableOfItsOwn();
    ~MountTableOfItsOwn();
    MountTableOfItsOwn(const MountTableOfItsOwn&) = delete;
    MountTableOfItsOwn& operator=(const MountTableOfItsOwn&) = delete;

private:
    kst::testing::ScratchDir dir_;
    std::string table_;
};

}  // namespace sheetcook::testing
