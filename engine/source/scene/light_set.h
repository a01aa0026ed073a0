#pragma once

#include <cstdint>
#include <vector>

#include "core/versioned_object.h"
#include "scene/light.h"
#include "scene/scene_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

// A named list of lights that a model refers to. The set neither owns nor changes its lights; entries may be
// null, and a light the host deletes reads as null from then on. A deep copy shares the set.
class LightSet : public PersistentObject, public VersionedObject {
public:
    static constexpr uint32_t class_type_id = type_ids::light_set;
    static PersistentObject* create() { return new LightSet; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Record: the name, a u32 count, then the lights' reference ids (0 for null) in list order.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    // The lights as plain pointers, null where a light is gone, for the render device: the list the set
    // answers stays the same array (refreshed at each call) as long as the set lives.
    const std::vector<Light*>& light_list() const;

    std::vector<KeptReference<Light>> lights;

private:
    mutable std::vector<Light*> light_list_;
    // The lights a load still waits for; a reload or an assignment drops them.
    WaitingFills waiting_fills_;
};

}  // namespace kst
