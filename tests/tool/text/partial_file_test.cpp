#include "tool/text/partial_file.h"
#include "tool/text/unfinished_files.h"

#include "tests/support/append_only_path.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Calls made to fail as a system short of memory or a failing disk may fail them: telling the identity of what the
// descriptor `identity_refused_on` leads to, or of an entry named in the folder open as `named_identity_refused_in`,
// and removing a name from the folder open as `removal_refused_in`; making a folder named `making_refused`. Every
// other call goes to the system.
int identity_refused_on = -1;
int named_identity_refused_in = -1;
int removal_refused_in = -1;
const char* making_refused = nullptr;
// Once a folder of this name is made, no descriptor is to be had for it, as when other work of the run takes every
// one free; the folders above it can still be opened. The sanitizers keep theirs:
// only the program's own opens are refused.
const char* descriptors_run_out_after_making = nullptr;
std::string open_refused_of;

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    const std::size_t length = std::strlen(path);
    if (!open_refused_of.empty() && length >= open_refused_of.size() &&
        open_refused_of.compare(0, std::string::npos, path + length - open_refused_of.size()) == 0) {
        errno = EMFILE;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int statx(int folder, const char* name, int flags, unsigned mask, struct statx* status) noexcept {
    if ((folder == identity_refused_on && (flags & AT_EMPTY_PATH) != 0) ||
        (folder == named_identity_refused_in && name[0] != '\0')) {
        errno = ENOMEM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_statx, folder, name, flags, mask, status));
}

extern "C" int mkdirat(int folder, const char* name, mode_t mode) noexcept {
    if (making_refused != nullptr && std::strcmp(name, making_refused) == 0) {
        errno = EACCES;
        return -1;
    }
    const int made = static_cast<int>(::syscall(SYS_mkdirat, folder, name, mode));
    if (made == 0 && descriptors_run_out_after_making != nullptr &&
        std::strcmp(name, descriptors_run_out_after_making) == 0) {
        open_refused_of = std::string("/") + name;
    }
    return made;
}

extern "C" int unlinkat(int folder, const char* name, int flags) noexcept {
    if (folder == removal_refused_in) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_unlinkat, folder, name, flags));
}

namespace sheetcook {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The placing calls take a folder and a name in it; the tests' stand-ins take the paths these lead to.
using PathCall = int (*)(const char* from, const char* to);
PathCall link_by_path = nullptr;
PathCall rename_by_path = nullptr;

std::string path_at(int folder, const char* name) {
    if (folder == AT_FDCWD || name[0] == '/') return name;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(folder)).c_str(), target, sizeof target - 1);
    return length < 0 ? name : std::string(target, static_cast<std::size_t>(length)) + "/" + name;
}
int link_through_path(int from_folder, const char* from, int to_folder, const char* to) {
    return link_by_path(path_at(from_folder, from).c_str(), path_at(to_folder, to).c_str());
}
int rename_through_path(int from_folder, const char* from, int to_folder, const char* to) {
    return rename_by_path(path_at(from_folder, from).c_str(), path_at(to_folder, to).c_str());
}
void use_placing_calls_by_path(PathCall link, PathCall rename) {
    link_by_path = link;
    rename_by_path = rename;
    use_placing_calls(link != nullptr ? &link_through_path : nullptr,
                      rename != nullptr ? &rename_through_path : nullptr);
}

