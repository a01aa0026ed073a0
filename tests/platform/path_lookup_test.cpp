// Resolution of paths below a folder: what a path resolves to, and what the look-up costs the system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/directory.h"
#include "tests/support/file_bytes.h"
#include "tests/support/inotify_at_hand.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace kst::platform;

LookupWork since(const LookupWork& before) {
    const LookupWork& now = lookup_work();
    return {now.queries - before.queries, now.path_bytes - before.path_bytes, now.entries_read - before.entries_read};
}

// Fills a folder with `count` empty files named "Name<i>" and the padding, which makes each name long.
void write_padded_names(const fs::path& folder, int count, const std::string& padding) {
    for (int i = 0; i < count; ++i) {
        kst::testing::write_file((folder / ("Name" + std::to_string(i) + padding)).string(), "");
    }
}

// The inotify watches this process holds, as the system counts them.
int watches_held() {
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) count += line.rfind("inotify wd:", 0) == 0;
    }
    return count;
}

// Takes every descriptor the process may still open (below a lowered limit) until released.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsTaken() { release(); }
    void release() {
        for (const int fd : taken_) ::close(fd);
        taken_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

class PathLookups : public ::testing::Test {
protected:
    PathLookups() : base_(dir_.path().string() + "/") {}
    Resolved resolve(const std::vector<std::string>& components) const { return resolve_path(base_, components); }

    kst::testing::TempDir dir_;
    std::string base_;
};

TEST_F(PathLookups, NamesResolveWithoutRegardToCaseThroughLinksDotsAndDotDots) {
    fs::create_directories(dir_.path() / "Dir" / "Sub");
    kst::testing::write_file(dir_.file("Dir/File.txt"), "f");
    kst::testing::write_file(dir_.file("Dir/b.Tga"), "b");
    kst::testing::write_file(dir_.file("Dir/B.TGA"), "B");
    kst::testing::write_file(dir_.file("plain"), "p");
    fs::create_directory_symlink("Dir", dir_.path() / "linked");
    fs::create_symlink("nowhere", dir_.path() / "dangling");
    std::vector<std::string> too_long;
    while (too_long.size() * 2 < PATH_MAX) too_long.insert(too_long.end(), {"dir", ".."});
    too_long.push_back("plain");
    const std::string long_name(NAME_MAX + 1, 'n');
    struct Row {
        std::vector<std::string> components;
        ResolveStatus status;
        std::string os_path;  // below the base; empty: not checked
        EntryKind kind = EntryKind::file;
    };
    const Row rows[] = {
        {{"Dir", "File.txt"}, ResolveStatus::found, "Dir/File.txt"},
        {{"dir", "file.txt"}, ResolveStatus::found, "Dir/File.txt"},
        {{"DIR", "SUB"}, ResolveStatus::found, "Dir/Sub", EntryKind::directory},
        // The exact spelling, else the first in byte order.
        {{"dir", "b.Tga"}, ResolveStatus::found, "Dir/b.Tga"},
        {{"dir", "b.tga"}, ResolveStatus::found, "Dir/B.TGA"},
        {{"dir", "new.txt"}, ResolveStatus::missing_leaf, "Dir/new.txt"},
        {{"dir", "no", "x.txt"}, ResolveStatus::missing_parent, "Dir/no/x.txt"},
        {{"plain", "x.txt"}, ResolveStatus::missing_parent, "plain/x.txt"},
        {{"LINKED", "file.txt"}, ResolveStatus::found, "linked/File.txt"},
        {{"dir", "..", "plain"}, ResolveStatus::found, "Dir/../plain"},
        {{"linked", "..", "plain"}, ResolveStatus::found, "linked/../plain"},
        {{"dir", ".", "file.txt"}, ResolveStatus::found, "Dir/./File.txt"},
        {{"dangling"}, ResolveStatus::missing_leaf, "dangling"},
        {{long_name}, ResolveStatus::missing_leaf, long_name},
        {{long_name, "x"}, ResolveStatus::missing_parent, long_name + "/x"},
        // As the system refuses a path that long, since callers open what was found.
        {too_long, ResolveStatus::error, ""},
    };
    for (const Row& row : rows) {
        std::string asked;
        for (const std::string& part : row.components) asked += part.substr(0, 12) + "/";
        SCOPED_TRACE(asked);
        const Resolved found = resolve(row.components);
        EXPECT_EQ(found.status, row.status);
        if (!row.os_path.empty()) {
            EXPECT_EQ(found.os_path, base_ + row.os_path);
        }
        if (row.status == ResolveStatus::found) {
            EXPECT_EQ(found.entry.kind, row.kind);
        } else if (row.status == ResolveStatus::error) {
            EXPECT_EQ(found.error, ENAMETOOLONG);
        }
    }
}

// Twice the depth costs twice the work: each component is handed to the system alone, never the path before it.
TEST_F(PathLookups, AWalkCostsInProportionToItsDepth) {
    LookupWork work[2];
    for (const int size : {1, 2}) {
        const fs::path top = dir_.path() / ("Size" + std::to_string(size));
        std::vector<std::string> components{"size" + std::to_string(size)};
        fs::path folder = top;
        for (int i = 0; i < 150 * size; ++i) {
            folder /= "Level";
            components.push_back("level");  // found by its folded name at every step
        }
        fs::create_directories(folder);
        kst::testing::write_file((folder / "Leaf.txt").string(), "leaf");
        components.push_back("leaf.txt");
        const LookupWork before = lookup_work();
        EXPECT_EQ(resolve(components).status, ResolveStatus::found);
        work[size - 1] = since(before);
    }
    EXPECT_LE(work[1].queries, 2 * work[0].queries);
    EXPECT_LE(work[1].path_bytes, 2 * work[0].path_bytes);
    EXPECT_LE(work[1].entries_read, 2 * work[0].entries_read);
}

// Inside a scope a folder is read once for every name missing from it or spelled otherwise, and what it now holds
// is found after a change.
TEST_F(PathLookups, AScopeReadsAFolderOnceUntilItChanges) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    constexpr int files = 200;
    for (int i = 0; i < files; ++i) kst::testing::write_file(dir_.file("Name" + std::to_string(i)), "n");
    // Changed an hour ago, so that the change below shows in the folder's times whatever their granularity.
    fs::last_write_time(dir_.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto look_up_all = [&] {
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(resolve({"name" + std::to_string(i)}).os_path, base_ + "Name" + std::to_string(i));
            EXPECT_EQ(resolve({"missing" + std::to_string(i)}).status, ResolveStatus::missing_leaf);
        }
    };
    {
        const FoldedListingScope scope;
        const LookupWork before = lookup_work();
        look_up_all();
        {
            const FoldedListingScope nested;  // uses the outer listings
            look_up_all();
        }
        EXPECT_EQ(since(before).entries_read, uint64_t(files + 2));  // with "." and ".."

        // A name made since is found from what the system told of the change, without another reading.
        kst::testing::write_file(dir_.file("Added"), "a");
        const LookupWork changed = lookup_work();
        EXPECT_EQ(resolve({"added"}).os_path, base_ + "Added");
        EXPECT_EQ(since(changed).entries_read, 0u);
    }
    // Without a scope each such name reads the folder.
    const LookupWork before = lookup_work();
    EXPECT_EQ(resolve({"missing"}).status, ResolveStatus::missing_leaf);
    EXPECT_EQ(resolve({"missing"}).status, ResolveStatus::missing_leaf);
    EXPECT_EQ(since(before).entries_read, uint64_t(2 * (files + 3)));
}

