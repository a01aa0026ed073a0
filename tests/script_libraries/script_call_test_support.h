#pragma once

#include <functional>
#include <string>

#include "script/builtin_classes.h"
#include "script/class_string.h"
#include "script/libraries/stats_block.h"
#include "script/script_errors.h"
#include "script/script_value.h"
#include "tests/support/temp_dir.h"
#include "utility/virtual_file_system.h"

namespace kst::script_call_testing {

using script::ArgList;
using script::ScriptValue;

inline ScriptValue num(float value) { return script::ClassNumber::make_value(value); }
inline ScriptValue str(const std::string& text) { return script::ClassString::make_value(text); }
inline ScriptValue boolean(bool value) { return script::ClassBoolean::make_value(value); }

// The message of the error that the action raises, "(no error)" when it raises none.
inline std::string error_text(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Members reached the way a script reaches them: the bound member value of the object.
inline ScriptValue member(script::LibraryHelper& object, const std::string& name) {
    return object.get_member(script::idstring(name));
}
inline ScriptValue call(script::LibraryHelper& object, const std::string& name, const ArgList& arguments = {}) {
    return member(object, name).call(arguments);
}
inline ScriptValue read(script::LibraryHelper& object, const std::string& name) {
    return member(object, name).deref();
}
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
