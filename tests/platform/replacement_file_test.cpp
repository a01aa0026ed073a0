#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_constants.h"
#include "tests/support/append_only_path.h"
#include "tests/support/file_bytes.h"
#include "tests/support/refused_calls.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace file = kst::platform::file;
using kst::platform::ReplacementFile;
using kst::testing::RefusedCall;
using kst::testing::RefusedCalls;

// Every entry of the folder but doc.txt itself (and what a test put in its place): a file by its bytes, a link by
// its target.
std::map<std::string, std::string> beside_the_file(const kst::testing::TempDir& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name == "doc.txt") continue;
        entries[name] = entry.is_symlink() ? "-> " + fs::read_symlink(entry.path()).string()
                                           : kst::testing::read_file(entry.path().string());
    }
    return entries;
}

// What may come to stand at a save's new name before the save ends: nothing, a user's file renamed onto it, or a
// link to one.
struct Taker {
    const char* name;
    const char* expected;  // what is then left at the new name: "" for nothing
    void (*take)(const kst::testing::TempDir& dir, const std::string& new_path);
};
const Taker takers[] = {
    {"nothing put there", "", [](const kst::testing::TempDir&, const std::string&) {}},
    {"a user's file renamed onto it", "user's",
     [](const kst::testing::TempDir& dir, const std::string& new_path) {
         kst::testing::write_file(dir.file("user.txt"), "user's");
         fs::rename(dir.file("user.txt"), new_path);
     }},
    {"a link to a user's file put there", "-> user.txt",
     [](const kst::testing::TempDir& dir, const std::string& new_path) {
         kst::testing::write_file(dir.file("user.txt"), "user's");
         const std::string incoming = dir.file("incoming");
         fs::create_symlink("user.txt", incoming);
         fs::rename(incoming, new_path);
     }},
};

// A save of doc.txt whose new file's name has, before the save ends, come to lead to something else: a user's file
// renamed onto it, or a link to one. However the save ends (abandoned, destroyed, a commit the system refuses), it
// removes only the file it made: whatever stands at its name otherwise is left as it is. With nothing put there,
// its own file goes and the folder is as before.
TEST(ReplacementFileTest, EndingASaveRemovesOnlyTheNewFileItMade) {
    struct Ending {
        const char* name;
        void (*end)(const kst::testing::TempDir& dir, std::unique_ptr<ReplacementFile>& save);
    };
    const Ending endings[] = {
        {"abandoned", [](const kst::testing::TempDir&, std::unique_ptr<ReplacementFile>& save) { save->abandon(); }},
        {"destroyed", [](const kst::testing::TempDir&, std::unique_ptr<ReplacementFile>& save) { save.reset(); }},
        {"a commit refused (a folder took the file's name)",
         [](const kst::testing::TempDir& dir, std::unique_ptr<ReplacementFile>& save) {
             fs::remove(dir.file("doc.txt"));
             fs::create_directories(dir.path() / "doc.txt" / "inside");
             EXPECT_NE(save->commit(), 0);
         }},
    };
    // A new file with a name from the start, as where no file without a name can be made.
    const RefusedCalls named(RefusedCall::unnamed_file, EOPNOTSUPP);
    for (const Ending& ending : endings) {
        for (const Taker& taker : takers) {
            SCOPED_TRACE(std::string(ending.name) + ", " + taker.name);
            const kst::testing::TempDir dir;
            kst::testing::write_file(dir.file("doc.txt"), "old");
            auto save = std::make_unique<ReplacementFile>();
            ASSERT_EQ(save->open(dir.file("doc.txt"), file::generic_write), 0);
            ASSERT_FALSE(save->new_name().empty());
            ASSERT_EQ(save->file().write_at(0, "new", 3), 3);
            const std::string new_path = dir.file(save->new_name());
            const std::string new_name = save->new_name();
            taker.take(dir, new_path);
            std::map<std::string, std::string> expected = beside_the_file(dir);
            if (*taker.expected == '\0') expected.erase(new_name);
            ending.end(dir, save);
            save.reset();
            const std::map<std::string, std::string> left = beside_the_file(dir);
            if (*taker.expected != '\0') {
                EXPECT_EQ(left.count(new_name) != 0 ? left.at(new_name) : "(gone)", taker.expected);
            }
            EXPECT_EQ(left, expected);
        }
    }
}

