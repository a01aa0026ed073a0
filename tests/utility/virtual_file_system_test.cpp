#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage_fixtures.h"
#include "tests/support/append_only_path.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"

namespace {

using namespace kst;
using kst::testing::disk_error_text;
using kst::testing::ends_with;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::write_file;
namespace fs = std::filesystem;

// Files in memory, with switchable hiding and read-only state; it records the requests it was given.
class FakeFileSystem : public FileSystem {
public:
    explicit FakeFileSystem(std::string tag, bool* destroyed = nullptr) : tag_(std::move(tag)), destroyed_(destroyed) {}
    ~FakeFileSystem() override {
        if (destroyed_ != nullptr) *destroyed_ = true;
    }

    bool exists(const std::string& path) override {
        asked.push_back(path);
        return files.count(path) != 0 || dirs.count(path) != 0;
    }
    bool is_dir(const std::string& path) override { return dirs.count(path) != 0; }
    std::string locate(const std::string& path, uint64_t* offset, uint32_t* size) override {
        if (offset != nullptr) *offset = 5;
        if (size != nullptr) *size = 6;
        return tag_ + ":" + path;
    }
    std::string system_path(const std::string& path) override { return tag_ + ":" + path; }
    std::string full_path(const std::string& path) override { return tag_ + "/" + path; }
    Archive open(const std::string& path, const std::string& mode) override {
        opened.push_back(path + "|" + mode);
        const std::string text = tag_;
        auto* store = new MemoryDataStore;
        store->write(0, text.data(), static_cast<uint32_t>(text.size()));
        return Archive(path, store, 0, text.size(), true);
    }
    bool make_dir(const std::string& path) override {
        made.push_back(path);
        return true;
    }
    bool remove(const std::string& path) override {
        removed.push_back(path);
        return true;
    }
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override {
        listed.push_back(dir + "|" + patterns + "|" + (directories ? "d" : "f"));
        for (const std::string& name : names) out.push_back(name);
    }
    bool is_hidden(const std::string& path) override { return hidden.count(path) != 0; }
    bool is_read_only() override { return read_only; }
    uint64_t last_write_time(const std::string& path) override { return files.count(path) != 0 ? 42 : 0; }

    std::set<std::string> files, dirs, hidden;
    std::vector<std::string> names;
    bool read_only = false;
    std::vector<std::string> asked, opened, made, removed, listed;

private:
    std::string tag_;
    bool* destroyed_;
};

std::string tag_of(Archive archive) {
    if (archive.store() == nullptr) return "(none)";
    std::string text(archive.size(), '\0');
    archive.read_exact(text.data(), static_cast<uint32_t>(text.size()));
    return text;
}

TEST(VirtualFileSystem, ResolvesLaterMountsFirstWithTheRemainder) {
    VirtualFileSystem vfs;
    FakeFileSystem root("root"), data("data"), lowest("lowest");
    vfs.mount("/", &root, false);
    vfs.mount("Data/", &data, false);
    vfs.mount_lowest("", &lowest, false);
    EXPECT_EQ(vfs.mounts().front().target, &lowest);
    EXPECT_EQ(vfs.mounts().back().prefix, "data\\");

    auto candidates = vfs.resolve("/Data//X.xml");
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].target, &data);
    EXPECT_EQ(candidates[0].remainder, "x.xml");
    EXPECT_EQ(candidates[1].target, &root);
    EXPECT_EQ(candidates[1].remainder, "data\\x.xml");
    EXPECT_EQ(candidates[2].target, &lowest);

    candidates = vfs.resolve("data");  // the mount point itself
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].remainder, "");
    EXPECT_EQ(candidates[1].remainder, "data");

    candidates = vfs.resolve("database\\a");  // whole components only
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].target, &root);

    root.files = {"data\\x.xml"};
    EXPECT_TRUE(vfs.exists("data\\x.xml"));
    EXPECT_EQ(data.asked, std::vector<std::string>{"x.xml"});
    EXPECT_EQ(vfs.system_path("data/x.xml"), "root:data\\x.xml");
    data.files = {"x.xml"};
    EXPECT_EQ(vfs.system_path("data/x.xml"), "data:x.xml");
    EXPECT_EQ(vfs.last_write_time("data\\x.xml"), 42u);
}

TEST(VirtualFileSystem, SamePrefixTheLaterAnswersUntilItIsUnmounted) {
    VirtualFileSystem vfs;
    bool later_gone = false;
    auto* later = new FakeFileSystem("later", &later_gone);
    FakeFileSystem earlier("earlier");
    earlier.files = {"a"};
    later->files = {"a"};
    const uint32_t first = vfs.mount("m", &earlier, false);
    const uint32_t second = vfs.mount("m", later, true);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(vfs.full_path("m\\a"), "later/a");
    vfs.unmount(second);
    EXPECT_TRUE(later_gone);
    EXPECT_EQ(vfs.full_path("m\\a"), "earlier/a");
    vfs.unmount(second);  // unknown now: nothing happens
    EXPECT_EQ(vfs.mounts().size(), 1u);
    const uint32_t third = vfs.mount_disk("d", "");
    EXPECT_EQ(third, second + 1);
}

