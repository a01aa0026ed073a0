/*
 * Gives scripts named constructors for the container classes. The member table leads each name to
 * a method that allocates a container marked as script-owned and hands back the bare pointer,
 * keeping no record of it. The argument list goes straight to the container's constructor, except
 * for a range, which is filled after construction.
 */
#include "script/containers/containers_library.h"

#include <memory>

#include "script/containers/script_bitfield.h"
#include "script/containers/script_list.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/containers/timed_callbacks.h"

namespace kst::script {

void ContainersLibrary::register_members(IdIndex& table) {
    table.add_member("callback_handler", &ContainersLibrary::callback_handler);
    table.add_member("CallbackHandler", &ContainersLibrary::callback_handler);
    table.add_member("Bitfield", &ContainersLibrary::bitfield);
    table.add_member("Vector", &ContainersLibrary::vector);
    table.add_member("Range", &ContainersLibrary::range);
    table.add_member("List", &ContainersLibrary::list);
    table.add_member("Map", &ContainersLibrary::map);
}

ContainersLibrary::~ContainersLibrary() { detach_from_table(); }

ScriptTCList* ContainersLibrary::callback_handler() const { return new ScriptTCList(true); }

ScriptBitField* ContainersLibrary::bitfield(const ArgList& arguments) { return new ScriptBitField(arguments, true); }

ScriptVector* ContainersLibrary::vector(const ArgList& arguments) { return new ScriptVector(arguments, true); }

ScriptVector* ContainersLibrary::range(const ArgList& arguments) {
    // The unique_ptr owns the vector while the arguments are converted and the range is filled, so
    // an exception there would not leak it.
    auto result = std::make_unique<ScriptVector>(true);
    if (arguments.size() == 2 || arguments.size() == 3) {
        const float step = arguments.size() == 3 ? arguments[2].to_number() : 1.0f;
        result->set_range(arguments[0].to_number(), arguments[1].to_number(), step);
    }
    return result.release();
}

ScriptList* ContainersLibrary::list(const ArgList& arguments) { return new ScriptList(arguments, true); }

ScriptMap* ContainersLibrary::map(const ArgList& arguments) { return new ScriptMap(arguments, true); }

ContainersLibrary& containers_library() {
    // Built on the first call and held by pointer, so no destructor runs at exit while other
    // static objects may still use the library.
    static ContainersLibrary* const library = new ContainersLibrary();
    return *library;
}

}  // namespace kst::script
