#include "platform/file_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_constants.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace file = kst::platform::file;
using kst::platform::Descriptor;
using kst::platform::FileHandle;

// The folder "inside" of a scratch folder, open as a descriptor; "outside" lies next to it.
class FileHandleOpenAt : public ::testing::Test {
protected:
    FileHandleOpenAt() {
        kst::testing::write_file(dir_.file("outside/target.txt"), "outside");
        fs::create_directories(dir_.path() / "inside");
        folder_ = Descriptor(::open((dir_.path() / "inside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    std::map<std::string, std::string> snapshot() const { return kst::testing::folder_snapshot(dir_.path().string()); }

    kst::testing::ScratchDir dir_;
    Descriptor folder_;
};

constexpr uint32_t dispositions[] = {file::create_new, file::create_always, file::open_existing, file::open_always};
constexpr uint32_t accesses[] = {file::generic_read, file::generic_write, file::generic_read | file::generic_write};

// The link is refused by the open itself, whatever the disposition and access: nothing is read through it, its
// target is never emptied, and nothing is made where a dangling one points.
TEST_F(FileHandleOpenAt, ALinkAsTheEntryIsRefusedForEveryDispositionAndAccess) {
    fs::create_symlink("../outside/target.txt", dir_.path() / "inside/file_link");
    fs::create_symlink("../outside/made.txt", dir_.path() / "inside/dangling_link");
    fs::create_directory_symlink("../outside", dir_.path() / "inside/folder_link");
    const auto before = snapshot();
    for (const char* name : {"file_link", "dangling_link", "folder_link"}) {
        for (const uint32_t disposition : dispositions) {
            for (const uint32_t access : accesses) {
                SCOPED_TRACE(std::string(name) + " disposition " + std::to_string(disposition) + " access " +
                             std::to_string(access));
                FileHandle handle;
                const int error = handle.open_at(folder_.get(), name, disposition, access);
                // A name that is taken refuses a new file, and emptying a file needs write access, before anything
                // looks at what the entry is.
                const bool emptied_unwritable = disposition == file::create_always && access == file::generic_read;
                EXPECT_EQ(error, disposition == file::create_new ? EEXIST : emptied_unwritable ? EINVAL : ELOOP);
                EXPECT_FALSE(handle.is_open());
            }
        }
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FileHandleOpenAt, RegularEntriesOpenAsTheDispositionSays) {
    const std::string path = dir_.file("inside/a.txt");
    kst::testing::write_file(path, "abc");
    FileHandle handle;
    ASSERT_EQ(handle.open_at(folder_.get(), "a.txt", file::open_existing, file::generic_read), 0);
    EXPECT_EQ(handle.size(), 3);
    EXPECT_EQ(handle.open_at(folder_.get(), "a.txt", file::create_new, file::generic_write), EEXIST);
    ASSERT_EQ(handle.open_at(folder_.get(), "a.txt", file::open_always, file::generic_write), 0);
    EXPECT_EQ(handle.size(), 3);
    ASSERT_EQ(handle.open_at(folder_.get(), "a.txt", file::create_always, file::generic_write), 0);
    EXPECT_EQ(handle.size(), 0);
    ASSERT_EQ(handle.open_at(folder_.get(), "b.txt", file::create_new, file::generic_read | file::generic_write), 0);
    EXPECT_EQ(handle.write_at(0, "xy", 2), 2);
    handle.close();
    EXPECT_EQ(kst::testing::read_file(dir_.file("inside/b.txt")), "xy");
    EXPECT_EQ(handle.open_at(folder_.get(), "none.txt", file::open_existing, file::generic_read), ENOENT);
}

}  // namespace