class PartialFileTest : public ::testing::Test {
protected:
    PartialFileTest()
        : dir_(fs::temp_directory_path() / ("kst_partial_file_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    ~PartialFileTest() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

    fs::path dir_;
};

TEST_F(PartialFileTest, TheTargetAppearsOnlyWhenPublished) {
    const std::string target = (dir_ / "atlas.dds").string();
    {
        PartialFile file(target);
        EXPECT_NE(file.path(), target);
        EXPECT_EQ(fs::path(file.path()).parent_path(), dir_);  // beside it, so the rename stays on one device
        EXPECT_TRUE(file.write("whole", 5));
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(file.publish());
    }
    EXPECT_EQ(contents(target), "whole");
    EXPECT_EQ(entries(), 1u);

    // Two files for one target do not share their unfinished copies.
    PartialFile first(target), second(target);
    EXPECT_NE(first.path(), second.path());
}

TEST_F(PartialFileTest, ATargetWithTheLongestNameAnEntryMayHaveCanBeWritten) {
    for (size_t length : {size_t(200), size_t(240), size_t(255)}) {
        const std::string name = std::string(length - 4, 'n') + ".dds";
        const std::string target = (dir_ / name).string();
        PartialFile file(target);
        EXPECT_LE(fs::path(file.path()).filename().string().size(), 255u);
        EXPECT_EQ(fs::path(file.path()).parent_path(), dir_);
        EXPECT_TRUE(file.write(name.data(), name.size()));
        ASSERT_TRUE(file.publish()) << length;
        EXPECT_EQ(contents(target), name);
    }
    EXPECT_EQ(entries(), 3u);
}

TEST_F(PartialFileTest, AnUnpublishedFileIsRemovedAndTheTargetKept) {
    const std::string target = (dir_ / "tdb_atlas_set.xml").string();
    std::ofstream(target) << "old";
    {
        PartialFile file(target);
        EXPECT_TRUE(file.write("half", 4));
    }
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(PartialFileTest, WriteWholeFileReplacesTheTargetOrLeavesItAsItWas) {
    const std::string target = (dir_ / "list.xml").string();
    EXPECT_TRUE(write_whole_file(target, "abc", 3));
    EXPECT_EQ(contents(target), "abc");
    EXPECT_TRUE(write_whole_file(target, "", 0));
    EXPECT_EQ(contents(target), "");

    // A folder that does not exist, and a folder standing where the file belongs.
    EXPECT_FALSE(write_whole_file((dir_ / "missing" / "list.xml").string(), "abc", 3));
    fs::create_directories(dir_ / "taken");
    EXPECT_FALSE(write_whole_file((dir_ / "taken").string(), "abc", 3));
    EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
    EXPECT_EQ(entries(), 2u);
}

// The unfinished file is always created new: links planted at the names it could take, dangling or pointing at
// files elsewhere, are passed over and never written through; a link at the target itself is replaced.
TEST_F(PartialFileTest, LinksAtUnfinishedNamesAreNeverWrittenThrough) {
    const fs::path outside = dir_ / "outside";
    fs::create_directories(outside);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::string target = (out / "atlas.dds").string();
    std::ofstream(outside / "target") << "outside";
    fs::create_symlink(outside / "target", target);

    // The name of one file tells the process's names; the next ones are planted.
    const std::string stem = target + "." + std::to_string(::getpid()) + "-";
    const unsigned next = std::stoul(PartialFile(target).path().substr(stem.size())) + 1;
    for (unsigned n = next; n < next + 20; ++n) {
        const fs::path victim = outside / std::to_string(n);
        if (n % 2 == 0) std::ofstream(victim) << "outside";  // the others dangle
        fs::create_symlink(victim, stem + std::to_string(n) + ".partial");
    }
    {
        PartialFile file(target);
        ASSERT_FALSE(file.path().empty());
        EXPECT_FALSE(fs::is_symlink(file.path()));
        EXPECT_TRUE(file.write("atlas", 5));
        EXPECT_TRUE(file.publish());
    }
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contents(target), "atlas");
    for (const auto& entry : fs::directory_iterator(outside)) {
        EXPECT_EQ(contents(entry.path()), "outside") << entry.path();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 11);
}

// A folder where every name tried is taken gets nothing written: the write and the publish fail, the target stays.
TEST_F(PartialFileTest, WhenEveryNameIsTakenNothingIsWritten) {
    const std::string target = (dir_ / "list.xml").string();
    std::ofstream(target) << "old";
    const std::string stem = target + "." + std::to_string(::getpid()) + "-";
    const unsigned next = std::stoul(PartialFile(target).path().substr(stem.size())) + 1;
    for (unsigned n = next; n < next + partial_names_tried; ++n) {
        fs::create_symlink(dir_ / "nowhere", stem + std::to_string(n) + ".partial");
    }
    EXPECT_FALSE(write_whole_file(target, "new", 3));
    EXPECT_EQ(contents(target), "old");
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

int renames_that_succeed = 0;
int renames_fail_after_some(const char* from, const char* to) {
    if (renames_that_succeed-- > 0) return ::rename(from, to);
    errno = EROFS;
    return -1;
}

std::string planted_at;
int links_refused_after_planting(const char*, const char* to) {
    if (planted_at.empty()) {
        planted_at = to;
        std::ofstream(to) << "theirs";
    }
    errno = EPERM;
    return -1;
}

// Renames that start failing while a group is put in place (a remount read-only, an I/O error) leave a target that
// cannot be given back what it held: the commit says which, and where its previous file is, which is kept.
TEST_F(PartialFileTest, AGroupWhoseUndoFailsSaysWhatIsWhere) {
    const std::vector<std::string> names = {"atlas.png", "atlas.bmp", "tdb_atlas_set.xml"};
    for (const std::string& name : names) std::ofstream(dir_ / name) << "old " << name;
    renames_that_succeed = 1;
    use_placing_calls_by_path(nullptr, &renames_fail_after_some);
    std::string failed;
    std::string not_put_back;
    {
        PublishTogether together;
        for (const std::string& name : names) EXPECT_TRUE(write_whole_file((dir_ / name).string(), "new", 3));
        std::string_view failed_target;
        EXPECT_FALSE(together.commit(failed_target));
        failed = failed_target;
        not_put_back = together.not_put_back();
    }
    use_placing_calls(nullptr, nullptr);
    EXPECT_EQ(failed, (dir_ / "atlas.bmp").string());
    EXPECT_EQ(contents(dir_ / "atlas.png"), "new");
    EXPECT_EQ(contents(dir_ / "atlas.bmp"), "old atlas.bmp");
    EXPECT_EQ(contents(dir_ / "tdb_atlas_set.xml"), "old tdb_atlas_set.xml");
    const std::string image = (dir_ / "atlas.png").string();
    const std::string said = image + " holds this run's file and the previous one is " + image + ".";
    ASSERT_EQ(not_put_back.rfind(said, 0), 0u) << not_put_back;
    const std::size_t from = said.size() - image.size() - 1;
    const std::string kept = not_put_back.substr(from, not_put_back.find(" (") - from);
    EXPECT_EQ(contents(kept), "old atlas.png") << not_put_back;
    EXPECT_EQ(not_put_back.substr(from + kept.size()), " (Read-only file system)");
    EXPECT_EQ(entries(), 4u);  // the three targets and the kept previous image
}

// No descriptor to be had just after a target is kept (every one in use), until the next rename: at most once.
bool take_descriptors_once = false;
bool descriptors_taken = false;
rlimit descriptor_limit{};
bool rename_of_second_fails = false;
int placing_renames = 0;

void give_descriptors_back() {
    if (!descriptors_taken) return;
    descriptors_taken = false;
    ::setrlimit(RLIMIT_NOFILE, &descriptor_limit);
}

// No new descriptor at all, even where one is closed meanwhile.
void take_every_descriptor() {
    take_descriptors_once = false;
    ::getrlimit(RLIMIT_NOFILE, &descriptor_limit);
    rlimit none = descriptor_limit;
    none.rlim_cur = 0;
    descriptors_taken = ::setrlimit(RLIMIT_NOFILE, &none) == 0;
}

bool ends_partial(const char* path) {
    const std::string text = path;
    return text.size() > 8 && text.compare(text.size() - 8, 8, ".partial") == 0;
}

int link_then_take_descriptors(const char* from, const char* to) {
    give_descriptors_back();
    const int result = ::link(from, to);
    if (result == 0 && take_descriptors_once) take_every_descriptor();
    return result;
}

int links_refused(const char*, const char*) {
    errno = EPERM;
    return -1;
}

int rename_then_take_descriptors(const char* from, const char* to) {
    give_descriptors_back();
    // A run's file put at its target, a target moved aside, or one put back.
    const std::string source = from;
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".new") == 0 && rename_of_second_fails &&
        ++placing_renames == 2) {
        errno = EIO;
        return -1;
    }
    const int result = ::rename(from, to);
    if (result == 0 && ends_partial(to) && take_descriptors_once) take_every_descriptor();
    return result;
}

// A target kept aside while no descriptor can be had (every one in use by other work of the run) is still known by
// its kept name: removed once the group is in place, put back when a later target fails, whether it was linked or
// moved there.
TEST_F(PartialFileTest, AKeptTargetIsKnownWhenNoDescriptorIsLeftAfterItIsKept) {
    struct Case {
        bool links;
        bool second_fails;
    };
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.links ? "linked" : "moved") + (c.second_fails ? ", second fails" : ""));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::vector<std::string> names = {"t0.dds", "t1.dds", "list.xml"};
        for (const std::string& name : names) std::ofstream(dir_ / name) << "old " << name;
        std::vector<FileMove> moves;
        for (const std::string& name : names) {
            const std::string target = (dir_ / name).string();
            moves.emplace_back(target + ".new", target);
            std::ofstream(moves.back().first) << "new";
        }
        take_descriptors_once = true;
        rename_of_second_fails = c.second_fails;
        placing_renames = 0;
        use_placing_calls_by_path(c.links ? &link_then_take_descriptors : &links_refused,
                                  &rename_then_take_descriptors);
        std::size_t failed = 0;
        std::string not_put_back;
        const bool placed = put_unfinished_files_in_place(moves, failed, not_put_back);
        use_placing_calls(nullptr, nullptr);
        give_descriptors_back();
        EXPECT_EQ(placed, !c.second_fails);
        if (!c.second_fails) {
            EXPECT_EQ(not_put_back, "");
            for (const std::string& name : names) EXPECT_EQ(contents(dir_ / name), "new") << name;
            EXPECT_EQ(entries(), 3u);
            continue;
        }
        for (std::size_t i = 1; i < names.size(); ++i) EXPECT_EQ(contents(dir_ / names[i]), "old " + names[i]);
        // These moves are not the run's own files, so the first target is not taken back from them: its previous
        // file is told where it is kept.
        const std::string first = (dir_ / names[0]).string();
        const std::string said = "the previous one is " + first + ".";
        const std::size_t at = not_put_back.find(said);
        if (at == std::string::npos) {
            ADD_FAILURE() << not_put_back;
            continue;
        }
        const std::size_t from = at + said.size() - first.size() - 1;
        EXPECT_EQ(contents(not_put_back.substr(from, not_put_back.find(" (") - from)), "old t0.dds") << not_put_back;
        EXPECT_EQ(entries(), 6u);  // the targets, the first one's previous file, the two moves not made
    }
}

