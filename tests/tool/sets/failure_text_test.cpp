#include "tool/sets/failure_text.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/disk_error.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

// The engine ends a refused look-up with the system's reason; the text a user reads names the path alone, then what
// refused on the way.
TEST(DescribeFailure, ARefusedLookUpNamesThePathWithoutTheEnginesReasonInIt) {
    kst::VirtualFileSystem vfs;
    const std::string vfs_path = "no_such_folder\\in\\inc.xml";
    const std::string path = os_path_of(vfs_path);
    for (const char* asking : {"Cannot determine if path exists ", "Cannot determine if path is dir "}) {
        for (const char* reason : {"", ": Permission denied", ": Too many levels of symbolic links"}) {
            const kst::DiskError error("disk_file_system.cpp", 1, std::string(asking) + vfs_path + reason);
            const std::string text = describe_failure(error, "sets.xml");
            EXPECT_EQ(text.rfind("cannot tell whether " + path + " exists", 0), 0u) << asking << reason << ": " << text;
        }
    }
}

}  // namespace
}  // namespace sheetcook
