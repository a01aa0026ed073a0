#include "script/containers/script_vector.h"

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "script/builtin_classes.h"
#include "script/release_queue.h"
#include "script/script_errors.h"

namespace kst::script {

namespace {

// A number element; float is the script's number type.
ScriptValue number(float value) { return ClassNumber::make_value(value); }

}  // namespace

void ScriptVector::register_members(IdIndex& table) {
    table.add_member("get", &ScriptVector::get);
    table.add_member("set", &ScriptVector::set);
    table.add_member("size", &ScriptVector::size);
    table.add_member("resize", &ScriptVector::resize);
    table.add_member("push_back", &ScriptVector::push_back);
    table.add_member("delete_if", &ScriptVector::delete_if);
    table.add_member("for_each", &ScriptVector::for_each);
    table.add_member("empty", &ScriptVector::empty);
    table.add_member("clear", &ScriptVector::clear);
    table.add_member("contains", &ScriptVector::contains);
    table.add_member("copy", &ScriptVector::copy);
    table.add_member("iterator", &ScriptVector::iterator);
    table.add_member("delete", &ScriptVector::delete_value);
    table.add_member("delete_at", &ScriptVector::delete_at);
    table.add_member("set_range", &ScriptVector::set_range, ArgList{ClassNumber::make_value_from_int(1)});
    table.add_member("indices", &ScriptVector::indices);
    table.add_property("order_important", &ScriptVector::order_important, &ScriptVector::set_order_important);
}

ScriptVector::ScriptVector(bool script_owned) : script_owned_(script_owned) {}

ScriptVector::ScriptVector(const ScriptVector& source, bool script_owned)
    : storage_(source.live()), script_owned_(script_owned) {}

ScriptVector::ScriptVector(const ArgList& values, bool script_owned) : storage_(values), script_owned_(script_owned) {}

ScriptVector::ScriptVector(const ScriptVector& source)
    : ScriptBound<ScriptVector>(source),
      InstanceList<ScriptVector>(source),
      storage_(source.live()),
      script_owned_(source.script_owned_) {}

ScriptVector::~ScriptVector() {
    // Script values naming the vector see a destroyed object before any element goes.
    detach_from_table();
    for (ScriptVectorWalk* walk : walks_.take_all()) walk->vector = nullptr;
    for (ScriptVectorIterator* cursor : cursors_.take_all()) cursor->detach();
    clear_contents();
}

void ScriptVector::on_unreferenced() {
    if (script_owned_) delete this;
}

std::vector<ScriptValue>& ScriptVector::live() const noexcept {
    if (gap_size_ > 0) {
        // Moves of script values neither allocate nor throw; the void values erased release nothing.
        const auto from = storage_.begin() + static_cast<ptrdiff_t>(gap_at_);
        elements_moved_ += storage_.size() - gap_at_ - gap_size_;
        storage_.erase(from, from + static_cast<ptrdiff_t>(gap_size_));
        gap_size_ = 0;
    }
    return storage_;
}

void ScriptVector::move_gap_to(size_t index) noexcept {
    if (gap_size_ == 0) {
        gap_at_ = index;
        return;
    }
    for (; gap_at_ < index; ++gap_at_, ++elements_moved_) storage_[gap_at_] = std::move(storage_[gap_at_ + gap_size_]);
    for (; gap_at_ > index; ++elements_moved_) {
        --gap_at_;
        storage_[gap_at_ + gap_size_] = std::move(storage_[gap_at_]);
    }
}

ScriptValue ScriptVector::take_at(size_t index) noexcept {
    move_gap_to(index);
    ScriptValue removed = std::move(storage_[gap_at_ + gap_size_]);
    ++gap_size_;
    note_removal(index, index + 1);
    return removed;
}

void ScriptVector::note_removal(size_t from, size_t to) noexcept {
    walks_.each([from, to](ScriptVectorWalk& walk) {
        if (walk.position >= to) {
            walk.position -= to - from;
        } else if (walk.position >= from) {
            walk.position = from;
            walk.moved = true;
        }
    });
}

size_t ScriptVector::checked_index(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= element_count()) {
        throw KSError("Index " + std::to_string(index) + " is out of range for a <ScriptVector> of size " +
                      std::to_string(element_count()));
    }
    return static_cast<size_t>(index);
}

ScriptValue ScriptVector::get(int index) const { return element(checked_index(index)); }

void ScriptVector::set(int index, const ScriptValue& value) { element(checked_index(index)) = value; }

unsigned int ScriptVector::size() const { return static_cast<unsigned int>(element_count()); }

void ScriptVector::resize(int count) {
    if (count < 0) throw std::length_error("vector::resize");
    const size_t wanted = static_cast<size_t>(count);
    const size_t had = element_count();
    if (wanted >= had) {
        // New elements go behind the gap, at the end.
        storage_.resize(wanted + gap_size_);
        return;
    }
    // The removed values are released after the vector has its new size.
    std::vector<ScriptValue>& elements = live();
    std::vector<ScriptValue> removed(std::make_move_iterator(elements.begin() + static_cast<ptrdiff_t>(wanted)),
                                     std::make_move_iterator(elements.end()));
    elements.resize(wanted);
    note_removal(wanted, had);
}

void ScriptVector::push_back(const ScriptValue& value) { storage_.push_back(value); }