// Within a scope's limit, folders of long names are held compactly enough that a folder of names near the limit,
// or two crowded folders looked up in turn, are each read once for any number of look-ups; the folders used longest
// ago make room for a new one, and what is held stays within the limit.
TEST_F(PathLookups, AScopeHoldsCrowdedFoldersWithinItsLimitAndReadsEachOnce) {
    constexpr int look_ups = 40;
    const std::string padding(200, 'p');
    for (int k = 0; k < 2; ++k) {
        const int files = 150 << k;
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        for (const char* folder : {"a", "b"}) {
            fs::create_directory(dir.path() / folder);
            write_padded_names(dir.path() / folder, files, padding);
        }
        // Each folder's names take files x 208 bytes: the two fit within files x 500.
        const uint64_t limit = uint64_t(files) * 500;
        const FoldedListingScope scope(limit);
        const LookupWork before = lookup_work();
        for (int i = 0; i < look_ups; ++i) {
            for (const char* folder : {"a", "b"}) {
                const std::string name = "name" + std::to_string(i) + padding;
                EXPECT_EQ(resolve_path(base, {folder, name}).os_path,
                          base + folder + "/Name" + std::to_string(i) + padding);
                EXPECT_EQ(resolve_path(base, {folder, "missing" + std::to_string(i)}).status,
                          ResolveStatus::missing_leaf);
            }
        }
        EXPECT_EQ(since(before).entries_read, uint64_t(2 * (files + 2))) << files << " files a folder";
        EXPECT_LE(FoldedListingScope::held_bytes(), limit);
        // A third folder that fits only in place of both is read once and held; the others are read again.
        fs::create_directory(dir.path() / "c");
        write_padded_names(dir.path() / "c", 2 * files, padding);
        const LookupWork third = lookup_work();
        for (int i = 0; i < look_ups; ++i) {
            EXPECT_EQ(resolve_path(base, {"c", "missing" + std::to_string(i)}).status, ResolveStatus::missing_leaf);
        }
        EXPECT_EQ(since(third).entries_read, uint64_t(2 * files + 2));
        EXPECT_LE(FoldedListingScope::held_bytes(), limit);
    }
}

