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
    ContainerWatch::tell_destroyed(walks_);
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
        storage_.erase(from, from + static_cast<ptrdiff_t>(gap_size_));
        gap_size_ = 0;
    }
    return storage_;
}

size_t ScriptVector::checked_index(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= live().size()) {
        throw KSError("Index " + std::to_string(index) + " is out of range for a <ScriptVector> of size " +
                      std::to_string(live().size()));
    }
    return static_cast<size_t>(index);
}

ScriptValue ScriptVector::get(int index) const { return live()[checked_index(index)]; }

void ScriptVector::set(int index, const ScriptValue& value) { live()[checked_index(index)] = value; }

unsigned int ScriptVector::size() const { return static_cast<unsigned int>(live().size()); }

void ScriptVector::resize(int count) {
    if (count < 0) throw std::length_error("vector::resize");
    const size_t wanted = static_cast<size_t>(count);
    if (wanted >= live().size()) {
        live().resize(wanted);
        return;
    }
    // The removed values are released after the vector has its new size.
    std::vector<ScriptValue> removed(std::make_move_iterator(live().begin() + static_cast<ptrdiff_t>(wanted)),
                                     std::make_move_iterator(live().end()));
    live().resize(wanted);
}

void ScriptVector::push_back(const ScriptValue& value) { live().push_back(value); }

void ScriptVector::delete_if(ScriptValue callback) {
    SelfGuard guard(*this);
    // The callback, and the release of a removed element, may destroy the vector: the walk then stops.
    const ContainerWatch watch(walks_);
    live();
    // Removed elements leave a gap behind the kept ones that moves along with the walk, so removing costs no
    // moves of the elements behind; any other use of the vector (by the callback, say) closes the gap first.
    struct GapCloser {
        const ScriptVector& vector;
        const ContainerWatch& watch;
        ~GapCloser() {
            if (!watch.container_destroyed()) vector.live();
        }
    } closer{*this, watch};
    size_t i = 0;
    while (!watch.container_destroyed()) {
        if (gap_size_ == 0) gap_at_ = i;
        if (i + gap_size_ >= storage_.size()) return;
        // The callback gets its own copy: it may change the vector and move its storage.
        const bool remove = callback.call(ArgList{storage_[i + gap_size_]}).to_bool();
        if (watch.container_destroyed()) return;
        if (gap_size_ == 0) gap_at_ = i;
        const size_t at = i + gap_size_;
        if (at >= storage_.size()) return;
        if (remove) {
            // Released with the gap already grown over its slot: the release may use the vector.
            const ScriptValue removed = std::move(storage_[at]);
            ++gap_size_;
        } else {
            if (gap_size_ > 0) storage_[i] = std::move(storage_[at]);
            ++i;
            ++gap_at_;
        }
    }
}

void ScriptVector::for_each(ScriptValue callback) {
    SelfGuard guard(*this);
    const std::vector<ScriptValue> snapshot(live());
    for (const ScriptValue& element : snapshot) callback.call(ArgList{element});
}

bool ScriptVector::empty() const { return live().empty(); }

void ScriptVector::clear() { clear_contents(); }

void ScriptVector::clear_contents() {
    // Released after the vector is empty: a release may reach this vector again.
    std::vector<ScriptValue> removed;
    removed.swap(live());
    release_in_turn(removed);
}

bool ScriptVector::contains(const ScriptValue& value) const {
    for (const ScriptValue& element : live()) {
        if (element.equal_to(value)) return true;
    }
    return false;
}

ScriptVector* ScriptVector::copy() const { return new ScriptVector(*this, true); }

ScriptVectorIterator* ScriptVector::iterator() { return new ScriptVectorIterator(this); }

void ScriptVector::delete_value(const ScriptValue& value) {
    std::vector<ScriptValue> kept;
    kept.reserve(live().size());
    for (const ScriptValue& element : live()) {
        if (!element.equal_to(value)) kept.push_back(element);
    }
    kept.swap(live());
}

void ScriptVector::delete_at(int index) {
    const size_t at = checked_index(index);
    ScriptValue removed = std::move(live()[at]);
    live().erase(live().begin() + static_cast<ptrdiff_t>(at));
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
    range.swap(live());
}

ScriptVector* ScriptVector::indices() const {
    auto result = std::make_unique<ScriptVector>(true);
    result->storage_.reserve(live().size());
    for (size_t i = 0; i < live().size(); ++i) result->storage_.push_back(number(static_cast<float>(i)));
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
    if (vector_ == nullptr || static_cast<size_t>(position_) >= vector_->live().size()) return ScriptValue();
    return vector_->live()[static_cast<size_t>(position_)];
}

}  // namespace kst::script
