// Files the engine derives from a source and keeps beside it (parse caches, compiled scripts) belong to the mount
// that answered for the source: a namesake in another mount never answers through them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bundle_writer.h"
#include "platform/directory.h"
#include "platform/file_times.h"
#include "script/runtime/script_rte.h"
#include "storage_fixtures.h"
#include "tests/support/inotify_at_hand.h"
#include "utility/bundle_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace {

using namespace kst;
using kst::testing::BundleWriter;
using kst::testing::set_written_an_hour_ago;
using kst::testing::TempDir;
using kst::testing::write_file;

// How a host reaches the files: the virtual file system itself; a view of it handed to the document (or the
// script environment's confined view); an alias of its root, the paths led by the alias.
enum class Route {
    direct,
    view,
    alias
};

// A disk folder at the root of the virtual file system and a mod bundle mounted over it, both holding cfg\x.xml
// and cfg\s.ksf of their own; the disk's main.xml includes cfg\x.xml (an include brings in the children of the
// included root, each named after the mount that answered).
class DerivedFilePlacement : public ::testing::Test {
public:
    DerivedFilePlacement() : saved_(xml_switches()) {
        xml_switches().cache_write = true;
        std::filesystem::create_directories(dir.path() / "cfg");
        std::filesystem::create_directories(dir.path() / "bundles");
        write_file(dir.file("cfg/x.xml"), "<disk><disk/></disk>");
        write_file(dir.file("cfg/s.ksf"), "f() { return \"disk\"; }\n");
        write_file(dir.file("main.xml"), "<main><xi:include href=\"cfg/x.xml\"/></main>");
        for (const char* source : {"cfg/x.xml", "cfg/s.ksf", "main.xml"}) set_written_an_hour_ago(dir.file(source));
        BundleWriter writer;
        writer.add_file("cfg/x.xml", "<bundle><bundle/></bundle>");
        writer.add_file("cfg/s.ksf", "f() { return \"bundle\"; }\n");
        write_file(dir.file("bundles/patch.bundle"), writer.build());
        vfs.mount_disk("", dir.path().string());
        vfs.mount_reference("al\\", "");
    }
    ~DerivedFilePlacement() override {
        unmount_bundle();
        xml_switches() = saved_;
    }

    void mount_bundle() {
        auto* bundle = new BundleFileSystem;
        bundle_id_ = vfs.mount("", bundle, true);
        ASSERT_TRUE(bundle->open_patch());
    }
    bool bundle_mounted() const { return bundle_id_ != 0; }
    void unmount_bundle() {
        if (bundle_id_ != 0) vfs.unmount(bundle_id_);
        bundle_id_ = 0;
    }

    // What answers, by one load and then one more (the first may write what the second reads): the root's name
    // of x.xml, the name of main.xml's first child, or the script's result.
    std::string document(const std::string& path, bool child) {
        std::string answers;
        for (int run = 0; run < 2; ++run) {
            XMLDocument loaded;
            const std::unique_ptr<FileSystem> view = vfs.beneath("");
            if (route == Route::view) loaded.set_file_system(view.get());
            std::string answer = "(not loaded)";
            if (loaded.load(led(path))) {
                answer = loaded.name();
                if (child) answer = loaded.num_children() > 0 ? loaded.child(0)->name() : "(no child)";
            }
            answers += (run == 0 ? "" : "/") + answer;
        }
        return answers;
    }
    std::string script(const std::string& key = "cfg/s") {
        std::string answers;
        for (int run = 0; run < 2; ++run) {
            script::ScriptRTE environment("", 1);
            environment.set_confined(route == Route::view);
            script::ScriptRTE::RunningScript* running = environment.run_file(led(key));
            answers += (run == 0 ? "" : "/") + environment.call_program_function(running, "f", {}).to_string();
        }
        return answers;
    }

    // Until a file changed now would carry a later status-change time than the file at `path`.
    void wait_for_a_later_change_than(const std::string& path) const {
        struct stat made {};
        ASSERT_EQ(::stat(path.c_str(), &made), 0);
        const std::string probe = dir.file("probe");
        for (int attempt = 0; attempt < 100000; ++attempt) {
            write_file(probe, "");
            struct stat now {};
            ASSERT_EQ(::stat(probe.c_str(), &now), 0);
            if (now.st_ctim.tv_sec != made.st_ctim.tv_sec || now.st_ctim.tv_nsec != made.st_ctim.tv_nsec) return;
        }
        FAIL() << "the clock did not move";
    }

