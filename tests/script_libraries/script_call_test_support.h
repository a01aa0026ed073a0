#pragma once

#include <string>

#include "bound_call.h"
#include "script/libraries/stats_block.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst::script_call_testing {

using script::ArgList;
using script::ScriptValue;

using script::bound_call::boolean;
using script::bound_call::error_of;
using script::bound_call::num;
using script::bound_call::str;

// Members reached through the object's own lookup, as the block's script interface serves them.
inline ScriptValue member(script::LibraryHelper& object, const std::string& name) {
    return object.get_member(script::idstring(name));
}
inline ScriptValue call(script::LibraryHelper& object, const std::string& name, const ArgList& arguments = {}) {
    return member(object, name).call(arguments);
}
inline ScriptValue read(script::LibraryHelper& object, const std::string& name) { return member(object, name).deref(); }
inline void write(script::LibraryHelper& object, const std::string& name, const ScriptValue& value) {
    member(object, name).assign(value);
}

// A block with one value of every type, in type order, named n, s, b, o, l, v and m; the member table filled.
inline StatsBlock every_type_block(const std::string& name = "every") {
    StatsBlock block;
    block.set_name(script::idstring(name));
    const char* names[] = {"n", "s", "b", "o", "l", "v", "m"};
    for (int32_t type = 0; type <= StatsBlock::MAP; ++type) block.add_value(script::idstring(names[type]), type);
    block.register_members();
    return block;
}

// The process-wide virtual file system with a scratch folder mounted at its root.
struct ScratchVfs {
    ScratchVfs() { vfs.mount_disk("", folder.path().string()); }
    VirtualFileSystem vfs;
    testing::ScratchDir folder;
};

}  // namespace kst::script_call_testing