// A folder that changes between look-ups is read once: the names made, taken away and moved are taken from what the
// system tells of each change, so the spelling found and the names missing follow the folder as it is.
TEST_F(PathLookups, AFolderChangingBetweenLookUpsIsReadOnce) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    constexpr int look_ups = 40;
    for (const int files : {200, 400}) {
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        auto file = [&](const std::string& name) { return (dir.path() / name).string(); };
        for (int i = 0; i < files; ++i) kst::testing::write_file(file("Name" + std::to_string(i)), "n");
        const FoldedListingScope scope;
        const LookupWork before = lookup_work();
        EXPECT_EQ(resolve_path(base, {"missing"}).status, ResolveStatus::missing_leaf);
        for (int i = 0; i < look_ups; ++i) {
            const std::string n = std::to_string(i);
            kst::testing::write_file(file("New" + n), "n");
            fs::remove(file("Name" + n));
            fs::rename(file("Name" + std::to_string(files - 1 - i)), file("Moved" + n));
            EXPECT_EQ(resolve_path(base, {"new" + n}).os_path, base + "New" + n);
            EXPECT_EQ(resolve_path(base, {"moved" + n}).os_path, base + "Moved" + n);
            EXPECT_EQ(resolve_path(base, {"name" + n}).status, ResolveStatus::missing_leaf);
            EXPECT_EQ(resolve_path(base, {"name" + std::to_string(files - 1 - i)}).status, ResolveStatus::missing_leaf);
            EXPECT_EQ(resolve_path(base, {"name" + std::to_string(i + look_ups)}).os_path,
                      base + "Name" + std::to_string(i + look_ups));
            // Made again after being taken away, in another case.
            kst::testing::write_file(file("NAME" + n), "n");
            EXPECT_EQ(resolve_path(base, {"name" + n}).os_path, base + "NAME" + n);
        }
        EXPECT_EQ(since(before).entries_read, uint64_t(files + 2)) << files << " files";
    }
}

// A folder whose names do not fit within the scope's limit is read once and held by where each name lies in the
// folder's stream: a look-up reads back only the entries of its name. A folder of which even that does not fit is
// refused at once until it changes, rather than read for each look-up; its names as written are still found.
TEST_F(PathLookups, AFolderPastTheLimitIsReadOnceOrRefused) {
    constexpr int look_ups = 40;
    const std::string padding(200, 'p');
    for (const int files : {150, 300}) {
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        write_padded_names(dir.path(), files, padding);
        {
            // The names take files x 206 bytes; where they lie, 16 bytes each.
            const uint64_t limit = uint64_t(files) * 40;
            const FoldedListingScope scope(limit);
            const LookupWork before = lookup_work();
            for (int i = 0; i < look_ups; ++i) {
                EXPECT_EQ(resolve_path(base, {"name" + std::to_string(i) + padding}).os_path,
                          base + "Name" + std::to_string(i) + padding);
                EXPECT_EQ(resolve_path(base, {"missing" + std::to_string(i)}).status, ResolveStatus::missing_leaf);
            }
            EXPECT_LE(since(before).entries_read, uint64_t(files + 2 + look_ups)) << files << " files";
            EXPECT_LE(FoldedListingScope::held_bytes(), limit);
        }
        const uint64_t limit = uint64_t(files) * 8;
        const FoldedListingScope scope(limit);
        const LookupWork before = lookup_work();
        for (int i = 0; i < look_ups; ++i) {
            const Resolved refused = resolve_path(base, {"missing" + std::to_string(i)});
            EXPECT_EQ(refused.status, ResolveStatus::error);
            EXPECT_EQ(refused.error, EFBIG);
            EXPECT_EQ(resolve_path(base, {"Name" + std::to_string(i) + padding}).status, ResolveStatus::found);
        }
        EXPECT_EQ(since(before).entries_read, uint64_t(files + 2)) << files << " files";
        EXPECT_LE(FoldedListingScope::held_bytes(), limit);
    }
}

