/*
 * Gives the default behaviour that persistent classes inherit. is_a climbs from a class's own id
 * to its base's, and the copy hooks do nothing, so a class that overrides none of them is shared
 * by a deep copy. The name is stored as text and interned again on load.
 */
#include "utility/persistent_object.h"

#include <string>

#include "utility/archive.h"
#include "utility/kept_reference.h"

namespace kst {

// Derived destructors call this one, so it needs a body although it is declared pure.
RTTI::~RTTI() = default;

bool Clonable::is_a(uint32_t type_id) const { return type_id == class_type_id; }

uint32_t Clonable::type_id() const { return class_type_id; }

void Clonable::collect_references(CloneManager& /*manager*/) const {}

Clonable* Clonable::clone() const { return nullptr; }

void Clonable::patch_references(const CloneMap& /*map*/) {}

void Clonable::after_clone() {}

// life_ is still null here when no reference was ever kept to the object.
Watchable::~Watchable() { ObjectLife::end(life_); }

PersistentObject::~PersistentObject() = default;

bool PersistentObject::is_a(uint32_t type_id) const { return type_id == class_type_id || Clonable::is_a(type_id); }

uint32_t PersistentObject::type_id() const { return class_type_id; }

void PersistentObject::load(Archive& archive, ReferenceMap& /*references*/) {
    std::string text;
    archive.read_cstring(text);
    name_ = script::IdStringTable::instance().intern(text);
}

void PersistentObject::save(Archive& archive, ReferenceMap& /*references*/) const {
    archive.write_cstring(name_.str());
}

void PersistentObject::post_load() {}

}  // namespace kst