// The run's unfinished files of a step; the second one's rename onto its target fails when asked.
std::vector<std::string> step_files;
bool second_files_rename_fails = false;

// Every descriptor is taken just after the first target is kept, and stays taken to the step's end.
int link_then_keep_descriptors(const char* from, const char* to) {
    const int result = ::link(from, to);
    if (result == 0 && take_descriptors_once) take_every_descriptor();
    return result;
}
int rename_then_keep_descriptors(const char* from, const char* to) {
    if (second_files_rename_fails && step_files.size() > 1 && from == step_files[1]) {
        errno = EIO;
        return -1;
    }
    const int result = ::rename(from, to);
    if (result == 0 && ends_partial(to) && take_descriptors_once) take_every_descriptor();
    return result;
}

// With no descriptor to be had from just after the first target is kept to the step's end (every one in use by other
// work of the run), the step is still all new or all old: the kept names are removed or put back, and nothing is told
// as lost.
TEST_F(PartialFileTest, AStepWithNoDescriptorLeftAfterItsFirstKeepIsAllNewOrAllOld) {
    struct Case {
        const char* what;
        bool links;
        bool second_fails;
        bool placed;
        int error;
    };
    const Case cases[] = {
        {"linked, all placed", true, false, true, 0},
        {"linked, the second's rename fails", true, true, false, EIO},
        // The second target's previous file cannot be moved aside: its placeholder needs a descriptor.
        {"moved aside", false, false, false, EMFILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::vector<std::string> names = {"t0.dds", "t1.dds", "list.xml"};
        std::vector<FileMove> moves;
        step_files.clear();
        for (const std::string& name : names) {
            const std::string target = (dir_ / name).string();
            std::ofstream(target) << "old " << name;
            step_files.push_back(unfinished_path_for(target));
            const int file = create_unfinished_file(step_files.back(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, "new", 3), 3);
            ::close(file);
            moves.emplace_back(step_files.back(), target);
        }
        take_descriptors_once = true;
        second_files_rename_fails = c.second_fails;
        use_placing_calls_by_path(c.links ? &link_then_keep_descriptors : &links_refused,
                                  &rename_then_keep_descriptors);
        std::size_t failed = 0;
        std::string not_put_back;
        const bool placed = put_unfinished_files_in_place(moves, failed, not_put_back);
        const int error = errno;
        give_descriptors_back();
        use_placing_calls(nullptr, nullptr);
        for (const std::string& file : step_files) remove_unfinished_file(file);
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(not_put_back, "");
        for (const std::string& name : names) {
            EXPECT_EQ(contents(dir_ / name), c.placed ? "new" : "old " + name) << name;
        }
        if (!c.placed) {
            EXPECT_EQ(failed, 1u);
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(entries(), 3u);  // no kept name, no unfinished file
    }
}

// The lowest descriptor not in use: the next one opened.
int lowest_free_descriptor() {
    const int descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(descriptor);
    return descriptor;
}

// The folder a file is made in is open as `folder` and the file is made as `folder + 1`: telling the file and
// removing it again are refused.
void refuse_telling_and_removing_what_is_made(int folder) {
    removal_refused_in = folder;
    identity_refused_on = folder + 1;
}
void refuse_nothing() { removal_refused_in = identity_refused_on = -1; }

// A save given up while its unfinished file cannot be removed (the disk refusing it for now) leaves it known; it is
// removed later, by the next clean-up, the end of the run or a stop.
TEST_F(PartialFileTest, AnUnfinishedFileThatCannotBeRemovedNowIsRemovedLater) {
    struct Case {
        const char* what;
        void (*later)(const std::string& dir);
    };
    const Case cases[] = {
        {"the next clean-up", [](const std::string& dir) { PartialFile other(dir + "/other.dds"); }},
        {"the end of the run", [](const std::string&) { remove_files_left_behind(); }},
        {"a stop", [](const std::string&) { remove_unfinished_files(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // A stop refuses every later save of the process: the run is a child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int folder = lowest_free_descriptor();  // where the file is made, held while it is unfinished
            {
                PartialFile file((dir_ / "atlas.dds").string());
                if (!file.write("new", 3)) ::_exit(9);
                removal_refused_in = folder;
            }
            refuse_nothing();
            if (entries() != 1) ::_exit(8);  // still there: it could not be removed
            c.later(dir_.string());
            ::_exit(static_cast<int>(entries()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);  // nothing left in the folder
    }
}

// An unfinished file whose folder was moved away, another folder made at its path, is removed where it is now, by its
// save's own clean-up and by a stop; the folder at the path now is left as it was made. Each case runs in a process of
// its own, since a stop refuses every later change.
TEST_F(PartialFileTest, AnUnfinishedFileWhoseFolderWasMovedAwayIsRemovedThere) {
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "a stop" : "the save given up");
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                PartialFile file((dir_ / "out/atlas.dds").string());
                if (!file.write("new", 3)) ::_exit(9);
                fs::rename(dir_ / "out", dir_ / "moved");
                fs::create_directory(dir_ / "out");
                if (by_stop) remove_unfinished_files();
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(fs::is_empty(dir_ / "moved"));
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
}

int renames_refused(const char*, const char*) {
    errno = EIO;
    return -1;
}

// A file the run just made that cannot be removed again when its save fails (nor told, when its identity cannot be
// had) is still known to the run: the save fails with the reason, and a later clean-up (the save's own, when the
// file is not the unfinished one) or the end of the run removes the file.
TEST_F(PartialFileTest, AFileMadeThatCannotBeRemovedWhenItsSaveFailsIsRemovedLater) {
    struct Row {
        const char* what;
        int (*save)(const std::string& target);  // errno of the failure, 0 for none
        int error;
        std::size_t left;  // entries once the file is removed
    };
    const Row rows[] = {
        {"the file the previous one was to be moved onto, when the move fails",
         [](const std::string& target) {
             std::ofstream(target) << "old";
             use_placing_calls_by_path(&links_refused, &renames_refused);
             // The file's folder is held while it is unfinished; the file, opened next, is closed before the step,
             // which opens the folder again in its place, as `folder`.
             const int folder = lowest_free_descriptor() + 1;
             PartialFile file(target);
             EXPECT_TRUE(file.write("new", 3));
             removal_refused_in = folder;
             const bool published = file.publish();
             const int error = errno;
             refuse_nothing();
             use_placing_calls(nullptr, nullptr);
             return published ? 0 : error;
         },
         EIO, 1},
        {"the unfinished file",
         [](const std::string& target) {
             refuse_telling_and_removing_what_is_made(lowest_free_descriptor());
             const int made = create_unfinished_file(unfinished_path_for(target),
                                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
             const int error = errno;
             refuse_nothing();
             return made < 0 ? error : 0;
         },
         ENOMEM, 0},
        {"the file the previous one was to be moved onto, when it cannot be told",
         [](const std::string& target) {
             std::ofstream(target) << "old";
             use_placing_calls_by_path(&links_refused, nullptr);
             // As in the first row.
             const int folder = lowest_free_descriptor() + 1;
             PartialFile file(target);
             EXPECT_TRUE(file.write("new", 3));
             refuse_telling_and_removing_what_is_made(folder);
             const bool published = file.publish();
             const int error = errno;
             refuse_nothing();
             use_placing_calls(nullptr, nullptr);
             return published ? 0 : error;
         },
         ENOMEM, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string target = (dir_ / "atlas.dds").string();
        EXPECT_EQ(row.save(target), row.error);
        remove_files_left_behind();
        EXPECT_EQ(entries(), row.left);
        if (row.left == 1) {
            EXPECT_EQ(contents(target), "old");
        }
    }
}

// A file the run just made that can be neither told nor removed again is held open until it can be told. A stop that
// still cannot tell it leaves it where it is, and lets go of the descriptor with it. The run is a child: a stop
// refuses every later save of the process.
TEST_F(PartialFileTest, AFileHeldOpenUntilItIsKnownIsClosedWhenItIsLetGo) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int folder = lowest_free_descriptor();
        refuse_telling_and_removing_what_is_made(folder);
        const int made = create_unfinished_file(unfinished_path_for((dir_ / "atlas.dds").string()),
                                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (made >= 0 || ::fcntl(folder + 1, F_GETFD) < 0) ::_exit(9);  // not refused, or not held
        removal_refused_in = -1;
        remove_unfinished_files();
        ::_exit(::fcntl(folder + 1, F_GETFD) < 0 && errno == EBADF ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: the descriptor is still open
}

// The previous file, kept under a second name while the step ran, cannot be removed once the step is done (it was
// made append-only meanwhile): it is known as left behind, and the end of the run removes it once it can.
std::unique_ptr<kst::testing::AppendOnlyPath> kept_append_only;
fs::path kept_folder;
void make_the_kept_name_append_only(const std::string&, bool last) {
    for (const auto& entry : fs::directory_iterator(kept_folder)) {
        if (last && entry.path().extension() == ".partial") {
            kept_append_only = std::make_unique<kst::testing::AppendOnlyPath>(entry.path().string());
        }
    }
}

TEST_F(PartialFileTest, APreviousFileWhoseKeptNameCannotBeRemovedIsRemovedLater) {
    for (const bool links : {true, false}) {
        SCOPED_TRACE(links ? "kept by a second name" : "moved aside");
        const std::string target = (dir_ / "list.xml").string();
        std::ofstream(target) << "old";
        kept_folder = dir_;
        if (!links) use_placing_calls_by_path(&links_refused, nullptr);
        observe_files_put_in_place(&make_the_kept_name_append_only);
        const bool saved = write_whole_file(target, "new", 3);
        observe_files_put_in_place(nullptr);
        use_placing_calls(nullptr, nullptr);
        ASSERT_TRUE(kept_append_only);
        if (!kept_append_only->set()) GTEST_SKIP() << "the file system or the user cannot make a file append-only";
        EXPECT_TRUE(saved);
        EXPECT_EQ(entries(), 2u);  // the target and the kept name
        kept_append_only.reset();
        remove_files_left_behind();
        EXPECT_EQ(entries(), 1u);
        EXPECT_EQ(contents(target), "new");
    }
}

// The target moved aside cannot be told at its kept name, nor moved back (its folder was made unsearchable just
// after the move): the failure says where the previous file is.
std::string made_unsearchable;
int rename_then_folder_unsearchable(const char* from, const char* to) {
    const int result = ::rename(from, to);
    if (result == 0 && ends_partial(to)) ::chmod(made_unsearchable.c_str(), 0);
    return result;
}

TEST_F(PartialFileTest, APreviousFileMovedAsideThatCannotBeToldNorMovedBackIsTold) {
    constexpr uid_t saver = 65534;
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const std::string target = (out / "list.xml").string();
    std::ofstream(target) << "old";
    made_unsearchable = out.string();
    // As root the folder's permissions bind nobody: the step runs as another user, who owns the folders.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(dir_.c_str(), saver, saver), 0);
        ASSERT_EQ(::chown(out.c_str(), saver, saver), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (as_root && (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
                        ::setresuid(saver, saver, saver) != 0)) {
            ::_exit(9);
        }
        const std::string file = unfinished_path_for(target);
        const int descriptor = create_unfinished_file(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0) ::_exit(8);
        ::close(descriptor);
        use_placing_calls_by_path(&links_refused, &rename_then_folder_unsearchable);
        std::size_t failed = 1;
        std::string not_put_back;
        const bool placed = put_unfinished_files_in_place({{file, target}}, failed, not_put_back);
        use_placing_calls(nullptr, nullptr);
        ::chmod(out.c_str(), 0755);
        remove_unfinished_file(file);
        std::ofstream(dir_ / "said") << not_put_back;
        ::_exit(placed ? 7 : failed != 0 ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(out.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string said = contents(dir_ / "said");
    const std::string start = target + " is not put back and the previous one is " + target + ".";
    ASSERT_EQ(said.rfind(start, 0), 0u) << said;
    const std::size_t from = start.size() - target.size() - 1;
    const std::string kept = said.substr(from, said.find(" (") - from);
    EXPECT_EQ(contents(kept), "old") << said;
    EXPECT_EQ(said.substr(from + kept.size()), " (Permission denied)");
    EXPECT_FALSE(fs::exists(target));
}

// A group given up, its files never put in place, costs the same per file however large it is: its unfinished files
// are found among the records and removed in one pass, not one pass each.
TEST_F(PartialFileTest, AGroupGivenUpLooksAtEachRecordAFixedNumberOfTimes) {
    std::int64_t looked_at[2] = {};
    for (const int size : {1, 2}) {
        const std::int64_t before = unfinished_records_looked_at();
        {
            PublishTogether group;
            for (int i = 0; i < 500 * size; ++i) {
                PartialFile file((dir_ / ("texture" + std::to_string(i) + ".dds")).string());
                ASSERT_TRUE(file.write("dds", 3));
                ASSERT_TRUE(file.publish());
            }
            EXPECT_EQ(entries(), 500u * size);
        }
        looked_at[size - 1] = unfinished_records_looked_at() - before;
        EXPECT_EQ(entries(), 0u);
    }
    EXPECT_LE(looked_at[1], 2 * looked_at[0] + 2)
        << looked_at[0] << " looks for 500 files, " << looked_at[1] << " for 1000";
}

// A run writes to many folders one after the other: what it keeps to share a folder's descriptor among the files
// pending there follows the folders it holds files in, not every folder it has written to.
TEST_F(PartialFileTest, FoldersNoLongerWrittenToAreForgotten) {
    for (int i = 0; i < 400; ++i) {
        const fs::path folder = dir_ / ("set" + std::to_string(i));
        fs::create_directories(folder);
        ASSERT_TRUE(write_whole_file((folder / "list.xml").string(), "new", 3));
        if (i == 99) {
            EXPECT_LT(held_folder_entries(), 50u) << "after 100 folders";
        }
    }
    EXPECT_LT(held_folder_entries(), 50u) << "after 400 folders";
}

// Where hard links are refused, the previous file is moved aside onto a name the run made itself, never onto one that
// someone else's file holds.
TEST_F(PartialFileTest, WithoutHardLinksThePreviousFileIsMovedOntoANameOfTheRunsOwn) {
    const std::string target = (dir_ / "list.xml").string();
    std::ofstream(target) << "old";
    planted_at.clear();
    use_placing_calls_by_path(&links_refused_after_planting, nullptr);
    const bool written = write_whole_file(target, "new", 3);
    use_placing_calls(nullptr, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(contents(target), "new");
    ASSERT_FALSE(planted_at.empty());
    EXPECT_EQ(contents(planted_at), "theirs");
    EXPECT_EQ(entries(), 2u);
}

// A folder that only takes new entries would keep an unfinished file for good, since it could be neither renamed nor
// removed: the save is refused before anything is made there.
TEST_F(PartialFileTest, AFolderThatOnlyTakesAppendsGetsNoUnfinishedFile) {
    const fs::path folder = dir_ / "append_only";
    fs::create_directories(folder);
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    int flags = 0;
    bool append_only = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_APPEND_FL;
    append_only = append_only && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    if (!append_only) {
        ::close(descriptor);
        GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
    }
    errno = 0;
    const bool written = write_whole_file((folder / "list.xml").string(), "new", 3);
    const int error = errno;
    const auto left = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    flags &= ~FS_APPEND_FL;
    ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
    ::close(descriptor);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EPERM);
    EXPECT_EQ(left, 0);
}

// The refusal is the creation's own: the folder it would be made in is the one told, whatever path led to it.
TEST_F(PartialFileTest, AnUnfinishedFileIsNotMadeInAFolderThatOnlyTakesAppends) {
    const fs::path folder = dir_ / "append_only";
    fs::create_directories(folder);
    const std::string path = (folder / "list.xml.partial").string();
    int descriptor = -1;
    int error = 0;
    {
        const kst::testing::AppendOnlyPath append_only(folder.string());
        if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a folder append-only";
        errno = 0;
        descriptor = create_unfinished_file(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = errno;
    }
    if (descriptor >= 0) {
        ::close(descriptor);
        remove_unfinished_file(path);
    }
    EXPECT_EQ(descriptor, -1);
    EXPECT_EQ(error, EPERM);
}

// In a sticky folder a user who may write another's file may still not replace or remove it: the group is refused
// with the system's reason and nothing is left beside the file, not even a second name of it that its owner would
// have to remove.
TEST_F(PartialFileTest, AnotherOwnersFileInAStickyFolderIsRefusedAndNothingIsLeft) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to another user and the save runs as a third";
    constexpr uid_t saver = 65534;
    const std::string target = (dir_ / "atlas.dds").string();
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
            ::setresuid(saver, saver, saver) != 0) {
            ::_exit(9);
        }
        int result = 0;
        {
            // The user's own new file goes first, so that the refusal also takes back one already in place.
            PublishTogether together;
            std::string_view failed;
            if (!write_whole_file((dir_ / "atlas.png").string(), "new", 3) || !write_whole_file(target, "new", 3)) {
                result = 8;
            } else {
                const bool committed = together.commit(failed);
                const int error = errno;
                result = committed ? 7 : failed != target || error != EPERM ? 6 : 0;
            }
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(target), "old");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(entries(), 1u);
}

// The folder turns sticky between the check and the link (its owner changed it meanwhile): the rename is refused
// with the system's reason, and the second name that cannot be removed is named.
std::string turns_sticky;
int link_then_folder_turns_sticky(const char* from, const char* to) {
    const int result = ::link(from, to);
    const uid_t user = ::geteuid();
    if (::seteuid(0) != 0 || ::chmod(turns_sticky.c_str(), 01777) != 0 || ::seteuid(user) != 0) ::_exit(10);
    return result;
}

TEST_F(PartialFileTest, ALinkTheFolderNoLongerLetsGoIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to another user and the save runs as a third";
    constexpr uid_t saver = 65534;
    const std::string target = (dir_ / "atlas.dds").string();
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir_, fs::perms::all);
    turns_sticky = dir_.string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The saved user stays privileged, so that the link call can make the folder sticky as its owner would.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
            ::setresuid(saver, saver, 0) != 0) {
            ::_exit(9);
        }
        use_placing_calls_by_path(&link_then_folder_turns_sticky, nullptr);
        int result = 0;
        {
            PublishTogether together;
            std::string_view failed;
            if (!write_whole_file(target, "new", 3)) {
                result = 8;
            } else {
                const bool committed = together.commit(failed);
                const int error = errno;
                const std::string said = target + " is as it was and a second name of it is " + target + ".";
                result = committed                            ? 7
                         : failed != target || error != EPERM ? 6
                         : together.not_put_back().rfind(said, 0) != 0 ||
                                 together.not_put_back().find(" (Operation not permitted)") == std::string::npos
                             ? 5
                             : 0;
            }
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 2u);  // the target and the named second name of it
}

// A stop removes the folders the run made that it leaves empty, and only while their names still lead to them: a
// user's folder made or renamed in place of one, or behind a link that took the place of the folder holding one, is
// the user's. Each case stops a process of its own, since a stop refuses every later change.
TEST_F(PartialFileTest, AStopRemovesOnlyTheFoldersTheRunMadeThatAreStillThere) {
    struct Case {
        const char* what;
        void (*user_step)(const fs::path& dir);
        std::vector<const char*> kept;
        std::vector<const char*> gone;
    };
    const Case cases[] = {
        {"left as made", [](const fs::path&) {}, {"out"}, {"out/set"}},
        {"removed and made again",
         [](const fs::path& dir) {
             fs::remove(dir / "out/set/atlas");
             fs::create_directory(dir / "out/set/atlas");
         },
         {"out/set/atlas"},
         {}},
        {"the user's folder renamed into its place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "mine");
             fs::remove(dir / "out/set/atlas");
             fs::rename(dir / "mine", dir / "out/set/atlas");
         },
         {"out/set/atlas"},
         {}},
        {"its folder replaced by a link to the user's",
         [](const fs::path& dir) {
             fs::create_directories(dir / "mine/atlas");
             fs::rename(dir / "out/set", dir / "moved");
             fs::create_directory_symlink(dir / "mine", dir / "out/set");
         },
         {"mine/atlas", "out/set"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            make_folders({(dir_ / "out/set").string(), (dir_ / "out/set/atlas").string()});
            const bool made = fs::is_directory(dir_ / "out/set/atlas");
            c.user_step(dir_);
            remove_unfinished_files();
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        for (const char* kept : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / kept))) << kept;
        for (const char* gone : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / gone))) << gone;
    }
}

// A folder just made whose identity cannot be had is held until it can be told, so that a stop, or a run ending as it
// would have ended before the folder was made, still removes it. Each case runs in a process of its own, since a stop
// refuses every later change.
TEST_F(PartialFileTest, AFolderMadeThatCannotBeToldAtOnceIsStillRemoved) {
    for (const bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "a stop" : "the run ending as before");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string made = (dir_ / "out").string();
            named_identity_refused_in = lowest_free_descriptor();  // the folder the new one is made in
            make_folders({made});
            named_identity_refused_in = -1;
            if (!fs::is_directory(made)) ::_exit(9);
            if (by_stop) {
                remove_unfinished_files();
            } else {
                remove_made_folder(made);
            }
            ::_exit(fs::exists(made) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);  // 1: the folder is still there
    }
}

// A call that cannot make every folder asked for removes again those it made, innermost first; what stood before it
// stays.
TEST_F(PartialFileTest, FoldersMadeByACallThatFailsPartWayAreRemovedAgain) {
    fs::create_directories(dir_ / "out");
    making_refused = "refused";
    const int failure = make_folders(
        {(dir_ / "out/set").string(), (dir_ / "out/set/atlas").string(), (dir_ / "out/set/atlas/refused").string()});
    making_refused = nullptr;
    EXPECT_EQ(failure, EACCES);
    EXPECT_TRUE(fs::is_directory(dir_ / "out"));
    EXPECT_FALSE(fs::exists(dir_ / "out/set"));
}

// A call that runs out of descriptors part way (every one in use by other work of the run) still removes the folders
// it made, innermost first, by their paths.
TEST_F(PartialFileTest, FoldersMadeByACallThatRunsOutOfDescriptorsPartWayAreRemovedAgain) {
    for (const char* last_made : {"set", "atlas"}) {
        SCOPED_TRACE(last_made);
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
        descriptors_run_out_after_making = last_made;
        const int failure = make_folders(
            {(dir_ / "out/set").string(), (dir_ / "out/set/atlas").string(), (dir_ / "out/set/atlas/mips").string()});
        descriptors_run_out_after_making = nullptr;
        open_refused_of.clear();
        EXPECT_EQ(failure, EMFILE);
        EXPECT_TRUE(fs::is_directory(dir_ / "out"));
        EXPECT_FALSE(fs::exists(dir_ / "out/set"));
    }
}

int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A chain of new folders deeper than the descriptors left to the process is made all the same: the call does not
// need one descriptor per level.
TEST_F(PartialFileTest, AChainOfNewFoldersDeeperThanTheFreeDescriptorsIsMade) {
    std::vector<std::string> chain;
    fs::path path = dir_;
    for (int i = 0; i < 64; ++i) chain.push_back((path /= "d").string());
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(open_descriptors() + 24);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int failure = make_folders(chain);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(failure, 0) << std::strerror(failure);
    EXPECT_TRUE(fs::is_directory(chain.back()));
    for (auto made = chain.rbegin(); made != chain.rend(); ++made) remove_made_folder(*made);
    EXPECT_FALSE(fs::exists(chain.front()));
}

// A user's file, or a link to one, put at a name this process made, before the process cleans that name up.
std::string users_file_at;
bool users_link = false;
void put_users_file_at(const std::string& path) {
    // Made before the name is taken over, as a user's file moved there is.
    const fs::path mine = fs::path(path).parent_path().parent_path() / "mine";
    std::ofstream(mine) << "theirs";
    if (users_link) {
        const fs::path link = mine.string() + ".link";
        fs::create_symlink(mine, link);
        fs::rename(link, path);
    } else {
        fs::rename(mine, path);
    }
    users_file_at = path;
}

std::string first_unfinished_name_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".partial") return entry.path().string();
    }
    return "";
}

fs::path cleanup_folder;
void replace_kept_second_name(const std::string&, bool last) {
    if (last) put_users_file_at(first_unfinished_name_in(cleanup_folder));
}
void replace_first_target(const std::string& target, bool) {
    if (users_file_at.empty()) put_users_file_at(target);
}
int replace_placeholder_and_fail(const char* from, const char* to) {
    if (std::string(to).find(".partial") == std::string::npos) return ::rename(from, to);
    put_users_file_at(to);
    errno = EIO;
    return -1;
}
// Saves the user's file at a target just after the commit has renamed the run's file onto it.
int save_just_after_the_commit(const char* from, const char* to) {
    const int renamed = ::rename(from, to);
    if (renamed == 0 && users_file_at.empty() && std::string(from).find(".partial") != std::string::npos &&
        std::string(to).find(".partial") == std::string::npos) {
        put_users_file_at(to);
    }
    return renamed;
}
// The previous file is moved aside (the first rename), then the new one's rename onto the target fails (the
// second), a user's file having taken the target or the name the previous file was moved to.
int renames_seen = 0;
std::string moved_aside_to;
int take_target_and_fail(const char* from, const char* to) {
    if (++renames_seen != 2) return ::rename(from, to);
    put_users_file_at(to);
    errno = EIO;
    return -1;
}
int take_moved_aside_and_fail(const char* from, const char* to) {
    if (++renames_seen == 1) moved_aside_to = to;
    if (renames_seen != 2) return ::rename(from, to);
    put_users_file_at(moved_aside_to);
    errno = EIO;
    return -1;
}
// The target's rename fails after a user's file took the second name its previous file was kept by.
int take_kept_name_and_fail(const char* from, const char* to) {
    for (const auto& entry : fs::directory_iterator(fs::path(to).parent_path())) {
        if (entry.path().extension() == ".partial" && entry.path() != from) {
            put_users_file_at(entry.path().string());
            break;
        }
    }
    errno = EIO;
    return -1;
}
// Puts the user's file at the name the first target's previous file is kept by, once that target is placed.
void replace_first_kept_name(const std::string& target, bool) {
    if (!users_file_at.empty()) return;
    const std::string kept_prefix = fs::path(target).filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(cleanup_folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kept_prefix, 0) == 0 && entry.path().extension() == ".partial") {
            put_users_file_at(entry.path().string());
            return;
        }
    }
}
// The `failing_rename`th rename fails; every other goes through.
int failing_rename = 0;
int one_rename_fails(const char* from, const char* to) {
    if (--failing_rename == 0) {
        errno = EROFS;
        return -1;
    }
    return ::rename(from, to);
}
void undo_an_earlier_target(const fs::path& dir, int (*link)(const char*, const char*), int failing) {
    std::ofstream(dir / "atlas.png") << "old";
    std::ofstream(dir / "tdb_atlas_set.xml") << "old";
    failing_rename = failing;
    use_placing_calls_by_path(link, &one_rename_fails);
    observe_files_put_in_place(&replace_first_kept_name);
    std::string failed;
    {
        PublishTogether together;
        EXPECT_TRUE(write_whole_file((dir / "atlas.png").string(), "new", 3));
        EXPECT_TRUE(write_whole_file((dir / "tdb_atlas_set.xml").string(), "new", 3));
        std::string_view failed_target;
        EXPECT_FALSE(together.commit(failed_target));
        failed = failed_target;
        EXPECT_NE(together.not_put_back().find((dir / "atlas.png").string() +
                                               " holds this run's file and the previous one is no longer at"),
                  std::string::npos)
            << together.not_put_back();
    }
    observe_files_put_in_place(nullptr);
    use_placing_calls(nullptr, nullptr);
    EXPECT_EQ(failed, (dir / "tdb_atlas_set.xml").string());
    EXPECT_EQ(contents(dir / "tdb_atlas_set.xml"), "old");
}