// A commit puts in place only the file the save made: where a user's file or a link to one was renamed onto the new
// name, the commit is refused (ESTALE), the entry keeps what it held (the old file, or nothing) and the user's file
// stays at the new name. With nothing put there, the new file takes the entry's place and nothing is left beside it.
TEST(ReplacementFileTest, ACommitPutsInPlaceOnlyTheFileItMade) {
    // A new file with a name from the start, as where no file without a name can be made.
    const RefusedCalls named(RefusedCall::unnamed_file, EOPNOTSUPP);
    for (const char* before : {"old", ""}) {
        for (const Taker& taker : takers) {
            SCOPED_TRACE(std::string(*before != '\0' ? "doc.txt held a file, " : "doc.txt held nothing, ") +
                         taker.name);
            const kst::testing::TempDir dir;
            if (*before != '\0') kst::testing::write_file(dir.file("doc.txt"), before);
            ReplacementFile save;
            ASSERT_EQ(save.open(dir.file("doc.txt"), file::generic_write), 0);
            ASSERT_EQ(save.file().write_at(0, "new", 3), 3);
            const std::string new_name = save.new_name();
            taker.take(dir, dir.file(new_name));
            std::map<std::string, std::string> expected = beside_the_file(dir);
            expected.erase(new_name);
            if (*taker.expected != '\0') expected[new_name] = taker.expected;
            const bool refused = *taker.expected != '\0';
            EXPECT_EQ(save.commit(), refused ? ESTALE : 0);
            const std::string doc = dir.file("doc.txt");
            EXPECT_FALSE(fs::is_symlink(doc));
            EXPECT_EQ(fs::exists(doc) ? kst::testing::read_file(doc) : "(none)",
                      refused ? (*before != '\0' ? before : "(none)") : "new");
            EXPECT_EQ(beside_the_file(dir), expected);
        }
    }
}

// A link at the name where the folder takes no new name is refused, never written through: the folder's own
// refusal where this process may not write it, EPERM where it is append-only. The link and its file stay.
TEST(ReplacementFileTest, ALinkWhereTheFolderTakesNoNewNameIsRefused) {
    const kst::testing::TempDir dir;
    fs::create_directory(dir.file("folder"));
    kst::testing::write_file(dir.file("target.txt"), "old");
    fs::create_symlink("../target.txt", dir.file("folder/doc.txt"));
    const auto open_as = [&](uid_t user) {
        // A child process, so that dropping the privilege leaves this one as it was.
        const pid_t child = ::fork();
        if (child == 0) {
            if (user != ::geteuid() && (::setegid(user) != 0 || ::seteuid(user) != 0)) ::_exit(255);
            ReplacementFile save;
            ::_exit(save.open(dir.file("folder/doc.txt"), file::generic_write));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto kept = [&] {
        EXPECT_EQ(fs::read_symlink(dir.file("folder/doc.txt")), "../target.txt");
        EXPECT_EQ(kst::testing::read_file(dir.file("target.txt")), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("folder")), fs::directory_iterator()), 1);
    };
    if (::geteuid() == 0) {
        // Searchable by another user, writable by none but the owner.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        fs::permissions(dir.file("folder"), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        EXPECT_EQ(open_as(65534), EACCES);
        kept();
    }
    {
        const kst::testing::AppendOnlyPath append_only(dir.file("folder"));
        if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
        EXPECT_EQ(open_as(::geteuid()), EPERM);
        kept();
    }
}

