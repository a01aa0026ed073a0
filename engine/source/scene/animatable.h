#pragma once

#include <cstdint>
#include <vector>

#include "scene/controller_set.h"
#include "scene/scene_type_ids.h"
#include "utility/persistent_object.h"

namespace kst {

class Object3D;

// A persistent object whose properties controllers drive over time. The set only evaluates; what the values
// mean is the derived class's update.
class Animatable : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = type_ids::animatable;

    Animatable() = default;
    explicit Animatable(script::idstring name);
    static PersistentObject* create() { return new Animatable; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Adds each controller; a plain animatable is shared by copies (clone stays null).
    void collect_references(CloneManager& manager) const override;
    void patch_references(const CloneMap& map) override;
    // Record: the name, then the controller set's record.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    // Applies the controllers' values; nothing at this level.
    virtual void update();
    // Appends the objects whose state this one's update reads.
    virtual void dependencies(std::vector<Object3D*>& objects) const;

    // The name and the controllers (shared); the clock stays.
    void assign(const Animatable& other);

    ControllerSet& controllers() { return controllers_; }
    const ControllerSet& controllers() const { return controllers_; }
    void set_clock(AnimationClock* clock) { controllers_.set_clock(clock); }

private:
    ControllerSet controllers_;
};

}  // namespace kst
