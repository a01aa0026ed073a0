#pragma once

#include <cstdint>

#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptBitField;
class ScriptList;
class ScriptMap;
class ScriptTCList;
class ScriptVector;

// The library through which scripts construct containers. Every member returns a new script-owned container,
// which deletes itself when the last script value naming it goes.
class ContainersLibrary final : public ScriptBound<ContainersLibrary> {
public:
    static constexpr uint32_t script_type_key = 0x4C1B7A2Eu;
    static constexpr const char* script_type_name = "<ContainersLibrary>";
    static void register_members(IdIndex& table);

    ContainersLibrary() = default;
    ContainersLibrary(const ContainersLibrary&) = delete;
    ContainersLibrary& operator=(const ContainersLibrary&) = delete;
    ~ContainersLibrary() override;

    // "callback_handler" and "CallbackHandler": an empty timed-callback list with its clock at 0.
    ScriptTCList* callback_handler() const;
    // "Bitfield": the flags of the arguments' numbers set.
    ScriptBitField* bitfield(const ArgList& arguments);
    // "Vector": the arguments in order.
    ScriptVector* vector(const ArgList& arguments);
    // "Range": from, to and an optional step (1 by default) filled as the vector's set_range does; any other
    // number of arguments gives an empty vector.
    ScriptVector* range(const ArgList& arguments);
    // "List": the arguments in order.
    ScriptList* list(const ArgList& arguments);
    // "Map": key, value, key, value, ...; an odd last argument is ignored.
    ScriptMap* map(const ArgList& arguments);
};

// The process-wide library object, for the script environment to offer among its global libraries. It is never
// destroyed.
ContainersLibrary& containers_library();

}  // namespace kst::script
