#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The symbol tables of a compilation: one scope per global, class, function (its parameters) and block, each
// numbering its declarations from 0 in order. Locals of a function are numbered across its nested scopes.
namespace kst::script {

namespace declaration_kind {
inline constexpr int32_t object = 1;    // a variable: global, member, parameter or local
inline constexpr int32_t variable = 2;  // treated like object; nothing declares it
inline constexpr int32_t function = 3;  // function or method
inline constexpr int32_t class_ = 4;
inline constexpr int32_t import = 5;
}  // namespace declaration_kind

class Scope {
public:
    enum Kind : int32_t {
        global = 0,
        class_body = 1,
        function = 2,
        block = 3
    };

    Scope(Kind kind, Scope* parent) : kind_(kind), parent_(parent) {}

    // Fails when the name is already declared in this scope (outer scopes are not searched).
    bool declare(int32_t declaration_kind, const std::string& name);

    Kind kind() const noexcept { return kind_; }
    Scope* parent() const noexcept { return parent_; }
    int32_t count() const noexcept { return static_cast<int32_t>(kinds_.size()); }
    // The declaration index of the name here, or -1.
    int32_t index_of(const std::string& name) const;
    int32_t kind_at(int32_t index) const { return kinds_[static_cast<size_t>(index)]; }
    const std::string& name_at(int32_t index) const { return declared_names_[static_cast<size_t>(index)]; }
    const std::map<std::string, int32_t>& names() const noexcept { return names_; }

    bool holds_locals() const noexcept { return kind_ == function || kind_ == block; }
    // Locals of this scope and of the function and block scopes around it.
    int32_t local_count() const;
    // Steps outward to the first function or block scope declaring the name; -1 when a class or global scope
    // comes first.
    int32_t local_depth(const std::string& name) const;
    // The local slot of a name found at that depth; -1 for depth -1.
    int32_t local_slot(const std::string& name, int32_t depth) const;
    // The nearest enclosing class scope, or null.
    const Scope* enclosing_class() const;
    const Scope& global_scope() const;

private:
    std::map<std::string, int32_t> names_;
    std::vector<int32_t> kinds_;
    std::vector<std::string> declared_names_;
    Kind kind_;
    Scope* parent_;
};

// Where a name used by code lives, tried in this order: a local (when it was one where the code was written),
// a member of the enclosing class, a global.
struct NameResolution {
    enum class Where {
        local,
        member,
        global,
        none
    };
    Where where = Where::none;
    int32_t index = -1;
    int32_t declaration_kind = 0;

    bool is_variable() const noexcept {
        return declaration_kind == declaration_kind::object || declaration_kind == declaration_kind::variable;
    }
};

NameResolution resolve_name(const Scope& scope, const std::string& name, int32_t local_depth);

}  // namespace kst::script

namespace kst::script {

struct FunctionRecord {
    // Index of the function's first intermediate instruction.
    int32_t first_instruction = 0;
    std::string name;
    std::vector<std::string> parameters;
};

struct ClassRecord {
    // The instruction count when the class was declared.
    int32_t first_instruction = 0;
    std::string name;
    Scope* scope = nullptr;
};

}  // namespace kst::script
