// Saves let go by their store's destructor while memory is gone: the destructor neither allocates nor throws.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "allocation_budget.h"
#include "platform/file_constants.h"
#include "tests/support/temp_dir.h"
#include "utility/file_data_store.h"

namespace kst {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the body in a child process as the user `saver`, so that a destructor that throws ends only the child;
// the child's wait status.
int in_child(uid_t saver, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (saver != ::geteuid() && (::setresgid(saver, saver, saver) != 0 || ::setresuid(saver, saver, saver) != 0)) {
            ::_exit(9);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// Destroys the store with every allocation refused: 0 when that asked for no memory.
int destroyed_with_memory_out(std::unique_ptr<ReplacingFileDataStore>& store) {
    testing::fail_request(1, true);
    store.reset();
    const bool allocated = testing::allocation_requests() != 0;
    testing::clear_allocation_budget();
    return allocated ? 2 : 0;
}

TEST(ReplacingFileDataStoreOutOfMemory, ADestructorLettingARefusedSaveGoNeitherAllocatesNorThrows) {
    testing::TempDir dir;
    const std::string target = dir.file("saved.bin");
    write_file(target, "old");
    auto store = std::make_unique<ReplacingFileDataStore>(target, platform::file::generic_write);
    store->write(0, "new", 3);
    // Another file takes the new contents' name: the save is refused at the close.
    write_file(dir.file("other"), "other");
    ASSERT_EQ(std::rename(dir.file("other").c_str(), dir.file(store->new_name()).c_str()), 0);
    const int status = in_child(::geteuid(), [&] { return destroyed_with_memory_out(store); });
    ASSERT_TRUE(WIFEXITED(status)) << "the store's destructor ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target), "old");
}

TEST(ReplacingFileDataStoreOutOfMemory, ADestructorSavingInPlaceNeitherAllocatesNorThrows) {
    // The saver may write the file but not make names in its folder; root passes over folder permissions, so
    // there the save runs as another user.
    const uid_t saver = ::geteuid() == 0 ? 65534 : ::geteuid();
    testing::TempDir dir;
    const std::string target = dir.file("saved.bin");
    write_file(target, "old");
    ASSERT_EQ(::chown(target.c_str(), saver, saver), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const int status = in_child(saver, [&] {
        auto store = std::make_unique<ReplacingFileDataStore>(target, platform::file::generic_write);
        if (!store->new_name().empty()) return 8;
        store->write(0, "new contents", 12);
        return destroyed_with_memory_out(store);
    });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status)) << "the store's destructor ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target), "new contents");
}

}  // namespace
}  // namespace kst