// Every cleanup removes a name this process made only while it still leads to the file the process made there: a
// user's file (or link) put at the name in between is left alone, whichever cleanup comes.
TEST_F(PartialFileTest, ACleanupLeavesAUsersFileAtANameTheProcessMade) {
    struct Case {
        const char* what;
        void (*run)(const fs::path& dir);
    };
    const Case cases[] = {
        {"an unfinished file a failed save removes",
         [](const fs::path& dir) {
             PartialFile file((dir / "atlas.png").string());
             EXPECT_TRUE(file.write("new", 3));
             put_users_file_at(file.path());
         }},
        {"the second name the previous file was kept by",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             observe_files_put_in_place(&replace_kept_second_name);
             EXPECT_TRUE(write_whole_file((dir / "list.xml").string(), "new", 3));
             observe_files_put_in_place(nullptr);
         }},
        {"a target that held nothing, undone",
         [](const fs::path& dir) {
             renames_that_succeed = 1;
             use_placing_calls_by_path(nullptr, &renames_fail_after_some);
             observe_files_put_in_place(&replace_first_target);
             std::string_view failed;
             {
                 PublishTogether together;
                 EXPECT_TRUE(write_whole_file((dir / "atlas.png").string(), "new", 3));
                 EXPECT_TRUE(write_whole_file((dir / "tdb_atlas_set.xml").string(), "new", 3));
                 EXPECT_FALSE(together.commit(failed));
                 EXPECT_NE(together.not_put_back().find("no longer holds this run's file"), std::string::npos)
                     << together.not_put_back();
             }
             observe_files_put_in_place(nullptr);
             use_placing_calls(nullptr, nullptr);
         }},
        {"the name the previous file was to be moved to, when the move fails",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             use_placing_calls_by_path(&links_refused, &replace_placeholder_and_fail);
             EXPECT_FALSE(write_whole_file((dir / "list.xml").string(), "new", 3));
             use_placing_calls(nullptr, nullptr);
         }},
        {"an unfinished file a commit would put in place",
         [](const fs::path& dir) {
             std::ofstream(dir / "atlas.png") << "old";
             PartialFile file((dir / "atlas.png").string());
             EXPECT_TRUE(file.write("new", 3));
             put_users_file_at(file.path());
             EXPECT_FALSE(file.publish());
             EXPECT_EQ(errno, ESTALE);
             EXPECT_EQ(write_failure_reason(errno), "another file took the place of " + file.path());
             EXPECT_EQ(contents(dir / "atlas.png"), "old");
         }},
        {"an unfinished file a save of a whole file would put in place",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             observe_unfinished_files(&put_users_file_at);
             errno = 0;
             const bool saved = write_whole_file((dir / "list.xml").string(), "new", 3);
             const int error = errno;
             observe_unfinished_files(nullptr);
             EXPECT_FALSE(saved);
             EXPECT_EQ(write_failure_reason(error), "another file took the place of " + users_file_at);
             EXPECT_EQ(contents(dir / "list.xml"), "old");
         }},
        {"the second name the target was kept by, when the target is not replaced after all",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             use_placing_calls_by_path(nullptr, &take_kept_name_and_fail);
             std::string_view failed;
             {
                 PublishTogether together;
                 EXPECT_TRUE(write_whole_file((dir / "list.xml").string(), "new", 3));
                 EXPECT_FALSE(together.commit(failed));
                 EXPECT_EQ(together.not_put_back(), (dir / "list.xml").string() +
                                                        " is as it was and a second name of it is no longer at " +
                                                        users_file_at + " (File exists)");
             }
             use_placing_calls(nullptr, nullptr);
             EXPECT_EQ(contents(dir / "list.xml"), "old");
         }},
        {"a target the user saved at just after the commit renamed the run's file onto it",
         [](const fs::path& dir) {
             std::ofstream(dir / "atlas.png") << "old";
             std::ofstream(dir / "tdb_atlas_set.xml") << "old";
             use_placing_calls_by_path(nullptr, &save_just_after_the_commit);
             std::string_view failed;
             {
                 PublishTogether together;
                 EXPECT_TRUE(write_whole_file((dir / "atlas.png").string(), "new", 3));
                 EXPECT_TRUE(write_whole_file((dir / "tdb_atlas_set.xml").string(), "new", 3));
                 EXPECT_TRUE(together.commit(failed));
                 EXPECT_EQ(together.not_put_back(), "");
             }
             use_placing_calls(nullptr, nullptr);
             EXPECT_EQ(users_file_at, (dir / "atlas.png").string());
             EXPECT_EQ(contents(dir / "tdb_atlas_set.xml"), "new");
             EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
         }},
        {"the target, when the previous file moved aside is put back",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             renames_seen = 0;
             use_placing_calls_by_path(&links_refused, &take_target_and_fail);
             EXPECT_FALSE(write_whole_file((dir / "list.xml").string(), "new", 3));
             use_placing_calls(nullptr, nullptr);
         }},
        {"the name the previous file was moved aside to, when it is put back",
         [](const fs::path& dir) {
             std::ofstream(dir / "list.xml") << "old";
             renames_seen = 0;
             use_placing_calls_by_path(&links_refused, &take_moved_aside_and_fail);
             EXPECT_FALSE(write_whole_file((dir / "list.xml").string(), "new", 3));
             use_placing_calls(nullptr, nullptr);
         }},
        // The second target's rename fails: the first target's previous file, kept by a second name (the
        // second rename fails) or moved aside (links refused: the fourth), is put back only from a kept name
        // that still leads to it.
        {"the second name an earlier target's previous file was kept by, when that target is undone",
         [](const fs::path& dir) { undo_an_earlier_target(dir, nullptr, 2); }},
        {"the name an earlier target's previous file was moved aside to, when that target is undone",
         [](const fs::path& dir) { undo_an_earlier_target(dir, &links_refused, 4); }},
        {"an unfinished file the stop removes",
         [](const fs::path& dir) {
             const pid_t child = ::fork();
             ASSERT_GE(child, 0);
             if (child == 0) {
                 PartialFile file((dir / "atlas.png").string());
                 put_users_file_at(file.path());
                 remove_unfinished_files();
                 ::_exit(contents(file.path()) == "theirs" && fs::is_symlink(file.path()) == users_link ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status));
             EXPECT_EQ(WEXITSTATUS(status), 0);
             users_file_at.clear();
         }},
    };
    for (const bool link : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", a link" : ", a file"));
            fs::remove_all(dir_);
            fs::create_directories(dir_ / "out");
            cleanup_folder = dir_ / "out";
            users_link = link;
            users_file_at.clear();
            c.run(dir_ / "out");
            if (!users_file_at.empty()) {
                EXPECT_EQ(fs::is_symlink(users_file_at), link) << users_file_at;
                EXPECT_EQ(contents(users_file_at), "theirs") << users_file_at;
            }
        }
    }
    users_link = false;
}

