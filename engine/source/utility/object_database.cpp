#include "utility/object_database.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/errors.h"
#include "utility/data_store.h"
#include "utility/persistent_type_registry.h"
#include "utility/reference_map.h"

namespace kst {

namespace {

// type id, reference id and payload size: the least a record can take.
constexpr uint64_t record_header_bytes = 12;

}  // namespace

void ObjectDatabase::save_content(Archive& archive) {
    // A save stopped part-way is never put in place as the file, also when the caller catches the error.
    try {
        refuse_unloadable_list();
        // Every record is first written where nothing is kept, so that an object refusing its save stops the
        // save before a byte reaches the archive: a file written in place (modes a, r+) keeps its old bytes.
        Archive trial(archive.name(), new NullDataStore, 0, 0, true);
        write_records(trial);
        write_records(archive);
    } catch (...) {
        archive.fail();
        throw;
    }
}

void ObjectDatabase::write_records(Archive& archive) const {
    ReferenceMap references;
    archive.write(static_cast<uint32_t>(objects_.size()));
    // Every object has its id before any record is written, so records may refer to objects stored later.
    for (const PersistentObject* object : objects_) references.register_object(object);
    for (const PersistentObject* object : objects_) {
        archive.write(object->type_id());
        archive.write(references.reference_id(object, false));
        // The payload goes after the four bytes of its size, which is known only once it is written.
        Archive payload(archive, archive.position() + 4, 0, true);
        try {
            object->save(payload, references);
        } catch (const UnkownReferenceError&) {
            throw UnkownReferenceError("Object " + object->name().str() +
                                       " tried to create a reference to an unkown object!");
        }
        if (payload.size() > UINT32_MAX) {
            throw ErrorWithCStack("ObjectDatabase::save_content() the record of object " + object->name().str() +
                                  " is larger than its 32-bit size field");
        }
        const auto size = static_cast<uint32_t>(payload.size());
        archive.write(size);
        archive.set_position(size, 1);
    }
}

void ObjectDatabase::refuse_unloadable_list() const {
    // Both records of an object listed twice carry its one reference id, which a load refuses to give two objects.
    std::unordered_set<const PersistentObject*> listed;
    for (const PersistentObject* object : objects_) {
        if (listed.insert(object).second) continue;
        throw ErrorWithCStack("ObjectDatabase::save_content() object '" + object->name().str() +
                              "' is listed twice: the whole database would be refused");
    }
    // Without a registry this process cannot tell which types a load creates; the one that loads will say.
    const PersistentTypeRegistry* registry = PersistentTypeRegistry::try_instance();
    if (registry == nullptr) return;
    for (const PersistentObject* object : objects_) {
        if (registry->has(object->type_id())) continue;
        char id[11];
        std::snprintf(id, sizeof(id), "0x%08x", object->type_id());
        throw ErrorWithCStack("ObjectDatabase::save_content() object '" + object->name().str() + "' is of type " + id +
                              ", which no load creates: the whole database would be refused");
    }
}

void ObjectDatabase::load_content(Archive& archive) {
    // Asked for at the first record only: a stream without records loads with no registry at all.
    PersistentTypeRegistry* registry = nullptr;
    const size_t first_new = objects_.size();
    try {
        ReferenceMap references;
        uint32_t count = 0;
        archive.read(count);
        // A count is only a claim of the stream: room is reserved for no more records than the store holds.
        const uint64_t room = archive.readable() / record_header_bytes;
        objects_.reserve(first_new + static_cast<size_t>(std::min<uint64_t>(count, room)));
        for (uint32_t index = 0; index < count; ++index) {
            uint32_t type_id = 0;
            uint32_t reference_id = 0;
            uint32_t size = 0;
            archive.read(type_id);
            archive.read(reference_id);
            if (registry == nullptr) registry = PersistentTypeRegistry::instance();
            std::unique_ptr<PersistentObject> object(registry->create(type_id));
            archive.read(size);
            if (object == nullptr) throw ErrorWithCStack("ObjectDatabase::load_content() unknown object type");
            {
                // Refused when the store does not hold the whole payload, in every mode of the archive.
                Archive payload(archive, archive.position(), size, false);
                object->load(payload, references);
            }
            references.register_ref(reference_id, object.get());
            objects_.push_back(object.get());
            object.release();
            // Past the whole record, however much of it the object read.
            archive.set_position(size, 1);
        }
        references.check_unresolved();
        for (size_t index = first_new; index < objects_.size(); ++index) objects_[index]->post_load();
    } catch (...) {
        // The map is gone, with the patchers it still held; nothing outside this load points at these objects
        // (scene objects whose post_load ran leave the parents they joined as they are destroyed).
        for (size_t index = first_new; index < objects_.size(); ++index) delete objects_[index];
        objects_.resize(first_new);
        throw;
    }
}

void ObjectDatabase::delete_objects() {
    for (PersistentObject* object : objects_) delete object;
    objects_.clear();
}

}  // namespace kst
