/*
 * Feeds arbitrary bytes to the bundle reader, the object database and the directory cache. The
 * first two wrap the input in a read-only archive, load it, use whatever came out and write it
 * back. The third reads the input as a list of file operations, runs them against a real folder
 * and compares the cache with a fresh rebuild after every step. Exceptions count as valid
 * refusals; a device violation or a differing tree stops the process instead. Object-database
 * inputs need a living ObjectDatabaseHost, which supplies the device and the render context.
 */
#include "storage_fuzz_entries.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "loaded_object_use.h"
#include "persistent_test_classes.h"
#include "platform/recursive_lock.h"
#include "storage_fixtures.h"
#include "utility/archive.h"
#include "utility/bundle.h"
#include "utility/cached_disk_file_system.h"
#include "utility/data_store.h"
#include "utility/disk_file_system.h"
#include "utility/object_database.h"
#include "utility/reference_map.h"
#include "utility/virtual_file_system.h"

namespace kst::testing {

namespace {

// Every entry of a folder, depth first: its lookups, and up to a few kilobytes of each packed file.
void visit(Bundle& bundle, const BundleFolder& folder, const std::string& parent, size_t& budget) {
    // The budget is passed by reference through the recursion, so it limits the entries of the
    // whole walk and not those of one folder. Once it reaches zero, every level returns.
    for (const auto& [name, entry] : folder) {
        if (budget == 0) return;
        --budget;
        const std::string path = parent.empty() ? name : parent + "\\" + name;
        bundle.exists(path);
        bundle.is_dir(path);
        uint64_t offset = 0;
        uint32_t size = 0;
        bundle.locate(path, &offset, &size);
        if (entry.is_folder()) {
            std::vector<std::string> names;
            // Both settings of the flag are tried; the names go into one vector that is not looked
            // at, since the calls themselves are what is exercised.
            bundle.list(path, false, names);
            bundle.list(path, true, names);
            visit(bundle, *entry.children, path, budget);
            continue;
        }
        // Caught per file, so that one that cannot be opened or read does not keep its siblings
        // from being visited.
        try {
            Archive file = bundle.open_file(path);
            if (file.store() != nullptr) {
                char bytes[4096];
                file.checked_read(bytes,
                                  static_cast<uint32_t>(file.size() < sizeof(bytes) ? file.size() : sizeof(bytes)));
            }
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

namespace {

// Set at the end of the host's constructor and cleared by its destructor, so one host at a time is
// expected.
ObjectDatabaseHost* current_host = nullptr;

// Whatever loaded saves again, object by object, as the database would write it: one that cannot be saved (a
// streamed producer has nothing left to save) leaves the others.
void save_each(const std::vector<PersistentObject*>& objects) {
    // All objects are registered before the first save, so a reference to an object later in the
    // list meets one that is already registered.
    ReferenceMap references;
    for (const PersistentObject* object : objects) references.register_object(object);
    for (const PersistentObject* object : objects) {
        try {
            // Each object gets an archive of its own, so what a failed save left half-written does
            // not run into the next record.
            Archive out("fuzz.out", new MemoryDataStore, 0, 0, true);
            object->save(out, references);
        } catch (const std::exception&) {
        }
    }
}

void move_to(Object3D& object, const Vector3& position) {
    object.local.set_translation(position);
    object.update_world_transform();
}

}  // namespace

// The test types are registered before any database input is read. The render context holds
// pointers to the camera and light members, so the host must stay alive as long as that context is
// set.
ObjectDatabaseHost::ObjectDatabaseHost() {
    system_.holder().device = &device_;
    device_.check_produced_indices = false;
    register_test_types(system_.types());
    move_to(camera_, {0, 0, 100});
    camera_.update();
    move_to(light_, {10, 10, 20});
    context_.camera = &camera_;
    context_.shadow_lights[0] = &light_;
    set_render_context(&context_);
    current_host = this;
}

// Withdraws both global pointers before the members they lead to are destroyed.
ObjectDatabaseHost::~ObjectDatabaseHost() {
    current_host = nullptr;
    set_render_context(nullptr);
}

// Stops the process when there is no host, so a caller never receives a reference through a null
// pointer.
ObjectDatabaseHost& ObjectDatabaseHost::instance() {
    if (current_host == nullptr) platform::fatal_stop("An object-database input was read without its host");
    return *current_host;
}

void bundle_fuzz_one_input(const uint8_t* data, size_t size) {
    Archive archive("fuzz.bundle", new ConstMemoryDataStore(data, static_cast<uint32_t>(size)), 0, size, false);
    Bundle bundle;
    // A refused open does not end the run: the walk and the write-back below still use the bundle
    // as the failure left it.
    try {
        bundle.open(archive);
    } catch (const std::exception&) {
    }
    size_t budget = 10000;
    visit(bundle, bundle.root(), std::string(), budget);
    // What was read writes back; the writers refuse what they cannot store.
    try {
        Archive out("fuzz.out", new MemoryDataStore, 0, 0, true);
        bundle.write_index(out, bundle.root(), 16);
    } catch (const std::exception&) {
    }
}

// The device and the hook log outlive a single input, so both are cleared at the start and again
// at the end; otherwise a result could depend on the inputs before it.
void object_database_fuzz_one_input(const uint8_t* data, size_t size) {
    RecordingDevice& device = ObjectDatabaseHost::instance().device();
    device.clear();
    hook_log().clear();
    Archive archive("fuzz.db", new ConstMemoryDataStore(data, static_cast<uint32_t>(size)), 0, size, false);
    ObjectDatabase database;
    try {
        // If loading throws, the use of the objects is skipped, but those already in the database
        // are still saved and deleted below.
        database.load_content(archive);
        use_loaded_objects(database.objects(), device);
    } catch (const std::exception&) {
    }
    save_each(database.objects());
    database.delete_objects();
    hook_log().clear();
    // Looked at after the objects are deleted, so that violations recorded during deletion count
    // too. The first one is enough for the message.
    if (!device.violations().empty()) {
        platform::fatal_stop(("The device was given " + device.violations().front()).c_str());
    }
    device.clear();
}

namespace {

// A path of up to four components from a small set of names, "." and "..", each followed by one of the
// separators, doubled separators among them, the last one kept as a trailing separator.
std::string fuzz_path(const uint8_t*& at, const uint8_t* end) {
    static const char* const names[] = {"a", "b", "B", ".", "..", "c.txt"};
    static const char* const separators[] = {"\\", "/", "\\\\", "\\/"};
    std::string path;
    // One byte gives the count of components, 1 to 4, and one more byte is taken for each. The
    // bytes 01 00 11 (hex) give two components: 00 is "a", and 11 is separator "/" with name 17 %
    // 6 = 5, so the path is "a/c.txt". With no input left the path is empty.
    const int count = at < end ? 1 + *at++ % 4 : 1;
    for (int i = 0; i < count && at < end; ++i) {
        const uint8_t choice = *at++;
        if (i > 0) path += separators[(choice >> 4) % 4];
        path += names[choice % 6];
        // The top bit of the last component's byte asks for a trailing separator: 80 (hex) as the
        // only component gives "B\". If the input ends before the last component, none is added.
        if (i + 1 == count && (choice & 0x80) != 0) path += separators[(choice >> 4) % 4];
    }
    return path;
}

std::string step_text(const std::string& step, const std::string& expected, const std::string& found) {
    return "The directory cache differs from a fresh rebuild after " + step + "\ncache:\n" + found + "fresh:\n" +
           expected;
}

}  // namespace

void cached_disk_fuzz_one_input(const uint8_t* data, size_t size) { cached_disk_sequence(data, size, false); }

// With linked set, the run starts from a small tree with a folder link in it; otherwise the root
// starts empty.
void cached_disk_sequence(const uint8_t* data, size_t size, bool linked) {
    namespace fs = std::filesystem;
    // One temporary folder serves every call in the process. The root in it is removed and made
    // anew each time, while the file beside it is written once and must keep its bytes.
    static const TempDir place;
    const fs::path root = place.path() / "root";
    const fs::path beside = place.path() / "beside.txt";
    const std::string beside_bytes = "beside the root";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::create_directory(root);
    if (!fs::exists(beside)) write_file(beside.string(), beside_bytes);
    if (linked) {
        fs::create_directories(root / "a" / "b");
        write_file((root / "a" / "c.txt").string(), "c");
        write_file((root / "a" / "b" / "c.txt").string(), "c");
        write_file((root / "a" / "b" / "k.txt").string(), "k");
        // The target is relative to the link's own folder, so b leads to a in the same root, and
        // a/c.txt and b/c.txt are one file.
        fs::create_directory_symlink("a", root / "b");
    }

    // Declared before the mount table, the view and the pending save, which are therefore
    // destroyed before the cache they work on.
    CachedDiskFileSystem cache(root.string());
    // The starting tree was made directly on disk, so the cache has to read it before the first
    // step.
    cache.rebuild();
    // The confined view that script file libraries write through, over the cache mounted at the top.
    MountTable mounts;
    mounts.mount("", &cache, false);
    const std::unique_ptr<MountTable> view = mounts.confined({});
    // A save left open across steps: its new contents sit beside its file until it is closed or dropped.
    Archive pending;
    // Links point inside the root only, so that nothing written through them lands beside it. The last two lead
    // nowhere: to a name no step reaches, and to one that later steps may make and remove again.
    const std::string link_targets[] = {"a", "b", "a/b", "c.txt", "", "missing", "a/a"};

    // Sets what the cache has tracked against what the disk holds now. The step's text goes into
    // the message, since the failing step is otherwise known only by its input bytes.
    const auto compare = [&](const std::string& step) {
        const std::string expected = describe_fresh_tree(cache);
        const std::string found = describe_tree(cache);
        if (found != expected) platform::fatal_stop(step_text(step, expected, found).c_str());
        std::vector<std::string> top;
        for (const fs::directory_entry& entry : fs::directory_iterator(place.path())) {
            top.push_back(entry.path().filename().string());
        }
        // The temporary folder must hold exactly two entries, the root and beside.txt. A third
        // name, a lost root or changed bytes mean that a step reached outside the root.
        if (top.size() != 2 || !fs::is_directory(root) || read_file(beside.string()) != beside_bytes) {
            platform::fatal_stop(("Something beside the root changed after " + step).c_str());
        }
    };
    // The throw leaves the block while the archive is open, so it is destroyed without a call to
    // close, in the middle of its save.
    const auto abandoned_save = [](FileSystem& files, const std::string& path) {
        try {
            Archive out = files.open(path, "w");
            out.write_cstring("half");
            throw std::runtime_error("stopped half-way");
        } catch (const std::runtime_error&) {
        }
    };

    const uint8_t* at = data;
    const uint8_t* const end = data + size;
    // A step takes an operation byte, then a path, then whatever its case reads further. The limit
    // of 64 bounds the disk work for a long input.
    for (int steps = 0; steps < 64 && at < end; ++steps) {
        const uint8_t operation = *at++ % 12;
        const std::string path = fuzz_path(at, end);
        // Operations 9 and 11 choose what to do, or how, from one more byte.
        const uint8_t detail = at < end ? *at : 0;
        // Each case fills in the text before it makes its call, because the call may throw and the
        // comparison after the catch still needs to name the step.
        std::string step;
        try {
            switch (operation) {
                case 0:
                    step = "open w " + path;
                    // The returned archive is a temporary that goes at the end of the statement,
                    // so nothing stays open here, unlike in case 8.
                    cache.open(path, "w");
                    break;
                case 1:
                    step = "open rc " + path;
                    cache.open(path, "rc");
                    break;
                case 2:
                    step = "make_dir " + path;
                    cache.make_dir(path);
                    break;
                case 3:
                    step = "remove " + path;
                    cache.remove(path);
                    break;
                case 4: {
                    // The second path is read from where the first one ended, so its first byte is
                    // the one that detail only looked at.
                    const std::string to = fuzz_path(at, end);
                    step = "rename " + path + " " + to;
                    cache.rename(path, to);
                    break;
                }
                case 5:
                    step = "remove_tree " + path;
                    cache.remove_tree(path, 64, {});
                    break;
                case 6:
                    step = "abandoned save " + path;
                    abandoned_save(cache, path);
                    break;
                case 7:
                    step = "open_new " + path;
                    cache.open_new(path, "w");
                    break;
                case 8:
                    // The case alternates: with no store held it opens a save and keeps it,
                    // otherwise it closes the one held, and the path plays no part. If the open
                    // throws, pending is not assigned and a later step can try again.
                    if (pending.store() == nullptr) {
                        step = "open w, left open, " + path;
                        pending = cache.open(path, "w");
                        pending.write_cstring("pending");
                    } else {
                        step = "close of the open save";
                        pending.close();
                    }
                    break;
                case 9: {
                    ++at;
                    // Every kind of view of the cache, made for the step, so that one of a folder sees it as it
                    // is now.
                    std::vector<std::unique_ptr<FileSystem>> held;
                    FileSystem* files = nullptr;
                    // The quotient picks the view and the remainder the action, so the two vary
                    // independently. A detail of 23 gives 23 / 7 = 3, the view beneath "a", and 23
                    // % 7 = 2, open_new.
                    switch (detail / 7 % 9) {
                        case 0:
                            step = "through the confined mount table: ";
                            files = view.get();
                            break;
                        case 1:
                            step = "through the cache: ";
                            files = &cache;
                            break;
                        case 2:
                            step = "through cache.beneath(\"\"): ";
                            held.push_back(cache.beneath(""));
                            break;
                        case 3:
                            step = "through cache.beneath(\"a\"): ";
                            held.push_back(cache.beneath("a"));
                            break;
                        case 4:
                            step = "through the mount table: ";
                            files = &mounts;
                            break;
                        case 5:
                            step = "through mounts.beneath(\"\"): ";
                            held.push_back(mounts.beneath(""));
                            break;
                        case 6:
                            step = "through a view within cache.beneath(\"\"): ";
                            held.push_back(cache.beneath(""));
                            // The outer view stays in held beside the inner one, which is built
                            // from it and used through the rest of the step.
                            held.push_back(held.back()->beneath(""));
                            break;
                        case 7:
                            step = "through an alias of the mount table's root: ";
                            held.push_back(std::make_unique<VFSReferenceFileSystem>(&mounts, "", "alias"));
                            break;
                        default:
                            step = "through mounts.confined({\"a\"}): ";
                            held.push_back(mounts.confined({"a"}));
                            break;
                    }
                    // The cases that set files directly leave held empty. The others use the view
                    // added last, which for the nested case is the inner one.
                    if (files == nullptr) files = held.back().get();
                    switch (detail % 7) {
                        case 0:
                            step += "open w " + path;
                            files->open(path, "w");
                            break;
                        case 1:
                            step += "abandoned save " + path;
                            abandoned_save(*files, path);
                            break;
                        case 2:
                            step += "open_new " + path;
                            files->open_new(path, "w");
                            break;
                        case 3:
                            step += "make_dir " + path;
                            files->make_dir(path);
                            break;
                        case 4:
                            step += "remove " + path;
                            files->remove(path);
                            break;
                        case 5: {
                            const std::string to = fuzz_path(at, end);
                            step += "rename " + path + " " + to;
                            files->rename(path, to);
                            break;
                        }
                        default: {
                            // Part of the folder may stay: entries too deep, or spared.
                            static const std::vector<std::string> spared_sets[] = {{}, {"c.txt"}, {"b\\c.txt"}};
                            // The lowest bit picks the depth and the rest the spared set: a shape
                            // of 3 gives depth 1 and 3 / 2 % 3 = 1, sparing "c.txt". At the end of
                            // the input the shape is 0, which means depth 64 and nothing spared.
                            const uint8_t shape = at < end ? *at++ : 0;
                            const int depth = shape % 2 == 0 ? 64 : 1;
                            const std::vector<std::string>& spared = spared_sets[shape / 2 % 3];
                            step += "remove_tree " + path + " depth " + std::to_string(depth) + " sparing " +
                                    (spared.empty() ? std::string("nothing") : spared.front());
                            files->remove_tree(path, depth, spared);
                            break;
                        }
                    }
                    break;
                }
                case 10: {
                    // Made behind the cache's back, then seen by a rebuild: the steps after it meet the link.
                    const std::string target = link_targets[detail % 7];
                    ++at;
                    step = "link " + path + " to \"" + target + "\" and rebuild";
                    std::vector<std::string> parts;
                    // A link is made only at a path with at least one component where the cache
                    // finds nothing. If the system refuses it, the error goes into ignored and the
                    // rebuild still follows.
                    if (lexical_components(path, parts) && !parts.empty() && !cache.exists(path)) {
                        fs::create_symlink(root / target, cache.system_path(path), ignored);
                    }
                    cache.rebuild();
                    break;
                }
                default:
                    ++at;
                    step = std::string(detail % 2 == 0 ? "open a " : "open r+ ") + path;
                    // An even detail appends and an odd one opens for update. Operation 11 is the
                    // one left for this branch, and its archive is again a temporary dropped after
                    // the write.
                    cache.open(path, detail % 2 == 0 ? "a" : "r+").write_cstring("more");
                    break;
            }
        } catch (const std::exception&) {
            // Refusals (a missing folder on the way, a folder opened for writing) are answers too.
        }
        // Outside the try, so it runs after refused operations as well: a call that fails part-way
        // must also leave the cache agreeing with the disk.
        compare(step);
    }
    if (pending.store() != nullptr) {
        // Assigning an empty archive drops the save without closing it. No later step would
        // compare the result, so it is done once more here.
        pending = Archive();
        compare("the open save dropped at the end");
    }
}

}  // namespace kst::testing
