/*
 * Gives tests small persistent objects that can be cloned, saved and loaded. The TestNode hooks
 * append their name and the node's name to one shared log, so a test can check which ran and in
 * what order. Cloning takes two passes: clone copies the references as they are, and
 * patch_references then redirects them through the clone map. Saving writes reference ids in a
 * fixed order, and load reads them back in that order and hands each pointer field to the
 * reference map.
 */
#include "persistent_test_classes.h"

#include <stdexcept>

#include "utility/archive.h"

namespace kst::testing {

std::vector<std::string>& hook_log() {
    static std::vector<std::string> log;
    return log;
}

TestNode::TestNode(const std::string& name, uint32_t value_) : value(value_) { set_name(name); }

TestNode::~TestNode() { hook_log().push_back("deleted " + name().str()); }

bool TestNode::is_a(uint32_t id) const { return id == class_type_id || PersistentObject::is_a(id); }

uint32_t TestNode::type_id() const { return class_type_id; }

// Both pointers are handed over unchecked, null ones included.
void TestNode::collect_references(CloneManager& manager) const {
    manager.add_object(next);
    manager.add_object(other);
}

// A node "a" gives a copy named "a'". Its references still lead to the originals until
// patch_references runs on it, and patched stays false until then.
Clonable* TestNode::clone() const {
    auto* copy = new TestNode(name().str() + "'", value);
    copy->next = next;
    copy->other = other;
    return copy;
}

void TestNode::patch_references(const CloneMap& map) {
    next = map.remap(next);
    other = map.remap(other);
    patched = true;
    hook_log().push_back("patch " + name().str());
}

void TestNode::after_clone() { hook_log().push_back("after_clone " + name().str()); }

// The reads must follow the order of save: base record, next, other, value. A field added to one
// method has to be added at the same place in the other.
void TestNode::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint32_t id = 0;
    archive.read(id);
    references.request(id, next);
    archive.read(id);
    references.request(id, other);
    archive.read(value);
}

void TestNode::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(references.reference_id(next, false));
    archive.write(references.reference_id(other, false));
    archive.write(value);
}

// The entry is logged before the throw, so a refusing node shows up in the log as well.
void TestNode::post_load() {
    hook_log().push_back("post_load " + name().str());
    if (value == refused_in_post_load) throw std::runtime_error("node " + name().str() + " refused its post_load");
}

bool TestOther::is_a(uint32_t id) const { return id == class_type_id || PersistentObject::is_a(id); }

uint32_t TestOther::type_id() const { return class_type_id; }

SideBase::~SideBase() = default;

TestMulti::TestMulti(const std::string& name) { set_name(name); }

bool TestMulti::is_a(uint32_t id) const { return id == class_type_id || PersistentObject::is_a(id); }

uint32_t TestMulti::type_id() const { return class_type_id; }

void TestMulti::collect_references(CloneManager& manager) const {
    // SideBase is not persistent, so the cast recovers the whole object from the peer. It yields
    // null for a null peer or one that is not a TestMulti.
    manager.add_object(dynamic_cast<TestMulti*>(peer));
    manager.add_object(node);
}

Clonable* TestMulti::clone() const {
    auto* copy = new TestMulti(name().str() + "'");
    // The copy is told from its original by this number: 0x51DE becomes 0x51DF.
    copy->side_value = side_value + 1;
    copy->peer = peer;
    copy->node = node;
    return copy;
}

void TestMulti::patch_references(const CloneMap& map) {
    peer = map.remap(peer);
    node = map.remap(node);
}

// side_value is not part of the record, so an object made by the default constructor keeps 0x51DE
// after loading.
void TestMulti::load(Archive& archive, ReferenceMap& references) {
    PersistentObject::load(archive, references);
    uint32_t id = 0;
    archive.read(id);
    references.request(id, peer);
    archive.read(id);
    references.request(id, node);
}

void TestMulti::save(Archive& archive, ReferenceMap& references) const {
    PersistentObject::save(archive, references);
    archive.write(references.reference_id(peer, false));
    archive.write(references.reference_id(node, false));
}

bool TestNoClone::is_a(uint32_t id) const { return id == class_type_id || TestNode::is_a(id); }

uint32_t TestNoClone::type_id() const { return class_type_id; }

void register_test_types(PersistentTypeRegistry& registry) {
    registry.add(PersistentObject::class_type_id, [] { return new PersistentObject; });
    registry.add(TestNode::class_type_id, []() -> PersistentObject* { return new TestNode; });
    registry.add(TestOther::class_type_id, []() -> PersistentObject* { return new TestOther; });
    registry.add(TestMulti::class_type_id, []() -> PersistentObject* { return new TestMulti; });
}

TestRegistry::TestRegistry() { register_test_types(registry); }

}  // namespace kst::testing
