#pragma once

#include <cstdint>
#include <map>

#include "core/singleton.h"
#include "utility/persistent_object.h"

namespace kst {

// The process-wide map from type id to the function that makes an empty object of that class; loading an
// object database needs it. One registry may live at a time: a second one stops the process, and so does
// asking for the instance while none lives.
class PersistentTypeRegistry : public Singleton<PersistentTypeRegistry, EmptySingeltonTagStruct> {
public:
    using Creator = PersistentObject* (*)();

    PersistentTypeRegistry() = default;
    ~PersistentTypeRegistry();
    PersistentTypeRegistry(const PersistentTypeRegistry&) = delete;
    PersistentTypeRegistry& operator=(const PersistentTypeRegistry&) = delete;

    // The first registration of an id stays; later ones are ignored.
    void add(uint32_t type_id, Creator creator);
    // A new empty object of the id's class, or null for an id without a creator.
    PersistentObject* create(uint32_t type_id) const;
    bool has(uint32_t type_id) const { return creators_.count(type_id) != 0; }
    size_t size() const { return creators_.size(); }

private:
    std::map<uint32_t, Creator> creators_;
};

}  // namespace kst
