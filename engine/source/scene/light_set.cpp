/*
 * Stores a list of light references by id and hands it out as plain pointers, rebuilt from the
 * kept references on each request.
 */
#include "scene/light_set.h"

#include "scene/record_arrays.h"

namespace kst {

bool LightSet::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t LightSet::type_id() const { return class_type_id; }

void LightSet::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    read_reference_list(archive, references, waiting_fills_, lights);
}

void LightSet::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    write_reference_list(archive, references, lights);
}

const std::vector<Light*>& LightSet::light_list() const {
    light_list_.resize(lights.size());
    // Slot i matches lights[i], nulls included. The pointers are current only as of this call, so
    // ask again after lights may have been deleted.
    for (size_t i = 0; i < lights.size(); ++i) light_list_[i] = lights[i].get();
    return light_list_;
}

}  // namespace kst