TEST(VirtualFileSystem, UnansweredQueriesGiveThePathAsGiven) {
    VirtualFileSystem vfs;
    FakeFileSystem root("root");
    vfs.mount("/", &root, false);
    EXPECT_FALSE(vfs.exists("Some/Path.TGA"));
    EXPECT_FALSE(vfs.is_dir("Some/Path.TGA"));
    EXPECT_EQ(vfs.last_write_time("Some/Path.TGA"), 0u);
    EXPECT_EQ(vfs.system_path("Some/Path.TGA"), "Some/Path.TGA");
    EXPECT_EQ(vfs.full_path("Some/Path.TGA"), "Some/Path.TGA");
    uint64_t offset = 1;
    uint32_t size = 2;
    EXPECT_EQ(vfs.locate("Some/Path.TGA", &offset, &size), "Some/Path.TGA");
    EXPECT_EQ(offset, 1u);
    EXPECT_EQ(size, 2u);
    root.files = {"some\\path.tga"};
    EXPECT_EQ(vfs.locate("Some/Path.TGA", &offset, &size), "root:some\\path.tga");
    EXPECT_EQ(offset, 5u);
    EXPECT_EQ(size, 6u);
}

TEST(VirtualFileSystem, AHidingMountEndsTheSearch) {
    VirtualFileSystem vfs;
    FakeFileSystem below("below"), bundle("bundle");
    below.files = {"gone.txt"};
    vfs.mount("", &below, false);
    vfs.mount("", &bundle, false);
    EXPECT_TRUE(vfs.exists("gone.txt"));
    bundle.hidden = {"gone.txt"};
    EXPECT_FALSE(vfs.exists("gone.txt"));
    EXPECT_EQ(tag_of(vfs.open("gone.txt", "r")), "(none)");
    EXPECT_EQ(vfs.system_path("gone.txt"), "gone.txt");
    // Writing is no query: the latest writable mount takes it.
    EXPECT_EQ(tag_of(vfs.open("gone.txt", "w")), "bundle");
}

TEST(VirtualFileSystem, OpenRoutesReadsToTheHolderAndWritesToTheLatestWritableMount) {
    VirtualFileSystem vfs;
    FakeFileSystem lower("lower"), upper("upper"), alias("alias");
    lower.files = {"f"};
    alias.read_only = true;
    vfs.mount("", &lower, false);
    vfs.mount("", &upper, false);
    vfs.mount("", &alias, false);
    EXPECT_EQ(tag_of(vfs.open("f", "r")), "lower");
    EXPECT_EQ(tag_of(vfs.open("f", "rc")), "lower");
    EXPECT_EQ(tag_of(vfs.open("f", "w")), "upper");
    EXPECT_EQ(tag_of(vfs.open("f", "r+")), "upper");
    EXPECT_EQ(tag_of(vfs.open("f", "c")), "upper");  // no r: a write mode
    EXPECT_EQ(tag_of(vfs.open("missing", "r")), "(none)");
    EXPECT_TRUE(vfs.make_dir("D"));
    EXPECT_TRUE(vfs.remove("f"));
    EXPECT_EQ(upper.made, std::vector<std::string>{"d"});
    EXPECT_EQ(upper.removed, std::vector<std::string>{"f"});
    EXPECT_TRUE(alias.made.empty());

    upper.read_only = true;
    lower.read_only = true;
    EXPECT_EQ(tag_of(vfs.open("f", "w")), "(none)");
    EXPECT_FALSE(vfs.make_dir("x"));
    EXPECT_FALSE(vfs.remove("x"));
}

TEST(VirtualFileSystem, ListingsAskEveryMountAndComeLowerCaseOnce) {
    VirtualFileSystem vfs;
    FakeFileSystem a("a"), b("b");
    a.names = {"A.tga", "x.dds"};
    b.names = {"a.TGA", "Y.dds"};
    vfs.mount("", &a, false);
    vfs.mount("", &b, false);
    b.hidden = {"sub"};
    std::vector<std::string> out = {"A.tga"};
    vfs.list(out, "Sub/", "*.tga;*.dds", false);
    EXPECT_EQ(out, (std::vector<std::string>{"A.tga", "a.tga", "y.dds", "x.dds"}));
    EXPECT_EQ(a.listed, std::vector<std::string>{"sub|*.tga;*.dds|f"});
}

