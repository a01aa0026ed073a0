#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/object3d.h"
#include "scene/scene_type_ids.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"
#include "utility/waiting_fills.h"

namespace kst {

class AnimationClock;
class Animatable;

// An animation stored apart from the scene it animates: named animatables that carry only controllers.
// Applying it gives every object of a hierarchy whose name matches a stored animatable that animatable's
// controllers (shared) and a clock; removing it empties the matching objects' controllers again. The
// animatables are objects of their own in the same object database; the animation data does not own them, and
// one the host deletes reads as null from then on (it matches no object and is saved as none).
class AnimationData : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = type_ids::animation_data;

    // Collects the objects a visit reaches.
    class GetObjects : public HierarchyVisitor {
    public:
        explicit GetObjects(std::vector<Object3D*>& objects) : objects_(objects) {}
        void visit(Object3D* object) override { objects_.push_back(object); }

    private:
        std::vector<Object3D*>& objects_;
    };

    AnimationData() = default;
    static PersistentObject* create() { return new AnimationData; }

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Record: the name, 8 bytes carried verbatim, u32 count, the animatables' reference ids.
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    void add(Animatable* animatable) { animatables.push_back(animatable); }
    // The first stored animatable of the object's name, or -1.
    int32_t index_of(const PersistentObject& object) const;
    // Per object the index of the stored animatable of its name (the last of equal names), or -1.
    void match_objects(const std::vector<Object3D*>& objects, std::vector<int32_t>& indices) const;
    // The visible objects of the hierarchy (hidden ones are skipped with their subtrees) take the controllers
    // of their namesakes and the clock (null: the default "game_animation" clock).
    void apply(Object3D& root, AnimationClock* clock) const;
    // The visible objects with a namesake lose all their controllers; their clocks stay.
    void remove(Object3D& root) const;

    std::array<uint8_t, 8> extra{};
    std::vector<KeptReference<Animatable>> animatables;

private:
    // The visible objects of the hierarchy and their matches.
    void collect(Object3D& root, std::vector<Object3D*>& objects, std::vector<int32_t>& indices) const;

    // The animatables a load still waits for; a reload or an assignment drops them.
    WaitingFills waiting_fills_;
};

}  // namespace kst
