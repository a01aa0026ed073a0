#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "core/strings.h"
#include "platform/directory.h"
#include "storage_fixtures.h"
#include "storage_fuzz_entries.h"
#include "tests/support/refused_calls.h"
#include "utility/cached_disk_file_system.h"
#include "utility/disk_error.h"
#include "utility/virtual_file_system.h"

namespace {

using namespace kst;
using kst::testing::describe_fresh_tree;
using kst::testing::describe_tree;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::write_file;
namespace fs = std::filesystem;

class CachedDiskFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "Textures" / "Deep");
        write_file(dir.file("Textures/Wall.TGA"), "w");
        write_file(dir.file("Textures/b.tga"), "b");
        write_file(dir.file("Textures/floor.dds"), "f");
        write_file(dir.file("Textures/Deep/x.dds"), "x");
        write_file(dir.file("readme"), "r");
        cache.set_root(dir.path().string());
    }

    std::vector<std::string> listed(const std::string& folder, const std::string& patterns, bool directories) {
        std::vector<std::string> out;
        cache.list(out, folder, patterns, directories);
        return out;
    }

    TempDir dir;
    CachedDiskFileSystem cache;
};

TEST_F(CachedDiskFileSystemTest, AnswersFromTheScanInLowerCase) {
    EXPECT_FALSE(cache.exists(""));  // nothing is known before a rebuild
    cache.rebuild();
    EXPECT_TRUE(cache.exists(""));
    EXPECT_TRUE(cache.exists("textures/wall.tga"));
    EXPECT_TRUE(cache.exists("TEXTURES\\Deep"));
    EXPECT_TRUE(cache.exists("textures\\deep\\x.dds"));
    EXPECT_FALSE(cache.exists("textures\\none.dds"));
    EXPECT_FALSE(cache.exists("nothing\\a"));
    EXPECT_TRUE(cache.is_dir("textures"));
    EXPECT_TRUE(cache.is_dir(""));
    EXPECT_TRUE(cache.is_dir("\\textures"));  // a leading separator as exists() takes it
    EXPECT_TRUE(cache.exists("\\textures"));
    EXPECT_FALSE(cache.is_dir("textures\\wall.tga"));
    EXPECT_EQ(listed("textures", "*.tga", false), (std::vector<std::string>{"b.tga", "wall.tga"}));
    EXPECT_TRUE(listed("textures", "*.TGA", false).empty());
    EXPECT_EQ(listed("textures", "*.dds;*", false),
              (std::vector<std::string>{"floor.dds", "b.tga", "floor.dds", "wall.tga"}));
    EXPECT_EQ(listed("", "*.*", false), std::vector<std::string>{"readme"});
    EXPECT_EQ(listed("", "*.*", true), std::vector<std::string>{"textures"});
    EXPECT_TRUE(listed("missing", "*", false).empty());
}

TEST_F(CachedDiskFileSystemTest, OwnWritesAreSeenWithoutARebuild) {
    cache.rebuild();
    cache.open("textures\\new.dds", "w");
    EXPECT_TRUE(fs::exists(dir.file("Textures/new.dds")));
    EXPECT_EQ(listed("textures", "*.dds", false), (std::vector<std::string>{"floor.dds", "new.dds"}));

    EXPECT_TRUE(cache.make_dir("textures\\sub"));
    EXPECT_TRUE(cache.is_dir("textures\\sub"));
    EXPECT_EQ(listed("textures", "*", true), (std::vector<std::string>{"deep", "sub"}));
    cache.open("textures\\sub\\inside.tga", "w");
    EXPECT_TRUE(cache.exists("textures\\sub\\inside.tga"));

    EXPECT_TRUE(cache.remove("textures\\wall.tga"));
    EXPECT_FALSE(cache.exists("textures\\wall.tga"));
    EXPECT_FALSE(fs::exists(dir.file("Textures/Wall.TGA")));
    EXPECT_TRUE(cache.remove("textures\\sub\\inside.tga"));
    EXPECT_TRUE(cache.remove("textures\\sub"));
    EXPECT_FALSE(cache.is_dir("textures\\sub"));
    EXPECT_FALSE(cache.exists("textures\\sub"));
    EXPECT_FALSE(cache.remove("textures"));  // not empty
    EXPECT_TRUE(cache.is_dir("textures"));

    EXPECT_TRUE(cache.rename("textures\\new.dds", "Textures\\Deep\\Moved.dds"));
    EXPECT_FALSE(cache.exists("textures\\new.dds"));
    EXPECT_EQ(listed("textures\\deep", "*", false), (std::vector<std::string>{"moved.dds", "x.dds"}));
}

TEST_F(CachedDiskFileSystemTest, ChangesBehindItsBackWaitForTheNextRebuild) {
    cache.rebuild();
    write_file(dir.file("Textures/late.tga"), "l");
    EXPECT_FALSE(cache.exists("textures\\late.tga"));
    cache.rebuild();
    EXPECT_TRUE(cache.exists("textures\\late.tga"));
    // A file opened in a folder it never saw enters the folder's parent too.
    fs::create_directories(dir.path() / "Behind");
    cache.open("behind\\made.bin", "w");
    EXPECT_TRUE(cache.exists("behind"));
    EXPECT_TRUE(cache.exists("behind\\made.bin"));
    // A folder removed behind its back and made again through it holds nothing.
    fs::remove_all(dir.path() / "Textures" / "Deep");
    EXPECT_TRUE(cache.exists("textures\\deep\\x.dds"));
    EXPECT_TRUE(cache.make_dir("textures\\deep"));
    EXPECT_TRUE(cache.is_dir("textures\\deep"));
    EXPECT_FALSE(cache.exists("textures\\deep\\x.dds"));
    EXPECT_TRUE(listed("textures\\deep", "*", false).empty());
    EXPECT_EQ(listed("textures", "*", true), std::vector<std::string>{"deep"});
}

TEST_F(CachedDiskFileSystemTest, ALinkLoopIsListedButNotEnteredAgain) {
    ASSERT_EQ(::symlink("..", dir.file("Textures/Deep/up").c_str()), 0);
    cache.rebuild();
    EXPECT_TRUE(cache.is_dir("textures\\deep\\up"));
    EXPECT_FALSE(cache.is_dir("textures\\deep\\up\\textures"));
}

