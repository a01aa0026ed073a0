#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "image/pixel_format.h"
#include "image/targa_image_parser.h"
#include "persistent_test_classes.h"
#include "script/class_string.h"
#include "script/libraries/script_file.h"
#include "script/runtime/compiled_file.h"
#include "storage_fixtures.h"
#include "tests/support/append_only_path.h"
#include "tests/support/refused_calls.h"
#include "tests/support/script_runner.h"
#include "utility/bundle.h"
#include "utility/cached_disk_file_system.h"
#include "utility/confined_disk_file_system.h"
#include "utility/disk_error.h"
#include "utility/disk_file_system.h"
#include "utility/object_database.h"
#include "utility/persistent_object.h"
#include "utility/sub_folder_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_cache.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace {

// A host's holder that closes its save when it goes, whatever unwinds it.
struct ClosingHolder {
    kst::Archive out;
    ~ClosingHolder() {
        try {
            out.close();
        } catch (const std::exception&) {
        }
    }
};

using namespace kst;
using kst::testing::AppendOnlyPath;
using kst::testing::disk_error_text;
using kst::testing::ends_with;
using kst::testing::read_file;
using kst::testing::TempDir;
using kst::testing::TestNode;
using kst::testing::TestRegistry;
using kst::testing::write_file;
namespace fs = std::filesystem;

// A node that stops the process, or throws, when the save reaches it: the save is cut between two of its writes.
class StoppingNode : public TestNode {
public:
    using TestNode::TestNode;
    void save(Archive& archive, ReferenceMap& references) const override {
        if (stop_here) ::raise(SIGKILL);
        if (throw_here) {
            archive.write(value);
            throw std::runtime_error("node " + name().str() + " refuses to be saved");
        }
        TestNode::save(archive, references);
    }
    bool stop_here = false;
    bool throw_here = false;
};

// The user that the saves run as where the test is root, which passes over folder permissions.
constexpr uid_t nobody = 65534;

// The disk-backed file systems over one folder, each as a host would hold it.
struct DiskBacked {
    const char* name;
    std::function<std::unique_ptr<FileSystem>(const std::string& folder)> make;
};

void PrintTo(const DiskBacked& files, std::ostream* out) { *out << files.name; }

// A view of a file system, held with the file system it is a view of (which goes after it).
struct ViewHolder {
    std::unique_ptr<FileSystem> files;
};
class HeldView : private ViewHolder, public SubFolderFileSystem {
public:
    HeldView(std::unique_ptr<FileSystem> files, const std::function<std::unique_ptr<FileSystem>(FileSystem&)>& view)
        : ViewHolder{std::move(files)}, SubFolderFileSystem(view(*ViewHolder::files), std::string(), false) {}
};

std::unique_ptr<CachedDiskFileSystem> rebuilt_cache(const std::string& folder) {
    auto files = std::make_unique<CachedDiskFileSystem>(folder);
    files->rebuild();
    return files;
}