    std::string led(const std::string& path) const { return route == Route::alias ? "al/" + path : path; }

    // Writes a source, set back an hour so that a load now may make a derived file of it.
    void write_source(const std::string& relative, const std::string& text) const {
        write_file(dir.file(relative), text);
        set_written_an_hour_ago(dir.file(relative));
    }

    TempDir dir;
    VirtualFileSystem vfs;
    Route route = Route::direct;

private:
    XMLSwitches saved_;
    uint32_t bundle_id_ = 0;
};

TEST_F(DerivedFilePlacement, EachMountsSourceAnswersThroughItsOwnDerivedFiles) {
    struct Kind {
        const char* name;
        std::function<std::string(DerivedFilePlacement&)> answer;
        const char* derived;  // the derived file of the disk's source
    };
    const Kind kinds[] = {
        {"parse cache", [](DerivedFilePlacement& t) { return t.document("cfg/x.xml", false); }, "cfg/x.xml.bin"},
        {"parse cache of a document including the file",
         [](DerivedFilePlacement& t) { return t.document("main.xml", true); }, "main.xml.bin"},
        {"compiled script", [](DerivedFilePlacement& t) { return t.script(); }, "cfg/s.kxe"},
    };
    struct Change {
        const char* name;
        // Answers before the change with the bundle mounted, after it, and again with the bundle answering.
        std::function<void(DerivedFilePlacement&, bool bundle_answers)> set;
        bool bundle_first;  // false: the disk answers first, its derived file shipped beside its source
    };
    const Change changes[] = {
        {"unmounted", [](DerivedFilePlacement& t, bool on) { on ? t.mount_bundle() : t.unmount_bundle(); }, true},
        {"bundles switched off",
         [](DerivedFilePlacement& t, bool on) {
             if (on && !t.bundle_mounted()) t.mount_bundle();
             t.vfs.set_bundles_enabled(on);
         },
         true},
        {"a shipped derived file, then the bundle mounted",
         [](DerivedFilePlacement& t, bool on) { on ? t.mount_bundle() : t.unmount_bundle(); }, false},
    };
    const std::pair<Route, const char*> routes[] = {
        {Route::direct, "the file system"}, {Route::view, "a view of it"}, {Route::alias, "an alias of its root"}};
    for (const auto& [way, way_name] : routes) {
        for (const Kind& kind : kinds) {
            for (const Change& change : changes) {
                SCOPED_TRACE(std::string(kind.name) + ", " + change.name + ", through " + way_name);
                route = way;
                std::filesystem::remove(dir.file(kind.derived));
                if (change.bundle_first) {
                    change.set(*this, true);
                    EXPECT_EQ(kind.answer(*this), "bundle/bundle");
                    // Nothing of the bundle's text is kept beside the disk's source.
                    EXPECT_FALSE(std::filesystem::exists(dir.file(kind.derived)));
                    change.set(*this, false);
                    EXPECT_EQ(kind.answer(*this), "disk/disk");
                    change.set(*this, true);
                    EXPECT_EQ(kind.answer(*this), "bundle/bundle");
                } else {
                    // Shipped as the engine makes it (nothing is written through an alias).
                    route = Route::direct;
                    EXPECT_EQ(kind.answer(*this), "disk/disk");
                    EXPECT_TRUE(std::filesystem::exists(dir.file(kind.derived)));
                    route = way;
                    EXPECT_EQ(kind.answer(*this), "disk/disk");
                    change.set(*this, true);
                    EXPECT_EQ(kind.answer(*this), "bundle/bundle");
                    change.set(*this, false);
                    EXPECT_EQ(kind.answer(*this), "disk/disk");
                }
                unmount_bundle();
                vfs.set_bundles_enabled(true);
            }
        }
    }
}

// Through an alias of a folder, the derived file is the one beside the file the alias reaches: never that of a
// namesake one folder further down (the alias's folder taken twice).
TEST_F(DerivedFilePlacement, AnAliasReachesTheDerivedFileBesideItsOwnSource) {
    std::filesystem::create_directories(dir.path() / "cfg" / "cfg");
    write_source("cfg/cfg/x.xml", "<inner><inner/></inner>");
    write_source("cfg/cfg/s.ksf", "f() { return \"inner\"; }\n");
    vfs.mount_reference("cf\\", "cfg");
    // The namesakes' derived files are made; then the aliases of the outer sources are asked.
    EXPECT_EQ(document("cfg/cfg/x.xml", false), "inner/inner");
    EXPECT_TRUE(std::filesystem::exists(dir.file("cfg/cfg/x.xml.bin")));
    EXPECT_EQ(script("cfg/cfg/s"), "inner/inner");
    EXPECT_TRUE(std::filesystem::exists(dir.file("cfg/cfg/s.kxe")));
    EXPECT_EQ(document("cf/x.xml", false), "disk/disk");
    EXPECT_EQ(script("cf/s"), "disk/disk");
    XMLDocument document;
    EXPECT_EQ(document.cache_path("cf/x.xml"), "cf\\x.xml.bin");
}

