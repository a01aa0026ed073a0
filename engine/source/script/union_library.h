#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/library.h"

namespace kst::script {

// A library over an ordered list of libraries: the first library that has a member answers for it. The union
// does not own its libraries; whoever fills it keeps them alive at least as long as the union.
class UnionLibrary final : public Library {
public:
    // The value class of union values. The payload is the union's handle, so a value that outlives its union
    // sees a destroyed union instead of reaching freed memory.
    class LibraryInstance;

    UnionLibrary() = default;
    UnionLibrary(const UnionLibrary&) = delete;
    UnionLibrary& operator=(const UnionLibrary&) = delete;
    ~UnionLibrary() override;

    // Appends a library; it is asked after every library added before it.
    void add(Library* library);
    void add_library(Library* library) { add(library); }

    bool has_member(idstring name) override;
    ScriptValue to_script_value() override;
    ScriptValue get_member(idstring name) override;

    const std::vector<Library*>& libraries() const noexcept { return libraries_; }

    // The union's member in lookup order, or null when no library has it.
    Library* owner_of(idstring name);

private:
    std::vector<Library*> libraries_;
    int32_t handle_ = -1;
};

// Appends to out, for each "|"-separated word of text, the index of the first name that the word starts with
// (leading spaces skipped). Words matching no name are ignored.
void parse_word_set(const std::string& text, const idstring* names, int32_t count, std::vector<int32_t>& out);

}  // namespace kst::script