// Folders that do not fit together by their names, looked up in turn, are each read once: the names of the folder
// used longest ago give way to where each name lies, rather than the folder being dropped and read again.
TEST_F(PathLookups, FoldersLookedUpInTurnPastTheLimitAreEachReadOnce) {
    constexpr int look_ups = 60;
    const std::string padding(200, 'p');
    uint64_t read[2] = {};
    for (int k = 0; k < 2; ++k) {
        const int files = 150 << k;
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        const char* folders[] = {"a", "b", "c"};
        for (const char* folder : folders) {
            fs::create_directory(dir.path() / folder);
            write_padded_names(dir.path() / folder, files, padding);
        }
        // Two folders' names fit (about 230 bytes a name), not three.
        const uint64_t limit = uint64_t(files) * 500;
        const FoldedListingScope scope(limit);
        const LookupWork before = lookup_work();
        for (int i = 0; i < look_ups; ++i) {
            const char* folder = folders[i % 3];
            const std::string name = "name" + std::to_string(i) + padding;
            EXPECT_EQ(resolve_path(base, {folder, name}).os_path,
                      base + folder + "/Name" + std::to_string(i) + padding);
            EXPECT_LE(FoldedListingScope::held_bytes(), limit);
        }
        read[k] = since(before).entries_read;
        EXPECT_LE(read[k], uint64_t(3 * (files + 2) + look_ups)) << files << " files a folder";
    }
    EXPECT_LE(read[1], 2 * read[0] + look_ups);
}

// Look-ups of missing names in a folder, each in a scope of its own over kept listings, read the folder once in all
// while it does not change, and once more after a change the system did not tell of.
TEST_F(PathLookups, KeptListingsTellMissingNamesWithoutReadingTheFolderAgain) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    for (const int files : {100, 200}) {
        SCOPED_TRACE(std::to_string(files) + " files");
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        for (int i = 0; i < files; ++i) kst::testing::write_file(dir.file("Name" + std::to_string(i)), "");
        KeptFoldedListings kept;
        const LookupWork before = lookup_work();
        for (int i = 0; i < files; ++i) {
            const FoldedListingScope scope(&kept);
            EXPECT_EQ(resolve_path(base, {"Name" + std::to_string(i) + ".bin"}).status, ResolveStatus::missing_leaf);
        }
        EXPECT_EQ(since(before).entries_read, uint64_t(files + 2));
        // A name made since, in another case, is found; a name taken away is missing.
        kst::testing::write_file(dir.file("NAME0.BIN"), "");
        fs::remove(dir.file("Name1"));
        const FoldedListingScope scope(&kept);
        EXPECT_EQ(resolve_path(base, {"name0.bin"}).os_path, base + "NAME0.BIN");
        EXPECT_EQ(resolve_path(base, {"name1"}).status, ResolveStatus::missing_leaf);
    }
}

// Kept listings loaded from more folders than they keep hold no more watches than that; the answers stay those of
// a fresh look-up.
TEST_F(PathLookups, KeptListingsHoldAWatchForEachFolderTheyKeepOnly) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    const int folders = int(3 * KeptFoldedListings::kept_folders);
    auto folder = [](int i) { return std::string("d").append(std::to_string(i)); };
    for (int i = 0; i < folders; ++i) {
        fs::create_directory(dir_.path() / folder(i));
        for (int k = 0; k < 4; ++k) kst::testing::write_file(dir_.file(folder(i) + "/File" + std::to_string(k)), "");
    }
    const int watches_before = watches_held();
    KeptFoldedListings kept;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < folders; ++i) {
            for (const char* name : {"file0", "FILE1", "missing"}) {
                const Resolved fresh = resolve({folder(i), name});
                const FoldedListingScope scope(&kept);
                const Resolved answer = resolve({folder(i), name});
                EXPECT_EQ(answer.status, fresh.status) << folder(i) << "/" << name;
                EXPECT_EQ(answer.os_path, fresh.os_path) << folder(i) << "/" << name;
            }
            if (i % 8 == 7) {
                EXPECT_LE(watches_held() - watches_before, int(KeptFoldedListings::kept_folders));
            }
        }
    }
    // The folders used last are still kept: a missing name there reads nothing.
    const LookupWork before = lookup_work();
    for (int i = folders - int(KeptFoldedListings::kept_folders); i < folders; ++i) {
        const FoldedListingScope scope(&kept);
        EXPECT_EQ(resolve({folder(i), "missing"}).status, ResolveStatus::missing_leaf);
    }
    EXPECT_EQ(since(before).entries_read, 0u);
}

