#include "storage_fuzz_entries.h"

#include <exception>
#include <string>
#include <vector>

#include "loaded_object_use.h"
#include "persistent_test_classes.h"
#include "platform/recursive_lock.h"
#include "utility/archive.h"
#include "utility/bundle.h"
#include "utility/data_store.h"
#include "utility/object_database.h"
#include "utility/reference_map.h"

namespace kst::testing {

namespace {

// Every entry of a folder, depth first: its lookups, and up to a few kilobytes of each packed file.
void visit(Bundle& bundle, const BundleFolder& folder, const std::string& parent, size_t& budget) {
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
            bundle.list(path, false, names);
            bundle.list(path, true, names);
            visit(bundle, *entry.children, path, budget);
            continue;
        }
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

ObjectDatabaseHost* current_host = nullptr;

// Whatever loaded saves again, object by object, as the database would write it: one that cannot be saved (a
// streamed producer has nothing left to save) leaves the others.
void save_each(const std::vector<PersistentObject*>& objects) {
    ReferenceMap references;
    for (const PersistentObject* object : objects) references.register_object(object);
    for (const PersistentObject* object : objects) {
        try {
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

ObjectDatabaseHost::ObjectDatabaseHost() {
    system_.holder().device = &device_;
    device_.check_produced_indices = false;
    device_.check_destroyed_producers = false;
    register_test_types(system_.types());
    move_to(camera_, {0, 0, 100});
    camera_.update();
    move_to(light_, {10, 10, 20});
    context_.camera = &camera_;
    context_.shadow_lights[0] = &light_;
    set_render_context(&context_);
    current_host = this;
}

ObjectDatabaseHost::~ObjectDatabaseHost() {
    current_host = nullptr;
    set_render_context(nullptr);
}

ObjectDatabaseHost& ObjectDatabaseHost::instance() {
    if (current_host == nullptr) platform::fatal_stop("An object-database input was read without its host");
    return *current_host;
}

void bundle_fuzz_one_input(const uint8_t* data, size_t size) {
    Archive archive("fuzz.bundle", new ConstMemoryDataStore(data, static_cast<uint32_t>(size)), 0, size, false);
    Bundle bundle;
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

void object_database_fuzz_one_input(const uint8_t* data, size_t size) {
    RecordingDevice& device = ObjectDatabaseHost::instance().device();
    device.clear();
    hook_log().clear();
    Archive archive("fuzz.db", new ConstMemoryDataStore(data, static_cast<uint32_t>(size)), 0, size, false);
    ObjectDatabase database;
    try {
        database.load_content(archive);
        use_loaded_objects(database.objects(), device);
    } catch (const std::exception&) {
    }
    save_each(database.objects());
    database.delete_objects();
    hook_log().clear();
    if (!device.violations().empty()) {
        platform::fatal_stop(("The device was given " + device.violations().front()).c_str());
    }
    device.clear();
}

}  // namespace kst::testing