// Paths the disk refuses to walk: links that lead round in a loop (to themselves, to each other, to a loop) and a
// folder that may not be searched. The cache answers each query as the disk does, the same refusal or the same
// answer, whether asked first or after every other one.
class CachedRefusals : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "sub");
        ASSERT_EQ(::symlink("self", dir.file("sub/self").c_str()), 0);
        ASSERT_EQ(::symlink("b", dir.file("a").c_str()), 0);
        ASSERT_EQ(::symlink("a", dir.file("b").c_str()), 0);
        ASSERT_EQ(::symlink("sub/self", dir.file("to_loop").c_str()), 0);
        disk.set_root(dir.path().string());
    }

    // The answer of one query, or its refusal: what failed, the path it names and the system's reason.
    using Query = std::function<std::string(FileSystem&, const std::string&)>;
    static std::string answer(FileSystem& files, const std::string& path, const Query& query) {
        try {
            return query(files, path);
        } catch (const DiskError& error) {
            return "refused: " + error.message();
        }
    }

    void expect_answers_of_the_disk(const std::vector<std::string>& paths) {
        expect_answers_of_the_disk(dir.path().string(), paths);
    }
    void expect_answers_of_the_disk(const std::string& root, const std::vector<std::string>& paths) {
        DiskFileSystem reference(root);
        const std::pair<const char*, Query> queries[] = {
            {"exists", [](FileSystem& files, const std::string& path) { return std::to_string(files.exists(path)); }},
            {"is_dir", [](FileSystem& files, const std::string& path) { return std::to_string(files.is_dir(path)); }},
            {"list",
             [](FileSystem& files, const std::string& path) {
                 std::vector<std::string> names;
                 files.list(names, path, "*", false);
                 files.list(names, path, "*", true);
                 return join_strings(names, " ");
             }},
        };
        CachedDiskFileSystem asked_before(root);
        asked_before.rebuild();
        for (const bool reversed : {false, true}) {
            for (size_t i = 0; i < paths.size(); ++i) {
                const std::string& path = paths[reversed ? paths.size() - 1 - i : i];
                for (const auto& [name, query] : queries) {
                    SCOPED_TRACE(std::string(name) + " " + path);
                    const std::string expected = answer(reference, path, query);
                    CachedDiskFileSystem fresh(root);
                    fresh.rebuild();
                    EXPECT_EQ(answer(fresh, path, query), expected) << "asked first";
                    EXPECT_EQ(answer(asked_before, path, query), expected) << "asked after the others";
                }
            }
        }
    }

    // A row: a tree made in a folder of its own, which is the root, and the paths asked there. `shut` sets the
    // modes that make the folders partly readable; they are opened again after the row.
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<std::string> paths;
        std::vector<std::pair<std::string, fs::perms>> shut;
    };
    void expect_rows_answered_as_the_disk(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const fs::path root = dir.path() / row.name;
            fs::create_directories(root);
            row.make(root);
            for (const auto& [folder, mode] : row.shut) fs::permissions(root / folder, mode);
            expect_answers_of_the_disk(root.string(), row.paths);
            for (const auto& [folder, mode] : row.shut) fs::permissions(root / folder, fs::perms::owner_all);
        }
    }

    TempDir dir;
    DiskFileSystem disk;
};

TEST_F(CachedRefusals, LinkLoopsAreRefusedAsTheDiskRefusesThem) {
    expect_answers_of_the_disk({"sub\\self", "sub\\self\\x", "a", "b\\x", "to_loop", "to_loop\\x", "sub", ""});
    expect_rows_answered_as_the_disk({
        // Names that differ only in case, one of them a loop: each spelling asked reaches what the disk reaches.
        {"case_spellings_loop",
         [](const fs::path& root) {
             fs::create_directories(root / "lp");
             write_file((root / "lp" / "x").string(), "x");
             ASSERT_EQ(::symlink("Lp", (root / "Lp").c_str()), 0);
             fs::create_directories(root / "Ab");
             write_file((root / "Ab" / "x").string(), "x");
             ASSERT_EQ(::symlink("ab", (root / "ab").c_str()), 0);
         },
         {"lp", "Lp", "LP", "lp\\x", "Lp\\x", "LP\\x", "ab", "Ab", "AB", "ab\\x", "Ab\\x", "AB\\x"},
         {}},
        // A link back to a folder above is not entered by the scan; what lies below it is there all the same.
        {"link_to_ancestor",
         [](const fs::path& root) {
             fs::create_directories(root / "t" / "d");
             write_file((root / "t" / "x").string(), "x");
             ASSERT_EQ(::symlink("..", (root / "t" / "d" / "up").c_str()), 0);
         },
         {"t\\d\\up", "t\\d\\up\\d", "t\\d\\up\\x", "t\\d\\up\\d\\up\\missing", "t\\d\\up\\missing"},
         {}},
    });
}

TEST_F(CachedRefusals, PathsBelowAFolderThatMayNotBeSearchedAreRefusedAsTheDiskRefusesThem) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser searches every folder";
    fs::create_directories(dir.path() / "locked" / "inner");
    write_file(dir.file("locked/x"), "x");
    fs::permissions(dir.path() / "locked", fs::perms::none);
    expect_answers_of_the_disk({"locked", "locked\\x", "locked\\inner\\y", "locked\\missing", ""});
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    const auto inner_files = [](const fs::path& root) {
        fs::create_directories(root / "f" / "inner");
        write_file((root / "f" / "x").string(), "x");
        write_file((root / "f" / "inner" / "y").string(), "y");
    };
    const fs::perms search_only =
        fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const fs::perms read_only =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const std::vector<std::string> below_f = {"f", "f\\x", "f\\inner", "f\\inner\\y", "f\\missing", ""};
    expect_rows_answered_as_the_disk({
        // Searched but not read: what is below it is found, though it cannot be listed.
        {"search_not_read_0311", inner_files, below_f, {{"f", search_only}}},
        {"root_search_only", inner_files, below_f, {{"", search_only}}},
        // Read but not searched: every name below it is refused, listed or not.
        {"read_not_search_0644", inner_files, below_f, {{"f", read_only}}},
    });
}

// Changes through the cache in a folder that may be searched but not read (only names that exist can be found
// there, and nothing saved beside them) are made on the disk and told without a refusal; the cache asks the disk
// below the folder.
TEST_F(CachedRefusals, ChangesInAFolderThatMayNotBeListedAreMadeAndAnsweredAsTheDisk) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser lists every folder";
    fs::create_directories(dir.path() / "f");
    write_file(dir.file("f/old.txt"), "old");
    write_file(dir.file("f/kept.txt"), "kept");
    fs::permissions(dir.path() / "f", fs::perms::owner_write | fs::perms::owner_exec);
    CachedDiskFileSystem cache(dir.path().string());
    cache.rebuild();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"append", [&] { cache.open("f\\kept.txt", "a").write_cstring("more"); }},
        {"rename onto a file", [&] { EXPECT_TRUE(cache.rename("f\\old.txt", "f\\kept.txt")); }},
        {"remove", [&] { EXPECT_TRUE(cache.remove("f\\kept.txt")); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        EXPECT_NO_THROW(change());
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
        const Query exists = [](FileSystem& files, const std::string& path) {
            return std::to_string(files.exists(path));
        };
        for (const char* path : {"f\\old.txt", "f\\kept.txt", "f\\missing"}) {
            EXPECT_EQ(answer(cache, path, exists), answer(disk, path, exists)) << path;
        }
    }
    fs::permissions(dir.path() / "f", fs::perms::owner_all);
}