void ScriptVector::delete_if(ScriptValue callback) {
    SelfGuard guard(*this);
    // The walk follows the elements, not their places: removals the callback makes move it along with the element
    // it stands on. The callback, or the release of a removed element, may destroy the vector: the walk then stops.
    ScriptVectorWalk walk{this, 0, false};
    walks_.add(&walk);
    // Removals leave a gap behind the walk instead of moving every later element, and reads see through it; the
    // gap is closed however the walk ends, unless the vector is gone.
    struct WalkEnd {
        ScriptVectorWalk& walk;
        ~WalkEnd() {
            if (walk.vector == nullptr) return;
            walk.vector->walks_.remove(&walk);
            walk.vector->live();
        }
    } end{walk};
    while (walk.vector != nullptr && walk.position < element_count()) {
        walk.moved = false;
        // The callback gets its own copy: it may change the vector and move its storage.
        const bool remove = callback.call(ArgList{element(walk.position)}).to_bool();
        if (walk.vector == nullptr) return;
        // When the callback removed the element itself, the walk already stands on the one that followed it.
        if (walk.moved) continue;
        if (remove) {
            // Released last: the release may use the vector, or destroy it.
            const ScriptValue removed = take_at(walk.position);
        } else {
            ++walk.position;
        }
    }
}

void ScriptVector::for_each(ScriptValue callback) {
    SelfGuard guard(*this);
    const std::vector<ScriptValue> snapshot(live());
    for (const ScriptValue& element : snapshot) callback.call(ArgList{element});
}

bool ScriptVector::empty() const { return element_count() == 0; }

void ScriptVector::clear() { clear_contents(); }

void ScriptVector::clear_contents() {
    // Released after the vector is empty: a release may reach this vector again.
    note_removal(0, element_count());
    std::vector<ScriptValue> removed;
    removed.swap(storage_);
    gap_size_ = 0;
    release_in_turn(removed);
}

bool ScriptVector::contains(const ScriptValue& value) const {
    for (size_t i = 0; i < element_count(); ++i) {
        if (element(i).equal_to(value)) return true;
    }
    return false;
}

ScriptVector* ScriptVector::copy() const { return new ScriptVector(*this, true); }

ScriptVectorIterator* ScriptVector::iterator() { return new ScriptVectorIterator(this); }

void ScriptVector::delete_value(const ScriptValue& value) {
    const std::vector<ScriptValue>& elements = live();
    std::vector<ScriptValue> kept;
    std::vector<bool> goes(elements.size());
    kept.reserve(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        goes[i] = elements[i].equal_to(value);
        if (!goes[i]) kept.push_back(elements[i]);
    }
    // Each removal at its index as the removals before it leave the vector.
    size_t gone = 0;
    for (size_t i = 0; i < goes.size(); ++i) {
        if (!goes[i]) continue;
        note_removal(i - gone, i - gone + 1);
        ++gone;
    }
    kept.swap(storage_);
}

void ScriptVector::delete_at(int index) {
    const ScriptValue removed = take_at(checked_index(index));
    // Outside a walk the gap closes at once.
    if (walks_.empty()) live();
}

void ScriptVector::set_range(float from, float to, float step) {
    const float limit = to + step * 0.5f;
    float x = from;
    bool more = x < limit;  // a NaN operand ends the range at once
    if (more && !(step > 0.0f)) throw KSError("set_range needs a positive step to reach its end");
    // Built aside, so that a refused range leaves the vector as it was.
    std::vector<ScriptValue> range;
    while (more) {
        range.push_back(number(x));
        // The unrounded sum decides whether another element follows, so an end value on the grid is kept.
        const double sum = static_cast<double>(x) + static_cast<double>(step);
        more = sum < static_cast<double>(limit);
        const float next = static_cast<float>(sum);
        if (more && !(next > x)) {
            throw KSError("set_range step " + ClassNumber::format_number(step) + " is too small to advance past " +
                          ClassNumber::format_number(x));
        }
        x = next;
    }
    note_removal(0, element_count());
    range.swap(live());
}

ScriptVector* ScriptVector::indices() const {
    auto result = std::make_unique<ScriptVector>(true);
    const size_t count = element_count();
    result->storage_.reserve(count);
    for (size_t i = 0; i < count; ++i) result->storage_.push_back(number(static_cast<float>(i)));
    return result.release();
}

bool ScriptVector::order_important() const { return false; }

// Removal always keeps the order of the remaining elements, so the setting has nothing to change.
void ScriptVector::set_order_important(bool) {}

void ScriptVector::clear_script_owned_instances() { clear_script_owned_instances_of<ScriptVector>(); }

// ---- iterator

void ScriptVectorIterator::register_members(IdIndex& table) { table.add_member("next", &ScriptVectorIterator::next); }

ScriptVectorIterator::ScriptVectorIterator(ScriptVector* vector) : vector_(vector) {
    if (vector_ != nullptr) vector_->cursors_.add(this);
}

ScriptVectorIterator::~ScriptVectorIterator() {
    detach_from_table();
    if (vector_ != nullptr) vector_->cursors_.remove(this);
}

void ScriptVectorIterator::on_unreferenced() { delete this; }

ScriptValue ScriptVectorIterator::next() {
    if (position_ < std::numeric_limits<int32_t>::max()) ++position_;
    if (vector_ == nullptr || static_cast<size_t>(position_) >= vector_->element_count()) return ScriptValue();
    return vector_->element(static_cast<size_t>(position_));
}

}  // namespace kst::script