const DiskBacked disk_backed[] = {
    {"plain", [](const std::string& folder) { return std::make_unique<DiskFileSystem>(folder); }},
    {"cached",
     [](const std::string& folder) {
         auto files = std::make_unique<CachedDiskFileSystem>(folder);
         files->rebuild();
         return files;
     }},
    {"confined", [](const std::string& folder) { return std::make_unique<ConfinedDiskFileSystem>(folder); }},
    {"mounted",
     [](const std::string& folder) {
         auto cached = std::make_unique<CachedDiskFileSystem>(folder);
         cached->rebuild();
         auto mounts = std::make_unique<MountTable>();
         mounts->mount("", cached.release(), true);
         return mounts;
     }},
    {"cached_beneath",
     [](const std::string& folder) {
         return std::make_unique<HeldView>(rebuilt_cache(folder),
                                           [](FileSystem& cache) { return cache.beneath(std::string()); });
     }},
    {"mounted_confined",
     [](const std::string& folder) {
         auto mounts = std::make_unique<MountTable>();
         mounts->mount("", rebuilt_cache(folder).release(), true);
         return std::make_unique<HeldView>(
             std::move(mounts), [](FileSystem& table) { return static_cast<MountTable&>(table).confined({}); });
     }},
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
            // Nothing may reach the test runner in the child.
            try {
                save();
            } catch (...) {
                ::_exit(8);
            }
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
    // with the archive still open. Nothing is left beside the file.
    for (const int stop_at : {0, 1, new_count / 2, new_count - 1, new_count}) {
        SCOPED_TRACE(stop_at);
        const int status = save_in_child([&] { save_nodes(new_count, "new", stop_at); });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(read_file(target()), old_bytes);
        expect_database(old_count, "old");
        EXPECT_EQ(unfinished_files(), std::vector<std::string>{});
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

// How a save fails, or is dropped, with the host going on afterwards.
struct FailedSave {
    const char* name;
    std::function<void(FileSystem& files, ObjectDatabase& database)> run;
};

// The database's save through mode w, its error caught by the host.
void save_catching(Archive& out, ObjectDatabase& database) {
    try {
        database.save_content(out);
        ADD_FAILURE() << "the save did not fail";
    } catch (const std::exception&) {
    }
}

const FailedSave failed_saves[] = {
    {"the error caught, the archive dropped after the catch",
     [](FileSystem& files, ObjectDatabase& database) {
         Archive out = files.open("world.db", "w");
         save_catching(out, database);
     }},
    {"the error caught, the archive closed",
     [](FileSystem& files, ObjectDatabase& database) {
         Archive out = files.open("world.db", "w");
         save_catching(out, database);
         EXPECT_NO_THROW(out.close());
     }},
    {"the error caught, a copy of the archive kept and dropped later",
     [](FileSystem& files, ObjectDatabase& database) {
         Archive kept;
         {
             Archive out = files.open("world.db", "w");
             kept = out;
             save_catching(out, database);
         }
         kept.checked_write("more", 4);
         kept = Archive();
     }},
    {"a window made past the end of what is written",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("start");
         // Refused where the window is made past the store's end, or where it is written past its own.
         EXPECT_THROW(
             {
                 Archive window(out, out.position(), 4, false);
                 window.write_cstring("longer than four");
             },
             std::range_error);
     }},
    {"a window written past its own end",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("start");
         Archive window(out, 0, 4, false);
         EXPECT_THROW(window.write_cstring("longer than four"), std::range_error);
     }},
    {"a seek refused past a window's end and before the start, caught",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("new contents");
         Archive window(out, 0, 4, false);
         EXPECT_THROW(window.set_position(8, 0), std::range_error);
         EXPECT_THROW(out.set_position(-1, 0), std::range_error);
     }},
    {"a read refused past the end, caught",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("new contents");
         char bytes[64];
         EXPECT_THROW(Archive(out, 0, 4, false).read_exact(bytes, sizeof bytes), std::range_error);
         EXPECT_THROW(out.require_readable(1000), std::range_error);
     }},
    {"the host's own error leaving the save's scope, a copy kept and dropped later",
     [](FileSystem& files, ObjectDatabase&) {
         Archive kept;
         try {
             Archive out = files.open("world.db", "w");
             kept = out;
             out.write_cstring("new contents");
             throw std::runtime_error("host");
         } catch (const std::runtime_error&) {
         }
         kept = Archive();
     }},
    {"the host's own error leaving a holder that closes the save",
     [](FileSystem& files, ObjectDatabase&) {
         try {
             ClosingHolder holder{files.open("world.db", "w")};
             holder.out.write_cstring("new contents");
             throw std::runtime_error("host");
         } catch (const std::runtime_error&) {
         }
     }},
    {"a bundle index refused part-way, the error caught",
     [](FileSystem& files, ObjectDatabase&) {
         Bundle bundle;
         bundle.header().version = 1;
         BundleEntry fits;
         fits.flags = 1;
         BundleEntry too_far = fits;
         too_far.offset = 0xFFFFFFFF;
         bundle.root().emplace("a", fits);
         bundle.root().emplace("b", too_far);
         Archive out = files.open("world.db", "w");
         EXPECT_THROW(bundle.write_index(out, bundle.root(), 0), ErrorWithCStack);
     }},
    {"dropped by the host",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("new contents");
         out.discard();
         EXPECT_EQ(out.store(), nullptr);
     }},
    {"dropped through a copy while the first archive is kept",
     [](FileSystem& files, ObjectDatabase&) {
         Archive out = files.open("world.db", "w");
         out.write_cstring("new contents");
         Archive copy = out;
         copy.discard();
         EXPECT_NO_THROW(out.close());
     }},
};