// Another process takes the folder's path while a step is under way (the folder renamed away and a new one made there,
// or the folder link at that path pointed at another folder), the new folder holding a user's file at the second
// target's name: the step keeps to the folder it began in, gives it back what it held, and leaves the new one as it
// found it; the failure names the folder whose place was taken.
fs::path swapped_root;
bool swap_by_link = false;
void swap_the_folder(const std::string& target, bool) {
    if (fs::path(target).filename() != "t0.png") return;
    if (swap_by_link) {
        fs::create_directory(swapped_root / "B");
        fs::create_directory_symlink("B", swapped_root / "o.new");
        fs::rename(swapped_root / "o.new", swapped_root / "o");
    } else {
        fs::rename(swapped_root / "o", swapped_root / "o_old");
        fs::create_directory(swapped_root / "o");
    }
    std::ofstream(swapped_root / "o" / "t1.png") << "USER";
}

TEST_F(PartialFileTest, AFolderPutAtTheTargetsPathDuringAStepIsLeftAsItWas) {
    for (const bool by_link : {false, true}) {
        SCOPED_TRACE(by_link ? "the folder link pointed elsewhere" : "the folder renamed away");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        swapped_root = dir_;
        swap_by_link = by_link;
        const fs::path first_folder = by_link ? dir_ / "A" : dir_ / "o_old";
        if (by_link) {
            fs::create_directory(dir_ / "A");
            fs::create_directory_symlink("A", dir_ / "o");
        } else {
            fs::create_directory(dir_ / "o");
        }
        std::vector<FileMove> moves;
        std::vector<std::string> files;
        for (const char* name : {"t0.png", "t1.png"}) {
            const std::string target = (dir_ / "o" / name).string();
            std::ofstream(target) << "old " << name;
            files.push_back(unfinished_path_for(target));
            const int file = create_unfinished_file(files.back(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, "new", 3), 3);
            ::close(file);
            moves.emplace_back(files.back(), target);
        }
        observe_files_put_in_place(&swap_the_folder);
        std::size_t failed = 0;
        std::string not_put_back;
        const bool placed = put_unfinished_files_in_place(moves, failed, not_put_back);
        int check_error = -1;
        const std::string refused(refused_move(check_error));
        observe_files_put_in_place(nullptr);
        for (const std::string& file : files) remove_unfinished_file(file);
        EXPECT_FALSE(placed);
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(not_put_back, "");
        EXPECT_EQ(refused, (dir_ / "o").string());
        EXPECT_EQ(check_error, 0);
        const fs::path users = dir_ / "o";
        EXPECT_EQ(std::distance(fs::directory_iterator(users), fs::directory_iterator()), 1) << not_put_back;
        EXPECT_EQ(contents(users / "t1.png"), "USER");
        EXPECT_EQ(contents(first_folder / "t0.png"), "old t0.png");
        EXPECT_EQ(contents(first_folder / "t1.png"), "old t1.png");
        // The second's unfinished file, which its path no longer leads to, is gone from the folder the step held.
        EXPECT_EQ(std::distance(fs::directory_iterator(first_folder), fs::directory_iterator()), 2);
    }
}