TEST(VirtualFileSystem, ReferenceMountsForwardBelowTheirFolderAndAreNeverWritten) {
    TempDir dir;
    fs::create_directories(dir.path() / "Shared" / "Maps");
    write_file(dir.file("Shared/Maps/A.xml"), "map");
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.path().string());
    vfs.mount_reference("levels", "/shared/");
    auto* alias = dynamic_cast<VFSReferenceFileSystem*>(vfs.mounts().back().target);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->prefix(), "shared\\");
    EXPECT_TRUE(alias->is_read_only());
    EXPECT_TRUE(vfs.exists("levels\\maps\\a.xml"));
    EXPECT_TRUE(vfs.is_dir("levels\\maps"));
    EXPECT_EQ(tag_of(vfs.open("levels/maps/a.xml", "r")), "map");
    EXPECT_EQ(vfs.system_path("levels\\maps\\a.xml"), dir.file("Shared/Maps/A.xml"));
    std::vector<std::string> out;
    vfs.list(out, "levels", "*", true);
    EXPECT_EQ(out, std::vector<std::string>{"maps"});
    // A write under the alias goes to the disk mount under the alias's own name (no such folder there).
    EXPECT_THROW(vfs.open("levels\\new.txt", "w"), DiskError);
    EXPECT_FALSE(fs::exists(dir.file("Shared/new.txt")));
    EXPECT_FALSE(vfs.make_dir("levels\\made"));
    EXPECT_TRUE(alias->make_dir("made"));  // direct calls still forward
    EXPECT_TRUE(fs::is_directory(dir.file("Shared/made")));
}

