#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "persistent_test_classes.h"
#include "storage_fixtures.h"
#include "utility/cached_disk_file_system.h"
#include "utility/confined_disk_file_system.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/object_database.h"
#include "utility/persistent_object.h"

namespace {

using namespace kst;
using kst::testing::disk_error_text;
using kst::testing::ends_with;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::TestNode;
using kst::testing::TestRegistry;
using kst::testing::write_file;
namespace fs = std::filesystem;

// A node that stops the process when the save reaches it: the save is cut between two of its writes.
class StoppingNode : public TestNode {
public:
    using TestNode::TestNode;
    void save(Archive& archive, ReferenceMap& references) const override {
        if (stop_here) ::raise(SIGKILL);
        TestNode::save(archive, references);
    }
    bool stop_here = false;
};

// The disk-backed file systems over one folder, each as a host would hold it.
struct DiskBacked {
    const char* name;
    std::function<std::unique_ptr<FileSystem>(const std::string& folder)> make;
};

void PrintTo(const DiskBacked& files, std::ostream* out) { *out << files.name; }

const DiskBacked disk_backed[] = {
    {"plain", [](const std::string& folder) { return std::make_unique<DiskFileSystem>(folder); }},
    {"cached",
     [](const std::string& folder) {
         auto files = std::make_unique<CachedDiskFileSystem>(folder);
         files->rebuild();
         return files;
     }},
    {"confined", [](const std::string& folder) { return std::make_unique<ConfinedDiskFileSystem>(folder); }},
};

class WholeFileSave : public ::testing::TestWithParam<DiskBacked> {
protected:
    void SetUp() override {
        files = GetParam().make(dir.path().string());
        save_nodes(old_count, "old");
        ASSERT_TRUE(fs::exists(target()));
        old_bytes = read_file(target());
    }
    void TearDown() override { database.delete_objects(); }

    std::string target() const { return dir.file("world.db"); }

    // Saves `count` nodes through mode w as a host does: open, save_content, drop the archive.
    void save_nodes(int count, const std::string& stem, int stop_at = -1) {
        database.delete_objects();
        for (int i = 0; i < count; ++i) {
            auto* node = new StoppingNode(stem + std::to_string(i), static_cast<uint32_t>(i));
            node->stop_here = i == stop_at;
            database.objects().push_back(node);
        }
        Archive out = files->open("world.db", "w");
        ASSERT_NE(out.store(), nullptr);
        database.save_content(out);
        if (stop_at == count) ::raise(SIGKILL);  // every byte written, the archive still open
    }

    // Loads the file whole and tells whether it is the database of `count` nodes named after `stem`.
    void expect_database(int count, const std::string& stem) {
        ObjectDatabase loaded;
        Archive in = files->open("world.db", "r");
        ASSERT_NE(in.store(), nullptr);
        loaded.load_content(in);
        EXPECT_EQ(in.position(), in.size());
        ASSERT_EQ(loaded.objects().size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto* node = dynamic_cast<TestNode*>(loaded.objects()[static_cast<size_t>(i)]);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->name().str(), stem + std::to_string(i));
            EXPECT_EQ(node->value, static_cast<uint32_t>(i));
        }
        loaded.delete_objects();
    }