// The run's file just put at the first target leaves it, and the second's unfinished file goes too, so the step
// fails: the first target is told as holding nothing of the run's, not as one that could not be checked.
std::string second_step_file;
fs::path step_folder;
void remove_first_target_and_second_file(const std::string& target, bool) {
    if (fs::path(target).filename() != "t0.png") return;
    ::unlink(target.c_str());
    ::unlink(second_step_file.c_str());
}
void put_a_file_where_the_folder_was(const std::string& target, bool) {
    if (fs::path(target).filename() != "t0.png") return;
    ::unlink(target.c_str());
    ::unlink(second_step_file.c_str());
    const fs::path folder = step_folder.parent_path();
    fs::rename(folder, folder.string() + "_old");
    std::ofstream(folder) << "a file where the folder was";
}

TEST_F(PartialFileTest, ATargetThatLeadsNowhereIsToldAsNoLongerHoldingTheRunsFile) {
    struct Row {
        const char* what;
        const char* folder;  // of the targets
        void (*observer)(const std::string& target, bool);
    };
    const Row rows[] = {
        {"the run's file removed by the user", "removed", &remove_first_target_and_second_file},
        {"a file put where a folder on the targets' path was", "replaced/o", &put_a_file_where_the_folder_was},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        step_folder = dir_ / row.folder;
        fs::create_directories(step_folder);
        std::vector<FileMove> moves;
        std::vector<std::string> files;
        for (const char* name : {"t0.png", "t1.png"}) {
            const std::string target = (step_folder / name).string();
            std::ofstream(target) << "old " << name;
            files.push_back(unfinished_path_for(target));
            const int file = create_unfinished_file(files.back(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            ASSERT_GE(file, 0);
            ::close(file);
            moves.emplace_back(files.back(), target);
        }
        second_step_file = files[1];
        observe_files_put_in_place(row.observer);
        std::size_t failed = 0;
        std::string not_put_back;
        const bool placed = put_unfinished_files_in_place(moves, failed, not_put_back);
        observe_files_put_in_place(nullptr);
        for (const std::string& file : files) remove_unfinished_file(file);
        EXPECT_FALSE(placed);
        EXPECT_NE(not_put_back.find((step_folder / "t0.png").string() +
                                    " no longer holds this run's file and the previous one is "),
                  std::string::npos)
            << not_put_back;
        EXPECT_EQ(not_put_back.find("may still"), std::string::npos) << not_put_back;
    }
}

// Every texture of a set stays unfinished until the set is written: a set of more textures than the process may hold
// descriptors is still written, the files of one folder sharing what they hold of it.
TEST_F(PartialFileTest, AGroupOfMoreFilesThanTheDescriptorLimitInOneFolderIsWritten) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit{256, 256};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(90);
        int code = 0;
        {
            PublishTogether together;
            for (int i = 0; i < 400 && code == 0; ++i) {
                PartialFile file((dir_ / ("t" + std::to_string(i) + ".png")).string());
                if (!file.write("x", 1) || !file.publish()) code = 1;
            }
            std::string_view failed;
            if (code == 0 && !together.commit(failed)) code = 2;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a file could not be made, 2: the group could not be put in place";
    EXPECT_EQ(contents(dir_ / "t399.png"), "x");
}

// A file made away from its target whose folder was moved away, with a user's folder and file put at the same path:
// the user's file is never moved onto the target; the run's own file is, from the folder it was made in.
TEST_F(PartialFileTest, AUsersFileAtTheUnfinishedNameInAFolderPutAtItsPathIsNeverMoved) {
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "out/target", std::ios::binary) << "previous";
    const std::string unfinished = (dir_ / "work/file.partial").string();
    const int descriptor =
        create_unfinished_file(unfinished, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::write(descriptor, "runs", 4), 4);
    ::close(descriptor);
    fs::rename(dir_ / "work", dir_ / "work_moved");
    fs::create_directories(dir_ / "work");
    std::ofstream(dir_ / "work/file.partial", std::ios::binary) << "users";
    std::size_t failed = 0;
    EXPECT_TRUE(put_unfinished_files_in_place({{unfinished, (dir_ / "out/target").string()}}, failed));
    EXPECT_EQ(contents(dir_ / "work/file.partial"), "users");
    EXPECT_EQ(contents(dir_ / "out/target"), "runs");
    EXPECT_FALSE(fs::exists(dir_ / "work_moved/file.partial"));
}
}  // namespace
}  // namespace sheetcook
