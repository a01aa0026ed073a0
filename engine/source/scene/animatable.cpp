/*
 * Keeps a name and a controller set together and hands cloning, storage and dependency queries on
 * to that set. Load and save both take the base record first and the set second, so their order
 * must change together. Updating does nothing here; a derived class reads the set and gives the
 * channel values their meaning.
 */
#include "scene/animatable.h"

#include <cstdio>
#include <string>

#include "core/errors.h"

namespace kst {

Animatable::Animatable(script::idstring name) { set_name(name); }

bool Animatable::is_a(uint32_t type_id) const { return type_id == class_type_id || PersistentObject::is_a(type_id); }

uint32_t Animatable::type_id() const { return class_type_id; }

void Animatable::collect_references(CloneManager& manager) const { controllers_.collect_references(manager); }

void Animatable::patch_references(const CloneMap& map) { controllers_.patch_references(map); }

void Animatable::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    controllers_.load(archive, references);
}

void Animatable::save(Archive& archive, ReferenceMap& references) const {
    // The record keeps no presence mask: the load marks present exactly the channels that hold a controller.
    if (controllers_.mask() != controllers_.mask_of_controllers()) {
        // With 32-bit masks the text takes 10 + 29 + 10 characters and a terminator, 50 bytes in
        // all, so it fits uncut.
        char masks[64];
        std::snprintf(masks, sizeof(masks), "0x%08x, where its controllers give 0x%08x", controllers_.mask(),
                      controllers_.mask_of_controllers());
        throw ErrorWithCStack("[Animatable] '" + name().str() + "' has the channel presence mask " + masks +
                              ", which a load would set");
    }
    // Writing starts after the mask check, so a refused object adds nothing to the archive.
    PersistentObject::save(archive, references);
    controllers_.save(archive, references);
}

void Animatable::update() {}

void Animatable::dependencies(std::vector<Object3D*>& objects) const { controllers_.dependencies(objects); }

void Animatable::assign(const Animatable& other) {
    // The controllers first: the one step that may run out of memory.
    controllers_.assign(other.controllers_);
    set_name(other.name());
}

}  // namespace kst
