/*
 * Runs the disk-backed file systems against a real temporary folder tree and compares their
 * answers with what std::filesystem and read_file then see on disk. The fixture builds a small
 * tree of mixed-case names for each test, and the tests often ask for these in another case and
 * with backslashes, so path conversion takes part in many checks. Symbolic links made with direct
 * system calls supply loops, dangling names and ways out of the root. Some tests repeat their
 * checks over the disk, cached, virtual and confined file systems; the cached one has to be
 * rebuilt after the tree changes behind it. The glob test at the end is a plain table and needs no
 * disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file_constants.h"
#include "storage_fixtures.h"
#include "utility/cached_disk_file_system.h"
#include "utility/cached_file_data_store.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/file_data_store.h"
#include "utility/glob.h"
#include "utility/virtual_file_system.h"

namespace {

using namespace kst;
using kst::testing::disk_error_text;
using kst::testing::ends_with;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::write_file;
namespace fs = std::filesystem;

// Goes back to the start first, so the result is the whole archive whatever was read or written
// before. An empty archive skips the read and gives an empty string.
std::string read_all(Archive& archive) {
    std::string bytes(archive.size(), '\0');
    archive.set_position(0, 0);
    if (!bytes.empty()) archive.read_exact(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return bytes;
}

// The test framework makes a new fixture object for each test, so files that one test changes or
// removes are back for the next.
class DiskFileSystemTest : public ::testing::Test {
protected:
    // Each file holds different text, so the bytes read back tell which file a path resolved to.
    // The stored names mix cases, so "textures\\wall.tga" finds "Textures/Wall.TGA" only by a
    // look-up that ignores case.
    void SetUp() override {
        fs::create_directories(dir.path() / "Root" / "Textures" / "Sub");
        root = dir.file("Root");
        write_file(root + "/Textures/Wall.TGA", "wall");
        write_file(root + "/Textures/floor.dds", "floor");
        write_file(root + "/Textures/b.tga", "b");
        write_file(root + "/readme", "text");
        disk.set_root(root);
    }

    TempDir dir;
    // The operating-system path in its real case and without a trailing slash; expected paths are
    // built as root + "/...".
    std::string root;
    DiskFileSystem disk;
};

// Every disk file system over one root, each named: the disk itself, its cache (read when made), a mount of it and
// its confined view.
class EveryDiskFileSystem {
public:
    struct Named {
        const char* name;
        // Borrowed: points at the caller's disk or at a member of the enclosing object, and is
        // valid only as long as that is.
        FileSystem* files;
    };

    // The list holds pointers to this object's own members, so the object has to stay where it was
    // made, and the disk passed in has to outlive it.
    EveryDiskFileSystem(DiskFileSystem& disk, const std::string& root) : cached_(root), confined_(disk.beneath("")) {
        cached_.rebuild();
        // Mounting at the empty name leaves paths as they are, so one path string names the same
        // entry in every system of the list.
        mounted_.mount_disk("", root);
        all_ = {{"disk", &disk}, {"cached", &cached_}, {"virtual", &mounted_}, {"confined", confined_.get()}};
    }

    // Gives the concrete type, so that a test can call rebuild() after it has changed the tree
    // with direct system calls.
    CachedDiskFileSystem& cached() { return cached_; }
    const std::vector<Named>& all() const { return all_; }

private:
    CachedDiskFileSystem cached_;
    VirtualFileSystem mounted_;
    std::unique_ptr<FileSystem> confined_;
    std::vector<Named> all_;
};

// root() is kept in lower case with backslashes, doubled separators joined and one at the end:
// "/data//x/" becomes "\\data\\x\\". system_path() goes the other way, to forward slashes and the
// case found on disk.
TEST_F(DiskFileSystemTest, RootsAreNormalisedAndAbsoluteRootsStayAbsolute) {
    DiskFileSystem windows_style("C:/Data");
    EXPECT_EQ(windows_style.root(), "c:\\data\\");
    DiskFileSystem absolute("/data//x/");
    EXPECT_EQ(absolute.root(), "\\data\\x\\");
    // The file-system root itself, so that absolute paths can be reached.
    DiskFileSystem system_root("/");
    EXPECT_EQ(system_root.root(), "\\");
    // Dropping the leading slash makes the path relative to the system root: a root of "/t/Root"
    // is asked for as "t/Root\\readme", which also mixes both separators.
    EXPECT_TRUE(system_root.exists(root.substr(1) + "\\readme"));
    EXPECT_EQ(system_root.system_path(root.substr(1) + "\\textures"), root + "/Textures");
    // With no root set, a path stays relative to the current folder, and only its separators
    // change.
    DiskFileSystem current;
    EXPECT_EQ(current.root(), "");
    EXPECT_EQ(current.system_path("a\\b.xml"), "a/b.xml");
    // The root was lowered but is found in its real case.
    EXPECT_EQ(disk.system_path("textures\\wall.tga"), root + "/Textures/Wall.TGA");
    // The empty path names the root itself and is the one case here that ends in a slash.
    EXPECT_EQ(disk.system_path(""), root + "/");
    // The folder that exists takes its real case, while the last name, which is not there, keeps
    // the spelling asked for. A file created under this path therefore gets the caller's spelling.
    EXPECT_EQ(disk.system_path("textures\\new.dds"), root + "/Textures/new.dds");
}

TEST_F(DiskFileSystemTest, QueriesFindEntriesWithoutRegardToCase) {
    EXPECT_TRUE(disk.exists("textures\\wall.tga"));
    EXPECT_TRUE(disk.exists("TEXTURES/Wall.tga"));
    EXPECT_TRUE(disk.is_dir("textures"));
    EXPECT_FALSE(disk.is_dir("textures\\wall.tga"));
    EXPECT_TRUE(disk.exists(""));
    EXPECT_TRUE(disk.is_dir(""));
    // The last two paths step through a file as though it were a folder. That counts as missing,
    // just like an absent folder: the answers are false and 0, and nothing is thrown.
    for (const std::string missing : {"nothing.tga", "missing\\a.tga", "readme\\x", "textures\\wall.tga\\x"}) {
        EXPECT_FALSE(disk.exists(missing)) << missing;
        EXPECT_FALSE(disk.is_dir(missing)) << missing;
        EXPECT_EQ(disk.last_write_time(missing), 0u) << missing;
    }
    // Starting from 7 shows that locate() sets both values itself, even for a path that is not
    // there.
    uint64_t offset = 7;
    uint32_t size = 7;
    EXPECT_EQ(disk.locate("missing\\a", &offset, &size), root + "/missing/a");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0xFFFFFFFFu);
    // full_path() hands the path back untouched: no root is added, and neither separators nor case
    // change.
    EXPECT_EQ(disk.full_path("Textures/X"), "Textures/X");
}

TEST_F(DiskFileSystemTest, LastWriteTimeIsAFileTime) {
    const std::string path = root + "/readme";
    // The first entry is the access time and the second the write time. They differ only in
    // nanoseconds, so a mix-up would show as 5 (500 / 100) in place of 1234567 (123456700 / 100).
    struct timespec times[2] = {{1000000000, 500}, {1000000000, 123456700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // A file time counts steps of 100 ns from the start of 1601, so the seconds from there to 1970
    // are added before scaling by ten million, and the nanoseconds are divided by 100.
    EXPECT_EQ(disk.last_write_time("readme"), (1000000000ull + 11644473600ull) * 10000000ull + 1234567);
    // One second before the first moment a file time can hold: the sum would be -1 second, and the
    // answer is 0 rather than a wrapped unsigned number.
    EXPECT_EQ(platform::to_filetime(-11644473601LL, 0), 0u);
}

// A name the system refuses to follow (a link leading to itself, a loop of two, a path through one) throws from
// every query naming the path and the system's reason.
TEST_F(DiskFileSystemTest, RefusedQueriesThrowWithThePathAndTheSystemsReason) {
    // A relative link target is looked up from the link's own folder, so "loop" leads to itself,
    // and x and y below lead to each other.
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("y", (root + "/x").c_str()), 0);
    ASSERT_EQ(::symlink("x", (root + "/y").c_str()), 0);
    const struct {
        // The start of the expected message. Both time queries fail with the same words as
        // exists(), while is_dir() and list() have their own.
        const char* query;
        std::function<void(FileSystem&, const std::string&)> ask;
    } queries[] = {
        {"Cannot determine if path exists ", [](FileSystem& files, const std::string& path) { files.exists(path); }},
        {"Cannot determine if path is dir ", [](FileSystem& files, const std::string& path) { files.is_dir(path); }},
        {"Cannot determine if path exists ",
         [](FileSystem& files, const std::string& path) { files.last_write_time(path); }},
        {"Cannot determine if path exists ",
         [](FileSystem& files, const std::string& path) { files.last_change_time(path); }},
        {"Cannot list dir ",
         [](FileSystem& files, const std::string& path) {
             std::vector<std::string> out;
             files.list(out, path, "*", false);
         }},
    };
    for (const auto& query : queries) {
        // "loop" and "x" are links as the last name of the path; "loop\\x" and "y\\readme" have to
        // pass through one on the way.
        for (const std::string path : {"loop", "loop\\x", "x", "y\\readme"}) {
            const std::string text = disk_error_text([&] { query.ask(disk, path); });
            // Only the end is compared, since the thrown text carries a prefix ahead of the
            // message.
            EXPECT_TRUE(ends_with(text, query.query + path + ": Too many levels of symbolic links")) << text;
        }
    }
}

// The operations that change the disk, and opens, through a folder the system refuses to search (a link loop on
// the way) say why, in the disk, cached and virtual file systems alike, with the path as each was handed it; a
// loop link itself is still an entry those that act on links reach.
TEST_F(DiskFileSystemTest, RefusedLookUpsOfEveryOperationSayWhy) {
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("y", (root + "/x").c_str()), 0);
    ASSERT_EQ(::symlink("x", (root + "/y").c_str()), 0);
    CachedDiskFileSystem cached(root);
    // The links have to exist before this call, as the cache reads the tree here.
    cached.rebuild();
    VirtualFileSystem mounted;
    mounted.mount_disk("", root);
    const std::string reason = ": Too many levels of symbolic links";
    const std::string exists = "Cannot determine if path exists ";
    const std::string is_dir = "Cannot determine if path is dir ";
    const struct {
        const char* operation;
        std::function<void(FileSystem&, const std::string&)> act;
        // The text before the path; the path as the operation names it (os: the operating-system path).
        std::string failure;
        bool os_path;
    } operations[] = {
        {"open r", [](FileSystem& files, const std::string& path) { files.open(path, "r"); }, "Cannot open ", true},
        {"open rc", [](FileSystem& files, const std::string& path) { files.open(path, "rc"); }, "Cannot open cache ",
         true},
        {"open w", [](FileSystem& files, const std::string& path) { files.open(path, "w"); }, "Cannot open ", true},
        {"open a", [](FileSystem& files, const std::string& path) { files.open(path, "a"); }, "Cannot open ", true},
        {"open_new", [](FileSystem& files, const std::string& path) { files.open_new(path, "w"); }, "Cannot open ",
         true},
        {"make_dir", [](FileSystem& files, const std::string& path) { files.make_dir(path); }, exists, false},
        {"remove", [](FileSystem& files, const std::string& path) { files.remove(path); }, is_dir, false},
        {"rename from", [](FileSystem& files, const std::string& path) { files.rename(path, "new"); }, exists, false},
        {"rename to", [](FileSystem& files, const std::string& path) { files.rename("readme", path); }, exists, false},
        {"is_link", [](FileSystem& files, const std::string& path) { files.is_link(path); }, exists, false},
    };
    const struct {
        const char* name;
        FileSystem* files;
    } systems[] = {{"disk", &disk}, {"cached", &cached}, {"virtual", &mounted}};
    for (const auto& system : systems) {
        for (const auto& operation : operations) {
            for (const std::string path : {"loop\\m", "y\\readme", "x\\a\\b"}) {
                std::string named = path;
                if (operation.os_path) {
                    // An open names the operating-system path with the unresolved part as it was
                    // spelled: "x\\a\\b" is expected as root + "/x/a/b".
                    named = root + "/" + path;
                    std::replace(named.begin(), named.end(), '\\', '/');
                }
                // The virtual file system asks whether a file it reads is there before opening it.
                const std::string failure = system.files == &mounted && operation.failure.starts_with("Cannot open") &&
                                                    std::string(operation.operation).starts_with("open r")
                                                ? exists
                                                : operation.failure;
                // That earlier question names the path as it was handed in, so opening "loop\\m"
                // for reading through the mount ends in "Cannot determine if path exists loop\\m"
                // and the reason, without the root.
                if (failure == exists && operation.os_path) named = path;
                const std::string text = disk_error_text([&] { operation.act(*system.files, path); });
                EXPECT_TRUE(ends_with(text, failure + named + reason))
                    << system.name << " " << operation.operation << " " << path << ": " << text;
            }
        }
    }
    // A loop link is an entry of its own: it is a link, it is taken, and it goes when removed or renamed.
    EXPECT_TRUE(disk.is_link("loop"));
    EXPECT_EQ(disk.open_new("loop", "w").store(), nullptr);
    // After this, z leads to y and y to the name x, which is gone, so the loop has become a
    // dangling link. The removal below has to find z without a rebuild() in between.
    EXPECT_TRUE(cached.rename("x", "z"));
    EXPECT_TRUE(cached.remove("z"));
    EXPECT_FALSE(fs::is_symlink(root + "/z"));
}

// A save over a link at the name is answered alike by every disk file system: one that leads round in a loop is
// refused with the system's reason and stays, one that leads to nothing is replaced by the file itself.
TEST_F(DiskFileSystemTest, ASaveOverALinkThatLeadsNowhereIsAnsweredAlikeByEveryFileSystem) {
    EveryDiskFileSystem every(disk, root);
    for (const auto& system : every.all()) {
        SCOPED_TRACE(system.name);
        // Starts each system from the same state, since the round before left a plain file at
        // "dangling". fs::remove takes a link itself and does not mind a name that is absent, as
        // in the first round.
        for (const char* link : {"loop", "dangling"}) fs::remove(root + "/" + link);
        ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
        ASSERT_EQ(::symlink("gone", (root + "/dangling").c_str()), 0);
        // The links were just replaced by direct system calls, which the cache does not see by
        // itself.
        every.cached().rebuild();
        const std::string text = disk_error_text([&] { system.files->open("loop", "w"); });
        EXPECT_TRUE(ends_with(text, "Cannot open " + root + "/loop: Too many levels of symbolic links")) << text;
        EXPECT_TRUE(fs::is_symlink(root + "/loop"));
        {
            // The inner scope destroys the archive, so the save has ended before the disk is
            // checked.
            Archive saved = system.files->open("dangling", "w");
            saved.checked_write("new", 3);
        }
        EXPECT_FALSE(fs::is_symlink(root + "/dangling"));
        EXPECT_EQ(read_file(root + "/dangling"), "new");
        // symlink_status looks at the name without following it, so this shows that nothing at all
        // was made where the link pointed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/gone")));
    }
}

// A link that leads round in a loop, to itself or through another link, is removed as a link by every disk file
// system; what it leads to is never asked.
TEST_F(DiskFileSystemTest, RemovingALinkThatLeadsRoundInALoopRemovesTheLinkItself) {
    EveryDiskFileSystem every(disk, root);
    for (const auto& system : every.all()) {
        SCOPED_TRACE(system.name);
        for (const char* link : {"self", "a", "b"}) fs::remove(root + "/" + link);
        ASSERT_EQ(::symlink("self", (root + "/self").c_str()), 0);
        ASSERT_EQ(::symlink("b", (root + "/a").c_str()), 0);
        ASSERT_EQ(::symlink("a", (root + "/b").c_str()), 0);
        every.cached().rebuild();
        for (const char* link : {"self", "a"}) {
            // Starts false, so that a remove() that throws also fails the check on the answer.
            bool removed = false;
            EXPECT_NO_THROW(removed = system.files->remove(link)) << link;
            EXPECT_TRUE(removed) << link;
            EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/" + link))) << link;
        }
        // Removing "a" leaves its partner, which now leads to nothing; is_symlink still sees it,
        // as it does not follow the link.
        EXPECT_TRUE(fs::is_symlink(root + "/b"));
    }
}

// A link at the name, whether it leads round in a loop, to nothing or to a file, takes the name: make_dir answers
// false there on every disk file system, as for a file, and leaves the link.
TEST_F(DiskFileSystemTest, MakeDirOverALinkAnswersThatTheNameIsTaken) {
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink("gone", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("readme", (root + "/to_readme").c_str()), 0);
    // Made after the links, so that the cache it builds includes them. Nothing is reset between
    // systems, as a refused make_dir has to leave the tree as it was.
    EveryDiskFileSystem every(disk, root);
    for (const auto& system : every.all()) {
        for (const char* taken : {"readme", "loop", "dangling", "to_readme"}) {
            // Starts true, so that a call that throws cannot pass for the expected false.
            bool made = true;
            EXPECT_NO_THROW(made = system.files->make_dir(taken)) << system.name << " " << taken;
            EXPECT_FALSE(made) << system.name << " " << taken;
        }
    }
    for (const char* link : {"loop", "dangling", "to_readme"}) EXPECT_TRUE(fs::is_symlink(root + "/" + link)) << link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/gone")));
}

// A refusal keeps its parts beside its message, which stays as it was: what failed, the path the message names, the
// system's error (also where the message names the file alone) and the reason the message ends with.
TEST_F(DiskFileSystemTest, RefusalsKeepThePathAndTheSystemsErrorBesideTheirMessage) {
    ASSERT_EQ(::symlink("loop", (root + "/loop").c_str()), 0);
    // Stored with a capital and asked for as "folder" below, so the expected messages show that an
    // open names the entry in its real case.
    fs::create_directories(root + "/Folder");
    const struct {
        std::function<void()> act;
        std::string failure;
        // Queries report the path as handed in, "loop\\a"; opens and writes report the
        // operating-system path, root + "/loop/a".
        std::string path;
        int error;
        // Whether the message ends with the system's reason. Where it is false, the message stops
        // after the path and reason() is empty, yet system_error() still holds the code.
        bool told;
        DiskFailure kind;
    } refusals[] = {
        {[&] { disk.exists("loop\\a"); }, "Cannot determine if path exists ", "loop\\a", ELOOP, true,
         DiskFailure::find},
        {[&] { disk.is_dir("loop\\a"); }, "Cannot determine if path is dir ", "loop\\a", ELOOP, true,
         DiskFailure::find_folder},
        {[&] {
             std::vector<std::string> out;
             disk.list(out, "loop", "*", false);
         },
         "Cannot list dir ", "loop", ELOOP, true, DiskFailure::list_folder},
        {[&] { disk.make_dir("loop\\m"); }, "Cannot determine if path exists ", "loop\\m", ELOOP, true,
         DiskFailure::find},
        {[&] { disk.open("loop\\a", "r"); }, "Cannot open ", root + "/loop/a", ELOOP, true, DiskFailure::open},
        {[&] { disk.open("missing", "r"); }, "Cannot open ", root + "/missing", ENOENT, false, DiskFailure::open},
        {[&] { disk.open("folder", "r"); }, "Cannot open ", root + "/Folder", EISDIR, false, DiskFailure::open},
        {[&] { disk.open("missing", "rc"); }, "Cannot open cache ", root + "/missing", ENOENT, false,
         DiskFailure::open_cache},
        {[&] { disk.beneath("")->open("folder", "r"); }, "Cannot open ", root + "/Folder", EISDIR, false,
         DiskFailure::open},
        {[&] {
             // The store is opened for reading alone, so the system itself refuses the write, with
             // EBADF.
             FileDataStore reader(root + "/readme", platform::file::open_existing, platform::file::generic_read,
                                  platform::file::share_read);
             reader.write(0, "x", 1);
         },
         "Cannot write to file ", root + "/readme", EBADF, false, DiskFailure::write},
    };
    for (const auto& refusal : refusals) {
        try {
            refusal.act();
            // Reached only when the action returns without throwing, which would otherwise pass
            // unnoticed.
            ADD_FAILURE() << refusal.failure << refusal.path;
        } catch (const DiskError& error) {
            const std::string reason = refusal.told ? std::strerror(refusal.error) : "";
            EXPECT_EQ(error.failure(), refusal.failure);
            EXPECT_EQ(error.kind(), refusal.kind) << error.message();
            EXPECT_EQ(error.path(), refusal.path);
            EXPECT_EQ(error.system_error(), refusal.error) << error.message();
            EXPECT_EQ(error.reason(), reason);
            // With a reason the message reads "Cannot determine if path exists loop\\a: Too many
            // levels of symbolic links"; without one it ends at the path, with no colon.
            EXPECT_EQ(error.message(), refusal.failure + refusal.path + (reason.empty() ? "" : ": " + reason));
            // what() may put more in front of the message, while message() has to equal the parts
            // joined together.
            EXPECT_TRUE(ends_with(error.what(), error.message()));
        }
    }
}

// No entry can have a name longer than the system allows: a path through one is missing, not refused.
TEST_F(DiskFileSystemTest, ANameLongerThanTheSystemAllowsIsMissing) {
    // 300 bytes is above the 255 that common file systems allow for one name. The paths below use
    // it as the only name, as a folder on the way and as the last name in a folder that exists.
    const std::string long_name(300, 'n');
    auto confined = disk.beneath("");
    for (const std::string& path : {long_name, long_name + "\\readme", "textures\\" + long_name}) {
        // The cast gives both list elements the same pointer type, without which the braced list
        // would not compile.
        for (FileSystem* files : {static_cast<FileSystem*>(&disk), confined.get()}) {
            EXPECT_FALSE(files->exists(path)) << path;
            EXPECT_FALSE(files->is_dir(path)) << path;
            EXPECT_EQ(files->last_write_time(path), 0u) << path;
            std::vector<std::string> out;
            files->list(out, path, "*", false);
            EXPECT_TRUE(out.empty()) << path;
        }
        // Compares the last name only, as the message has other separators and the root in front.
        // For a path without a backslash rfind gives npos, and npos + 1 wraps to 0, which takes
        // the whole path.
        EXPECT_TRUE(ends_with(disk_error_text([&] { disk.open(path, "r"); }), path.substr(path.rfind('\\') + 1)))
            << path;
    }
}

// A disk whose listings also carry "." and "..", and names that hold separators, as a broken file system's might.
class ListsStepsOut : public DiskFileSystem {
public:
    using DiskFileSystem::DiskFileSystem;
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override {
        DiskFileSystem::list(out, dir, patterns, directories);
        // Added to folder listings alone. Seen from Root/Doomed, these names lead to the folder
        // itself, to Root, to the folder above Root and to Root/Textures.
        if (directories) out.insert(out.end(), {".", "..", "..\\..", "../textures"});
    }
};

// Leaves a file to check in each place the extra names lead to: readme for "..", beside.txt for
// "..\\.." and Wall.TGA for "../textures". The folder still has to go completely, so such names
// are passed over rather than ending the removal.
TEST_F(DiskFileSystemTest, RemoveTreeNeverWalksANameThatLeadsOutOfItsFolder) {
    fs::create_directories(fs::path(root) / "Doomed" / "Inner");
    write_file(root + "/Doomed/Inner/x.txt", "x");
    write_file(root + "/Doomed/y.txt", "y");
    write_file(dir.file("beside.txt"), "beside");
    ListsStepsOut listing(root);
    EXPECT_TRUE(listing.remove_tree("doomed", 64, {}));
    EXPECT_FALSE(fs::exists(root + "/Doomed"));
    EXPECT_EQ(read_file(root + "/readme"), "text");
    EXPECT_EQ(read_file(root + "/Textures/Wall.TGA"), "wall");
    EXPECT_EQ(read_file(dir.file("beside.txt")), "beside");
}

// Parent steps are allowed as long as the path never climbs above the root.
// "textures\\sub\\..\\..\\readme" goes two down and two up and stays inside;
// "textures\\..\\..\\outside.txt" goes one down and two up and counts as missing, although the
// file exists.
TEST_F(DiskFileSystemTest, ParentStepsStayInsideANonEmptyRoot) {
    write_file(dir.file("outside.txt"), "secret");
    EXPECT_TRUE(disk.exists("textures\\..\\readme"));
    EXPECT_TRUE(disk.exists("textures\\sub\\..\\..\\readme"));
    EXPECT_FALSE(disk.exists("..\\outside.txt"));
    EXPECT_FALSE(disk.exists("textures\\..\\..\\outside.txt"));
    EXPECT_TRUE(ends_with(disk_error_text([&] { disk.open("..\\outside.txt", "r"); }), "/outside.txt"));
    EXPECT_THROW(disk.open("..\\escape.txt", "w"), DiskError);
    EXPECT_FALSE(fs::exists(dir.file("escape.txt")));
    // make_dir() and remove() answer false for a path outside the root, whereas open() throws.
    EXPECT_FALSE(disk.make_dir("..\\made"));
    EXPECT_FALSE(disk.remove("..\\outside.txt"));
    EXPECT_TRUE(fs::exists(dir.file("outside.txt")));
    std::vector<std::string> out;
    disk.list(out, "..", "*", false);
    EXPECT_TRUE(out.empty());

    // With the current folder as root, the user's own paths keep their meaning.
    const fs::path previous = fs::current_path();
    fs::current_path(root + "/Textures");
    // An empty root sets no bounds, so "..\\readme" reaches the file above the current folder.
    DiskFileSystem current;
    EXPECT_TRUE(current.exists("..\\readme"));
    EXPECT_TRUE(current.exists("wall.tga"));
    // The current folder belongs to the whole process, so it is put back for the tests that run
    // after this one.
    fs::current_path(previous);
}

// The steps build on one another: each open of Out.BIN expects the bytes that the step before
// left.
TEST_F(DiskFileSystemTest, OpenModes) {
    EXPECT_TRUE(
        ends_with(disk_error_text([&] { disk.open("missing.bin", "r"); }), "Cannot open " + root + "/missing.bin"));
    EXPECT_THROW(disk.open("nofolder\\a.bin", "w"), DiskError);
    EXPECT_THROW(disk.open("textures", "r"), DiskError);   // a folder is no file
    EXPECT_THROW(disk.open("fresh.bin", "+"), DiskError);  // names no disposition

    Archive created = disk.open("Out.BIN", "w");
    ASSERT_NE(created.store(), nullptr);
    EXPECT_TRUE(created.growable());
    EXPECT_EQ(created.size(), 0u);
    EXPECT_EQ(created.name(), "Out.BIN");
    created.write_line("01234567");
    // Assigning an empty archive lets go of the store, so the file is finished before it is read
    // back by other means.
    created = Archive();
    const std::string out = root + "/Out.BIN";  // a new file takes the name as asked
    EXPECT_EQ(read_file(out), "01234567\r\n");

    Archive appended = disk.open("out.bin", "a");
    // An appending archive begins where the file ends: eight digits plus CR and LF make a base of
    // 10, and its own size counts from there. "xy" lands at bytes 10 and 11.
    EXPECT_EQ(appended.base(), 10u);
    EXPECT_EQ(appended.size(), 0u);
    appended.checked_write("xy", 2);
    appended = Archive();
    EXPECT_EQ(read_file(out), "01234567\r\nxy");

    Archive read = disk.open("out.bin", "r");
    EXPECT_FALSE(read.growable());
    EXPECT_EQ(read_all(read), "01234567\r\nxy");
    // A write to an archive that cannot grow fails with std::range_error, not with the DiskError
    // of a refused open.
    EXPECT_THROW(read.checked_write("z", 1), std::range_error);

    Archive both = disk.open("out.bin", "r+");
    EXPECT_TRUE(both.growable());
    // "r+" keeps the contents, so writing two bytes at the start changes "01234567" to "AB234567"
    // and leaves the rest. "w+" further down empties the file instead.
    both.set_position(0, 0);
    both.checked_write("AB", 2);
    both = Archive();
    EXPECT_EQ(read_file(out), "AB234567\r\nxy");

    EXPECT_THROW(disk.open("other.bin", "wr"), DiskError);  // r wins: the file must exist
    Archive emptied = disk.open("out.bin", "w+");
    EXPECT_EQ(emptied.size(), 0u);
    emptied = Archive();
    EXPECT_EQ(read_file(out), "");
}

TEST_F(DiskFileSystemTest, CachedModesReadAndWritingCachedModesUseThePlainStore) {
    // "c" alone means reading, and the order of the letters does not matter: these modes all give
    // the read-ahead store. Adding "w" or "+", as below, gives a store that can write instead.
    for (const std::string mode : {"rc", "c", "cr"}) {
        Archive archive = disk.open("textures\\floor.dds", mode);
        ASSERT_NE(archive.store(), nullptr) << mode;
        EXPECT_FALSE(archive.growable()) << mode;
        EXPECT_NE(dynamic_cast<CachedFileDataStore*>(archive.store()), nullptr) << mode;
        EXPECT_EQ(read_all(archive), "floor") << mode;
    }
    Archive written = disk.open("cached.bin", "wc");
    EXPECT_TRUE(written.growable());
    EXPECT_NE(dynamic_cast<ReplacingFileDataStore*>(written.store()), nullptr);
    EXPECT_NE(dynamic_cast<FileDataStore*>(disk.open("textures\\floor.dds", "rc+").store()), nullptr);
    written.checked_write("w", 1);
    written = Archive();
    EXPECT_EQ(read_file(root + "/cached.bin"), "w");
    // A cached open that fails reports the read-ahead store's text wherever the path gives out.
    for (const std::string missing : {"missing.bin", "nofolder\\a.bin", "readme\\a.bin", "..\\outside.bin"}) {
        const std::string text = disk_error_text([&] { disk.open(missing, "rc"); });
        // The bracket closes the prefix in front of the message, and the slash starts an absolute
        // operating-system path.
        EXPECT_NE(text.find(")Cannot open cache /"), std::string::npos) << text;
    }
    EXPECT_TRUE(ends_with(disk_error_text([&] { disk.open("nofolder\\a.bin", "c"); }),
                          "Cannot open cache " + root + "/nofolder/a.bin"));
    EXPECT_TRUE(ends_with(disk_error_text([&] { disk.open("nofolder\\a.bin", "r"); }),
                          "Cannot open " + root + "/nofolder/a.bin"));
}

TEST_F(DiskFileSystemTest, WritingInAnotherCaseOverwritesTheExistingFile) {
    Archive archive = disk.open("textures\\wall.tga", "w");
    archive.checked_write("new", 3);
    archive = Archive();
    EXPECT_EQ(read_file(root + "/Textures/Wall.TGA"), "new");
    // On a disk that tells case apart, saving under the name as asked would have left a second
    // file beside Wall.TGA.
    EXPECT_FALSE(fs::exists(root + "/Textures/wall.tga"));
    // The returned archive is dropped at once, and the empty file it created stays.
    disk.open("textures\\new.dds", "w");
    EXPECT_TRUE(fs::exists(root + "/Textures/new.dds"));
    EXPECT_TRUE(disk.make_dir("textures\\made"));
    EXPECT_TRUE(fs::is_directory(root + "/Textures/made"));
}

// Needs a disk that tells case apart, so that b.tga, B.TGA and b.Tga can lie side by side. "b.tga"
// is matched exactly although B.TGA sorts first; "B.tGA" matches none exactly, and "B" sorts
// before "b" in bytes.
TEST_F(DiskFileSystemTest, NamesDifferingOnlyInCaseResolveToTheExactNameThenTheFirst) {
    write_file(root + "/Textures/B.TGA", "B upper");
    write_file(root + "/Textures/b.Tga", "b mixed");
    Archive exact = disk.open("textures\\b.tga", "r");
    EXPECT_EQ(read_all(exact), "b");
    EXPECT_EQ(disk.system_path("textures\\B.tGA"), root + "/Textures/B.TGA");  // first in byte order
}

TEST_F(DiskFileSystemTest, ListsByPatternInSortedOrder) {
    std::vector<std::string> out = {"kept"};
    disk.list(out, "textures", "*.tga;*.dds", false);
    // Names are added after what the vector already holds, one pattern at a time in the order
    // given. Sorting is within a pattern and ignores case: by bytes, "Wall.TGA" would come before
    // "b.tga".
    EXPECT_EQ(out, (std::vector<std::string>{"kept", "b.tga", "Wall.TGA", "floor.dds"}));
    out.clear();
    disk.list(out, "TEXTURES\\", "*.TGA;;w*", false);
    // The empty pattern between the semicolons matches nothing, and a name that fits two patterns
    // is listed twice.
    EXPECT_EQ(out, (std::vector<std::string>{"b.tga", "Wall.TGA", "Wall.TGA"}));
    out.clear();
    disk.list(out, "", "*.*", false);
    // "*.*" also matches a name without a dot, and the folder Textures is left out because files
    // were asked for.
    EXPECT_EQ(out, (std::vector<std::string>{"readme"}));
    out.clear();
    disk.list(out, "", "*", true);
    EXPECT_EQ(out, (std::vector<std::string>{"Textures"}));
    out.clear();
    disk.list(out, "textures", "*.*", true);
    EXPECT_EQ(out, (std::vector<std::string>{"Sub"}));
    out.clear();
    write_file(root + "/Textures/odd\\name.tga", "x");
    // A stored name with a backslash in it fits "odd*" but is not listed, as it would read as two
    // path steps when handed back.
    disk.list(out, "textures", "?.tga;odd*", false);
    EXPECT_EQ(out, (std::vector<std::string>{"b.tga"}));
    out.clear();
    // Listing an absent folder, or a file as a folder, adds nothing and does not throw.
    disk.list(out, "missing", "*", false);
    disk.list(out, "readme", "*", false);
    EXPECT_TRUE(out.empty());
}

TEST_F(DiskFileSystemTest, MakeDirAndRemove) {
    EXPECT_TRUE(disk.make_dir("newdir"));
    EXPECT_FALSE(disk.make_dir("newdir"));
    EXPECT_FALSE(disk.make_dir("a\\b"));    // parents are not created
    EXPECT_FALSE(disk.remove("textures"));  // not empty
    EXPECT_TRUE(fs::exists(root + "/Textures"));
    EXPECT_TRUE(disk.remove("textures\\wall.tga"));
    EXPECT_FALSE(fs::exists(root + "/Textures/Wall.TGA"));
    EXPECT_TRUE(disk.remove("NEWDIR"));
    EXPECT_FALSE(fs::exists(root + "/newdir"));
    EXPECT_FALSE(disk.remove("newdir"));
    // The empty path names the root, which cannot be removed through its own file system.
    EXPECT_FALSE(disk.remove(""));
}

TEST_F(DiskFileSystemTest, LinksAreAnsweredAndRemovedWithoutBeingFollowed) {
    fs::create_directory_symlink(root + "/Textures", root + "/ToTextures");
    fs::create_symlink(root + "/readme", root + "/ReadmeLink");
    fs::create_symlink(root + "/gone", root + "/Dangling");
    for (const char* link : {"totextures", "readmelink", "dangling"}) EXPECT_TRUE(disk.is_link(link)) << link;
    // The last path passes through a link but ends at a plain file; only the final name decides
    // the answer.
    for (const char* plain : {"textures", "readme", "missing", "", "totextures\\wall.tga"}) {
        EXPECT_FALSE(disk.is_link(plain)) << plain;
    }
    // is_dir() follows the link to its target while is_link() does not, so code that walks a tree
    // has to ask is_link() first to keep from entering the target.
    EXPECT_TRUE(disk.is_dir("totextures"));
    EXPECT_TRUE(disk.remove("totextures"));
    EXPECT_TRUE(disk.remove("readmelink"));
    EXPECT_TRUE(disk.remove("dangling"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/ToTextures")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/Dangling")));
    EXPECT_EQ(read_file(root + "/Textures/Wall.TGA"), "wall");
    EXPECT_EQ(read_file(root + "/readme"), "text");
}

// Only a file that the open itself makes is handed out: an existing file in any case, a folder, and a link at the
// path, dangling or not, leave it taken and unchanged, and nothing is made where a link points.
TEST_F(DiskFileSystemTest, OpenNewMakesTheFileItselfAndNeverWritesThroughALink) {
    fs::create_symlink(root + "/readme", root + "/ReadmeLink");
    fs::create_symlink(root + "/made_through_link", root + "/Dangling");
    for (const char* taken : {"readme", "README", "textures", "readmelink", "dangling"}) {
        // A taken name is told by an archive without a store, so callers have to check store()
        // before writing. A folder that is missing throws instead, as below.
        EXPECT_EQ(disk.open_new(taken, "w").store(), nullptr) << taken;
    }
    EXPECT_EQ(read_file(root + "/readme"), "text");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/made_through_link")));
    EXPECT_THROW(disk.open_new("missing\\new", "w"), DiskError);

    {
        Archive made = disk.open_new("textures\\sub\\new", "w");
        ASSERT_NE(made.store(), nullptr);
        made.checked_write("new", 3);
    }
    EXPECT_EQ(read_file(root + "/Textures/Sub/new"), "new");
}

// A view beneath a folder of the root is walked to as a confined path is: a link on the way or in the folder's
// place is followed while it stays inside the root, and one that leads out of the root gives a view of nothing.
TEST_F(DiskFileSystemTest, AViewBeneathAFolderReachesNothingALinkInItsPlaceLeadsOutTo) {
    fs::create_directories(dir.path() / "Outside");
    write_file(dir.file("Outside/secret.txt"), "secret");
    fs::create_directory_symlink("../Outside", root + "/Out");
    // The target counts from the folder holding the link: three steps up from Root/Textures/Sub
    // reach the folder above Root, where Outside lies. The link in Root itself needs only one.
    fs::create_directory_symlink("../../../Outside", root + "/Textures/Sub/Deep");
    fs::create_directory_symlink("Textures", root + "/In");
    for (const char* outward : {"out", "textures\\sub\\deep"}) {
        // Making the view does not fail for a link that leads out; the refusal shows when the view
        // is used, as false from exists() and as a DiskError from open().
        const std::unique_ptr<FileSystem> view = disk.beneath(outward);
        EXPECT_FALSE(view->exists("secret.txt")) << outward;
        EXPECT_THROW(view->open("made.txt", "w"), DiskError) << outward;
    }
    EXPECT_FALSE(fs::exists(dir.file("Outside/made.txt")));
    const std::unique_ptr<FileSystem> inward = disk.beneath("in");
    Archive wall = inward->open("wall.tga", "r");
    EXPECT_EQ(read_all(wall), "wall");
    EXPECT_TRUE(disk.beneath("textures")->exists("sub"));
    EXPECT_TRUE(disk.beneath("")->exists("readme"));
}

TEST_F(DiskFileSystemTest, RenameReplacesFilesAndNeverMovesFolders) {
    write_file(root + "/new", "new");
    EXPECT_TRUE(disk.rename("new", "README"));  // the existing file in its own case is replaced
    EXPECT_EQ(read_file(root + "/readme"), "new");
    EXPECT_FALSE(fs::exists(root + "/new"));
    // A folder is refused even when the new name is free. The refusals that follow are also
    // answered with false: no source, no folder to move into, the root as target, and a folder in
    // the target's place.
    EXPECT_FALSE(disk.rename("textures", "moved"));
    EXPECT_FALSE(disk.rename("missing", "other"));
    EXPECT_FALSE(disk.rename("readme", "nowhere\\readme"));
    EXPECT_FALSE(disk.rename("readme", ""));
    EXPECT_FALSE(disk.rename("readme", "textures"));
    // A file may move to another folder as long as that folder exists.
    EXPECT_TRUE(disk.rename("readme", "textures\\sub\\moved"));
    EXPECT_EQ(read_file(root + "/Textures/Sub/moved"), "new");
}

// The pattern has to cover the whole name. "*" stands for any run, also an empty one, and "?" for
// exactly one character, so "a?" matches "ab" but not "a". "*a*a*a*" needs three letters, so it
// matches "aaa" and not "aa".
TEST(Glob, WindowsStyleMatching) {
    struct Case {
        const char* name;
        const char* pattern;
        // Whether case is ignored: "Wall.TGA" matches "*.tga" only when this is set.
        bool fold;
        bool expected;
    };
    const Case cases[] = {
        {"wall.tga", "*.tga", true, true},
        {"Wall.TGA", "*.tga", true, true},
        {"Wall.TGA", "*.tga", false, false},
        {"a.b.dds", "*.dds", false, true},
        {"readme", "*.*", false, true},
        {"readme", "*", false, true},
        {"axxb.dds", "a*b.dds", false, true},
        {"ab", "a?", false, true},
        {"a", "a?", false, false},
        {"", "*", false, true},
        {"abc", "", false, false},
        {"texture_01.dds", "tex*_??.dds", false, true},
        {"aaa", "*a*a*a*", false, true},
        {"aa", "*a*a*a*", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.name, c.pattern, c.fold), c.expected) << c.name << " " << c.pattern;
}

}  // namespace