// Below a folder that may be searched but not listed, the cache holds no names: a change in a readable folder
// there enters nothing that a rebuild would not hold, whether the unlisted folder is the root or one below it.
TEST_F(CachedRefusals, ChangesBelowAFolderThatMayNotBeListedEnterNothingARebuildWouldNotHold) {
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser lists every folder";
    const fs::perms search_only = fs::perms::owner_write | fs::perms::owner_exec;
    for (const char* shut : {"f", ""}) {
        SCOPED_TRACE(*shut == 0 ? "root" : shut);
        const fs::path root = dir.path() / (*shut == 0 ? "shut_root" : "shut_f");
        fs::create_directories(root / "f" / "inner");
        write_file((root / "f" / "inner" / "y").string(), "y");
        fs::permissions(root / shut, search_only);
        CachedDiskFileSystem cache(root.string());
        cache.rebuild();
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"save", [&] { cache.open("f\\inner\\new.txt", "w").write_cstring("n"); }},
            {"make_dir", [&] { EXPECT_TRUE(cache.make_dir("f\\inner\\sub")); }},
            {"remove_tree", [&] { EXPECT_TRUE(cache.remove_tree("f\\inner", 64, {})); }},
        };
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(name);
            EXPECT_NO_THROW(change());
            EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
        }
        EXPECT_FALSE(fs::exists(root / "f" / "inner"));
        fs::permissions(root / shut, fs::perms::owner_all);
    }
}

// A root holding keep.txt and doomed/inner.txt, with a file beside the root that nothing may reach.
class CachedDotSteps : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "Root" / "doomed");
        root = dir.file("Root");
        write_file(root + "/keep.txt", "keep");
        write_file(root + "/doomed/inner.txt", "inner");
        write_file(dir.file("beside.txt"), "beside");
        cache.set_root(root);
        cache.rebuild();
    }

    // The sequence, asked through `files` (the cache itself, or a mount table over it).
    void write_through_dots_then_remove_the_folder(FileSystem& files) {
        EXPECT_NE(files.open("doomed\\..\\fresh.txt", "w").store(), nullptr);
        EXPECT_NE(files.open(".\\a", "w").store(), nullptr);
        EXPECT_TRUE(files.make_dir("doomed\\.\\made\\"));
        EXPECT_NE(files.open("doomed\\\\made\\..\\..\\made.txt", "w").store(), nullptr);
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
        EXPECT_TRUE(files.exists("fresh.txt"));
        EXPECT_TRUE(files.exists("doomed\\made"));

        EXPECT_TRUE(files.remove_tree("doomed", 64, {}));
        EXPECT_FALSE(fs::exists(root + "/doomed"));
        for (const char* stays : {"keep.txt", "fresh.txt", "a", "made.txt"}) {
            EXPECT_TRUE(fs::exists(root + "/" + stays)) << stays;
        }
        EXPECT_EQ(read_file(dir.file("beside.txt")), "beside");
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
    }

    TempDir dir;
    std::string root;
    CachedDiskFileSystem cache;
};

TEST_F(CachedDotSteps, AnswersAsTheDiskResolvesDotAndDotDot) {
    DiskFileSystem disk(root);
    const char* paths[] = {"doomed\\..\\keep.txt",
                           ".\\keep.txt",
                           "doomed\\.\\inner.txt",
                           "doomed\\..",
                           "doomed\\\\inner.txt\\",
                           "missing\\..\\keep.txt",
                           "keep.txt\\..\\doomed",
                           "..\\beside.txt",
                           "doomed\\..\\..\\beside.txt",
                           "..",
                           "doomed\\..\\doomed\\..\\keep.txt"};
    for (const char* path : paths) {
        EXPECT_EQ(cache.exists(path), disk.exists(path)) << path;
        EXPECT_EQ(cache.is_dir(path), disk.is_dir(path)) << path;
    }
    EXPECT_TRUE(cache.exists("doomed\\..\\keep.txt"));
    std::vector<std::string> cached;
    std::vector<std::string> listed;
    cache.list(cached, "doomed\\..", "*", true);
    disk.list(listed, "doomed\\..", "*", true);
    EXPECT_EQ(cached, listed);
    cached.clear();
    cache.list(cached, "..", "*", false);
    EXPECT_TRUE(cached.empty());
}

TEST_F(CachedDotSteps, WritesThroughDotStepsKeepTheTreeAndRemoveTreeStaysInsideItsFolder) {
    write_through_dots_then_remove_the_folder(cache);
}

TEST_F(CachedDotSteps, TheSameThroughAMountAtTheTop) {
    VirtualFileSystem vfs;
    vfs.mount("", &cache, false);
    write_through_dots_then_remove_the_folder(vfs);
}

TEST_F(CachedDotSteps, RemovesAndRenamesThroughDotStepsKeepTheTree) {
    EXPECT_TRUE(cache.rename("doomed\\..\\keep.txt", ".\\doomed\\kept.txt"));
    EXPECT_TRUE(cache.remove("doomed\\.\\inner.txt"));
    EXPECT_FALSE(cache.remove("doomed\\.."));  // the root itself stays
    EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
    EXPECT_TRUE(cache.remove("doomed\\kept.txt"));
    EXPECT_TRUE(cache.remove("doomed\\..\\doomed\\"));
    EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
    EXPECT_FALSE(cache.is_dir("doomed"));
}

// A root holding keep.txt and the folder real/ with inside.txt; after every change made through the cache, its
// whole tree equals a fresh rebuild's.
class CachedTreeFollowsTheDisk : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.path() / "real");
        write_file(dir.file("keep.txt"), "keep");
        write_file(dir.file("real/inside.txt"), "inside");
        cache.set_root(dir.path().string());
        cache.rebuild();
    }

    void expect_fresh(const std::string& step) {
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache)) << "after " << step;
    }

    // A save that throws half-way, with the host catching the error.
    static void abandon_save(FileSystem& files, const std::string& path) {
        try {
            Archive out = files.open(path, "w");
            out.write_cstring("half");
            throw std::runtime_error("stopped");
        } catch (const std::runtime_error&) {
        }
    }

    TempDir dir;
    CachedDiskFileSystem cache;
};

