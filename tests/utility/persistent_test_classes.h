#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "utility/clone_manager.h"
#include "utility/persistent_object.h"
#include "utility/persistent_type_registry.h"
#include "utility/reference_map.h"

namespace kst::testing {

// Every hook call of the classes below, in order ("after_clone a", "post_load b", "deleted c", ...).
std::vector<std::string>& hook_log();

// A persistent node with two references and a number: the record is the name, next, other and value.
class TestNode : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = 0x7E570001;

    TestNode() = default;
    explicit TestNode(const std::string& name, uint32_t value = 0);
    ~TestNode() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    void after_clone() override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;
    // Throws for a node whose value is refused_in_post_load, as a damaged record found only then does.
    void post_load() override;
    static constexpr uint32_t refused_in_post_load = 0xBAD10AD;

    TestNode* next = nullptr;
    TestNode* other = nullptr;
    uint32_t value = 0;
    bool patched = false;
};

// A class that TestNode's fields cannot hold.
class TestOther : public PersistentObject {
public:
    static constexpr uint32_t class_type_id = 0x7E570002;
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
};

// A polymorphic base that is not persistent, placed first so that the persistent part of TestMulti lies at
// another address than the object.
class SideBase {
public:
    virtual ~SideBase();
    virtual uint32_t side() const { return side_value; }
    uint32_t side_value = 0x51DE;
};

// Several bases: references to it are held through SideBase and through TestNode pointers alike.
class TestMulti : public SideBase, public PersistentObject {
public:
    static constexpr uint32_t class_type_id = 0x7E570003;

    TestMulti() = default;
    explicit TestMulti(const std::string& name);

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    void collect_references(CloneManager& manager) const override;
    Clonable* clone() const override;
    void patch_references(const CloneMap& map) override;
    void load(Archive& archive, ReferenceMap& references) override;
    void save(Archive& archive, ReferenceMap& references) const override;

    SideBase* peer = nullptr;
    TestNode* node = nullptr;
};

// Derives from TestNode without a clone of its own: its copy comes out as a plain TestNode.
class TestNoClone : public TestNode {
public:
    static constexpr uint32_t class_type_id = 0x7E570004;
    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
};

// Adds the plain persistent object and the classes above to the registry.
void register_test_types(PersistentTypeRegistry& registry);

// A registry that knows the plain persistent object and the classes above, for one test.
class TestRegistry {
public:
    TestRegistry();
    PersistentTypeRegistry registry;
};

}  // namespace kst::testing
