#pragma once

#include <cstdint>
#include <vector>

#include "core/versioned_object.h"
#include "scene/scene_type_ids.h"
#include "utility/persistent_object.h"

namespace kst {

class Light;

// A named list of lights that a model refers to. The set neither owns nor changes its lights; entries may be
// null. A deep copy shares the set.
class LightSet : public PersistentObject, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::light_set;
    static PersistentObject* create() { return new LightSet; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Record: the name, a u32 count, then the lights' reference ids (0 for null) in list order.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    std::vector<Light*> lights;
};

}  // namespace kst