TEST_F(CachedTreeFollowsTheDisk, ASaveIsListedOnceInPlaceAndNeverAfterADroppedOne) {
    VirtualFileSystem vfs;
    vfs.mount("", &cache, false);
    for (FileSystem* files : {static_cast<FileSystem*>(&cache), static_cast<FileSystem*>(&vfs)}) {
        SCOPED_TRACE(files == &cache ? "cache" : "mounted at \"\"");
        {
            Archive out = files->open("real\\new.txt", "w");
            out.write_cstring("new");
            EXPECT_FALSE(files->exists("real\\new.txt"));  // the disk has it only after the close
            expect_fresh("open w");
            out.close();
        }
        EXPECT_TRUE(files->exists("real\\new.txt"));
        expect_fresh("close");

        abandon_save(*files, "gone.txt");
        EXPECT_FALSE(files->exists("gone.txt"));
        expect_fresh("an abandoned save");

        // A refused replacement: a folder took the name before the close.
        Archive refused = files->open("taken", "w");
        refused.write_cstring("new");
        EXPECT_TRUE(files->make_dir("taken"));
        EXPECT_THROW(refused.close(), DiskError);
        EXPECT_TRUE(files->is_dir("taken"));
        expect_fresh("a refused replacement");

        EXPECT_TRUE(files->remove("real\\new.txt"));
        EXPECT_TRUE(files->remove("taken"));
    }
    expect_fresh("removes");

    // A save that outlives the cache it was opened through reaches nothing of it when it closes.
    Archive late;
    {
        CachedDiskFileSystem gone(dir.path().string());
        gone.rebuild();
        late = gone.open("late.txt", "w");
    }
    late.write_cstring("late");
    late.close();
    EXPECT_TRUE(fs::exists(dir.file("late.txt")));
}

// A save open while its folder gains a second cached name, a link to it renamed into place through the cache: once
// in place, the file is there under both names.
TEST_F(CachedTreeFollowsTheDisk, ASaveIsEnteredUnderANameItsFolderGainedWhileItWasOpen) {
    Archive out = cache.open("real\\out.txt", "w");
    out.write_cstring("out");
    ASSERT_EQ(::symlink("real", dir.file("spare").c_str()), 0);
    ASSERT_TRUE(cache.rename("spare", "alias"));
    out.close();
    for (const char* folder : {"real", "alias"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(cache.exists(std::string(folder) + "\\out.txt"));
        std::vector<std::string> names;
        cache.list(names, folder, "*", false);
        EXPECT_EQ(join_strings(names, " "), "inside.txt out.txt");
    }
    expect_fresh("the save closed");
}

// A save that leaves its new file behind while its folder gained a second cached name, a link to it renamed into
// place through the cache: the file left is there under both names, whichever the save was opened through.
TEST_F(CachedTreeFollowsTheDisk, AFileASaveLeftIsEnteredUnderANameItsFolderGainedWhileItWasOpen) {
    using kst::testing::RefusedCall;
    using kst::testing::RefusedCalls;
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "rename refused");
        const std::unique_ptr<RefusedCalls> named =
            dropped ? std::make_unique<RefusedCalls>(RefusedCall::unnamed_file, EOPNOTSUPP) : nullptr;
        Archive out = cache.open("real\\inside.txt", "w");
        out.write_cstring("new");
        ASSERT_EQ(::symlink("real", dir.file("spare").c_str()), 0);
        ASSERT_TRUE(cache.rename("spare", "alias"));
        {
            const RefusedCalls kept(RefusedCall::removal, EPERM);
            const RefusedCalls renaming(RefusedCall::rename, dropped ? 0 : EXDEV);
            if (dropped) out.fail();
            EXPECT_THROW(out.close(), DiskError);
        }
        std::string left;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "real")) {
            if (entry.path().filename().string().starts_with("~inside.txt.")) left = entry.path().filename().string();
        }
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(read_file(dir.file("real/inside.txt")), "inside");
        for (const char* folder : {"real", "alias"}) {
            EXPECT_TRUE(cache.exists(std::string(folder) + "\\" + left)) << folder;
        }
        expect_fresh("a new file left behind");
        EXPECT_TRUE(cache.remove("real\\" + left));
        EXPECT_TRUE(cache.remove("alias"));
    }
}

// A save whose new file the system will not remove (a refused rename, or contents dropped after they had a name)
// fails its close naming the file left and why, and the cache lists that file as the disk does. The old file stays.
TEST_F(CachedTreeFollowsTheDisk, ASaveThatLeavesItsNewFileBehindSaysSoAndIsListed) {
    using kst::testing::RefusedCall;
    using kst::testing::RefusedCalls;
    for (const bool named_from_the_start : {false, true}) {
        for (const bool dropped : {false, true}) {
            SCOPED_TRACE(std::string(named_from_the_start ? "named from the start" : "unnamed") +
                         (dropped ? ", dropped" : ", rename refused"));
            if (!named_from_the_start && dropped) continue;  // an unnamed file has no name to leave
            std::unique_ptr<RefusedCalls> named;
            if (named_from_the_start) named = std::make_unique<RefusedCalls>(RefusedCall::unnamed_file, EOPNOTSUPP);
            Archive out = cache.open("keep.txt", "w");
            out.write_cstring("new");
            std::string refusal = "(not refused)";
            {
                const RefusedCalls kept(RefusedCall::removal, EPERM);
                const RefusedCalls renaming(RefusedCall::rename, dropped ? 0 : EXDEV);
                if (dropped) out.fail();
                try {
                    out.close();
                } catch (const DiskError& error) {
                    refusal = error.message();
                }
            }
            const std::string left = "~keep.txt." + std::to_string(::getpid()) + ".1.partial";
            EXPECT_NE(refusal.find(left), std::string::npos) << refusal;
            EXPECT_NE(refusal.find(std::strerror(EPERM)), std::string::npos) << refusal;
            EXPECT_EQ(read_file(dir.file("keep.txt")), "keep");
            EXPECT_TRUE(fs::exists(dir.file(left)));
            EXPECT_TRUE(cache.exists(left));
            expect_fresh("a new file left behind");
            EXPECT_TRUE(cache.remove(left));
        }
    }
}

TEST_F(CachedTreeFollowsTheDisk, OpenNewIsListed) {
    Archive made = cache.open_new("real\\made.txt", "w");
    ASSERT_NE(made.store(), nullptr);
    EXPECT_TRUE(cache.exists("real\\made.txt"));
    expect_fresh("open_new");
    EXPECT_EQ(cache.open_new("keep.txt", "w").store(), nullptr);
    expect_fresh("open_new of a taken name");
}

