/*
 * Keeps creator functions by type id, so that a stored id can be turned into a new object.
 */
#include "utility/persistent_type_registry.h"

namespace kst {

PersistentTypeRegistry::~PersistentTypeRegistry() { creators_.clear(); }

void PersistentTypeRegistry::add(uint32_t type_id, Creator creator) {
    // Null is never stored, so create can call whatever it finds.
    if (creator == nullptr) return;
    creators_.try_emplace(type_id, creator);
}

PersistentObject* PersistentTypeRegistry::create(uint32_t type_id) const {
    const auto it = creators_.find(type_id);
    return it != creators_.end() ? it->second() : nullptr;
}

}  // namespace kst
