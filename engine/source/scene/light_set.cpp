#include "scene/light_set.h"

#include "scene/light.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

bool LightSet::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t LightSet::type_id() const { return class_type_id; }

void LightSet::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint32_t count = 0;
    archive.read(count);
    std::vector<uint32_t> ids;
    read_record_array(archive, count, ids);
    // The slots are handed to the reference map, so the list keeps its size from here on.
    lights.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) references.request(ids[i], lights[i]);
}

void LightSet::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(static_cast<uint32_t>(lights.size()));
    for (const Light* light : lights) archive.write(references.reference_id(light, false));
}

}  // namespace kst