TEST_F(CachedTreeFollowsTheDisk, ConfinedViewsOfAMountWriteThroughTheCache) {
    VirtualFileSystem vfs;
    vfs.mount("", &cache, false);
    const std::unique_ptr<MountTable> view = vfs.confined({});
    {
        Archive out = view->open("written.txt", "w");
        out.write_cstring("w");
    }
    EXPECT_TRUE(view->remove("keep.txt"));
    EXPECT_TRUE(view->make_dir("made"));
    EXPECT_TRUE(vfs.exists("written.txt"));
    EXPECT_FALSE(vfs.exists("keep.txt"));
    EXPECT_TRUE(vfs.is_dir("made"));
    expect_fresh("write, remove and make_dir through the view");

    abandon_save(*view, "real\\gone.txt");
    EXPECT_NE(view->open_new("made\\new.txt", "w").store(), nullptr);
    EXPECT_NE(view->open("real\\inside.txt", "a").store(), nullptr);
    EXPECT_TRUE(view->rename("written.txt", "real\\moved.txt"));
    expect_fresh("an abandoned save, open_new, append and rename through the view");

    // A view of a folder, and a view within a view.
    const std::unique_ptr<MountTable> real = vfs.confined({"real"});
    EXPECT_TRUE(real->make_dir("real\\sub"));
    const std::unique_ptr<FileSystem> inner = cache.beneath("real");
    const std::unique_ptr<FileSystem> sub = inner->beneath("sub");
    EXPECT_NE(sub->open_new("deep.txt", "w").store(), nullptr);
    EXPECT_TRUE(vfs.exists("real\\sub\\deep.txt"));
    EXPECT_FALSE(view->remove_tree("real", 64, {"sub\\deep.txt"}));  // the folder stays for what it spares
    EXPECT_TRUE(vfs.exists("real\\sub\\deep.txt"));
    EXPECT_FALSE(vfs.exists("real\\moved.txt"));
    expect_fresh("remove_tree sparing an entry");
    EXPECT_TRUE(view->remove_tree("real", 64, {}));
    EXPECT_FALSE(vfs.exists("real"));
    expect_fresh("remove_tree");
}

TEST_F(CachedTreeFollowsTheDisk, LinksToFoldersChangeWithWhatTheyReach) {
    ASSERT_EQ(::symlink("real", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("real/later", dir.file("dangling").c_str()), 0);
    cache.rebuild();
    EXPECT_TRUE(cache.is_dir("link"));

    // Renaming the link moves it, folder and all.
    EXPECT_TRUE(cache.rename("link", "moved"));
    EXPECT_FALSE(cache.exists("link"));
    EXPECT_TRUE(cache.is_dir("moved"));
    expect_fresh("rename of a link to a folder");

    // What is written through one name of a folder shows under the other.
    cache.open("moved\\through.txt", "w");
    EXPECT_TRUE(cache.exists("real\\through.txt"));
    expect_fresh("a save through the link");
    EXPECT_TRUE(cache.remove("real\\inside.txt"));
    EXPECT_FALSE(cache.exists("moved\\inside.txt"));
    expect_fresh("a remove beside the link");

    // A link whose folder comes becomes a folder; one whose folder goes, a file.
    EXPECT_TRUE(cache.make_dir("real\\later"));
    EXPECT_TRUE(cache.is_dir("dangling"));
    expect_fresh("the folder of a dangling link made");
    EXPECT_TRUE(cache.remove("real\\later"));
    EXPECT_FALSE(cache.is_dir("dangling"));
    expect_fresh("the folder of a link removed");

    // A link to a file appended to where it leads; a save replacing a link at its name.
    ASSERT_EQ(::symlink("real/target.txt", dir.file("to_file").c_str()), 0);
    cache.rebuild();
    EXPECT_NE(cache.open("to_file", "a").store(), nullptr);
    EXPECT_TRUE(cache.exists("real\\target.txt"));
    expect_fresh("append through a dangling link");
    cache.open("moved", "w");
    EXPECT_FALSE(cache.is_dir("moved"));
    expect_fresh("a save over a link to a folder");

    // A link back to the root is listed but not entered, also when a save reaches the root through it; what is
    // below it is asked of the disk.
    ASSERT_EQ(::symlink(".", dir.file("up").c_str()), 0);
    cache.rebuild();
    cache.open("up\\up\\loop.txt", "w");
    EXPECT_TRUE(cache.exists("loop.txt"));
    EXPECT_TRUE(cache.exists("up\\loop.txt"));
    expect_fresh("a save through a link back to the root");
}

// A link whose target is missing is no file: exists and is_dir answer as the disk does, and it is listed as the
// disk lists it, when the link is read by a rebuild, once a save through the cache makes its target, and once the
// target is removed again; for a link at the root, one inside a folder, and one spelled in upper case.
TEST_F(CachedTreeFollowsTheDisk, ALinkLeadingNowhereAnswersAsTheDiskAtEveryStep) {
    struct Case {
        const char* link;    // engine path of the link
        const char* at;      // where it is made, below the root
        const char* points;  // what it holds
        const char* target;  // engine path of what it leads to
    };
    const Case cases[] = {
        {"dangling", "dangling", "real/later.txt", "real\\later.txt"},
        {"real\\dangling", "real/dangling", "later.txt", "real\\later.txt"},
        {"dangling", "Dangling", "keep2.txt", "keep2.txt"},
    };
    DiskFileSystem disk(dir.path().string());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.at);
        ASSERT_EQ(::symlink(test.points, dir.file(test.at).c_str()), 0);
        cache.rebuild();
        const auto same_as_the_disk = [&](const std::string& step) {
            SCOPED_TRACE(step);
            for (const std::string& path : {std::string(test.link), std::string(test.target)}) {
                EXPECT_EQ(cache.exists(path), disk.exists(path)) << path;
                EXPECT_EQ(cache.is_dir(path), disk.is_dir(path)) << path;
            }
            std::string folder;
            const std::string link = test.link;
            const size_t separator = link.rfind('\\');
            if (separator != std::string::npos) folder = link.substr(0, separator);
            std::vector<std::string> cached;
            std::vector<std::string> listed;
            cache.list(cached, folder, "*", false);
            disk.list(listed, folder, "*", false);
            for (std::string& each : listed) each = normalize_path(each);
            EXPECT_EQ(join_strings(cached, " "), join_strings(listed, " "));
            expect_fresh(step);
        };
        same_as_the_disk("the link read by a rebuild");
        {
            Archive out = cache.open(test.target, "w");
            out.write_cstring("made");
        }
        same_as_the_disk("its target saved through the cache");
        EXPECT_TRUE(cache.remove(test.target));
        same_as_the_disk("its target removed");
        ASSERT_EQ(::unlink(dir.file(test.at).c_str()), 0);
    }
}