// A save given a last-write time puts the new contents in place with that time; where the file is written in place
// (its folder refuses a new name to this user) and the system refuses that time on a file of another owner, the save
// fails before a byte is copied, leaving the old file with its time.
TEST(ReplacementFileTest, AGivenTimeTheSystemRefusesFailsTheSaveWithTheOldFileKept) {
    const kst::testing::TempDir dir;
    const struct timespec given = {1000000000, 123456700};
    const auto save_as = [&](uid_t user) {
        // A child process, so that dropping the privilege leaves this one as it was.
        const pid_t child = ::fork();
        if (child == 0) {
            if (user != ::geteuid() && (::setegid(user) != 0 || ::seteuid(user) != 0)) ::_exit(255);
            ReplacementFile save;
            if (const int error = save.open(dir.file("doc.txt"), file::generic_write)) ::_exit(100 + error);
            save.give_write_time(given);
            if (save.file().write_at(0, "new", 3) != 3) ::_exit(254);
            ::_exit(save.commit());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto written_at = [&] {
        struct stat status {};
        EXPECT_EQ(::stat(dir.file("doc.txt").c_str(), &status), 0);
        return std::make_pair(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    };
    kst::testing::write_file(dir.file("doc.txt"), "old");
    EXPECT_EQ(save_as(::geteuid()), 0);
    EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), "new");
    EXPECT_EQ(written_at(), std::make_pair(given.tv_sec, given.tv_nsec));
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another owner needs a privileged test";
    kst::testing::write_file(dir.file("doc.txt"), "old");
    // Readable by another user, writable by none but the owner; the file writable by all.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.file("doc.txt"),
                    fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    const auto before = written_at();
    EXPECT_EQ(save_as(65534), EPERM);
    EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), "old");
    EXPECT_EQ(written_at(), before);
    EXPECT_EQ(beside_the_file(dir), (std::map<std::string, std::string>{}));
}

