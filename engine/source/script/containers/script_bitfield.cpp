/*
 * Keeps 32 flags in one word for scripts, with an iterator that lists the indices of the set ones.
 * An iterator enters itself in its field's cursor registry and reads the field's word directly.
 * Whichever of the two is destroyed first breaks the link: the field detaches its iterators, or
 * the iterator removes itself.
 */
#include "script/containers/script_bitfield.h"

#include "script/builtin_classes.h"
#include "script/number_conversion.h"

namespace kst::script {

void ScriptBitField::register_members(IdIndex& table) {
    table.add_member("state", &ScriptBitField::state);
    table.add_member("set_state", &ScriptBitField::set_state);
    table.add_member("size", &ScriptBitField::size);
    table.add_member("copy", &ScriptBitField::copy);
    table.add_member("iterator", &ScriptBitField::iterator);
}

ScriptBitField::ScriptBitField(const ArgList& indices, bool script_owned) : script_owned_(script_owned) {
    for (const ScriptValue& index : indices) bits_ |= bit_of(trunc_to_i32(index.to_number()));
}

ScriptBitField::ScriptBitField(const ScriptBitField& source)
    : ScriptBound<ScriptBitField>(source), script_owned_(source.script_owned_), bits_(source.bits_) {}

ScriptBitField::~ScriptBitField() {
    detach_from_table();
    for (ScriptBitFieldIterator* cursor : cursors_.take_all()) cursor->detach();
}

void ScriptBitField::on_unreferenced() {
    if (script_owned_) delete this;
}

bool ScriptBitField::state(int index) const { return (bits_ & bit_of(index)) != 0; }

void ScriptBitField::set_state(int index, bool on) {
    if (on) {
        bits_ |= bit_of(index);
    } else {
        bits_ &= ~bit_of(index);
    }
}

int ScriptBitField::size() const { return static_cast<int>(sizeof(bits_)); }

ScriptBitField* ScriptBitField::copy() const {
    auto* result = new ScriptBitField(*this);
    // The copy constructor takes over the source's ownership flag. Without this line the copy of a
    // field owned by native code would not delete itself in on_unreferenced.
    result->script_owned_ = true;
    return result;
}

ScriptBitFieldIterator* ScriptBitField::iterator() const { return new ScriptBitFieldIterator(this); }

// ---- iterator

void ScriptBitFieldIterator::register_members(IdIndex& table) {
    table.add_member("next", &ScriptBitFieldIterator::next);
}

ScriptBitFieldIterator::ScriptBitFieldIterator(const ScriptBitField* field) : field_(field) {
    if (field_ != nullptr) field_->cursors_.add(this);
}

ScriptBitFieldIterator::~ScriptBitFieldIterator() {
    detach_from_table();
    if (field_ != nullptr) field_->cursors_.remove(this);
}

void ScriptBitFieldIterator::on_unreferenced() { delete this; }

ScriptValue ScriptBitFieldIterator::next() {
    if (field_ == nullptr) return ScriptValue();
    // If 1 << position_ exceeds bits, no flag is set at position_ or above; otherwise one is, so
    // the search loop below must end. For bits 10 (flags 1 and 3) the calls return 1, then 3, and
    // then void, since 16 > 10.
    const uint32_t bits = field_->bits_;
    // The position is tested first: a shift by 32 or more has no meaning.
    if (position_ >= 32 || (1u << position_) > bits) return ScriptValue();
    while ((bits & (1u << position_)) == 0) ++position_;
    const int32_t found = position_;
    position_ = found + 1;
    return ClassNumber::make_value_from_int(found);
}

}  // namespace kst::script