// A derived file answers only for the source it was made from: a source replaced by another file that keeps an
// older time (renamed into place as an unpacked archive leaves it, copied with its times, rewritten at the same
// size with its time set back, a link at its name, or any link of a chain there, retargeted) is parsed or compiled
// again.
TEST_F(DerivedFilePlacement, ASourceReplacedByAFileOfAnOlderTimeIsNotAnsweredByTheOldDerivedFile) {
    namespace fs = std::filesystem;
    // The replacements are as long as the texts they replace.
    const std::pair<const char*, const char*> original[] = {{"cfg/x.xml", "<disk><disk/></disk>"},
                                                            {"cfg/s.ksf", "f() { return \"disk\"; }\n"}};
    const std::pair<const char*, const char*> replaced[] = {{"cfg/x.xml", "<newd><newd/></newd>"},
                                                            {"cfg/s.ksf", "f() { return \"newd\"; }\n"}};
    // For the sources that are links: both texts put in place before the derived file is made.
    fs::create_directories(dir.path() / "staged" / "old");
    fs::create_directories(dir.path() / "staged" / "new");
    for (const auto& [source, text] : original)
        write_file(dir.file("staged/old/" + fs::path(source).filename().string()), text);
    for (const auto& [source, text] : replaced)
        write_file(dir.file("staged/new/" + fs::path(source).filename().string()), text);
    fs::create_directories(dir.path() / "staged" / "via");
    // How the source is reached: the file itself, a link to a staged file, or a link to a link to one.
    enum class Link {
        none,
        direct,
        chain
    };
    struct Shape {
        const char* name;
        std::function<void(DerivedFilePlacement&, const std::string& source, const std::string& text)> replace;
        Link link = Link::none;
    };
    const auto a_year_before = [](const std::string& file) {
        return fs::last_write_time(file) - std::chrono::hours(24 * 365);
    };
    const Shape shapes[] = {
        {"renamed into place",
         [&](DerivedFilePlacement& t, const std::string& source, const std::string& text) {
             const std::string incoming = t.dir.file("incoming");
             write_file(incoming, text);
             fs::last_write_time(incoming, a_year_before(source));
             fs::rename(incoming, source);
         }},
        {"copied with its times",
         [&](DerivedFilePlacement& t, const std::string& source, const std::string& text) {
             const std::string incoming = t.dir.file("incoming");
             const fs::file_time_type made = a_year_before(source);
             write_file(incoming, text);
             fs::last_write_time(incoming, made);
             fs::copy_file(incoming, source, fs::copy_options::overwrite_existing);
             fs::last_write_time(source, made);
         }},
        {"rewritten at the same size and time",
         [](DerivedFilePlacement&, const std::string& source, const std::string& text) {
             const fs::file_time_type was = fs::last_write_time(source);
             write_file(source, text);
             fs::last_write_time(source, was);
         }},
        {"a link retargeted to a file staged earlier",
         [](DerivedFilePlacement& t, const std::string& source, const std::string&) {
             // As ln -sfn does it: a new link renamed over the old one; neither staged file changes.
             const std::string incoming = t.dir.file("cfg/incoming");
             fs::create_symlink("../staged/new/" + fs::path(source).filename().string(), incoming);
             fs::rename(incoming, source);
         },
         Link::direct},
        {"the middle link of a chain retargeted to a file staged earlier",
         [](DerivedFilePlacement& t, const std::string& source, const std::string&) {
             const std::string file_name = fs::path(source).filename().string();
             const std::string incoming = t.dir.file("staged/via/incoming");
             fs::create_symlink("../new/" + file_name, incoming);
             fs::rename(incoming, t.dir.file("staged/via/" + file_name));
         },
         Link::chain},
    };
    struct Kind {
        const char* name;
        std::function<std::string(DerivedFilePlacement&)> answer;
        const char* derived;
    };
    const Kind kinds[] = {
        {"parse cache", [](DerivedFilePlacement& t) { return t.document("cfg/x.xml", false); }, "cfg/x.xml.bin"},
        {"parse cache of a document including the file",
         [](DerivedFilePlacement& t) { return t.document("main.xml", true); }, "main.xml.bin"},
        {"compiled script", [](DerivedFilePlacement& t) { return t.script(); }, "cfg/s.kxe"},
    };
    const std::pair<Route, const char*> routes[] = {{Route::direct, "the file system"}, {Route::view, "a view of it"}};
    for (const auto& [way, way_name] : routes) {
        for (const Kind& kind : kinds) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(kind.name) + ", " + shape.name + ", through " + way_name);
                route = way;
                for (const auto& [source, text] : original) {
                    const std::string file_name = fs::path(source).filename().string();
                    fs::remove(dir.file(source));
                    fs::remove(dir.file("staged/via/" + file_name));
                    if (shape.link == Link::direct) {
                        fs::create_symlink("../staged/old/" + file_name, dir.file(source));
                    } else if (shape.link == Link::chain) {
                        fs::create_symlink("../old/" + file_name, dir.file("staged/via/" + file_name));
                        fs::create_symlink("../staged/via/" + file_name, dir.file(source));
                    } else {
                        write_file(dir.file(source), text);
                    }
                    set_written_an_hour_ago(dir.file(source));
                }
                fs::remove(dir.file(kind.derived));
                EXPECT_EQ(kind.answer(*this), "disk/disk");
                ASSERT_TRUE(fs::exists(dir.file(kind.derived)));
                // A change within the clock step that stamped the derived file cannot be told from it.
                wait_for_a_later_change_than(dir.file(kind.derived));
                for (const auto& [source, text] : replaced) shape.replace(*this, dir.file(source), text);
                EXPECT_EQ(kind.answer(*this), "newd/newd");
            }
        }
    }
}