// A save killed part-way, its new contents written but not put in place, leaves the file as it was and nothing
// beside it, whether a file was there or not.
TEST(ReplacementFileTest, ASaveKilledPartWayLeavesNothingBesideTheFile) {
    for (const char* before : {"old", ""}) {
        SCOPED_TRACE(*before != '\0' ? "doc.txt held a file" : "doc.txt held nothing");
        const kst::testing::TempDir dir;
        if (*before != '\0') kst::testing::write_file(dir.file("doc.txt"), before);
        int written[2];
        ASSERT_EQ(::pipe(written), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ReplacementFile save;
            const bool saving = save.open(dir.file("doc.txt"), file::generic_write) == 0 &&
                                save.file().write_at(0, "new contents", 12) == 12;
            const char told = saving ? 'y' : 'n';
            [[maybe_unused]] const ssize_t sent = ::write(written[1], &told, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(written[1]);
        char told = 0;
        EXPECT_EQ(::read(written[0], &told, 1), 1);
        ::close(written[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(told, 'y');
        EXPECT_EQ(beside_the_file(dir), (std::map<std::string, std::string>{}));
        const std::string doc = dir.file("doc.txt");
        EXPECT_EQ(fs::exists(doc) ? kst::testing::read_file(doc) : "(none)", *before != '\0' ? before : "(none)");
    }
}

// Where no file without a name can be made (a file system that cannot, an older system) or it could never be named
// (no /proc), the new file is named from the start, and the save goes on as it did before: in place at commit,
// nothing left beside the file.
TEST(ReplacementFileTest, WhereNoFileWithoutANameCanBeMadeTheNewFileIsNamedFromTheStart) {
    struct Refusal {
        const char* name;
        RefusedCall call;
        int error;
    };
    const Refusal refusals[] = {
        {"the file system cannot", RefusedCall::unnamed_file, EOPNOTSUPP},
        {"an older system", RefusedCall::unnamed_file, EISDIR},
        {"a system without it", RefusedCall::unnamed_file, EINVAL},
        {"no /proc", RefusedCall::descriptor_entry, ENOENT},
    };
    for (const Refusal& refusal : refusals) {
        for (const char* before : {"old", ""}) {
            SCOPED_TRACE(std::string(refusal.name) +
                         (*before != '\0' ? ", doc.txt held a file" : ", doc.txt held nothing"));
            const kst::testing::TempDir dir;
            if (*before != '\0') kst::testing::write_file(dir.file("doc.txt"), before);
            const RefusedCalls refused(refusal.call, refusal.error);
            ReplacementFile save;
            ASSERT_EQ(save.open(dir.file("doc.txt"), file::generic_write), 0);
            EXPECT_FALSE(save.unnamed());
            ASSERT_FALSE(save.new_name().empty());
            EXPECT_TRUE(fs::exists(dir.file(save.new_name())));
            ASSERT_EQ(save.file().write_at(0, "new", 3), 3);
            EXPECT_EQ(save.commit(), 0);
            EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), "new");
            EXPECT_EQ(beside_the_file(dir), (std::map<std::string, std::string>{}));
        }
    }
}

// A new file that the system will not remove when the save ends without it (a refused rename, an abandoned save)
// is told: left_behind() names it, left_behind_error() says why, and the finished listener hears of it. The entry
// keeps the old file.
TEST(ReplacementFileTest, ANewFileTheSystemWillNotRemoveIsToldAsLeftBehind) {
    for (const bool named_from_the_start : {false, true}) {
        for (const bool abandoned : {false, true}) {
            SCOPED_TRACE(std::string(named_from_the_start ? "named from the start" : "unnamed") +
                         (abandoned ? ", abandoned" : ", rename refused"));
            if (!named_from_the_start && abandoned) continue;  // an unnamed file has no name to leave
            const kst::testing::TempDir dir;
            kst::testing::write_file(dir.file("doc.txt"), "old");
            std::unique_ptr<RefusedCalls> named;
            if (named_from_the_start) named = std::make_unique<RefusedCalls>(RefusedCall::unnamed_file, EOPNOTSUPP);
            ReplacementFile save;
            std::string heard = "(not told)";
            save.when_finished(
                [&](bool placed, const std::string& left) { heard = (placed ? "placed " : "dropped ") + left; });
            ASSERT_EQ(save.open(dir.file("doc.txt"), file::generic_write), 0);
            ASSERT_EQ(save.file().write_at(0, "new", 3), 3);
            {
                const RefusedCalls kept(RefusedCall::removal, EPERM);
                if (abandoned) {
                    save.abandon();
                } else {
                    const RefusedCalls renaming(RefusedCall::rename, EXDEV);
                    EXPECT_EQ(save.commit(), EXDEV);
                }
            }
            const std::string left = "~doc.txt." + std::to_string(::getpid()) + ".1.partial";
            EXPECT_EQ(save.left_behind(), left);
            EXPECT_EQ(save.left_behind_error(), EPERM);
            EXPECT_EQ(heard, "dropped " + left);
            EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), "old");
            EXPECT_EQ(beside_the_file(dir), (std::map<std::string, std::string>{{left, "new"}}));
        }
    }
}

// A file that was not there is given its name straight away, with no rename: a save goes in where renaming is
// refused. An existing file still needs the rename, and is kept whole when it is refused, with nothing beside it.
TEST(ReplacementFileTest, ANewFileIsLinkedStraightInUnderItsName) {
    for (const char* before : {"", "old"}) {
        SCOPED_TRACE(*before != '\0' ? "doc.txt held a file" : "doc.txt held nothing");
        const kst::testing::TempDir dir;
        if (*before != '\0') kst::testing::write_file(dir.file("doc.txt"), before);
        ReplacementFile save;
        ASSERT_EQ(save.open(dir.file("doc.txt"), file::generic_write), 0);
        ASSERT_EQ(save.file().write_at(0, "new", 3), 3);
        const RefusedCalls renaming(RefusedCall::rename, EPERM);
        EXPECT_EQ(save.commit(), *before != '\0' ? EPERM : 0);
        EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), *before != '\0' ? before : "new");
        EXPECT_EQ(beside_the_file(dir), (std::map<std::string, std::string>{}));
    }
}

}  // namespace
