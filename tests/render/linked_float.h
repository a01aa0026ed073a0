#pragma once

#include "render/custom_parameter_source.h"
#include "utility/clone_manager.h"

namespace kst::testing {

// What a linked float reads; deep copies take it along.
class Holder : public Clonable {
public:
    explicit Holder(float held) : value(held) {}
    Clonable* clone() const override { return new Holder(*this); }
    float value;
};

// A float read from a holder, copied by deep copies when it says so (shared otherwise). Counts its patches and
// its living copies.
class LinkedFloat : public CustomShaderParameterSource::FloatVariable {
public:
    LinkedFloat(Holder& held, bool copied) : holder(&held), copies(copied) {}
    LinkedFloat(const LinkedFloat& other) : holder(other.holder), copies(other.copies), is_copy(true) {
        ++living_copies;
    }
    ~LinkedFloat() override {
        if (is_copy) --living_copies;
    }
    float value() const override { return holder->value; }
    void assign(const script::ScriptValue&) override {}
    void collect_references(CloneManager& manager) const override { manager.add_object(holder); }
    Clonable* clone() const override { return copies ? new LinkedFloat(*this) : nullptr; }
    void patch_references(const CloneMap& map) override {
        holder = map.remap(holder);
        ++patches;
    }

    static inline int living_copies = 0;
    Holder* holder;
    bool copies;
    bool is_copy = false;
    int patches = 0;
};

}  // namespace kst::testing