// The kinds of derived file, each with the source a later change is made to and that change.
struct ChangedSource {
    const char* name;
    std::function<std::string(DerivedFilePlacement&)> answer;
    const char* derived;
    const char* changed;
    const char* text;
};
const ChangedSource changed_sources[] = {
    {"parse cache", [](DerivedFilePlacement& t) { return t.document("cfg/x.xml", false); }, "cfg/x.xml.bin",
     "cfg/x.xml", "<newd><newd/></newd>"},
    {"parse cache of a document, its include changed",
     [](DerivedFilePlacement& t) { return t.document("main.xml", true); }, "main.xml.bin", "cfg/x.xml",
     "<newd><newd/></newd>"},
    {"compiled script", [](DerivedFilePlacement& t) { return t.script(); }, "cfg/s.kxe", "cfg/s.ksf",
     "f() { return \"newd\"; }\n"},
};

// Gives the file (a link followed) the last-write time `filetime`.
void stamp(const std::string& path, uint64_t filetime) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, platform::from_filetime(filetime)};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

uint64_t stamp_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return platform::to_filetime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

constexpr uint64_t one_hour = 36000000000ull;

// Every source as written first, all with one time an hour back, and no derived file.
void start_afresh(DerivedFilePlacement& t, const ChangedSource& kind, uint64_t time) {
    write_file(t.dir.file("cfg/x.xml"), "<disk><disk/></disk>");
    write_file(t.dir.file("cfg/s.ksf"), "f() { return \"disk\"; }\n");
    for (const char* source : {"cfg/x.xml", "cfg/s.ksf", "main.xml"}) stamp(t.dir.file(source), time);
    std::filesystem::remove(t.dir.file(kind.derived));
}

// A source changed right after the load that wrote its derived file, in the same tick of the clock, is stamped
// with a time of that load: the derived file, stamped with its sources' own time, is older than it. On a file
// system whose tick spans the load, the change is stamped with the clock's reading when the load began; every
// status change in the tick is stamped alike, which the derived file's status, set again after the change,
// stands for.
TEST_F(DerivedFilePlacement, ASourceChangedWithinTheTickOfTheLoadThatWroteItsDerivedFileIsReadAgain) {
    for (const ChangedSource& kind : changed_sources) {
        SCOPED_TRACE(kind.name);
        const uint64_t sources_time = platform::file_clock_now() - one_hour;
        start_afresh(*this, kind, sources_time);
        const uint64_t load_began = platform::file_clock_now();
        EXPECT_EQ(kind.answer(*this), "disk/disk");
        ASSERT_TRUE(std::filesystem::exists(dir.file(kind.derived)));
        EXPECT_EQ(stamp_of(dir.file(kind.derived)), sources_time);
        write_file(dir.file(kind.changed), kind.text);
        stamp(dir.file(kind.changed), load_began);
        stamp(dir.file(kind.derived), stamp_of(dir.file(kind.derived)));
        EXPECT_EQ(kind.answer(*this), "newd/newd");
    }
}