TEST_P(WholeFileSave, ASaveThatFailedIsNeverPutInPlaceWhoeverCatchesTheError) {
    // Each failing save writes most of a new database first; the error comes from a reference out of the
    // database or from the last object's own save.
    for (const bool object_throws : {false, true}) {
        for (const FailedSave& failed : failed_saves) {
            SCOPED_TRACE(std::string(failed.name) + (object_throws ? ", the object's own error" : ""));
            database.delete_objects();
            for (int i = 0; i < new_count; ++i) {
                database.objects().push_back(new StoppingNode("new" + std::to_string(i), static_cast<uint32_t>(i)));
            }
            TestNode outside("outside");
            auto* last = new StoppingNode("last");
            last->next = object_throws ? nullptr : &outside;
            last->throw_here = object_throws;
            database.objects().push_back(last);
            failed.run(*files, database);
            EXPECT_EQ(read_file(target()), old_bytes);
            expect_database(old_count, "old");
            EXPECT_TRUE(unfinished_files().empty());
        }
    }
    // A new name stays missing.
    Archive fresh = files->open("fresh.db", "w");
    fresh.write_cstring("new");
    fresh.discard();
    EXPECT_FALSE(fs::exists(dir.file("fresh.db")));
    EXPECT_TRUE(unfinished_files().empty());
}

// ---- every writer stopped part-way

// How a writer is stopped part-way.
enum class Stop {
    refused_write,  // the archive refuses a write: the host hands the writer a window too small for it
    full_disk,      // the system refuses a write: a file-size limit below what the writer writes
    own_error,      // the writer's own error
    host_error,     // the host's own error after the writer wrote its part (only leaving the save's scope counts)
};

const char* stop_name(Stop stop) {
    switch (stop) {
        case Stop::refused_write: return "a refused write";
        case Stop::full_disk: return "a full disk";
        case Stop::own_error: return "its own error";
        case Stop::host_error: return "the host's own error";
    }
    return "";
}

// The file-size limit of the full-disk rows: every writer writes well past it.
constexpr rlim_t size_limit = 4096;

// A writer of the engine that writes a file through an archive, with new contents of some ten kilobytes or more.
struct ArchiveWriter {
    const char* name;
    // Writes the contents; with `own_error` the writer stops part-way by an error of its own.
    std::function<void(Archive& out, bool own_error)> write;
    bool has_own_error;
};

// A chain of elements `depth` deep under `root`.
void nest_elements(XMLNode& root, int depth) {
    XMLNode* at = &root;
    for (int i = 0; i < depth; ++i) {
        auto child = std::make_unique<XMLNode>();
        child->set_type(XMLNode::ELEMENT);
        child->set_name_id(script::idstring("level"));
        XMLNode* next = child.get();
        at->append_child(std::move(child));
        at = next;
    }
}