TEST(VirtualFileSystem, DotComponentsAreResolvedBeforeMountPrefixesAreMatched) {
    TempDir dir;
    fs::create_directories(dir.path() / "A" / "secret");
    fs::create_directories(dir.path() / "B");
    write_file(dir.file("A/secret/x.txt"), "A");
    write_file(dir.file("B/x.txt"), "B");
    write_file(dir.file("outside.txt"), "outside");
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.file("A"));
    vfs.mount_disk("secret", dir.file("B"));
    // Every name of secret\x.txt is answered by the mount at secret, as the plain name is.
    for (const std::string path : {"secret\\x.txt", "data\\..\\secret\\x.txt", ".\\secret\\x.txt", "secret\\.\\x.txt",
                                   "secret\\sub\\..\\x.txt", "data/../Secret//x.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tag_of(vfs.open(path, "r")), "B");
        EXPECT_EQ(vfs.system_path(path), dir.file("B/x.txt"));
        EXPECT_EQ(vfs.mounted_full_path(path), "secret\\x.txt");
        const auto candidates = vfs.resolve(path);
        ASSERT_EQ(candidates.size(), 2u);
        EXPECT_EQ(candidates[0].remainder, "x.txt");
        EXPECT_EQ(candidates[1].remainder, "secret\\x.txt");
    }
    EXPECT_TRUE(vfs.is_dir("data\\..\\secret"));
    // A ".." that climbs above the virtual root finds nothing.
    for (const std::string path : {"..\\outside.txt", "secret\\..\\..\\outside.txt", "..\\a\\secret\\x.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(vfs.resolve(path).empty());
        EXPECT_FALSE(vfs.exists(path));
        EXPECT_EQ(tag_of(vfs.open(path, "r")), "(none)");
        EXPECT_EQ(tag_of(vfs.open(path, "w")), "(none)");
    }
    // Writes go where reads of the same file go.
    {
        Archive out = vfs.open("data\\..\\secret\\new.txt", "w");
        ASSERT_NE(out.store(), nullptr);
        out.write_cstring("new");
    }
    EXPECT_TRUE(fs::exists(dir.file("B/new.txt")));
    EXPECT_FALSE(fs::exists(dir.file("A/secret/new.txt")));
}

TEST(VirtualFileSystem, ReferenceMountsThatReachThemselvesEndWithAnErrorNamingTheAlias) {
    TempDir dir;
    fs::create_directories(dir.path() / "Data");
    write_file(dir.file("Data/f.txt"), "f");
    {
        // Two aliases naming each other.
        VirtualFileSystem vfs;
        vfs.mount_disk("", dir.path().string());
        vfs.mount_reference("a", "b");
        vfs.mount_reference("b", "a");
        EXPECT_TRUE(
            ends_with(disk_error_text([&] { vfs.exists("a\\x"); }), "Reference mount a of b\\ leads back to itself"));
        EXPECT_TRUE(ends_with(disk_error_text([&] { vfs.open("b\\x", "r"); }),
                              "Reference mount b of a\\ leads back to itself"));
        EXPECT_TRUE(vfs.exists("data\\f.txt"));  // the rest of the tree answers as before
        // A confined view meets them as a plain request does.
        const std::unique_ptr<MountTable> view = vfs.confined({});
        EXPECT_TRUE(
            ends_with(disk_error_text([&] { view->exists("a\\x"); }), "Reference mount a of b\\ leads back to itself"));
        EXPECT_TRUE(view->exists("data\\f.txt"));
    }
    {
        // An alias whose folder lies below its own prefix forwards every path to itself again.
        VirtualFileSystem vfs;
        vfs.mount_disk("", dir.path().string());
        vfs.mount_reference("data", "data\\sub");
        EXPECT_TRUE(ends_with(disk_error_text([&] { vfs.exists("data\\f.txt"); }),
                              "Reference mount data of data\\sub\\ leads back to itself"));
        EXPECT_TRUE(ends_with(disk_error_text([&] { vfs.confined({})->exists("data\\f.txt"); }),
                              "Reference mount data of data\\sub\\ leads back to itself"));
    }
    {
        // Aliases that name an ancestor of their own mount point: every path through them is finite, and a
        // confined view of a folder that holds one answers as the plain request does.
        struct Case {
            const char* alias;
            const char* names;
            std::vector<std::string> roots;
            const char* path;
        };
        const Case cases[] = {
            {"data\\alias", "data", {"data"}, "data\\alias\\alias\\f.txt"},
            {"data\\alias", "data", {}, "data\\alias\\f.txt"},
            {"r", "", {}, "r\\data\\f.txt"},
            {"r", "", {}, "r\\r\\r\\data\\f.txt"},
            {"r", "", {"r\\data"}, "r\\data\\f.txt"},
        };
        for (const Case& test : cases) {
            const std::string path = test.path;
            const std::string folder = path.substr(0, path.rfind('\\'));
            SCOPED_TRACE(path);
            VirtualFileSystem vfs;
            vfs.mount_disk("", dir.path().string());
            vfs.mount_reference(test.alias, test.names);
            EXPECT_TRUE(vfs.exists(path));
            const std::unique_ptr<MountTable> view = vfs.confined(test.roots);
            EXPECT_TRUE(view->exists(path));
            EXPECT_TRUE(view->is_dir(folder));
            std::vector<std::string> names;
            view->list(names, folder, "*", false);
            EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
            EXPECT_EQ(read_file(view->system_path(path)), "f");
            EXPECT_FALSE(view->exists(path + ".no"));
        }
    }
    {
        // An alias at the root names it too.
        VirtualFileSystem vfs;
        vfs.mount_disk("", dir.path().string());
        vfs.mount_reference("", "data");
        EXPECT_TRUE(ends_with(disk_error_text([&] { vfs.exists("f.txt"); }),
                              "Reference mount the root of data\\ leads back to itself"));
    }
}

// A disk file system that counts the requests that reach it.
class CountedDisk : public DiskFileSystem {
public:
    using DiskFileSystem::DiskFileSystem;
    bool exists(const std::string& path) override { return ++requests, DiskFileSystem::exists(path); }
    bool is_dir(const std::string& path) override { return ++requests, DiskFileSystem::is_dir(path); }
    bool is_link(const std::string& path) override { return ++requests, DiskFileSystem::is_link(path); }
    bool is_hidden(const std::string& path) override { return ++requests, DiskFileSystem::is_hidden(path); }
    std::string system_path(const std::string& path) override { return ++requests, DiskFileSystem::system_path(path); }
    void list(std::vector<std::string>& out, const std::string& dir, const std::string& patterns,
              bool directories) override {
        ++requests;
        DiskFileSystem::list(out, dir, patterns, directories);
    }
    uint64_t requests = 0;
};

TEST(VirtualFileSystem, TwoAliasesOfOneFolderCostWhatOneDoes) {
    TempDir dir;
    write_file(dir.file("f.txt"), "f");
    using Request = std::function<void(VirtualFileSystem&, const std::string&)>;
    const std::vector<std::pair<std::string, Request>> requests = {
        {"exists", [](VirtualFileSystem& vfs, const std::string& path) { EXPECT_FALSE(vfs.exists(path + "no.txt")); }},
        {"is_dir", [](VirtualFileSystem& vfs, const std::string& path) { EXPECT_FALSE(vfs.is_dir(path + "no")); }},
        {"is_link",
         [](VirtualFileSystem& vfs, const std::string& path) { EXPECT_FALSE(vfs.is_link(path + "no.txt")); }},
        {"open", [](VirtualFileSystem& vfs,
                    const std::string& path) { EXPECT_EQ(vfs.open(path + "no.txt", "r").store(), nullptr); }},
        {"system_path", [](VirtualFileSystem& vfs, const std::string& path) { vfs.system_path(path + "no.txt"); }},
        {"list",
         [](VirtualFileSystem& vfs, const std::string& path) {
             std::vector<std::string> out;
             vfs.list(out, path, "*", false);
             EXPECT_EQ(out, std::vector<std::string>{"f.txt"});
         }},
        {"found", [](VirtualFileSystem& vfs, const std::string& path) { EXPECT_TRUE(vfs.is_dir(path)); }},
    };
    struct Work {
        uint64_t requests;    // requests that reached the disk
        uint64_t components;  // components the disk resolved for them
    };
    // The work of the request at `levels` levels of aliases, with `aliases` aliases of the root under one prefix.
    const auto work = [&](const Request& request, int aliases, int levels) {
        CountedDisk disk(dir.path().string());
        VirtualFileSystem vfs;
        vfs.mount("", &disk, false);
        for (int alias = 0; alias < aliases; ++alias) vfs.mount_reference("x", "");
        std::string path;
        for (int level = 0; level < levels; ++level) path += "x\\";
        request(vfs, path);
        return Work{disk.requests, disk.components_resolved()};
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        for (int levels : {4, 8, 12}) {
            SCOPED_TRACE(levels);
            const Work one = work(request, 1, levels);
            const Work two = work(request, 2, levels);
            EXPECT_EQ(two.requests, one.requests);
            EXPECT_EQ(two.components, one.components);
        }
        // A few disk requests more per level, the same at every level: each level is a path of its own that the
        // disk may hold.
        const Work at4 = work(request, 2, 4);
        const Work at8 = work(request, 2, 8);
        const Work at12 = work(request, 2, 12);
        EXPECT_EQ(at12.requests - at8.requests, at8.requests - at4.requests);
        EXPECT_LE(at8.requests - at4.requests, 4u * 3u);
        // Each of those requests resolves its whole path, one component shorter per level.
        // Each of those requests resolves no more than its own path below the disk's root.
        const auto root_components = static_cast<uint64_t>(std::distance(dir.path().begin(), dir.path().end()) - 1);
        EXPECT_LE(at12.components, at12.requests * (root_components + 12 + 1));
    }
}

// A disk file system that counts the confined views made of it.
class ViewCountingDisk : public DiskFileSystem {
public:
    using DiskFileSystem::DiskFileSystem;
    std::unique_ptr<FileSystem> beneath(const std::string& folder) override {
        ++views;
        return DiskFileSystem::beneath(folder);
    }
    uint64_t views = 0;
};

size_t open_descriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// k aliases, each mounted twice under its own name: l0 -> data, l1 -> l0, ..., l<k-1> -> l<k-2>.
void mount_alias_chain(VirtualFileSystem& vfs, int k) {
    for (int alias = 0; alias < k; ++alias) {
        const std::string names = alias == 0 ? std::string("data") : "l" + std::to_string(alias - 1);
        vfs.mount_reference("l" + std::to_string(alias), names);
        vfs.mount_reference("l" + std::to_string(alias), names);
    }
}

// What a confined view answers through the last alias of a chain: 1 for right answers, 0 for a wrong one (a file
// that exists not found, or a listing without it), 2 for an error.
int chain_answers(VirtualFileSystem& vfs, int k) {
    const std::string last = "l" + std::to_string(k - 1);
    try {
        const std::unique_ptr<MountTable> view = vfs.confined({});
        std::vector<std::string> names;
        view->list(names, last, "*", false);
        const bool right = view->exists(last + "\\f.txt") && !view->exists(last + "\\no.txt") && view->is_dir(last) &&
                           names == std::vector<std::string>{"f.txt"} &&
                           read_file(view->system_path(last + "\\f.txt")) == "f";
        return right ? 1 : 0;
    } catch (const DiskError&) {
        return 2;
    }
}

TEST(VirtualFileSystem, ConfinedViewsOverChainsOfAliasesCostInProportionToTheMounts) {
    TempDir dir;
    fs::create_directories(dir.path() / "data");
    write_file(dir.file("data/f.txt"), "f");
    struct Cost {
        uint64_t views;  // confined views of the disk made, while the view is made and a request goes through
        size_t held;     // descriptors held by them
    };
    const auto cost = [&](int k) {
        ViewCountingDisk disk(dir.path().string());
        VirtualFileSystem vfs;
        vfs.mount("", &disk, false);
        mount_alias_chain(vfs, k);
        const size_t before = open_descriptors();
        const std::unique_ptr<MountTable> view = vfs.confined({});
        const std::string last = "l" + std::to_string(k - 1);
        EXPECT_TRUE(view->exists(last + "\\f.txt"));
        EXPECT_FALSE(view->exists(last + "\\no.txt"));
        std::vector<std::string> names;
        view->list(names, last, "*", false);
        EXPECT_EQ(names, std::vector<std::string>{"f.txt"});
        return Cost{disk.views, open_descriptors() - before};
    };
    const Cost at4 = cost(4);
    const Cost at8 = cost(8);
    const Cost at12 = cost(12);
    // One view of the root, and one for each folder the request passes: the aliased folders and data.
    EXPECT_EQ(at4.views, 4u + 1u);
    EXPECT_EQ(at8.views, 8u + 1u);
    EXPECT_EQ(at12.views, 12u + 1u);
    // Only the root and data are there to hold open.
    EXPECT_EQ(at4.held, 2u);
    EXPECT_EQ(at8.held, 2u);
    EXPECT_EQ(at12.held, 2u);

    // With descriptors for a few views only (a forked child, its limit lowered), every answer is right or an
    // error, never a file that exists "not found"; with a few more, all are right.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The sanitizers' type checks ask the system, with descriptors of their own, about a type the first time
        // they meet it: the error and a whole request are met once before the descriptors run out.
        const DiskError warmed(__FILE__, __LINE__, DiskFailure::find, "warm");
        if (std::string(warmed.what()).empty()) ::_exit(12);
        {
            DiskFileSystem disk(dir.path().string());
            VirtualFileSystem vfs;
            vfs.mount("", &disk, false);
            mount_alias_chain(vfs, 12);
            if (chain_answers(vfs, 12) != 1) ::_exit(13);
        }
        int highest = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        struct rlimit lowered {};
        ::getrlimit(RLIMIT_NOFILE, &lowered);
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + 8);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(10);
        // Every free descriptor taken, then one more given back before each try.
        std::vector<int> taken;
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) taken.push_back(fd);
        if (taken.size() < 8) ::_exit(11);
        int errors = 0;
        for (int spare = 0; spare <= 8; ++spare) {
            if (spare > 0) {
                ::close(taken.back());
                taken.pop_back();
            }
            DiskFileSystem disk(dir.path().string());
            VirtualFileSystem vfs;
            vfs.mount("", &disk, false);
            mount_alias_chain(vfs, 12);
            const int answers = chain_answers(vfs, 12);
            if (answers == 0) ::_exit(20 + spare);
            if (answers == 2) ++errors;
            if (spare == 8 && answers != 1) ::_exit(40);
        }
        ::_exit(errors == 0 ? 50 : 0);  // some limit must have left views that could not be opened
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "20 + n: a wrong answer with n spare descriptors; 40: wrong with enough";
}

