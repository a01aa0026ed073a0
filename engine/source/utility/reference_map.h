#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/errors.h"
#include "utility/kept_reference.h"
#include "utility/persistent_object.h"

namespace kst {

// Saving a reference to an object that the save does not hold.
class UnkownReferenceError : public ErrorWithCStack {
public:
    explicit UnkownReferenceError(const std::string& message);
    ~UnkownReferenceError() override;
};

// A deferred fill of one reference field, run once the referenced object has been loaded.
class ReferencePatcher {
public:
    virtual ~ReferencePatcher();
    // Fills the field from the target; returns whether the field now points at something.
    virtual bool patch(PersistentObject* target) = 0;
};

// Fills a T pointer. A target of another class leaves the field null: the cast is checked, so a class with
// several bases gets the address of its T part.
template <class T>
class reference_patcher : public ReferencePatcher {
public:
    explicit reference_patcher(T** slot) : slot_(slot) {}
    bool patch(PersistentObject* target) override {
        *slot_ = dynamic_cast<T*>(target);
        return *slot_ != nullptr;
    }

private:
    T** slot_;
};

// Fills a kept reference; checked as reference_patcher.
template <class T>
class kept_reference_patcher : public ReferencePatcher {
public:
    explicit kept_reference_patcher(KeptReference<T>* slot) : slot_(slot) {}
    bool patch(PersistentObject* target) override {
        slot_->hold(dynamic_cast<T*>(target));
        return slot_->get() != nullptr;
    }

private:
    KeptReference<T>* slot_;
};

// Turns object pointers into 32-bit reference ids while saving, and ids back into pointers while loading. A
// map serves one save or one load.
//
// Saving hands out ids 1, 2, 3, ... in registration order (0 is null), so a stream never depends on where
// objects happened to lie in memory. Loading takes ids as plain keys, so streams with any ids load.
// Objects are keyed by their PersistentObject part, so a pointer to any base of a class finds its entry.
class ReferenceMap {
public:
    ReferenceMap() = default;
    // Patchers still waiting are discarded without being run: the fields they would fill may belong to
    // objects that are being torn down.
    ~ReferenceMap();
    ReferenceMap(const ReferenceMap&) = delete;
    ReferenceMap& operator=(const ReferenceMap&) = delete;

    // Saving: gives the object the next id unless it has one; returns its id.
    uint32_t register_object(const PersistentObject* object);
    // Saving: 0 for null, the id of a registered object; an unknown object is registered when
    // register_unknown is set and otherwise throws UnkownReferenceError.
    uint32_t reference_id(const PersistentObject* object, bool register_unknown);
    template <class T>
    uint32_t reference_id(const T* object, bool register_unknown) {
        if (object == nullptr) return 0;
        const PersistentObject* persistent = as_persistent(object);
        if (persistent == nullptr) throw UnkownReferenceError("Unkown reference target!");
        return reference_id(persistent, register_unknown);
    }

    // Loading: runs the patcher at once when the id's object is known, else keeps it until the object is
    // registered. The map owns the patcher.
    void request_patcher(uint32_t id, std::unique_ptr<ReferencePatcher> patcher);
    void request_patcher(uint32_t id, ReferencePatcher* patcher) {
        request_patcher(id, std::unique_ptr<ReferencePatcher>(patcher));
    }
    // Loading: id 0 makes the field null at once; any other id fills it now or when its object arrives.
    template <class T>
    void request(uint32_t id, T*& slot) {
        if (id == 0) {
            slot = nullptr;
            return;
        }
        request_patcher(id, std::make_unique<reference_patcher<T>>(&slot));
    }
    template <class T>
    void request(uint32_t id, KeptReference<T>& slot) {
        if (id == 0) {
            slot = nullptr;
            return;
        }
        request_patcher(id, std::make_unique<kept_reference_patcher<T>>(&slot));
    }
    // Loading: the object that carries the id; waiting patchers are run in arrival order.
    void register_ref(uint32_t id, PersistentObject* object);
    // Loading: discards the patchers still waiting and throws when there were any.
    void check_unresolved();

    // The number of patchers still waiting.
    size_t waiting_count() const;

private:
    template <class T>
    static const PersistentObject* as_persistent(const T* object) {
        if constexpr (std::is_base_of_v<PersistentObject, T>) {
            return object;
        } else if constexpr (std::is_polymorphic_v<T>) {
            return dynamic_cast<const PersistentObject*>(object);
        } else {
            static_assert(std::is_polymorphic_v<T>, "a reference must point at a persistent class");
            return nullptr;
        }
    }

    struct Target {
        PersistentObject* object = nullptr;
        std::vector<std::unique_ptr<ReferencePatcher>> waiting;
    };

    std::map<const PersistentObject*, uint32_t> ids_;
    uint32_t next_id_ = 1;
    std::map<uint32_t, Target> targets_;
};

}  // namespace kst