    // Runs the new save in a child process and returns its wait status.
    int save_in_child(const std::function<void()>& save) {
        const pid_t child = ::fork();
        if (child == 0) {
            save();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    }

    std::vector<std::string> unfinished_files() const {
        std::vector<std::string> found;
        for (const std::string& name : dir.entries()) {
            if (name != "world.db") found.push_back(name);
        }
        return found;
    }

    static constexpr int old_count = 40;
    static constexpr int new_count = 400;
    TempDir dir;
    TestRegistry types;
    ObjectDatabase database;
    std::unique_ptr<FileSystem> files;
    std::string old_bytes;
};

TEST_P(WholeFileSave, ASaveReplacesTheFileWholeAndLeavesNothingBeside) {
    save_nodes(new_count, "new");
    expect_database(new_count, "new");
    EXPECT_TRUE(unfinished_files().empty());
    EXPECT_TRUE(files->exists("world.db"));
}

TEST_P(WholeFileSave, AWriteFailingUnderAFileSizeLimitLeavesThePreviousFile) {
    // Limits inside the first record, inside later records, and just short of the whole new stream.
    for (const rlim_t limit : {rlim_t{1}, rlim_t{100}, rlim_t{1000}, rlim_t{old_bytes.size()}, rlim_t{9000}}) {
        SCOPED_TRACE(limit);
        const int status = save_in_child([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit cap{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &cap);
            try {
                save_nodes(new_count, "new");
            } catch (const DiskError& error) {
                // The failure reaches the caller as a refused write.
                ::_exit(ends_with(error.what(), "Cannot write to file " + target()) ? 3 : 4);
            }
            ::_exit(5);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_EQ(read_file(target()), old_bytes);
        expect_database(old_count, "old");
        EXPECT_TRUE(unfinished_files().empty());  // the unfinished file was removed
    }
}

TEST_P(WholeFileSave, AProcessKilledBetweenWritesLeavesThePreviousFile) {
    // Before the first record, after the first, in the middle, before the last, and after the last write
    // with the archive still open.
    for (const int stop_at : {0, 1, new_count / 2, new_count - 1, new_count}) {
        SCOPED_TRACE(stop_at);
        const int status = save_in_child([&] { save_nodes(new_count, "new", stop_at); });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(read_file(target()), old_bytes);
        expect_database(old_count, "old");
    }
}

TEST_P(WholeFileSave, ASaveAbandonedByAnExceptionLeavesThePreviousFile) {
    database.delete_objects();
    TestNode outside("outside");
    auto* node = new TestNode("refers outside");
    node->next = &outside;
    database.objects().push_back(node);
    EXPECT_THROW(
        {
            Archive out = files->open("world.db", "w");
            database.save_content(out);
        },
        UnkownReferenceError);
    expect_database(old_count, "old");
    EXPECT_TRUE(unfinished_files().empty());
}

TEST_P(WholeFileSave, ArchivesOpenOnThePreviousFileKeepReadingIt) {
    Archive plain = files->open("world.db", "r");
    Archive cached = files->open("world.db", "rc");
    save_nodes(new_count, "new");
    expect_database(new_count, "new");
    for (Archive* reader : {&plain, &cached}) {
        std::string bytes(reader->size(), '\0');
        reader->read_exact(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_EQ(bytes, old_bytes);
    }
}

TEST_P(WholeFileSave, AFailedReplacementIsReportedByCloseAndKeepsTheTarget) {
    Archive out = files->open("fresh.txt", "w");
    out.write_cstring("new");
    // Something that cannot be replaced by a file takes the name before the archive is closed.
    fs::create_directories(dir.path() / "fresh.txt" / "inside");
    EXPECT_TRUE(ends_with(disk_error_text([&] { out.close(); }), "Cannot replace " + dir.file("fresh.txt")));
    EXPECT_EQ(out.store(), nullptr);
    EXPECT_TRUE(fs::is_directory(dir.file("fresh.txt/inside")));
    std::vector<std::string> left = unfinished_files();
    EXPECT_EQ(left, std::vector<std::string>{"fresh.txt"});
    // Dropping the archive instead cannot report it, and keeps the target all the same.
    {
        Archive dropped = files->open("dropped.txt", "w");
        dropped.write_cstring("new");
        fs::create_directories(dir.path() / "dropped.txt" / "inside");
    }
    EXPECT_TRUE(fs::is_directory(dir.file("dropped.txt/inside")));
    left = unfinished_files();
    EXPECT_EQ(left, (std::vector<std::string>{"dropped.txt", "fresh.txt"}));
}

TEST_P(WholeFileSave, TheNewFileIsMadeByItsOpenNeverThroughALink) {
    // A link planted under the first name that the save would take is passed over, and what it points at
    // stays as it was.
    write_file(dir.file("victim.txt"), "victim");
    const std::string planted = "~world.db." + std::to_string(::getpid()) + ".1.partial";
    fs::create_symlink(dir.file("victim.txt"), dir.file(planted));
    save_nodes(new_count, "new");
    expect_database(new_count, "new");
    EXPECT_EQ(read_file(dir.file("victim.txt")), "victim");
    EXPECT_TRUE(fs::is_symlink(dir.file(planted)));
}

TEST_P(WholeFileSave, ModesThatUpdateInPlaceKeepTheFile) {
    struct stat before {};
    ASSERT_EQ(::stat(target().c_str(), &before), 0);
    {
        Archive appended = files->open("world.db", "a");
        appended.write_cstring("tail");
        Archive updated = files->open("world.db", "r+");
        updated.write_cstring("head");
    }
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(target()), std::string("head\0", 5) + old_bytes.substr(5) + std::string("tail\0", 5));
}

TEST_P(WholeFileSave, TheReplacementKeepsTheFilesPermissions) {
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    save_nodes(new_count, "new");
    EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

INSTANTIATE_TEST_SUITE_P(DiskBacked, WholeFileSave, ::testing::ValuesIn(disk_backed),
                         [](const ::testing::TestParamInfo<DiskBacked>& info) { return std::string(info.param.name); });

TEST(WholeFileSaveThroughLinks, ALinkAtTheNameIsReplacedAndWhatItNamesKept) {
    TempDir dir;
    write_file(dir.file("real.txt"), "old");
    fs::create_symlink("real.txt", dir.file("link.txt"));
    DiskFileSystem files(dir.path().string());
    {
        Archive out = files.open("link.txt", "w");
        out.write_cstring("new");
    }
    EXPECT_FALSE(fs::is_symlink(dir.file("link.txt")));
    EXPECT_EQ(read_file(dir.file("link.txt")), std::string("new\0", 4));
    EXPECT_EQ(read_file(dir.file("real.txt")), "old");
}

}  // namespace
