#pragma once

#include <cstdint>
#include <string>

#include "script/script_value.h"

namespace kst::script {

class LibraryHelper;

// Binds one member of a native class to objects: bind makes the bound-member value for an object.
// A factory lives as long as the process, unless the member table that made it could not be made whole.
class MemberFactory {
public:
    constexpr MemberFactory() noexcept = default;
    MemberFactory(const MemberFactory&) = delete;
    MemberFactory& operator=(const MemberFactory&) = delete;

    virtual ScriptValue bind(LibraryHelper* object) = 0;
    virtual int32_t property_id();
    // Turns a value of the object (a registered object's value) into what bind gives, handing the value's
    // reference over; false, leaving the value, when the bound value counts its references elsewhere.
    virtual bool bind_in_place(ScriptValue& object_value);

protected:
    virtual ~MemberFactory() = default;

private:
    friend class IdIndex;
};

// The common part of the binding factories. The factory is also the value class of its bound-member values,
// whose payload is the bound object's slot in the script object table; such a value keeps the slot alive,
// never the object.
class TMFactoryBase : public MemberFactory, public ScriptClass {
public:
    explicit TMFactoryBase(ArgList defaults = {}) : defaults(std::move(defaults)) {}

    ScriptValue bind(LibraryHelper* object) override;
    bool bind_in_place(ScriptValue& object_value) override;
    virtual std::string signature() const;

    void add_ref(uint32_t payload) override;
    void release(uint32_t payload) override;
    float to_number(uint32_t payload) override;
    std::string to_string(uint32_t payload) override;
    bool to_bool(uint32_t payload) override;
    std::string type_name(uint32_t payload) override;

    // The arguments extended by trailing default values when enough defaults exist to reach the count.
    ArgList apply_default_arguments(const ArgList& arguments, size_t required) const;
    // Raises "Object already destroyed" for a destroyed object, then the argument-count error.
    void check_call(LibraryHelper* object, size_t required, const ArgList& arguments, uint32_t payload);

    // The object of a slot, null once it has been destroyed.
    static LibraryHelper* object_at(uint32_t payload);

    // Default argument values for the trailing parameters.
    ArgList defaults;

protected:
    ~TMFactoryBase() = default;
};

}  // namespace kst::script