TEST(VirtualFileSystem, LinksAndRenamesGoToTheMountThatHoldsThePath) {
    TempDir dir;
    fs::create_directories(dir.path() / "Shared");
    write_file(dir.file("Shared/a.txt"), "a");
    fs::create_symlink(dir.file("Shared/a.txt"), dir.file("Shared/link.txt"));
    VirtualFileSystem vfs;
    vfs.mount_disk("", dir.path().string());
    vfs.mount_reference("alias", "shared");
    TempDir other;
    vfs.mount_disk("other", other.path().string());
    EXPECT_TRUE(vfs.is_link("shared\\link.txt"));
    EXPECT_TRUE(vfs.is_link("alias\\link.txt"));
    EXPECT_FALSE(vfs.is_link("shared\\a.txt"));
    EXPECT_FALSE(vfs.is_link("missing"));
    EXPECT_TRUE(vfs.rename("shared\\a.txt", "shared\\b.txt"));
    EXPECT_EQ(read_file(dir.file("Shared/b.txt")), "a");
    EXPECT_FALSE(vfs.rename("shared\\b.txt", "other\\b.txt"));  // two mounts
    EXPECT_FALSE(vfs.rename("alias\\b.txt", "alias\\c.txt"));   // aliases are never written
    EXPECT_TRUE(fs::exists(dir.file("Shared/b.txt")));
}

