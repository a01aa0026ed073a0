#pragma once

#include <vector>

#include "utility/archive.h"
#include "utility/persistent_object.h"

namespace kst {

// A list of persistent objects stored as one stream:
//   u32 count, then per object: u32 type id, u32 reference id, u32 payload size, payload (the object's save).
// Loading re-creates each object through the PersistentTypeRegistry and re-points the references between
// them. The database holds plain pointers and deletes nothing by itself; delete_objects is there for owners.
class ObjectDatabase {
public:
    ObjectDatabase() = default;
    ObjectDatabase(const ObjectDatabase&) = delete;
    ObjectDatabase& operator=(const ObjectDatabase&) = delete;

    // Writes the stream at the archive's position; the archive must be growable. Objects may refer only to
    // objects of this database (UnkownReferenceError otherwise). An object listed twice, an object of a type the
    // living type registry cannot create, and an object refusing what its load would refuse or change are refused
    // before anything is written to the archive, which is then marked failed: a file keeps its old contents in
    // every mode.
    void save_content(Archive& archive);
    // Reads a stream at the archive's position and appends the objects it made. Each object's post_load runs
    // once all of this stream's references are filled; objects of earlier loads are not visited again. A
    // load that fails deletes the objects it made and leaves the list as it was.
    void load_content(Archive& archive);

    std::vector<PersistentObject*>& objects() { return objects_; }
    const std::vector<PersistentObject*>& objects() const { return objects_; }

    // Deletes every object of the list and empties it.
    void delete_objects();

private:
    // An object listed twice, or (while a type registry lives) of a type no load creates.
    void refuse_unloadable_list() const;
    // The stream: the object count, then each object's record.
    void write_records(Archive& archive) const;

    std::vector<PersistentObject*> objects_;
};

}  // namespace kst