// A derived file put in place after its sources, with their own time, answers for them: equal times of files
// written apart are up to date, a source changed in place meanwhile while its time stays included.
TEST_F(DerivedFilePlacement, ADerivedFileCarryingItsSourcesTimeAnswersForThem) {
    for (const ChangedSource& kind : changed_sources) {
        SCOPED_TRACE(kind.name);
        const uint64_t sources_time = platform::file_clock_now() - one_hour;
        start_afresh(*this, kind, sources_time);
        EXPECT_EQ(kind.answer(*this), "disk/disk");
        ASSERT_TRUE(std::filesystem::exists(dir.file(kind.derived)));
        write_file(dir.file(kind.changed), kind.text);
        stamp(dir.file(kind.changed), sources_time);
        stamp(dir.file(kind.derived), sources_time);
        EXPECT_EQ(kind.answer(*this), "disk/disk");
        std::filesystem::remove(dir.file(kind.derived));
        EXPECT_EQ(kind.answer(*this), "newd/newd");
    }
}

// Documents and scripts loaded one by one from a folder of many, with no derived file beside them: learning that
// each one's derived file is missing reads the folder once in all, not once per load.
TEST(DerivedFileLookUps, LoadsFromOneFolderReadItOnce) {
    SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD();
    struct Kind {
        const char* name;
        const char* extension;
        const char* extension_in_capitals;
        const char* text;
        std::function<bool(const std::string& key)> load;
    };
    const Kind kinds[] = {
        {"documents", ".xml", ".XML", "<d/>",
         [](const std::string& key) {
             XMLDocument document;
             return document.load(key + ".xml");
         }},
        {"scripts", ".ksf", ".KSF", "f() { return 1; }\n",
         [](const std::string& key) {
             script::ScriptRTE environment("", 0);
             try {
                 return environment.run_file(key) != nullptr;
             } catch (const std::exception&) {
                 return false;
             }
         }},
    };
    for (const Kind& kind : kinds) {
        for (const int files : {60, 120}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(files) + " in the folder");
            TempDir dir;
            std::filesystem::create_directories(dir.path() / "data");
            for (int i = 0; i < files; ++i)
                write_file(dir.file("data/f" + std::to_string(i) + kind.extension), kind.text);
            VirtualFileSystem vfs;
            vfs.mount_disk("", dir.path().string());
            const uint64_t before = platform::lookup_work().entries_read;
            for (int i = 0; i < files; ++i) EXPECT_TRUE(kind.load("data/f" + std::to_string(i)));
            EXPECT_LE(platform::lookup_work().entries_read - before, uint64_t(2 * (files + 2)));
            // What the folder kept from earlier loads follows its changes: a name given another case, a name gone.
            std::filesystem::rename(dir.file("data/f0" + std::string(kind.extension)),
                                    dir.file("data/F0" + std::string(kind.extension_in_capitals)));
            EXPECT_TRUE(kind.load("data/f0"));
            std::filesystem::remove(dir.file("data/f1" + std::string(kind.extension)));
            EXPECT_FALSE(kind.load("data/f1"));
        }
    }
}

