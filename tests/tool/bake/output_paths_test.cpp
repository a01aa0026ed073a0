#include "tool/bake/output_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "bake_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tool/text/unfinished_files.h"

namespace {

// Set by a test: the next look at this path first runs the stop, which removes the folders the run made; an alarm
// set once they are removed then ends the process, which the stop leaves waiting for its own signal. Set only then, so
// that a machine slow to reach the look cannot end the process before the stop.
const char* stop_before_looking_at = nullptr;

}  // namespace

// The look create_directories takes at the folders once they are made.
extern "C" int stat(const char* path, struct stat* status) {
    if (stop_before_looking_at != nullptr && std::strcmp(path, stop_before_looking_at) == 0) {
        stop_before_looking_at = nullptr;
        sheetcook::remove_unfinished_files();
        ::alarm(2);
    }
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, status, 0));
}

namespace sheetcook {
namespace {

using testing::error_of;
using testing::TempDir;

TEST(SetNameCheck, NamesThatStayBelowTheRootPass) {
    for (const char* name : {"", "a", "levels/a", "r/", "r//a", "/etc", "a..b", "..a", "a..", "...", "./a", "a\\b"}) {
        EXPECT_NO_THROW(check_set_name(name)) << name;
    }
}

TEST(SetNameCheck, ADotDotComponentIsFatalAndNamed) {
    for (const char* name : {"..", "../x", "a/../../b", "a/..", "a\\..\\b", "..\\x", "a//../b"}) {
        EXPECT_EQ(error_of([&] { check_set_name(name); }),
                  std::string("Set name ") + name + " would write outside the output root")
            << name;
    }
}

TEST(RenameToCheck, PlainFileNamesPass) {
    for (const char* name : {"rock", "rock.old", "..rock", "a..b", "...", ".hidden"}) {
        EXPECT_NO_THROW(check_rename_to(name, "stone")) << name;
    }
}

TEST(RenameToCheck, SeparatorsAndDotNamesAreFatalAndNamed) {
    for (const char* name : {"sub/x", "../../../tmp/x", "a\\b", "/x", ".", ".."}) {
        EXPECT_EQ(error_of([&] { check_rename_to(name, "stone"); }),
                  std::string("Illegal rename_to ") + name + " for texture stone")
            << name;
    }
}

TEST(CreateDirectories, MakesEveryMissingFolderAndAcceptsExistingOnes) {
    TempDir dir;
    const std::string deep = dir.file("out") + "/outdoor/props";
    create_directories(deep);
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_NO_THROW(create_directories(deep));
    EXPECT_NO_THROW(create_directories(deep + "/"));
    create_directories(dir.file("win") + "\\a\\b");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("win") + "/a/b"));
}

TEST(CreateDirectories, AFileInTheWayIsAnErrorNamingThePath) {
    TempDir dir;
    std::ofstream(dir.file("blocker")) << "x";
    const std::string path = dir.file("blocker") + "/set";
    const std::string why = ": " + dir.file("blocker") + " is not a folder";
    EXPECT_EQ(error_of([&] { create_directories(path); }), "Failure creating folder " + path + why);
    EXPECT_EQ(error_of([&] { create_directories(dir.file("blocker")); }),
              "Failure creating folder " + dir.file("blocker") + why);
}

TEST(CreateDirectories, ALinkInTheWayIsAnErrorSayingWhyItLeadsNowhere) {
    TempDir dir;
    std::filesystem::create_symlink("missing", dir.file("dangling"));
    // A loop of two links: each one's target stands, yet neither leads to a folder.
    std::filesystem::create_symlink("loopb", dir.file("ui"));
    std::filesystem::create_symlink("ui", dir.file("loopb"));
    const std::pair<const char*, std::string> cases[] = {
        {"dangling", " is a link to missing, which does not exist"},
        {"ui", " is a link to loopb (Too many levels of symbolic links)"},
    };
    for (const auto& [name, why] : cases) {
        const std::string path = dir.file(name) + "/set";
        EXPECT_EQ(error_of([&] { create_directories(path); }),
                  "Failure creating folder " + path + ": " + dir.file(name) + why);
    }
}

// With no descriptor to be had, a folder made could not be recorded for the stop to remove: none is made, and the
// failure says why.
TEST(CreateDirectories, AFolderThatCannotBeRecordedIsNotMade) {
    TempDir dir;
    const std::string path = dir.file("out") + "/set";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Only kept until the limit is back: the sanitizers' type checks of the failure need descriptors of their own.
    std::exception_ptr failure;
    try {
        create_directories(path);
    } catch (...) {
        failure = std::current_exception();
    }
    ::setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(error_of([&] {
                  if (failure) std::rethrow_exception(failure);
              }),
              "Failure creating folder " + path + ": " + std::strerror(EMFILE));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

// A stop that removes the folders just made before they are looked for ends the process: the run never reports it as
// a folder it could not make. The child is ended by the alarm the stop sets while it waits for its own signal.
TEST(CreateDirectories, AStopThatRemovesTheFoldersJustMadeIsNotReportedAsAFailure) {
    TempDir dir;
    const std::string path = dir.file("out") + "/set";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        stop_before_looking_at = path.c_str();
        try {
            create_directories(path);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "1: reported as a failure, 0: returned";
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}
}  // namespace
}  // namespace sheetcook