const ArchiveWriter archive_writers[] = {
    {"object database",
     [](Archive& out, bool own_error) {
         // The fixture's registry knows the node type.
         ObjectDatabase database;
         for (int i = 0; i < 400; ++i)
             database.objects().push_back(new StoppingNode("new" + std::to_string(i), static_cast<uint32_t>(i)));
         auto* last = new StoppingNode("last");
         last->throw_here = own_error;
         database.objects().push_back(last);
         struct Owner {
             ObjectDatabase& database;
             ~Owner() { database.delete_objects(); }
         } owner{database};
         database.save_content(out);
     },
     true},
    {"XML text",
     [](Archive& out, bool own_error) {
         XMLNode root;
         root.set_name_id(script::idstring("root"));
         for (int i = 0; i < 600; ++i) {
             auto child = std::make_unique<XMLNode>();
             child->set_name_id(script::idstring("item"));
             child->set_text("text of item " + std::to_string(i));
             root.append_child(std::move(child));
         }
         // Deeper than the walk limit: refused after the items and part of the chain are written.
         if (own_error) nest_elements(root, 300);
         root.write(out);
     },
     true},
    {"XML parse cache",
     [](Archive& out, bool) {
         std::string text = "<root>";
         for (int i = 0; i < 600; ++i) text += "<item n=\"" + std::to_string(i) + "\">text</item>";
         text += "</root>";
         XMLDocument document;
         document.set_no_cache(true);
         if (!document.parse_text(text)) throw std::runtime_error("the document did not parse");
         document.write_cache(out);
     },
     false},
    {"XML parse cache nodes",
     [](Archive& out, bool own_error) {
         XMLNode root;
         root.set_type(XMLNode::ELEMENT);
         root.set_name_id(script::idstring("root"));
         for (int i = 0; i < 600; ++i) {
             auto child = std::make_unique<XMLNode>();
             child->set_type(XMLNode::TEXT);
             child->set_text("text of item " + std::to_string(i));
             root.append_child(std::move(child));
         }
         // Deeper than the walk limit: refused after the items and part of the chain are written.
         if (own_error) nest_elements(root, 300);
         XMLDocument document;
         XMLStringTable strings;
         document.write_node(out, root, strings);
     },
     true},
    {"bundle index",
     [](Archive& out, bool own_error) {
         Bundle bundle;
         for (int i = 0; i < 600; ++i) {
             BundleEntry file;
             file.flags = 1;
             file.offset = static_cast<uint64_t>(i) * 100;
             file.size = 100;
             bundle.root().emplace("file" + std::to_string(i) + ".dat", file);
         }
         // Folders nested deeper than an index may be read: refused part-way.
         if (own_error) {
             BundleFolder* at = &bundle.root();
             for (int i = 0; i < 300; ++i) {
                 BundleEntry folder(SharedHandle<BundleFolder>(new BundleFolder));
                 BundleFolder* inner = folder.children.get();
                 at->emplace("zz" + std::to_string(i), std::move(folder));
                 at = inner;
             }
         }
         bundle.write_index(out, bundle.root(), 16);
     },
     true},
    {"TGA image",
     [](Archive& out, bool) {
         const std::vector<uint32_t> pixels(64 * 64, 0x80402010u);
         if (!write_targa(out, ImageInfo{pixel_format::a8r8g8b8, 64, 64}, pixels.data()))
             throw std::runtime_error("the image was not written");
     },
     false},
    {"compiled script",
     [](Archive& out, bool) {
         const std::vector<uint8_t> code(8000, 7);
         const std::vector<int32_t> lines(code.size(), 1);
         script::write_compiled_file(out, code, lines, "new.ksf", true);
     },
     false},
};

// How the host holds the save and catches the error: `write` writes into the save and throws.
struct HostCatch {
    const char* name;
    std::function<void(FileSystem& files, const std::function<void(Archive&)>& write)> run;
    bool leaves_scope;  // the error leaves the scope that opened the save
};

const HostCatch host_catches[] = {
    {"caught, the archive dropped after the catch",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive out = files.open("world.db", "w");
         try {
             write(out);
         } catch (const std::exception&) {
         }
     },
     false},
    {"caught, the archive closed",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive out = files.open("world.db", "w");
         try {
             write(out);
         } catch (const std::exception&) {
         }
         out.close();
     },
     false},
    {"caught, a copy kept and dropped later",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive kept;
         {
             Archive out = files.open("world.db", "w");
             kept = out;
             try {
                 write(out);
             } catch (const std::exception&) {
             }
         }
         kept = Archive();
     },
     false},
    {"leaving the save's scope, a copy kept and dropped later",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive kept;
         try {
             Archive out = files.open("world.db", "w");
             kept = out;
             write(out);
         } catch (const std::exception&) {
         }
         kept = Archive();
     },
     true},
    {"leaving a holder that closes the save",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         try {
             ClosingHolder holder{files.open("world.db", "w")};
             write(holder.out);
         } catch (const std::exception&) {
         }
     },
     true},
    {"moved into an optional in a catch handler before a rethrow",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         std::optional<Archive> kept;
         try {
             Archive out = files.open("world.db", "w");
             try {
                 write(out);
             } catch (const std::exception&) {
                 kept.emplace(std::move(out));
                 throw;
             }
         } catch (const std::exception&) {
         }
         kept.reset();
     },
     true},
    {"assigned over by a guard's destructor, a copy kept and dropped later",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive kept;
         struct Guard {
             Archive out;
             ~Guard() {
                 const Archive none;
                 out = none;
             }
         };
         try {
             Guard guard{files.open("world.db", "w")};
             kept = guard.out;
             write(guard.out);
         } catch (const std::exception&) {
         }
         kept = Archive();
     },
     true},
    {"swapped into a slot by a guard's destructor",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         Archive slot;
         struct Guard {
             Archive out;
             Archive& slot;
             ~Guard() { std::swap(out, slot); }
         };
         try {
             Guard guard{files.open("world.db", "w"), slot};
             write(guard.out);
         } catch (const std::exception&) {
         }
         slot = Archive();
     },
     true},
    {"moved into a list by a guard's destructor",
     [](FileSystem& files, const std::function<void(Archive&)>& write) {
         std::vector<Archive> later;
         later.reserve(1);
         struct Guard {
             Archive out;
             std::vector<Archive>& later;
             ~Guard() { later.push_back(std::move(out)); }
         };
         try {
             Guard guard{files.open("world.db", "w"), later};
             write(guard.out);
         } catch (const std::exception&) {
         }
         later.clear();
     },
     true},
};

