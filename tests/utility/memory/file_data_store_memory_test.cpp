// Stores let go while memory is gone: their destructors neither allocate nor throw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "allocation_budget.h"
#include "platform/async_read.h"
#include "platform/file_constants.h"
#include "tests/support/append_only_path.h"
#include "tests/support/refused_calls.h"
#include "tests/support/temp_dir.h"
#include "utility/cached_file_data_store.h"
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
    // The new contents with a name from the start, so that another file can take it.
    const testing::RefusedCalls named(testing::RefusedCall::unnamed_file, EOPNOTSUPP);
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

TEST(ReplacingFileDataStoreOutOfMemory, ADestructorLinkingAnUnnamedFileInAllocatesNothing) {
    // An append-only folder: the new file is made without a name there and linked in by the destructor.
    testing::TempDir dir;
    const std::string folder = dir.file("kept");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const testing::AppendOnlyPath append_only(folder);
    if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
    const std::string target = folder + "/saved.bin";
    const int status = in_child(::geteuid(), [&] {
        // Descriptors numbered 10 and above, whose names in /proc no longer fit a short string.
        for (int taken = 0; taken < 12; ++taken) ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        auto store = std::make_unique<ReplacingFileDataStore>(target, platform::file::generic_write);
        if (!store->unnamed()) return 8;
        store->write(0, "new", 3);
        return destroyed_with_memory_out(store);
    });
    ASSERT_TRUE(WIFEXITED(status)) << "the store's destructor ended the process";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target), "new");
}

// The new contents, without a name, go in place of an existing file from the destructor: linked in under a name of
// their own and renamed over it, or left behind where the system will not remove them after a refused rename.
TEST(ReplacingFileDataStoreOutOfMemory, ADestructorPuttingAnUnnamedFileInPlaceAllocatesNothing) {
    for (const bool rename_refused : {false, true}) {
        SCOPED_TRACE(rename_refused ? "rename and removal refused" : "put in place");
        testing::TempDir dir;
        const std::string target = dir.file("saved.bin");
        write_file(target, "old");
        const int status = in_child(::geteuid(), [&] {
            // Descriptors numbered 10 and above, whose names in /proc no longer fit a short string.
            for (int taken = 0; taken < 12; ++taken) ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            auto store = std::make_unique<ReplacingFileDataStore>(target, platform::file::generic_write);
            if (!store->unnamed()) return 8;
            store->write(0, "new", 3);
            std::unique_ptr<testing::RefusedCalls> refused[2];
            if (rename_refused) {
                refused[0] = std::make_unique<testing::RefusedCalls>(testing::RefusedCall::rename, EXDEV);
                refused[1] = std::make_unique<testing::RefusedCalls>(testing::RefusedCall::removal, EPERM);
            }
            return destroyed_with_memory_out(store);
        });
        ASSERT_TRUE(WIFEXITED(status)) << "the store's destructor ended the process";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(target), rename_refused ? "old" : "new");
    }
}

// A reader whose reads stay in flight until waited for; a read waited for after `fail` is set fails.
class FailingReader : public platform::BlockReader {
public:
    int64_t size() override { return 3 * 1024; }
    Start start(uint64_t, void* destination, uint32_t length) override {
        destination_ = destination;
        length_ = length;
        return Start::pending;
    }
    bool finished() override { return false; }
    int64_t wait() override {
        if (fail) return -1;
        std::memset(destination_, 'x', length_);
        return length_;
    }

    bool fail = false;

private:
    void* destination_ = nullptr;
    uint32_t length_ = 0;
};

TEST(CachedFileDataStoreOutOfMemory, ADestructorWaitingForAReadThatFailsAllocatesNothing) {
    auto owned = std::make_unique<FailingReader>();
    FailingReader& reader = *owned;
    auto store = std::make_unique<CachedFileDataStore>(std::move(owned), "read.bin", 3, 1);
    char byte = 0;
    ASSERT_EQ(store->read(0, &byte, 1), 1u);
    // The read of the next block is in flight now, and fails when the store goes.
    reader.fail = true;
    testing::fail_request(1, true);
    store.reset();
    const size_t requests = testing::allocation_requests();
    testing::clear_allocation_budget();
    EXPECT_EQ(requests, 0u);
}

}  // namespace
}  // namespace kst
