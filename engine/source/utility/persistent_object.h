#pragma once

#include <cstdint>

#include "script/idstring.h"

namespace kst {

class Archive;
class CloneManager;
class CloneMap;
class ReferenceMap;
class ObjectLife;

// The engine's own type identification: every engine class has a fixed 32-bit id, and an object answers
// whether it is of a given id or derives from a class that has it. A class with an id answers is_a with its
// own id and otherwise asks its base.
class RTTI {
public:
    virtual ~RTTI() = 0;
    virtual bool is_a(uint32_t type_id) const = 0;
    // The id of the most derived class.
    virtual uint32_t type_id() const = 0;
};

// An object that can take part in a deep copy of a graph (CloneManager runs the copy).
class Clonable : public RTTI {
public:
    static constexpr uint32_t class_type_id = 0x63BE3013;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // Hands every object that this one refers to, and that must be copied with it, to add_object.
    virtual void collect_references(CloneManager& manager) const;
    // A new copy whose references still point at the source objects; null when the object is not copied
    // (a deep copy then shares it).
    virtual Clonable* clone() const;
    // Called on a copy: re-points its references from source objects to their copies through the map.
    virtual void patch_references(const CloneMap& map);
    // Called on each copy once every copy of the graph has been patched.
    virtual void after_clone();
};

// An object that references kept to it (KeptReference) are told the end of, whatever owns it: its life record
// is made by the first such reference and ended by this destructor. A copy is another object: it takes no life.
class Watchable {
public:
    Watchable() = default;
    Watchable(const Watchable& /*other*/) noexcept {}
    Watchable& operator=(const Watchable& /*other*/) noexcept { return *this; }
    ~Watchable();

private:
    friend class ObjectLife;

    // Made by the first reference kept to this object; shared with every such reference.
    mutable ObjectLife* life_ = nullptr;
};

// A clonable object with a name that loads and saves itself through an archive. A derived class's load and
// save call its base's first and then read or write their own fields in one fixed order, so every record
// begins with the name.
class PersistentObject : public Clonable, public Watchable {
public:
    static constexpr uint32_t class_type_id = 0x2EB43C77;

    PersistentObject() = default;
    PersistentObject(const PersistentObject& other) = default;
    PersistentObject& operator=(const PersistentObject& other) = default;
    ~PersistentObject() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;

    // Reads the record: the name as a zero-terminated text.
    virtual void load(Archive& archive, ReferenceMap& references);
    // Writes the record: the name's text and one zero byte.
    virtual void save(Archive& archive, ReferenceMap& references) const;
    // Called once every object of a load is loaded and every reference between them is filled.
    virtual void post_load();

    script::idstring name() const { return name_; }
    void set_name(script::idstring name) { name_ = name; }

private:
    script::idstring name_;
};

}  // namespace kst
