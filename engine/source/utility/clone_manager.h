#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"

namespace kst {

// For one deep copy: each source object with its copy (the source itself when it is shared rather than
// copied). Objects are keyed by their Clonable part, so a pointer to any base of a class finds its entry.
class CloneMap {
public:
    struct Entry {
        Clonable* copy = nullptr;
        bool done = false;
    };

    // The copy of a source object: null stays null; an object outside the copied graph throws.
    template <class T>
    T* remap(T* source) const {
        if (source == nullptr) return nullptr;
        const Clonable* key = as_clonable(source);
        const auto it = key != nullptr ? entries_.find(key) : entries_.end();
        if (it == entries_.end()) fail();
        using Plain = std::remove_const_t<T>;
        Plain* copy = dynamic_cast<Plain*>(it->second.copy);
        if (copy == nullptr) fail();
        return copy;
    }
    template <class T>
    T* remap(const KeptReference<T>& source) const {
        return remap(source.get());
    }

    // How many objects the copy reached.
    size_t size() const { return entries_.size(); }
    const Entry* find(const Clonable* source) const;

private:
    friend class CloneManager;

    template <class T>
    static const Clonable* as_clonable(const T* source) {
        if constexpr (std::is_base_of_v<Clonable, T>) {
            return source;
        } else {
            static_assert(std::is_polymorphic_v<T>, "a reference must point at a clonable class");
            return dynamic_cast<const Clonable*>(source);
        }
    }
    [[noreturn]] static void fail();

    std::map<const Clonable*, Entry> entries_;
};

// Deep-copies graphs of clonable objects: it collects every object reachable from the roots, copies each,
// re-points the copies' references and keeps the copies it made, under one clone id per call, until it is
// destroyed or the caller takes them.
class CloneManager {
public:
    struct Result {
        Clonable* object = nullptr;
        bool owned = false;  // a copy made by this manager, as opposed to a shared source object
    };

    CloneManager() = default;
    // Deletes every copy that it still owns.
    ~CloneManager();
    CloneManager(const CloneManager&) = delete;
    CloneManager& operator=(const CloneManager&) = delete;

    // Called by collect_references for each object referred to; null is ignored.
    void add_object(Clonable* object);
    // Copies the graph reachable from the roots; returns the id under which the results are kept: the roots
    // first (each once, in root order; a null root as a null entry), then every other reached object. Every
    // copy is patched before any copy's after_clone runs. A failed copy deletes the copies it made.
    uint32_t clone(const std::vector<Clonable*>& roots);

    // The results of a clone id, null for an unknown id.
    const std::vector<Result>* results(uint32_t clone_id) const;
    // Hands the results of a clone id to the caller, who then owns the copies; empty for an unknown id.
    std::vector<Result> take(uint32_t clone_id);

private:
    void drain();

    std::map<uint32_t, std::vector<Result>> results_;
    uint32_t next_id_ = 0;
    // Reached source objects of the clone in progress, ordered by address.
    std::set<Clonable*> reached_;
    // Reached objects whose references are still to be collected; a walk through a long chain of objects
    // therefore does not nest calls.
    std::vector<Clonable*> pending_;
    bool collecting_ = false;
};

}  // namespace kst