// The same file saved by a script through the script file library, stopped part-way: the host gets the script
// error, and the script drops the file or closes it in a later call.
struct ScriptSave {
    const char* name;
    Stop stop;
    const char* function;  // the script function that saves, called with the file system and the text
    const char* then;      // a script function the host calls afterwards, or null
};

const char* const saving_script =
    "object kept;\n"
    "dropped(files, text) { object f := files.open(\"world.db\", \"w\"); f.write(text); f.write(text); }\n"
    "held(files, text) { kept := files.open(\"world.db\", \"w+\"); kept.write(text); kept.write(text); }\n"
    "finish() { kept.close(); }\n"
    "failing(files, text) { object f := files.open(\"world.db\", \"wb\"); f.write(text); f.no_such_member(); }\n"
    "copied(files, text) { return files.copy_file(\"big.txt\", \"world.db\"); }\n";

const ScriptSave script_saves[] = {
    {"a full disk, the file dropped", Stop::full_disk, "dropped", nullptr},
    {"a full disk, the file closed by a later call", Stop::full_disk, "held", "finish"},
    {"a run-time error after part of the save, the file dropped", Stop::own_error, "failing", nullptr},
    {"a full disk during a copy", Stop::full_disk, "copied", nullptr},
};

TEST_P(WholeFileSave, AWriterStoppedPartWayNeverPutsItsFileInPlace) {
    // Runs one case, in a child process under the file-size limit for a full disk, and checks that the file
    // is still the old one and nothing is left beside it.
    const auto check = [&](const std::string& what, Stop stop, const std::function<void()>& save) {
        SCOPED_TRACE(what);
        const std::vector<std::string> beside = unfinished_files();
        if (stop == Stop::full_disk) {
            const int status = save_in_child([&] {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit cap{size_limit, size_limit};
                ::setrlimit(RLIMIT_FSIZE, &cap);
                save();
            });
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            save();
        }
        EXPECT_EQ(read_file(target()), old_bytes);
        EXPECT_EQ(unfinished_files(), beside);
        // The next case starts from the old file again.
        if (read_file(target()) != old_bytes) write_file(target(), old_bytes);
    };
    for (const ArchiveWriter& writer : archive_writers) {
        for (const Stop stop : {Stop::refused_write, Stop::full_disk, Stop::own_error, Stop::host_error}) {
            if (stop == Stop::own_error && !writer.has_own_error) continue;
            const auto write = [&](Archive& out) {
                if (stop == Stop::refused_write) {
                    // A header the host reserves, which the writer is handed and overruns.
                    out.write(std::array<uint8_t, 64>{});
                    Archive header(out, 0, 64, false);
                    writer.write(header, false);
                    return;
                }
                writer.write(out, stop == Stop::own_error);
                if (stop == Stop::host_error) throw std::runtime_error("the host's own error");
            };
            for (const HostCatch& host : host_catches) {
                if (stop == Stop::host_error && !host.leaves_scope) continue;
                check(std::string(writer.name) + ", " + stop_name(stop) + ", " + host.name, stop,
                      [&] { host.run(*files, write); });
            }
        }
    }

    // The script file library, through the process's virtual file system over the same folder.
    VirtualFileSystem vfs;
    vfs.mount("", files.get(), false);
    ScriptFileSystem script_files;
    script::testing::ScriptRunner script(saving_script);
    const std::string text(3000, 'x');
    write_file(dir.file("big.txt"), std::string(20000, 'b'));
    for (const ScriptSave& save : script_saves) {
        check(std::string("script file, ") + save.name, save.stop, [&] {
            const std::string error =
                script.error_of(save.function, {script_files.to_script_value(), script::ClassString::make_value(text)});
            if (save.then != nullptr) script.error_of(save.then);
            // A copy may answer false instead.
            if (error == "(no error)" && std::string(save.function) != "copied")
                throw std::runtime_error("the script saved without an error");
        });
    }
    fs::remove(dir.file("big.txt"));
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

// A user's file renamed onto the save's new file before the archive is closed is not put in place: the close
// reports it, naming the file, and the target and the user's file both stay as they are.
TEST_P(WholeFileSave, AUsersFileAtTheNewNameIsNotPutInPlace) {
    // The new contents with a name from the start, as where no file without a name can be made.
    const kst::testing::RefusedCalls named(kst::testing::RefusedCall::unnamed_file, EOPNOTSUPP);
    kst::testing::write_file(dir.file("doc.txt"), "old");
    Archive out = files->open("doc.txt", "w");
    out.write_cstring("new");
    std::string new_name;
    for (const std::string& name : unfinished_files()) {
        if (name != "doc.txt") new_name = name;
    }
    ASSERT_FALSE(new_name.empty());
    kst::testing::write_file(dir.file("user.txt"), "user's");
    fs::rename(dir.file("user.txt"), dir.file(new_name));
    const std::string refused = disk_error_text([&] { out.close(); });
    EXPECT_NE(refused.find("Cannot replace " + dir.file("doc.txt") + ": the file written for it was replaced"),
              std::string::npos)
        << refused;
    EXPECT_EQ(kst::testing::read_file(dir.file("doc.txt")), "old");
    EXPECT_EQ(kst::testing::read_file(dir.file(new_name)), "user's");
}

TEST_P(WholeFileSave, AFailedReplacementIsReportedByCloseAndKeepsTheTarget) {
    Archive out = files->open("fresh.txt", "w");
    out.write_cstring("new");
    // Something that cannot be replaced by a file takes the name before the archive is closed.
    fs::create_directories(dir.path() / "fresh.txt" / "inside");
    const std::string refused = disk_error_text([&] { out.close(); });
    EXPECT_NE(refused.find("Cannot replace " + dir.file("fresh.txt") + ": "), std::string::npos) << refused;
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

TEST_P(WholeFileSave, TheReplacementKeepsTheFilesOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file to another user";
    ASSERT_EQ(::chown(target().c_str(), nobody, nobody), 0);
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_write);
    save_nodes(new_count, "new");
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, nobody);
    EXPECT_EQ(after.st_gid, nobody);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    expect_database(new_count, "new");
}