TEST(VirtualFileSystem, DiskMountsListLowerCaseNames) {
    TempDir dir;
    write_file(dir.file("Wall.TGA"), "w");
    VirtualFileSystem vfs;
    vfs.mount_disk("/", dir.path().string());
    std::vector<std::string> out;
    vfs.list(out, "", "*.tga", false);
    EXPECT_EQ(out, std::vector<std::string>{"wall.tga"});
    EXPECT_TRUE(vfs.exists("WALL.tga"));
    EXPECT_EQ(vfs.system_path("/"), dir.path().string() + "/");
}

TEST(VirtualFileSystem, TheAccessLogRecordsEveryOpenUnderTheScriptName) {
    TempDir dir;
    VirtualFileSystem vfs;
    vfs.mount_disk("/", dir.path().string());
    EXPECT_EQ(vfs.script_name(), "script_not_set");
    vfs.open("before.xml", "r");  // logging is off: no line
    vfs.set_script_name("Levels/Intro.ksf");
    EXPECT_EQ(vfs.script_name(), "intro.ksf");
    vfs.set_open_log_enabled(true);
    vfs.open("Data/Maps/A.xml", "rc");  // logged although it fails
    const std::string log = dir.file("bundles/intro.ksf.xml");
    EXPECT_EQ(read_file(log), "   <open path=\"data\\maps\\a.xml\" flags=\"rc\" />\n");
    vfs.set_bundles_enabled(false);
    vfs.open("quiet", "r");
    vfs.set_bundles_enabled(true);
    vfs.set_script_name("other");
    vfs.open("b", "w");
    EXPECT_EQ(read_file(dir.file("bundles/other.xml")), "   <open path=\"b\" flags=\"w\" />\n");
    vfs.set_open_log_enabled(false);
    vfs.open("c", "r");
    vfs.set_script_name("x\\intro.ksf");
    vfs.set_open_log_enabled(true);
    vfs.open("d", "r");  // a log file collects the lines of every period of logging
    vfs.set_open_log_enabled(false);
    EXPECT_EQ(read_file(log),
              "   <open path=\"data\\maps\\a.xml\" flags=\"rc\" />\n   <open path=\"d\" flags=\"r\" />\n");
}