// Removals of a tree that leave part of it, and renames of a link to a folder into that folder, of a file from
// below the link onto it, or of a link to the link onto it (which then leads to itself), through the cache and
// through a view of it, for a folder the cache also holds under a link's name (la -> a, l2 -> la) and a sub-folder
// that it holds under the names of links into it (lc -> a\c, a\lx -> c).
TEST_F(CachedTreeFollowsTheDisk, RemovalsAndRenamesThroughViewsReachTheFolderUnderALinksName) {
    struct Case {
        const char* name;
        std::function<void(CachedDiskFileSystem& cache)> change;
    };
    const Case cases[] = {
        {"beneath(\"\") removes a tree sparing an entry",
         [](CachedDiskFileSystem& files) { files.beneath("")->remove_tree("a", 5, {"g.txt"}); }},
        {"beneath(\"\") removes a tree too deep to go",
         [](CachedDiskFileSystem& files) { files.beneath("")->remove_tree("a", 1, {}); }},
        {"a confined mount table removes a tree sparing an entry",
         [](CachedDiskFileSystem& files) {
             MountTable mounts;
             mounts.mount("", &files, false);
             mounts.confined({})->remove_tree("a", 5, {"g.txt"});
         }},
        {"MountTable::beneath removes a tree sparing an entry",
         [](CachedDiskFileSystem& files) {
             MountTable mounts;
             mounts.mount("", &files, false);
             mounts.beneath("")->remove_tree("a", 5, {"g.txt"});
         }},
        {"the cache renames the link into its folder",
         [](CachedDiskFileSystem& files) { files.rename("la", "la\\new"); }},
        {"beneath(\"\") renames the link into its folder",
         [](CachedDiskFileSystem& files) { files.beneath("")->rename("la", "la\\new"); }},
        {"the cache renames a file below the link onto the link",
         [](CachedDiskFileSystem& files) { files.rename("la\\g.txt", "la"); }},
        {"a mount table renames a file below the link onto the link",
         [](CachedDiskFileSystem& files) {
             MountTable mounts;
             mounts.mount("", &files, false);
             mounts.rename("la\\g.txt", "la");
         }},
        {"the cache removes a tree sparing an entry of a sub-folder that links lead into",
         [](CachedDiskFileSystem& files) { files.remove_tree("a", 64, {"c\\h.txt"}); }},
        {"beneath(\"\") removes a tree sparing an entry of a sub-folder that links lead into",
         [](CachedDiskFileSystem& files) { files.beneath("")->remove_tree("a", 64, {"c\\h.txt"}); }},
        {"a confined mount table removes a tree sparing an entry of a sub-folder that links lead into",
         [](CachedDiskFileSystem& files) {
             MountTable mounts;
             mounts.mount("", &files, false);
             mounts.confined({})->remove_tree("a", 64, {"c\\h.txt"});
         }},
        {"the cache renames a link to the link onto it", [](CachedDiskFileSystem& files) { files.rename("l2", "la"); }},
        {"beneath(\"\") renames a link to the link onto it",
         [](CachedDiskFileSystem& files) { files.beneath("")->rename("l2", "la"); }},
        {"a mount table renames a link to the link onto it",
         [](CachedDiskFileSystem& files) {
             MountTable mounts;
             mounts.mount("", &files, false);
             mounts.rename("l2", "la");
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TempDir place;
        fs::create_directories(place.path() / "a" / "c");
        write_file(place.file("a/g.txt"), "g");
        write_file(place.file("a/x.txt"), "x");
        write_file(place.file("a/c/h.txt"), "h");
        write_file(place.file("a/c/k.txt"), "k");
        ASSERT_EQ(::symlink("a", place.file("la").c_str()), 0);
        ASSERT_EQ(::symlink("la", place.file("l2").c_str()), 0);
        ASSERT_EQ(::symlink("a/c", place.file("lc").c_str()), 0);
        ASSERT_EQ(::symlink("c", place.file("a/lx").c_str()), 0);
        CachedDiskFileSystem files(place.path().string());
        files.rebuild();
        EXPECT_NO_THROW(test.change(files));
        EXPECT_EQ(describe_tree(files), describe_fresh_tree(files));
    }
}

// The encoding of the directory-cache fuzz entry's steps, and random ones of them.
class CacheSteps {
public:
    // Components naming a path from a, b, B, ".", ".." and c.txt.
    enum : uint8_t {
        a = 0,
        b = 1,
        big_b = 2,
        dot = 3,
        up = 4,
        txt = 5
    };
    explicit CacheSteps(uint32_t seed) : state_(seed) {}

    uint32_t next(uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }
    // A count byte, then one byte per component, joined by "\\".
    static void path(std::vector<uint8_t>& out, const std::vector<uint8_t>& components) {
        out.push_back(static_cast<uint8_t>(components.size() - 1));
        out.insert(out.end(), components.begin(), components.end());
    }
    // A step through view number `view` (0 to 8): remove_tree (with its shape byte: depth and spared entry),
    // rename, remove, open_new.
    static void through_view(std::vector<uint8_t>& out, uint8_t view, uint8_t operation,
                             const std::vector<uint8_t>& where) {
        out.push_back(9);
        path(out, where);
        out.push_back(static_cast<uint8_t>(view * 7 + operation));
    }
    // A link made behind the cache's back at `where` to the entry's target number `target` (0 "a", 1 "b",
    // 2 "a/b", 6 "a/a"), then a rebuild.
    static void link(std::vector<uint8_t>& out, const std::vector<uint8_t>& where, uint8_t target) {
        out.push_back(10);
        path(out, where);
        out.push_back(target);
    }
    // Steps at random, most through a view chosen at random (tree removals sparing an entry or stopping one level
    // down, renames, removals, new files), some through the cache itself (links made behind its back among them).
    void random_steps(std::vector<uint8_t>& input, int count) {
        const std::vector<std::vector<uint8_t>> paths = {{b},         {a},         {big_b},  {b, txt},
                                                         {b, b},      {a, b},      {a, txt}, {txt},
                                                         {b, b, txt}, {a, b, txt}, {b, dot}, {b, b, up}};
        for (int step = 0; step < count; ++step) {
            const auto& where = paths[next(static_cast<uint32_t>(paths.size()))];
            if (next(10) < 7) {
                // Saves, which wait for the disk, are left to the corpus.
                static const uint8_t operations[] = {6, 6, 5, 5, 4, 2};
                const uint8_t operation = operations[next(6)];
                input.push_back(9);
                path(input, where);
                input.push_back(static_cast<uint8_t>(next(9) * 7 + operation));
                if (operation == 6) input.push_back(static_cast<uint8_t>(next(6)));
                if (operation == 5) path(input, paths[next(static_cast<uint32_t>(paths.size()))]);
                continue;
            }
            static const uint8_t own[] = {4, 5, 3, 10};
            const uint8_t operation = own[next(4)];
            input.push_back(operation);
            path(input, where);
            if (operation == 4) path(input, paths[next(static_cast<uint32_t>(paths.size()))]);
            if (operation == 10) input.push_back(static_cast<uint8_t>(next(7)));
        }
    }

private:
    uint32_t state_;
};

// 1,000 generated sequences of the directory-cache fuzz entry's steps, which compare the cache with a fresh
// rebuild after every step: each starts from a folder that the root also holds under a link's name (a holding
// c.txt, b\c.txt and b\k.txt, b -> a) and makes eight changes at random. Four in seven open first with a link into
// a sub-folder of a tree that is then removed in part (c.txt -> a\b, a removed sparing b\c.txt, so that b\k.txt
// goes below the link) or with a rename that closes a link loop (a\a -> a\b, then c.txt -> b renamed onto b, which
// then leads to itself), through each view in turn; one in seven with a link that leads nowhere (c.txt -> a\a) whose
// target a save through a view makes, the cache removes, and a save left open across a step makes again; and one in
// seven with a save left open (a\b\B) while a view makes a folder of another spelling of its name (a\b\b).
TEST(CachedDiskModel, EveryViewKeepsTheCacheEqualToARebuildOverLinkedFolders) {
    using S = CacheSteps;
    CacheSteps steps(80);
    for (int sequence = 0; sequence < 1000; ++sequence) {
        std::vector<uint8_t> input;
        const auto view = static_cast<uint8_t>(sequence / 7 % 9);
        switch (sequence % 7) {
            case 1:  // the tree removed through a view
                S::link(input, {S::txt}, 2);
                S::through_view(input, view, 6, {S::a});
                input.push_back(4);  // depth 64, sparing b\c.txt
                break;
            case 2:  // the whole tree removed by the cache through the link to its top
                S::link(input, {S::txt}, 2);
                input.push_back(5);
                S::path(input, {S::b});
                break;
            case 3:  // the loop closed through a view, a link inside the folder leading into its sub-folder
                S::link(input, {S::a, S::a}, 2);
                S::link(input, {S::txt}, 1);
                S::through_view(input, view, 5, {S::txt});
                S::path(input, {S::b});
                break;
            case 4:  // the loop closed by the cache, then the tree removed in part
                S::link(input, {S::a, S::a}, 2);
                S::link(input, {S::txt}, 1);
                input.push_back(4);
                S::path(input, {S::txt});
                S::path(input, {S::b});
                S::link(input, {S::txt}, 2);
                S::through_view(input, view, 6, {S::a});
                input.push_back(4);
                break;
            case 5:  // the target of a link leading nowhere saved, removed, and saved again by a save left open
                S::link(input, {S::txt}, 6);
                S::through_view(input, view, 0, {S::a, S::a});
                input.push_back(3);
                S::path(input, {S::a, S::a});
                input.push_back(8);
                S::path(input, {S::a, S::a});
                input.push_back(1);
                S::path(input, {S::txt});
                input.push_back(8);
                S::path(input, {S::txt});
                break;
            case 6:  // a file and a folder whose names differ only in case, made side by side
                input.push_back(8);
                S::path(input, {S::a, S::b, S::big_b});
                S::through_view(input, view, 3, {S::a, S::b, S::b});
                input.push_back(8);
                S::path(input, {S::txt});
                break;
            default: break;
        }
        steps.random_steps(input, 8);
        kst::testing::cached_disk_sequence(input.data(), input.size(), true);
    }
}

// Names that differ only in case side by side: the engine's paths are case-blind, and the cache answers each
// spelling asked as the disk does (that spelling itself where it is there, else the first in byte order), whatever
// kinds the spellings are, also for a pair that a save left open makes while another spelling is made.
TEST(CachedDiskCaseSpellings, EachSpellingIsAnsweredAsTheDiskAnswersIt) {
    struct Shape {
        const char* name;
        std::function<void(const fs::path& root)> make;
        std::vector<std::string> paths;
    };
    const Shape shapes[] = {
        {"two folders",
         [](const fs::path& root) {
             fs::create_directories(root / "A");
             fs::create_directories(root / "a");
             write_file((root / "A" / "x.txt").string(), "x");
             write_file((root / "a" / "y.txt").string(), "y");
         },
         {"a", "A", "a\\x.txt", "A\\x.txt", "a\\y.txt", "A\\y.txt"}},
        {"a folder and a file",
         [](const fs::path& root) {
             fs::create_directories(root / "X");
             write_file((root / "X" / "in.txt").string(), "in");
             write_file((root / "x").string(), "x");
         },
         {"x", "X", "x\\in.txt", "X\\in.txt"}},
        {"a file and a folder, neither in lower case",
         [](const fs::path& root) {
             write_file((root / "AB").string(), "ab");
             fs::create_directories(root / "Ab");
             write_file((root / "Ab" / "in.txt").string(), "in");
         },
         {"ab", "AB", "Ab", "aB", "ab\\in.txt", "AB\\in.txt", "Ab\\in.txt"}},
        {"a folder and a link leading nowhere",
         [](const fs::path& root) {
             fs::create_directories(root / "n");
             ASSERT_EQ(::symlink("missing", (root / "N").c_str()), 0);
         },
         {"n", "N"}},
        {"a file and a folder of the same name in a folder",
         [](const fs::path& root) {
             fs::create_directories(root / "d" / "Sub");
             write_file((root / "d" / "Sub" / "in.txt").string(), "in");
             write_file((root / "d" / "sub").string(), "sub");
         },
         {"d\\sub", "d\\Sub", "d\\SUB", "d\\sub\\in.txt", "d\\Sub\\in.txt"}},
    };
    TempDir dir;
    const auto expect_the_disk = [](CachedDiskFileSystem& cache, const std::vector<std::string>& paths) {
        DiskFileSystem disk(cache.root());
        for (const std::string& path : paths) {
            EXPECT_EQ(cache.exists(path), disk.exists(path)) << "exists " << path;
            EXPECT_EQ(cache.is_dir(path), disk.is_dir(path)) << "is_dir " << path;
        }
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const fs::path root = dir.path() / shape.name;
        fs::create_directories(root);
        shape.make(root);
        CachedDiskFileSystem cache(root.string());
        cache.rebuild();
        expect_the_disk(cache, shape.paths);
    }
    // A save opened while no other spelling is there, put in place after a folder took another spelling.
    SCOPED_TRACE("a save left open");
    const fs::path root = dir.path() / "saved";
    fs::create_directories(root);
    CachedDiskFileSystem cache(root.string());
    cache.rebuild();
    Archive out = cache.open("t", "w");
    out.write_cstring("t");
    ASSERT_TRUE(cache.make_dir("T"));
    ASSERT_NE(cache.open("T\\in.txt", "w").store(), nullptr);
    out.close();
    expect_the_disk(cache, {"t", "T", "t\\in.txt", "T\\in.txt"});
}

// A chain of 1,000 nested folders is read one folder at a time: no folder's path is looked up again from the
// root, so the work grows with the tree, not with the square or cube of its depth.
// A save opened over a name that goes while the save is open, another spelling of it made meanwhile: put in place,
// the save makes its own spelling beside that one, and the cache holds both as a rebuild does.
TEST(CachedDiskCaseSpellings, ASaveOverANameThatWentAndCameBackInAnotherSpellingMakesBoth) {
    struct Case {
        const char* name;
        bool link;    // the name is a link to a folder, removed as a tree; else a file, removed
        bool folder;  // the other spelling is a folder; else a file saved
    };
    const Case cases[] = {
        {"a file, then a file saved", false, false},
        {"a file, then a folder made", false, true},
        {"a link to a folder, then a file saved", true, false},
    };
    TempDir dir;
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        const fs::path root = dir.path() / shape.name;
        fs::create_directories(root / "d");
        if (shape.link) {
            ASSERT_EQ(::symlink("d", (root / "t").c_str()), 0);
        } else {
            write_file((root / "t").string(), "old");
        }
        CachedDiskFileSystem cache(root.string());
        cache.rebuild();
        Archive out = cache.open("t", "w");
        out.write_cstring("t");
        if (shape.link) {
            ASSERT_TRUE(cache.remove_tree("t", 64, {}));
        } else {
            ASSERT_TRUE(cache.remove("t"));
        }
        if (shape.folder) {
            ASSERT_TRUE(cache.make_dir("T"));
        } else {
            Archive other = cache.open("T", "w");
            other.write_cstring("T");
            other.close();
        }
        out.close();
        ASSERT_TRUE(fs::exists(root / "t") && fs::exists(root / "T"));
        DiskFileSystem disk(root.string());
        for (const char* path : {"t", "T"}) {
            EXPECT_EQ(cache.exists(path), disk.exists(path)) << "exists " << path;
            EXPECT_EQ(cache.is_dir(path), disk.is_dir(path)) << "is_dir " << path;
        }
        EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache));
    }
}