// One document reached through the table and through a view of its folder names its includes alike in both, yet a
// root-relative include reaches the root's inc.xml through the table and the folder's through the view, and a
// relative include's name, kept as the route that wrote the cache named it, names another file in the other. The
// parse cache (one file, top/main.xml.bin) answers each route as a fresh parse through it does.
TEST_F(DerivedFilePlacement, ACacheAnswersOnlyARouteThatReachesItsIncludes) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "top");
    write_source("top/main.xml", "<main><xi:include href=\"/inc.xml\"/></main>");
    write_source("top/rel.xml", "<main><xi:include href=\"inc.xml\"/></main>");
    write_source("inc.xml", "<i><root_inc/></i>");
    write_source("top/inc.xml", "<i><top_inc/></i>");
    vfs.mount_reference("tp\\", "top");
    const std::unique_ptr<FileSystem> view = vfs.beneath("top");
    struct Way {
        const char* name;
        const char* folder;  // the route's name of the folder top
        FileSystem* files;
    };
    const Way ways[] = {{"the table", "top\\", nullptr},
                        {"a view of the folder", "", view.get()},
                        {"an alias of the folder", "tp\\", nullptr}};
    const auto load = [](const Way& way, const std::string& file, bool cached) {
        XMLDocument loaded;
        if (way.files != nullptr) loaded.set_file_system(way.files);
        loaded.set_no_cache(!cached);
        if (!loaded.load(way.folder + file)) return std::string("(not loaded)");
        return loaded.num_children() > 0 ? loaded.child(0)->name() : std::string("(no child)");
    };
    // The load that may take the cache comes first: a parse writes the cache too.
    const auto answers_as_parsed = [&](const Way& way, const std::string& file) {
        const std::string cached = load(way, file, true);
        EXPECT_EQ(cached, load(way, file, false));
    };
    for (const char* file : {"main.xml", "rel.xml"}) {
        for (const Way& writer : ways) {
            for (const Way& reader : ways) {
                for (const bool changed : {false, true}) {
                    SCOPED_TRACE(std::string(file) + ": written through " + writer.name + ", read through " +
                                 reader.name + (changed ? ", the folder's include changed since" : ""));
                    write_source("top/inc.xml", "<i><top_inc/></i>");
                    const std::string cache = dir.file(std::string("top/") + file + ".bin");
                    fs::remove(cache);
                    (void)load(writer, file, true);
                    if (changed) {
                        if (fs::exists(cache)) wait_for_a_later_change_than(cache);
                        write_file(dir.file("top/inc.xml"), "<i><top_changed/></i>");
                    }
                    answers_as_parsed(reader, file);
                }
            }
        }
    }
    // The table writes what it can keep: caches are still made through it.
    set_written_an_hour_ago(dir.file("top/inc.xml"));
    fs::remove(dir.file("top/rel.xml.bin"));
    EXPECT_EQ(load(ways[0], "rel.xml", true), "top_changed");
    EXPECT_TRUE(fs::exists(dir.file("top/rel.xml.bin")));
}

