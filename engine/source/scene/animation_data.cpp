/*
 * Links stored controller sets to the objects of a live hierarchy by name. Applying and removing
 * share one path: a visitor gathers the objects, a name lookup yields a parallel list of indices,
 * and a loop then acts on the pairs whose index is not -1. Nothing about a match is remembered, so
 * removal searches again and follows the names as they are at that moment.
 */
#include "scene/animation_data.h"

#include <map>

#include "scene/animatable.h"
#include "scene/animation_clock.h"
#include "scene/record_arrays.h"
#include "utility/archive.h"
#include "utility/reference_map.h"

namespace kst {

bool AnimationData::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t AnimationData::type_id() const { return class_type_id; }

void AnimationData::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    archive.read(extra);
    // The list is read after the 8 verbatim bytes, in the order save writes them.
    read_reference_list(archive, references, waiting_fills_, animatables);
}

void AnimationData::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(extra);
    write_reference_list(archive, references, animatables);
}

int32_t AnimationData::index_of(const PersistentObject& object) const {
    for (size_t i = 0; i < animatables.size(); ++i) {
        const Animatable* animatable = animatables[i].get();
        if (animatable != nullptr && animatable->name() == object.name()) return static_cast<int32_t>(i);
    }
    return -1;
}

void AnimationData::match_objects(const std::vector<Object3D*>& objects, std::vector<int32_t>& indices) const {
    // Interned names: equal texts are equal ids.
    std::map<script::idstring, int32_t> by_name;
    for (size_t i = 0; i < animatables.size(); ++i) {
        // A later entry overwrites an earlier one of the same name: with names a, b, a the lookup
        // gives 2 for a, where index_of gives 0.
        if (const Animatable* animatable = animatables[i].get()) by_name[animatable->name()] = static_cast<int32_t>(i);
    }
    // Old contents are replaced, so both lists have equal length and one index serves both.
    indices.assign(objects.size(), -1);
    for (size_t j = 0; j < objects.size(); ++j) {
        const auto found = by_name.find(objects[j]->name());
        if (found != by_name.end()) indices[j] = found->second;
    }
}

void AnimationData::collect(Object3D& root, std::vector<Object3D*>& objects, std::vector<int32_t>& indices) const {
    GetObjects visitor(objects);
    root.accept(visitor);
    match_objects(objects, indices);
}

void AnimationData::apply(Object3D& root, AnimationClock* clock) const {
    std::vector<Object3D*> objects;
    std::vector<int32_t> indices;
    collect(root, objects, indices);
    for (size_t j = 0; j < objects.size(); ++j) {
        if (indices[j] < 0) continue;
        // Only entries that were not null enter the lookup, so a matched index leads to an
        // animatable.
        objects[j]->controllers().assign(animatables[static_cast<size_t>(indices[j])]->controllers());
        objects[j]->set_clock(clock);
    }
}

void AnimationData::remove(Object3D& root) const {
    std::vector<Object3D*> objects;
    std::vector<int32_t> indices;
    collect(root, objects, indices);
    for (size_t j = 0; j < objects.size(); ++j) {
        // Clears the whole set, including controllers that did not come from this animation.
        if (indices[j] >= 0) objects[j]->controllers().clear();
    }
}

}  // namespace kst
