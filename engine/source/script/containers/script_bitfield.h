#pragma once

#include <cstdint>

#include "script/containers/container_support.h"
#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst::script {

class ScriptBitFieldIterator;

// 32 flags in one word, addressed by index. Every index uses only its low five bits, so 32 is flag 0 and -1 is
// flag 31; an index without a 32-bit integer value (NaN, out of range) is flag 0.
class ScriptBitField final : public ScriptBound<ScriptBitField> {
public:
    static constexpr uint32_t script_type_key = 0x6AE4559Cu;
    static constexpr const char* script_type_name = "<ScriptBitField>";
    static constexpr const char* script_signature_name = "ScriptBitField";
    static void register_members(IdIndex& table);

    // Sets the flag of each argument's number.
    ScriptBitField(const ArgList& indices, bool script_owned);
    // Same flags and ownership; the copy is a new, unregistered object.
    ScriptBitField(const ScriptBitField& source);
    ScriptBitField& operator=(const ScriptBitField&) = delete;
    ~ScriptBitField() override;

    void on_unreferenced() override;

    // Script members.
    bool state(int index) const;
    void set_state(int index, bool on);
    // The size of the word in bytes.
    int size() const;
    ScriptBitField* copy() const;
    ScriptBitFieldIterator* iterator() const;

    uint32_t bits() const noexcept { return bits_; }
    bool script_owned() const noexcept { return script_owned_; }
    static uint32_t bit_of(int index) noexcept { return 1u << (static_cast<uint32_t>(index) & 31u); }

private:
    friend class ScriptBitFieldIterator;

    bool script_owned_;
    uint32_t bits_ = 0;
    mutable CursorRegistry<ScriptBitFieldIterator> cursors_;
};

// Walks the set flags of one bit field from index 0 up, reading the flags afresh at each step; always deleted
// when its last script reference goes. Once the bit field is destroyed it returns the void value.
class ScriptBitFieldIterator final : public ScriptBound<ScriptBitFieldIterator> {
public:
    static constexpr uint32_t script_type_key = 0xA11BBD53u;
    static constexpr const char* script_type_name = "<ScriptBitFieldIterator>";
    static void register_members(IdIndex& table);

    explicit ScriptBitFieldIterator(const ScriptBitField* field);
    ScriptBitFieldIterator(const ScriptBitFieldIterator&) = delete;
    ScriptBitFieldIterator& operator=(const ScriptBitFieldIterator&) = delete;
    ~ScriptBitFieldIterator() override;

    void on_unreferenced() override;

    // The index of the next set flag as a number, or the void value when none is left.
    ScriptValue next();

    int32_t position() const noexcept { return position_; }
    // Called by the bit field as it is destroyed.
    void detach() noexcept { field_ = nullptr; }

private:
    const ScriptBitField* field_;
    int32_t position_ = 0;
};

}  // namespace kst::script
