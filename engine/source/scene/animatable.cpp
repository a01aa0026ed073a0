#include "scene/animatable.h"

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
    PersistentObject::save(archive, references);
    controllers_.save(archive, references);
}

void Animatable::update() {}

void Animatable::dependencies(std::vector<Object3D*>& objects) const { controllers_.dependencies(objects); }

void Animatable::assign(const Animatable& other) {
    set_name(other.name());
    controllers_.assign(other.controllers_);
}

}  // namespace kst