TEST_P(WholeFileSave, ASaverWhoMayNotKeepTheOwnerKeepsTheGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to other users and the save runs as one of them";
    // The file belongs to `nobody` and to a group that the saver is a member of, and the saver may write it
    // and make names in its folder.
    constexpr uid_t saver = 65533;
    constexpr gid_t saver_group = 65533;
    constexpr gid_t shared_group = 65532;
    ASSERT_EQ(::chown(target().c_str(), nobody, shared_group), 0);
    fs::permissions(target(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    ASSERT_EQ(::chown(dir.path().c_str(), saver, saver_group), 0);
    const int status = save_in_child([&] {
        const gid_t groups[] = {shared_group};
        if (::setgroups(1, groups) != 0 || ::setresgid(saver_group, saver_group, saver_group) != 0 ||
            ::setresuid(saver, saver, saver) != 0) {
            ::_exit(9);
        }
        save_nodes(new_count, "new");
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, saver);
    EXPECT_EQ(after.st_gid, shared_group);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    expect_database(new_count, "new");
}

TEST_P(WholeFileSave, AFileInAFolderThatRefusesNewNamesIsSavedInPlace) {
    // The saving user owns the file but may not make names in its folder. Root passes over folder permissions,
    // so there the saves run as another user.
    const bool root = ::geteuid() == 0;
    const uid_t saver = root ? nobody : ::geteuid();
    write_file(dir.file("victim.txt"), "victim");
    fs::create_symlink("victim.txt", dir.file("link.db"));
    if (root) {
        for (const std::string name : {"world.db", "victim.txt"})
            ASSERT_EQ(::chown(dir.file(name).c_str(), saver, saver), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(target().c_str(), &before), 0);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::remove);
    const auto as_saver = [&](const std::function<int()>& save) {
        return save_in_child([&] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
                         ::setresuid(saver, saver, saver) != 0)) {
                ::_exit(9);
            }
            ::_exit(save());
        });
    };
    // A whole save.
    int status = as_saver([&] {
        try {
            save_nodes(new_count, "new");
        } catch (const DiskError&) {
            return 3;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string saved = read_file(target());
    // A save that failed, the host catching the error, and one dropped.
    status = as_saver([&] {
        {
            database.delete_objects();
            TestNode outside("outside");
            auto* node = new TestNode("refers outside");
            node->next = &outside;
            database.objects().push_back(new TestNode("first"));
            database.objects().push_back(node);
            Archive out = files->open("world.db", "w");
            save_catching(out, database);
        }
        Archive dropped = files->open("world.db", "w");
        dropped.write_cstring("new contents");
        dropped.discard();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target()), saved);
    // A disk that is full when the new contents are copied over the old ones (a file-size limit between the
    // two sizes, set once the new contents are written): the save is refused before an old byte changes.
    status = as_saver([&] {
        database.delete_objects();
        for (int i = 0; i < 2 * new_count; ++i)
            database.objects().push_back(new TestNode("newer" + std::to_string(i), static_cast<uint32_t>(i)));
        Archive out = files->open("world.db", "w");
        database.save_content(out);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{saved.size() + 100, saved.size() + 100};
        ::setrlimit(RLIMIT_FSIZE, &cap);
        const std::string text = disk_error_text([&] { out.close(); });
        return text.find("Cannot replace " + target() + ": ") != std::string::npos ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target()), saved);
    // Names the folder would have to make, and a link at the name, are still refused; what it names is kept.
    status = as_saver([&] {
        for (const std::string name : {"fresh.db", "link.db"}) {
            const std::string text = disk_error_text([&] { files->open(name, "w"); });
            if (text.find("Cannot open ") == std::string::npos) return 4;
        }
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    fs::permissions(dir.path(), fs::perms::owner_write, fs::perm_options::add);

    expect_database(new_count, "new");
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, saver);
    EXPECT_EQ(read_file(dir.file("victim.txt")), "victim");
    EXPECT_EQ(unfinished_files(), (std::vector<std::string>{"link.db", "victim.txt"}));
}

TEST_P(WholeFileSave, AnAppendOnlyFolderRefusesToReplaceItsFilesAtTheOpenAndSaysWhy) {
    const AppendOnlyPath append_only(dir.path().string());
    if (!append_only.set()) GTEST_SKIP() << "this file system or process cannot make a folder append-only";
    // Nothing there can take the file's place, and overwriting it could be stopped half-way: refused, in every
    // mode that saves whole, before anything is made.
    for (const char* mode : {"w", "w+"}) {
        SCOPED_TRACE(mode);
        const std::string refused = disk_error_text([&] { files->open("world.db", mode); });
        EXPECT_TRUE(ends_with(refused, "Cannot open " + target() + ": " + std::strerror(EPERM))) << refused;
    }
    EXPECT_EQ(read_file(target()), old_bytes);
    expect_database(old_count, "old");
    EXPECT_TRUE(unfinished_files().empty());
}

TEST_P(WholeFileSave, ANewFileInAnAppendOnlyFolderAppearsWholeUnderItsNameOnly) {
    const AppendOnlyPath append_only(dir.path().string());
    if (!append_only.set()) GTEST_SKIP() << "this file system or process cannot make a folder append-only";
    // Saves dropped, stopped by an error leaving their scope, and finished; a name taken meanwhile by another
    // file; a link at the name, which only a rename could replace.
    {
        Archive dropped = files->open("fresh.db", "w");
        dropped.write_cstring("dropped contents");
        dropped.discard();
    }
    try {
        Archive stopped = files->open("fresh.db", "w");
        stopped.write_cstring("stopped contents");
        throw std::runtime_error("stopped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(unfinished_files().empty());
    EXPECT_FALSE(files->exists("fresh.db"));
    {
        Archive fresh = files->open("fresh.db", "w");
        ASSERT_NE(fresh.store(), nullptr);
        fresh.write_cstring("fresh contents");
        EXPECT_TRUE(unfinished_files().empty());  // nothing has a name until the save is finished
    }
    EXPECT_EQ(read_file(dir.file("fresh.db")), std::string("fresh contents\0", 15));
    EXPECT_TRUE(files->exists("fresh.db"));
    EXPECT_EQ(unfinished_files(), (std::vector<std::string>{"fresh.db"}));

    Archive late = files->open("late.db", "w");
    late.write_cstring("late contents");
    write_file(dir.file("late.db"), "theirs");
    EXPECT_TRUE(ends_with(disk_error_text([&] { late.close(); }),
                          "Cannot replace " + dir.file("late.db") + ": " + std::strerror(EEXIST)));
    EXPECT_EQ(read_file(dir.file("late.db")), "theirs");
    EXPECT_TRUE(files->exists("late.db"));

    ASSERT_EQ(::symlink("world.db", dir.file("link.db").c_str()), 0);
    EXPECT_TRUE(ends_with(disk_error_text([&] { files->open("link.db", "w"); }),
                          "Cannot open " + dir.file("link.db") + ": " + std::strerror(EPERM)));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.db")));
    expect_database(old_count, "old");
    EXPECT_EQ(unfinished_files(), (std::vector<std::string>{"fresh.db", "late.db", "link.db"}));
}

TEST_P(WholeFileSave, ARefusedReplacementSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "the file is given to another user and the save runs as a third";
    // A sticky folder open to all, and a file of another user that anyone may write: the folder refuses to let
    // the saver put a file in its place.
    constexpr uid_t saver = 65533;
    ASSERT_EQ(::chown(target().c_str(), nobody, nobody), 0);
    fs::permissions(target(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    const int status = save_in_child([&] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(saver, saver, saver) != 0 ||
            ::setresuid(saver, saver, saver) != 0) {
            ::_exit(9);
        }
        database.delete_objects();
        database.objects().push_back(new TestNode("new"));
        Archive out = files->open("world.db", "w");
        database.save_content(out);
        const std::string text = disk_error_text([&] { out.close(); });
        ::_exit(ends_with(text, "Cannot replace " + target() + ": " + std::strerror(EPERM)) ? 0 : 4);
    });
    fs::permissions(dir.path(), fs::perms::sticky_bit, fs::perm_options::remove);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_database(old_count, "old");
    EXPECT_TRUE(unfinished_files().empty());
}

TEST_P(WholeFileSave, ALinkAtTheNameIsReplacedAndWhatItNamesKept) {
    // A link to a file beside it, and one to a file outside the folder.
    TempDir outside;
    write_file(dir.file("real.txt"), "old");
    write_file(outside.file("real.txt"), "outside");
    fs::create_symlink("real.txt", dir.file("link.txt"));
    fs::create_symlink(outside.file("real.txt"), dir.file("out.txt"));
    for (const std::string name : {"link.txt", "out.txt"}) {
        SCOPED_TRACE(name);
        {
            Archive out = files->open(name, "w");
            out.write_cstring("new");
        }
        EXPECT_FALSE(fs::is_symlink(dir.file(name)));
        EXPECT_EQ(read_file(dir.file(name)), std::string("new\0", 4));
    }
    EXPECT_EQ(read_file(dir.file("real.txt")), "old");
    EXPECT_EQ(read_file(outside.file("real.txt")), "outside");
}

INSTANTIATE_TEST_SUITE_P(DiskBacked, WholeFileSave, ::testing::ValuesIn(disk_backed),
                         [](const ::testing::TestParamInfo<DiskBacked>& info) { return std::string(info.param.name); });

}  // namespace