// No inotify instance free when the first scope over kept listings is made: a later scope makes one, and keeps
// folders from then on.
TEST_F(PathLookups, KeptListingsWatchOnceAnInstanceIsFree) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    constexpr int files = 50;
    for (int i = 0; i < files; ++i) kst::testing::write_file(dir_.file("Name" + std::to_string(i)), "");
    KeptFoldedListings kept;
    {
        DescriptorsTaken taken;
        const FoldedListingScope scope(&kept);
        taken.release();
        EXPECT_EQ(resolve({"name0"}).os_path, base_ + "Name0");
    }
    {
        const FoldedListingScope scope(&kept);
        EXPECT_EQ(resolve({"name1"}).os_path, base_ + "Name1");
    }
    const LookupWork before = lookup_work();
    for (int i = 0; i < files; ++i) {
        const FoldedListingScope scope(&kept);
        EXPECT_EQ(resolve({"missing" + std::to_string(i)}).status, ResolveStatus::missing_leaf);
    }
    EXPECT_EQ(since(before).entries_read, 0u);
}

// A process forked from the one that keeps listings shares its inotify instance: a look-up there must neither take
// the changes told to the parent nor take its watches away, so the parent still answers as a fresh look-up.
TEST_F(PathLookups, KeptListingsAnswerAsAFreshLookUpAfterAForkedProcessLooksUp) {
    for (const char* f : {"f", "g"}) fs::create_directory(dir_.path() / f);
    kst::testing::write_file(dir_.file("f/doc.xml"), "");
    kst::testing::write_file(dir_.file("g/other.xml"), "");
    KeptFoldedListings kept;
    auto look_up = [&](const std::string& folder, const std::string& name) {
        const FoldedListingScope scope(&kept);
        return resolve({folder, name});
    };
    EXPECT_EQ(look_up("f", "doc.xml.bin").status, ResolveStatus::missing_leaf);
    // A change of f told while looking in g, then the name looked for made in another case.
    kst::testing::write_file(dir_.file("f/note.txt"), "");
    EXPECT_EQ(look_up("g", "other.xml.bin").status, ResolveStatus::missing_leaf);
    kst::testing::write_file(dir_.file("f/DOC.XML.BIN"), "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Evicting every folder the parent keeps too, on whatever instance the child watches with.
        for (int i = 0; i < int(KeptFoldedListings::kept_folders) + 1; ++i) {
            const std::string folder = "c" + std::to_string(i);
            ::mkdir((dir_.path() / folder).c_str(), 0700);
            look_up(folder, "missing");
        }
        ::_exit(look_up("g", "other.xml.bin").status == ResolveStatus::missing_leaf ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char* name : {"doc.xml.bin", "note.TXT", "missing"}) {
        const Resolved fresh = resolve({"f", name});
        const Resolved answer = look_up("f", name);
        EXPECT_EQ(answer.status, fresh.status) << name;
        EXPECT_EQ(answer.os_path, fresh.os_path) << name;
    }
    EXPECT_EQ(look_up("f", "doc.xml.bin").os_path, base_ + "f/DOC.XML.BIN");
    // f, changed after the fork, is still told of in the parent.
    kst::testing::write_file(dir_.file("f/New.bin"), "");
    EXPECT_EQ(look_up("f", "new.BIN").os_path, base_ + "f/New.bin");
}

// A process forked while a scope is open shares the scope's inotify instance as well, and the kept one when the scope
// holds it: a look-up there must neither take the changes told to the parent nor take its watches away, and the
// child's own answers are a fresh look-up's. So whatever made the child: fork(), _Fork() (no atfork handlers run)
// or the system call itself.
TEST_F(PathLookups, AScopeAnswersAsAFreshLookUpAfterAProcessForkedInItLooksUp) {
    enum class Maker {
        fork,
        underscore_fork,
        system_call
    };
    int case_number = 0;
    for (const Maker maker : {Maker::fork, Maker::underscore_fork, Maker::system_call}) {
        for (const bool with_kept : {false, true}) {
            const std::string trace = "maker " + std::to_string(int(maker)) + (with_kept ? ", kept" : "");
            const std::string at = "k" + std::to_string(case_number++);
            for (const char* f : {"f", "g", "c"}) fs::create_directories(dir_.path() / at / f);
            kst::testing::write_file(dir_.file(at + "/f/doc.xml"), "");
            kst::testing::write_file(dir_.file(at + "/g/other.xml"), "");
            KeptFoldedListings kept;
            if (with_kept) {
                // An earlier load keeps f; the load in progress holds the kept listings.
                const FoldedListingScope earlier(&kept);
                EXPECT_EQ(resolve({at, "f", "doc.xml.bin"}).status, ResolveStatus::missing_leaf) << trace;
            }
            {
                const FoldedListingScope scope(with_kept ? &kept : nullptr);
                EXPECT_EQ(resolve({at, "f", "doc.xml.bin"}).status, ResolveStatus::missing_leaf) << trace;
                // A change of f told while looking in g, then the name looked for made in another case.
                kst::testing::write_file(dir_.file(at + "/f/note.txt"), "");
                EXPECT_EQ(resolve({at, "g", "other.xml.bin"}).status, ResolveStatus::missing_leaf) << trace;
                kst::testing::write_file(dir_.file(at + "/f/DOC.XML.BIN"), "");
                const pid_t child = maker == Maker::fork              ? ::fork()
                                    : maker == Maker::underscore_fork ? ::_Fork()
                                                                      : pid_t(::syscall(SYS_fork));
                ASSERT_GE(child, 0) << trace;
                if (child == 0) {
                    bool right = resolve({at, "c", "missing"}).status == ResolveStatus::missing_leaf;
                    right = right && resolve({at, "f", "doc.xml.bin"}).os_path == base_ + at + "/f/DOC.XML.BIN";
                    // A folder read and changed in the child only.
                    kst::testing::write_file(dir_.file(at + "/c/Child.txt"), "");
                    right = right && resolve({at, "c", "child.TXT"}).os_path == base_ + at + "/c/Child.txt";
                    ::_exit(right ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child) << trace;
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << trace;
                const struct {
                    const char* name;
                    ResolveStatus status;
                    const char* os_path;
                } cases[] = {{"doc.xml.bin", ResolveStatus::found, "/f/DOC.XML.BIN"},
                             {"note.TXT", ResolveStatus::found, "/f/note.txt"},
                             {"missing", ResolveStatus::missing_leaf, "/f/missing"}};
                for (const auto& c : cases) {
                    const Resolved answer = resolve({at, "f", c.name});
                    EXPECT_EQ(answer.status, c.status) << trace << ", " << c.name;
                    EXPECT_EQ(answer.os_path, base_ + at + c.os_path) << trace << ", " << c.name;
                }
                // f, changed after the fork, is still told of in the parent.
                kst::testing::write_file(dir_.file(at + "/f/New.bin"), "");
                EXPECT_EQ(resolve({at, "f", "new.BIN"}).os_path, base_ + at + "/f/New.bin") << trace;
            }
            // Later loads, each in a scope of its own, answer from what is kept as a fresh look-up does.
            const FoldedListingScope later(&kept);
            EXPECT_EQ(resolve({at, "f", "doc.xml.bin"}).os_path, base_ + at + "/f/DOC.XML.BIN") << trace;
        }
    }
}

// The first process of a pid namespace (a container's) is pid 1, and so is a child it makes in a new pid namespace
// (as sandboxes do): that child's look-ups in the scope it was made in must leave the parent's instances alone as
// well. Run in a user namespace of the test's own, which gives the right to make pid namespaces. The first process
// gives 0 when every answer was right, else the number of the first wrong one.
int first_process_looks_up_after_its_child(const std::string& base, bool with_kept) {
    auto resolve = [&](const std::vector<std::string>& components) { return resolve_path(base, components); };
    for (const char* f : {"f", "g", "c"}) fs::create_directories(base + f);
    kst::testing::write_file(base + "f/doc.xml", "");
    kst::testing::write_file(base + "g/other.xml", "");
    KeptFoldedListings kept;
    if (with_kept) {
        const FoldedListingScope earlier(&kept);
        if (resolve({"f", "doc.xml.bin"}).status != ResolveStatus::missing_leaf) return 10;
    }
    {
        const FoldedListingScope scope(with_kept ? &kept : nullptr);
        if (resolve({"f", "doc.xml.bin"}).status != ResolveStatus::missing_leaf) return 11;
        kst::testing::write_file(base + "f/note.txt", "");
        if (resolve({"g", "other.xml.bin"}).status != ResolveStatus::missing_leaf) return 12;
        kst::testing::write_file(base + "f/DOC.XML.BIN", "");
        const pid_t child = pid_t(::syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0));
        if (child < 0) return 77;
        if (child == 0) {
            // A folder this scope has not read: the look-up reaches the kept listings too.
            ::_exit(::getpid() == 1 && resolve({"c", "missing"}).status == ResolveStatus::missing_leaf ? 0 : 1);
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 13;
        if (resolve({"f", "doc.xml.bin"}).os_path != base + "f/DOC.XML.BIN") return 14;
        if (resolve({"f", "note.TXT"}).os_path != base + "f/note.txt") return 15;
    }
    const FoldedListingScope later(&kept);
    if (resolve({"f", "doc.xml.bin"}).os_path != base + "f/DOC.XML.BIN") return 16;
    return 0;
}

TEST_F(PathLookups, AScopeOfAFirstProcessAnswersAsAFreshLookUpAfterItsChildInANewPidNamespaceLooksUp) {
    for (const bool with_kept : {false, true}) {
        const std::string base = base_ + (with_kept ? "kept/" : "plain/");
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        const pid_t helper = ::fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
            try {
                kst::testing::write_file("/proc/self/setgroups", "deny");
                kst::testing::write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
                kst::testing::write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
            } catch (const std::exception&) {
                ::_exit(77);
            }
            const pid_t first = ::fork();
            if (first < 0) ::_exit(77);
            if (first == 0) ::_exit(first_process_looks_up_after_its_child(base, with_kept));
            int status = 0;
            ::waitpid(first, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(helper, &status, 0), helper);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user or pid namespaces cannot be made here";
        EXPECT_EQ(WEXITSTATUS(status), 0) << (with_kept ? "kept" : "plain");
    }
}

// Random changes to a few folders (names made in any case, taken away, renamed; folders taken away and made
// again) between look-ups each in a scope of its own over kept listings: every answer is a fresh look-up's.
TEST_F(PathLookups, KeptListingsAnswerAsAFreshLookUpWhateverChanges) {
    const std::vector<std::string> names = {"a", "A", "b.bin", "B.BIN", "c", "Cc", "cC", "d.xml", "D.xml.bin"};
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        kst::testing::TempDir dir;
        const std::string base = dir.path().string() + "/";
        const std::string folders[] = {"f0", "f1", "f2"};
        for (const std::string& f : folders) fs::create_directory(dir.path() / f);
        KeptFoldedListings kept;
        for (int step = 0; step < 300; ++step) {
            const std::string folder = folders[pick(3)];
            const std::string name = names[pick(names.size())];
            const fs::path at = dir.path() / folder;
            std::error_code error;
            switch (pick(6)) {
                case 0:
                    if (fs::is_directory(at)) kst::testing::write_file((at / name).string(), "");
                    break;
                case 1: fs::remove(at / name, error); break;
                case 2: fs::rename(at / name, at / names[pick(names.size())], error); break;
                case 3:
                    if (pick(8) == 0) {
                        fs::remove_all(at, error);
                        fs::create_directory(at, error);
                    }
                    break;
                default: {
                    const Resolved fresh = resolve_path(base, {folder, name});
                    const FoldedListingScope scope(&kept);
                    const Resolved answer = resolve_path(base, {folder, name});
                    ASSERT_EQ(answer.status, fresh.status) << "seed " << seed << " step " << step << " " << name;
                    ASSERT_EQ(answer.os_path, fresh.os_path) << "seed " << seed << " step " << step << " " << name;
                }
            }
        }
    }
}

}  // namespace