TEST(VirtualFileSystem, ProcessesLoggingToOneFileKeepEachOthersLines) {
    // Two processes log their opens under one script name at once, started together; every line of both is
    // in the file once, whole.
    TempDir dir;
    constexpr int opens = 4000;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (const char* prefix : {"a", "b"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            VirtualFileSystem vfs;
            vfs.mount_disk("/", dir.path().string());
            vfs.set_script_name("shared");
            vfs.set_open_log_enabled(true);
            char go = 0;
            if (::read(start[0], &go, 1) != 0) ::_exit(2);
            for (int i = 0; i < opens; ++i) vfs.open(prefix + std::to_string(i), "r");
            ::_exit(0);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);  // both start when the pipe closes
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::multiset<std::string> lines;
    const std::string log = read_file(dir.file("bundles/shared.xml"));
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        if (end == std::string::npos) end = log.size();
        lines.insert(log.substr(begin, end - begin));
        begin = end + 1;
    }
    std::multiset<std::string> expected;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < opens; ++i)
            expected.insert(std::string("   <open path=\"") + prefix + std::to_string(i) + "\" flags=\"r\" />");
    }
    EXPECT_EQ(lines.size(), expected.size());
    EXPECT_TRUE(lines == expected);
}

// A log kept append-only (chattr +a on the file, as logs are protected) takes every line: it is opened appending.
TEST(VirtualFileSystem, AnAppendOnlyLogTakesEveryLine) {
    TempDir dir;
    const auto log_once = [&](const std::string& name) {
        VirtualFileSystem vfs;
        vfs.mount_disk("/", dir.path().string());
        vfs.set_script_name("kept");
        vfs.set_open_log_enabled(true);
        vfs.open(name, "r");
    };
    log_once("first");
    const kst::testing::AppendOnlyPath append_only(dir.file("bundles/kept.xml"));
    if (!append_only.set()) GTEST_SKIP() << "the file system or the user cannot make a file append-only";
    log_once("second");
    EXPECT_EQ(read_file(dir.file("bundles/kept.xml")),
              "   <open path=\"first\" flags=\"r\" />\n   <open path=\"second\" flags=\"r\" />\n");
}

// The value of each attribute of a log line, its entities and character references decoded; empty when the line
// is not one open element with exactly a path and a flags attribute, as a strict XML reader would have it.
std::vector<std::string> log_line_attributes(const std::string& line) {
    const std::string head = "   <open";
    const std::string tail = " />";
    if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        return {};
    }
    const std::map<std::string, std::string> references = {{"lt", "<"},    {"gt", ">"},  {"amp", "&"},  {"apos", "'"},
                                                           {"quot", "\""}, {"#9", "\t"}, {"#10", "\n"}, {"#13", "\r"}};
    std::vector<std::string> values;
    size_t at = head.size();
    const size_t end = line.size() - tail.size();
    for (const char* name : {" path=\"", " flags=\""}) {
        if (line.compare(at, std::string(name).size(), name) != 0) return {};
        at += std::string(name).size();
        std::string value;
        while (at < end && line[at] != '"') {
            const char c = line[at];
            if (c == '<' || c == '>' || static_cast<unsigned char>(c) < 0x20) return {};
            if (c != '&') {
                value.push_back(c);
                ++at;
                continue;
            }
            const size_t semicolon = line.find(';', at);
            if (semicolon == std::string::npos) return {};
            const auto reference = references.find(line.substr(at + 1, semicolon - at - 1));
            if (reference == references.end()) return {};
            value += reference->second;
            at = semicolon + 1;
        }
        if (at >= end) return {};
        ++at;
        values.push_back(value);
    }
    return at == end ? values : std::vector<std::string>{};
}

