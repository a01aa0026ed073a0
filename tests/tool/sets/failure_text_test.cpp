#include "tool/sets/failure_text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

// The engine ends a refused look-up with the system's reason; the text a user reads names the path alone, then what
// refused on the way.
TEST(DescribeFailure, ARefusedLookUpNamesThePathWithoutTheEnginesReasonInIt) {
    kst::VirtualFileSystem vfs;
    const std::string vfs_path = "no_such_folder\\in\\inc.xml";
    const std::string path = os_path_of(vfs_path);
    for (const kst::DiskFailure asking : {kst::DiskFailure::find, kst::DiskFailure::find_folder}) {
        for (const int refusal : {0, EACCES, ELOOP}) {
            const std::string reason = kst::system_reason(refusal);
            const kst::DiskError error("disk_file_system.cpp", 1, asking, vfs_path, refusal, reason);
            const std::string text = describe_failure(error, "sets.xml");
            EXPECT_EQ(text.rfind("cannot tell whether " + path + " exists", 0), 0u)
                << kst::failure_text(asking) << reason << ": " << text;
        }
    }
}

// Where nothing on the way refuses (a path longer than the system takes), the look-up's own reason is told.
TEST(DescribeFailure, ARefusedLookUpWithNothingToBlameOnTheWayGivesTheSystemsReason) {
    kst::VirtualFileSystem vfs;
    const std::string vfs_path = "no_such_folder\\" + std::string(300, 'n') + ".xml";
    const kst::DiskError error("disk_file_system.cpp", 1, kst::DiskFailure::find, vfs_path, ENAMETOOLONG,
                               kst::system_reason(ENAMETOOLONG));
    EXPECT_EQ(describe_failure(error, "sets.xml"),
              "cannot tell whether " + os_path_of(vfs_path) + " exists: " + kst::system_reason(ENAMETOOLONG));
}

// A file the disk could not open because the system refused a folder on the way: the user reads the file, then why,
// once; the engine's own reason is no part of the path.
TEST(DescribeFailure, AnOpenRefusedOnTheWayNamesTheFileAndTheReasonOnce) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("failure_text_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::symlink("loop", (dir / "loop").c_str()), 0);
    kst::DiskFileSystem disk(dir.string());
    const std::string os_path = disk.system_path("loop\\x.xml");
    for (const char* mode : {"r", "w"}) {
        try {
            disk.open("loop\\x.xml", mode);
            ADD_FAILURE() << mode;
        } catch (const kst::DiskError& error) {
            EXPECT_EQ(error.path(), os_path);
            EXPECT_EQ(error.system_error(), ELOOP);
            EXPECT_EQ(describe_failure(error, "sets.xml"), "cannot open " + os_path + ": " + kst::system_reason(ELOOP))
                << mode;
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sheetcook
