// A script file let go while memory is gone: its destructor asks for none, also when the save is refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "allocation_budget.h"
#include "script/libraries/script_file.h"
#include "tests/support/refused_calls.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst {
namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ScriptFileOutOfMemory, ADestructorLettingARefusedSaveGoAllocatesNothing) {
    testing::TempDir dir;
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.path().string());
    write_file(dir.file("saved.txt"), "old");
    // The new contents are named from the start, as where no file without a name can be made.
    const testing::RefusedCalls named(testing::RefusedCall::unnamed_file, EOPNOTSUPP);
    auto* file = new ScriptFile("saved.txt", "w");
    file->write("new");
    // Another file takes the new contents' name: the save is refused as the file goes.
    std::string beside;
    for (const std::string& name : dir.entries()) {
        if (name.front() == '~') beside = name;
    }
    ASSERT_FALSE(beside.empty());
    write_file(dir.file("other"), "other");
    ASSERT_EQ(std::rename(dir.file("other").c_str(), dir.file(beside).c_str()), 0);
    testing::fail_request(1, true);
    delete file;
    const size_t requests = testing::allocation_requests();
    testing::clear_allocation_budget();
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(read_file(dir.file("saved.txt")), "old");
}

}  // namespace
}  // namespace kst