TEST(CachedDiskFileSystemScan, ReadsEachFolderOnceWithoutResolvingItsPath) {
    TempDir dir;
    const size_t depth = 1000;
    fs::path deepest = dir.path();
    for (size_t level = 0; level < depth; ++level) deepest /= "d";
    fs::create_directories(deepest);
    write_file((deepest / "leaf.txt").string(), "leaf");
    CachedDiskFileSystem cache(dir.path().string());
    const uint64_t resolved_before = cache.components_resolved();
    cache.rebuild();
    EXPECT_EQ(cache.folders_scanned(), depth + 1);
    EXPECT_EQ(cache.directories().size(), depth + 1);
    // Only the root is looked up, component by component, once.
    EXPECT_LE(cache.components_resolved() - resolved_before, 64u);
    std::string path;
    for (size_t level = 0; level < depth; ++level) path += "d\\";
    EXPECT_TRUE(cache.exists(path + "leaf.txt"));
}

// A save through the cache enters its own name rather than reading its folder again, and a link is looked at,
// not its folder read, when something may have reached its target: what a save reads of folders is the same in a
// crowded folder as in a small one, with links among the names or not. Each save is followed by a call, which takes
// in what the save's end left to it.
TEST(CachedDiskSaveCost, AFoldersEntriesAreNotReadAgainForASave) {
    struct Shape {
        size_t files;
        size_t links;
    };
    const Shape shapes[] = {{200, 0}, {800, 0}, {200, 4}, {800, 4}};
    struct Saves {
        const char* name;
        std::function<std::string(size_t)> path;
    };
    const Saves kinds[] = {
        {"a new name each time", [](size_t save) { return "saves\\auto" + std::to_string(save) + ".sav"; }},
        {"over the same file", [](size_t) { return std::string("saves\\file0.txt"); }},
    };
    for (const Saves& kind : kinds) {
        std::vector<uint64_t> read;
        for (const Shape& shape : shapes) {
            TempDir dir;
            fs::create_directories(dir.path() / "saves");
            for (size_t file = 0; file < shape.files; ++file) {
                write_file(dir.file("saves/file" + std::to_string(file) + ".txt"), "x");
            }
            for (size_t link = 0; link < shape.links; ++link) {
                const std::string mod = "mods/Mod" + std::to_string(link);
                fs::create_directories(dir.path() / mod);
                write_file(dir.file(mod + "/data.txt"), "d");
                fs::create_directory_symlink("../" + mod, dir.path() / "saves" / ("Mod" + std::to_string(link)));
            }
            CachedDiskFileSystem cache(dir.path().string());
            cache.rebuild();
            const uint64_t before = platform::lookup_work().entries_read;
            for (size_t save = 0; save < 5; ++save) {
                Archive out = cache.open(kind.path(save), "w");
                ASSERT_NE(out.store(), nullptr);
                out.write_cstring("saved");
                out.close();
                EXPECT_TRUE(cache.exists(kind.path(save)));
            }
            read.push_back(platform::lookup_work().entries_read - before);
            EXPECT_EQ(describe_tree(cache), describe_fresh_tree(cache)) << kind.name;
        }
        for (size_t shape = 1; shape < read.size(); ++shape) {
            EXPECT_EQ(read[shape], read[0])
                << kind.name << ": " << shapes[shape].files << " files and " << shapes[shape].links
                << " links, against " << shapes[0].files << " files and none";
        }
    }
}

TEST(WildcardMatchToDot, StarStopsAtTheNextDot) {
    struct Case {
        const char* name;
        const char* pattern;
        bool expected;
    };
    const Case cases[] = {
        {"a.dds", "*.dds", true},
        {"a.b.dds", "*.dds", false},
        {"readme", "*.*", false},
        {"texture.dds", "tex*.dds", true},
        {"axxb.dds", "a*b.dds", false},
        {"", "", true},
        {"", "*", false},
        {"a", "", false},
        {"abc", "abc*", false},
        {"abc", "a?c", true},
        {"A.dds", "a.dds", false},
        {".dds", "*.dds", true},
        {"abc", "*", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match_to_dot(c.name, c.pattern), c.expected) << c.name << " ~ " << c.pattern;
    }
}

}  // namespace
