/*
 * Keeps the declarations of one scope and finds names along the chain of parents. Each name gets
 * an index within its own scope, while locals also get a slot numbered across the function and its
 * nested blocks. local_depth finds the scope that declares a local and local_slot turns that depth
 * into the slot; resolve_name builds on both and falls back to the class and then the global
 * scope.
 */
#include "script/compiler/scope.h"

namespace kst::script {

bool Scope::declare(int32_t declaration_kind, const std::string& name) {
    // count() is read before the vectors grow, so the stored index is the position the two
    // push_back calls fill. A duplicate leaves all three containers unchanged.
    const auto [position, added] = names_.emplace(name, count());
    if (!added) return false;
    kinds_.push_back(declaration_kind);
    declared_names_.push_back(name);
    return true;
}

int32_t Scope::index_of(const std::string& name) const {
    const auto found = names_.find(name);
    return found == names_.end() ? -1 : found->second;
}

int32_t Scope::local_count() const {
    int32_t total = 0;
    for (const Scope* scope = this; scope != nullptr && scope->holds_locals(); scope = scope->parent_) {
        total += scope->count();
    }
    return total;
}

int32_t Scope::local_depth(const std::string& name) const {
    int32_t depth = 0;
    for (const Scope* scope = this; scope != nullptr && scope->holds_locals(); scope = scope->parent_, ++depth) {
        // The innermost declaration wins, so a block's local hides a parameter of the same name.
        if (scope->index_of(name) >= 0) return depth;
    }
    return -1;
}

// The depth must come from local_depth for the same scope and name. With two parameters in the
// function and x first in its block, x has depth 0, index 0 and slot 0 + 2 = 2.
int32_t Scope::local_slot(const std::string& name, int32_t depth) const {
    if (depth < 0) return -1;
    const Scope* scope = this;
    for (int32_t step = 0; step < depth; ++step) scope = scope->parent_;
    const int32_t parent_locals = scope->parent_ != nullptr ? scope->parent_->local_count() : 0;
    return scope->index_of(name) + parent_locals;
}

const Scope* Scope::enclosing_class() const {
    for (const Scope* scope = this; scope != nullptr; scope = scope->parent_) {
        if (scope->kind_ == class_body) return scope;
    }
    return nullptr;
}

const Scope& Scope::global_scope() const {
    const Scope* scope = this;
    while (scope->parent_ != nullptr) scope = scope->parent_;
    return *scope;
}

NameResolution resolve_name(const Scope& scope, const std::string& name, int32_t local_depth) {
    // The depth is taken as given: with -1 the locals are not searched, even if the name has since
    // been declared as one.
    if (local_depth != -1) {
        return {NameResolution::Where::local, scope.local_slot(name, local_depth), declaration_kind::object};
    }
    if (const Scope* class_scope = scope.enclosing_class()) {
        const int32_t index = class_scope->index_of(name);
        if (index >= 0) return {NameResolution::Where::member, index, class_scope->kind_at(index)};
    }
    const Scope& global = scope.global_scope();
    const int32_t index = global.index_of(name);
    if (index >= 0) return {NameResolution::Where::global, index, global.kind_at(index)};
    return {};
}

}  // namespace kst::script