// Names that hold the characters of XML markup, and modes as well, come back from the log as they were opened:
// one well-formed line each, with the path and the flags and nothing else.
TEST(VirtualFileSystem, TheAccessLogEscapesNamesAndModes) {
    TempDir dir;
    VirtualFileSystem vfs;
    vfs.mount_disk("/", dir.path().string());
    vfs.set_script_name("names");
    vfs.set_open_log_enabled(true);
    struct Open {
        std::string path;
        std::string mode;
        std::string logged_path;  // the normalised path as the log holds it
    };
    const std::vector<Open> opens = {
        {"a\"\\><forged path=\"\\etc\\shadow\" flags=\"r\" \\>", "r",
         "a\"\\><forged path=\"\\etc\\shadow\" flags=\"r\" \\>"},
        {"q\"uote", "r", "q\"uote"},
        {"less<than", "r", "less<than"},
        {"more>than", "r", "more>than"},
        {"amp&lt;", "r", "amp&lt;"},
        {"apos'", "r", "apos'"},
        {"line\nfeed\n   <open path=\"x\" flags=\"w\" />", "r", "line\nfeed\n   <open path=\"x\" flags=\"w\" \\>"},
        {"return\rtab\t", "r", "return\rtab\t"},
        {"bell\x07", "r", "bell?"},
        {"plain", "r\"&<c>\n", "plain"},
    };
    for (const Open& open : opens) vfs.open(open.path, open.mode);
    vfs.set_open_log_enabled(false);
    const std::string log = read_file(dir.file("bundles/names.xml"));
    std::vector<std::string> lines;
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), opens.size()) << log;
    for (size_t i = 0; i < opens.size(); ++i) {
        const std::string expected_mode = opens[i].mode;
        EXPECT_EQ(log_line_attributes(lines[i]), (std::vector<std::string>{opens[i].logged_path, expected_mode}))
            << lines[i];
    }
}

// A link planted where the log folder or the log file goes is never followed: nothing outside is made or
// changed, the opens still answer, and the lines are dropped.
TEST(VirtualFileSystem, TheAccessLogFollowsNoLinkAtItsFolderOrFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "outside");
    write_file(dir.file("outside/victim.xml"), "victim");
    fs::create_directories(dir.path() / "folder_link");
    fs::create_directory_symlink("../outside", dir.path() / "folder_link/bundles");
    fs::create_directories(dir.path() / "file_link/bundles");
    fs::create_symlink("../../outside/victim.xml", dir.path() / "file_link/bundles/victim.xml");
    fs::create_symlink("../../outside/made.xml", dir.path() / "file_link/bundles/made.xml");
    write_file(dir.file("file_link/data.txt"), "data");
    write_file(dir.file("folder_link/data.txt"), "data");
    const auto before = kst::testing::folder_snapshot(dir.file("outside"));
    for (const char* root : {"folder_link", "file_link"}) {
        for (const char* script : {"victim", "made"}) {
            SCOPED_TRACE(std::string(root) + " " + script);
            VirtualFileSystem vfs;
            vfs.mount_disk("/", dir.file(root));
            vfs.set_script_name(script);
            vfs.set_open_log_enabled(true);
            EXPECT_NE(vfs.open("data.txt", "r").store(), nullptr);
            vfs.set_script_name("other_then_back");
            vfs.set_script_name(script);
            EXPECT_NE(vfs.open("data.txt", "r").store(), nullptr);
        }
    }
    EXPECT_EQ(kst::testing::folder_snapshot(dir.file("outside")), before);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "file_link/bundles/made.xml"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "file_link/bundles/victim.xml"));
}

TEST(VirtualFileSystem, WithoutARootMountTheLogStaysBelowTheCurrentFolder) {
    VirtualFileSystem vfs;
    EXPECT_EQ(vfs.log_folder(), "bundles");
    DiskFileSystem current;
    vfs.mount("/", &current, false);
    EXPECT_EQ(vfs.log_folder(), "bundles");
}

TEST(VirtualFileSystemDeathTest, AccessorsNeedAnInstance) {
    EXPECT_DEATH(vfs_exists("a"), "VirtualFileSystem");
    EXPECT_DEATH(
        {
            VirtualFileSystem first;
            VirtualFileSystem second;
        },
        "second instance.*VirtualFileSystem");
}

TEST(VirtualFileSystem, AccessorsUseThePublishedInstance) {
    VirtualFileSystem vfs;
    FakeFileSystem root("root");
    root.files = {"a"};
    root.dirs = {"d"};
    root.names = {"N"};
    vfs.mount("", &root, false);
    EXPECT_TRUE(vfs_exists("A"));
    EXPECT_TRUE(vfs_is_dir("d"));
    EXPECT_EQ(vfs_last_write_time("a"), 42u);
    EXPECT_EQ(tag_of(vfs_open("a", "r")), "root");
    EXPECT_EQ(vfs_full_path("a"), "root/a");
    EXPECT_EQ(vfs_root_system_path(), "/");
    std::vector<std::string> out;
    vfs_list(out, "", "*", false);
    EXPECT_EQ(out, std::vector<std::string>{"n"});
}

}  // namespace