// One document under many names of the table: its own, through a folder link at two depths, a second disk mount of
// its folder, aliases of the folder, and with "." and ".." steps. Its include "../inc.xml" is another file by
// several of them, yet the parse cache is one file beside it: only the document's own name (no "." or ".." step,
// no link or alias on its way, the first mount holding its folder) writes and takes the cache, and every load by
// any name, written by any other, equals a fresh parse by that name.
TEST_F(DerivedFilePlacement, ACacheWithIncludesAnswersOnlyTheDocumentsOwnName) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "a/real/sub");
    fs::create_directories(dir.path() / "deep");
    fs::create_directories(dir.path() / "xinc");
    write_file(dir.file("a/real/main.xml"), "<main><xi:include href=\"../inc.xml\"/></main>");
    write_file(dir.file("inc.xml"), "<i><root_inc/></i>");
    write_file(dir.file("a/inc.xml"), "<i><a_inc/></i>");
    write_file(dir.file("a/real/inc.xml"), "<i><real_inc/></i>");
    write_file(dir.file("a/real/sub/inc.xml"), "<i><sub_inc/></i>");
    write_file(dir.file("deep/inc.xml"), "<i><deep_inc/></i>");
    write_file(dir.file("xinc/inc.xml"), "<i><x_inc/></i>");
    for (const char* source : {"a/real/main.xml", "inc.xml", "a/inc.xml", "a/real/inc.xml", "a/real/sub/inc.xml",
                               "deep/inc.xml", "xinc/inc.xml"}) {
        set_written_an_hour_ago(dir.file(source));
    }
    fs::create_directory_symlink("a/real", dir.path() / "l1");
    fs::create_directory_symlink("../a/real", dir.path() / "deep/l2");
    // The latest disk mount holding the folder names it: the root's, mounted last.
    while (!vfs.mounts().empty()) vfs.unmount(vfs.mounts().front().id);
    vfs.mount_disk("x\\y\\", dir.file("a/real"));
    vfs.mount_disk("x\\", dir.file("xinc"));
    vfs.mount_disk("", dir.path().string());
    vfs.mount_reference("ax\\x\\", "a\\real\\");
    vfs.mount_reference("bx\\", "a\\real\\");
    const std::string own = "a\\real\\main.xml";
    const char* const names[] = {"a\\real\\main.xml",    "x\\y\\main.xml",
                                 "l1\\main.xml",         "deep\\l2\\main.xml",
                                 "ax\\x\\main.xml",      "bx\\main.xml",
                                 "a\\real\\.\\main.xml", "a\\real\\sub\\..\\main.xml",
                                 "a\\.\\real\\main.xml", "a\\sub\\..\\real\\main.xml"};
    const auto load = [](const std::string& name, bool cached) {
        XMLDocument loaded;
        loaded.set_no_cache(!cached);
        if (!loaded.load(name)) return std::string("(not loaded)");
        std::string tree = loaded.name() + ":";
        for (uint32_t i = 0; i < loaded.num_children(); ++i) tree += " " + loaded.child(i)->name();
        return tree;
    };
    std::map<std::string, std::string> parsed;
    for (const char* name : names) parsed[name] = load(name, false);
    const std::string cache = dir.file("a/real/main.xml.bin");
    for (const char* writer : names) {
        fs::remove(cache);
        (void)load(writer, true);
        EXPECT_EQ(fs::exists(cache), writer == own) << writer;
        // With no cache written, every load parses.
        if (!fs::exists(cache)) continue;
        for (const char* reader : names) {
            EXPECT_EQ(load(reader, true), parsed[reader]) << "written by " << writer << ", read by " << reader;
        }
    }
    // The own name takes the cache it wrote: a change of the cached tree shows whether it was read.
    fs::remove(cache);
    EXPECT_EQ(load(own, true), "main: a_inc");
    ASSERT_TRUE(fs::exists(cache));
    XMLDocument edited;
    ASSERT_TRUE(edited.load(own));
    edited.child(0)->set_name("from_cache");
    const auto store = [&] {
        Archive out = vfs.open(own + ".bin", "w");
        ASSERT_TRUE(out.store());
        edited.write_cache(out);
    };
    // A cache that does not record the name that wrote it is parsed afresh, and written again with it.
    store();
    EXPECT_EQ(load(own, true), "main: a_inc");
    XMLDocument rewritten;
    {
        Archive in = vfs.open(own + ".bin", "r");
        ASSERT_TRUE(in.store());
        ASSERT_TRUE(rewritten.read_cache(in));
    }
    EXPECT_EQ(rewritten.included_files(), (std::set<std::string>{"\\" + own, "a\\inc.xml"}));
    rewritten.child(0)->set_name("from_cache");
    {
        Archive out = vfs.open(own + ".bin", "w");
        ASSERT_TRUE(out.store());
        rewritten.write_cache(out);
    }
    EXPECT_EQ(load(own, true), "main: from_cache");
}

// A parse cache with includes answers only the name that wrote it, and only while every include it recorded is
// there. D/a/b/main.xml includes "../inc.xml", which is a\\inc.xml by the root's name and m\\inc.xml by a mod
// mount of a/b (or, in one row, "sub/inc.xml"). Each row writes the cache by one name, changes the table or the disk (times
// kept), and loads by a name, which must give what a fresh parse by that name gives.
TEST_F(DerivedFilePlacement, ACacheWithIncludesAnswersOnlyTheNameThatWroteIt) {
    namespace fs = std::filesystem;
    const auto load = [](const std::string& name, bool cached) {
        XMLDocument loaded;
        loaded.set_no_cache(!cached);
        if (!loaded.load(name)) return std::string("(not loaded)");
        std::string tree = loaded.name() + ":";
        for (uint32_t i = 0; i < loaded.num_children(); ++i) tree += " " + loaded.child(i)->name();
        return tree;
    };
    const auto root_only = [&] {
        while (!vfs.mounts().empty()) vfs.unmount(vfs.mounts().front().id);
        vfs.mount_disk("", dir.path().string());
    };
    const auto with_mod = [&] {
        root_only();
        vfs.mount_disk("m\\", dir.file("a/b"));
    };
    const auto move = [&](const char* from, const char* to) { fs::rename(dir.file(from), dir.file(to)); };
    struct Row {
        const char* what;
        const char* href;
        std::function<void()> before_writing;  // the table and the disk the writer meets
        const char* writer;
        bool written;                         // every include there: the cache is made
        std::function<void()> after_writing;  // what changes before the reader loads
        const char* reader;
    };
    const Row rows[] = {
        {"the mod unmounted in the run", "../inc.xml", with_mod, "m\\main.xml", true,
         [&] { vfs.unmount(vfs.mounts().back().id); }, "a\\b\\main.xml"},
        {"the next run without the mod", "../inc.xml", with_mod, "m\\main.xml", true, root_only, "a\\b\\main.xml"},
        {"the next run with the mod", "../inc.xml", root_only, "a\\b\\main.xml", true, with_mod, "m\\main.xml"},
        {"the next run with the mod, a\\inc.xml missing when written", "../inc.xml",
         [&] { root_only(), move("a/inc.xml", "inc.away"); }, "a\\b\\main.xml", false, with_mod, "m\\main.xml"},
        {"the folder moved", "../inc.xml", root_only, "a\\b\\main.xml", true, [&] { move("a/b", "c/b"); },
         "c\\b\\main.xml"},
        {"the folder moved between runs", "../inc.xml", root_only, "a\\b\\main.xml", true,
         [&] { move("a/b", "c/b"), root_only(); }, "c\\b\\main.xml"},
        {"a missing include's folder moved into place", "sub/inc.xml", [&] { root_only(), move("a/b/sub", "held"); },
         "a\\b\\main.xml", false, [&] { move("held", "a/b/sub"); }, "a\\b\\main.xml"},
    };
    for (const Row& row : rows) {
        for (const char* made : {"a", "c", "held", "inc.away"}) fs::remove_all(dir.path() / made);
        fs::create_directories(dir.path() / "a/b/sub");
        fs::create_directories(dir.path() / "c");
        write_source("a/b/main.xml", std::string("<main><xi:include href=\"") + row.href + "\"/></main>");
        write_source("a/inc.xml", "<i><root_inc/></i>");
        write_source("a/b/inc.xml", "<i><b_inc/></i>");
        write_source("a/b/sub/inc.xml", "<i><sub_inc/></i>");
        write_source("c/inc.xml", "<i><c_inc/></i>");
        row.before_writing();
        (void)load(row.writer, true);
        EXPECT_EQ(fs::exists(dir.file("a/b/main.xml.bin")), row.written) << row.what;
        row.after_writing();
        const std::string cached = load(row.reader, true);  // before a fresh parse, which may write the cache
        EXPECT_EQ(cached, load(row.reader, false)) << row.what;
    }
}

// The name that wrote a cache is told apart from the names of its includes. D/top/a/x.xml includes "../b/x.xml";
// when the folders a and b trade places, top\\b\\x.xml reaches the cache written by top\\a\\x.xml, whose recorded
// include it names: it must parse as a fresh load does, within the run and in the next one.
TEST_F(DerivedFilePlacement, ACacheAnswersNoNameItRecordsAsAnInclude) {
    namespace fs = std::filesystem;
    const auto load = [](const std::string& name, bool cached) {
        XMLDocument loaded;
        loaded.set_no_cache(!cached);
        try {
            if (!loaded.load(name)) return std::string("(not loaded)");
        } catch (const std::exception& error) {
            return std::string("(threw) ") + error.what();
        }
        std::string tree = loaded.name() + ":";
        for (uint32_t i = 0; i < loaded.num_children(); ++i) tree += " " + loaded.child(i)->name();
        return tree;
    };
    for (const bool next_run : {false, true}) {
        fs::remove_all(dir.path() / "top");
        fs::create_directories(dir.path() / "top/a");
        fs::create_directories(dir.path() / "top/b");
        write_source("top/a/x.xml", "<doc_a><xi:include href=\"../b/x.xml\"/></doc_a>");
        write_source("top/b/x.xml", "<doc_b><from_b/></doc_b>");
        EXPECT_EQ(load("top\\a\\x.xml", true), "doc_a: from_b");
        ASSERT_TRUE(fs::exists(dir.file("top/a/x.xml.bin")));
        fs::rename(dir.file("top/a"), dir.file("top/t"));
        fs::rename(dir.file("top/b"), dir.file("top/a"));
        fs::rename(dir.file("top/t"), dir.file("top/b"));
        if (next_run) {
            while (!vfs.mounts().empty()) vfs.unmount(vfs.mounts().front().id);
            vfs.mount_disk("", dir.path().string());
        }
        const std::string cached = load("top\\b\\x.xml", true);  // before a fresh parse, which may write the cache
        EXPECT_EQ(cached, load("top\\b\\x.xml", false)) << (next_run ? "next run" : "same run");
        EXPECT_NE(cached.find("Recursive include"), std::string::npos) << cached;
    }
}

}  // namespace
