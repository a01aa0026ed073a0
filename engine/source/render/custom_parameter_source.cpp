/*
 * Keeps shader variables by name in one list per kind, beside a map from name to kind, and answers
 * typed queries and script calls from them. The typed getters search their own kind's list
 * directly, while script access looks up the kind first and then goes to that list, so map and
 * lists have to agree; place_variable writes both. The "time" entry points at a member of the
 * source itself, so copying has to put the new source's own variable there. Construction from
 * another source, assignment and clone all go through copy_from. When a whole graph is copied,
 * clone shares the variables and patch_references re-points them afterwards.
 */
#include "render/custom_parameter_source.h"

#include <algorithm>
#include <memory>

#include "core/quaternion.h"
#include "script/libraries/math_values.h"
#include "utility/clone_manager.h"

namespace kst {

namespace {

// Built at the first call, so a source constructed during static initialisation already finds the
// name ready.
const script::idstring& time_name() {
    static const script::idstring name("time");
    return name;
}

}  // namespace

// Scripts meet the clock's time by two ways: writing the property "time" reaches set_time and
// moves the clock, while set_variable("time", 2) ends in TimeVariable::assign and changes nothing.
void CustomShaderParameterSource::add_script_members(script::IdIndex& table) {
    table.add_property("time", &CustomShaderParameterSource::time, &CustomShaderParameterSource::set_time);
    table.add_member("play", &CustomShaderParameterSource::play);
    table.add_member("pause", &CustomShaderParameterSource::pause);
    table.add_member("stop", &CustomShaderParameterSource::stop);
    table.add_member("is_playing", &CustomShaderParameterSource::is_playing);
    table.add_member("set_variable", &CustomShaderParameterSource::set_variable);
    table.add_member("get_variable", &CustomShaderParameterSource::get_variable);
}

CustomShaderParameterSource::CustomShaderParameterSource()
    : clock_(*AnimationClock::default_game_clock()), time_variable_(*this) {
    // The list now holds a pointer into this very object. A query for "time" goes from the list to
    // time_variable_, and from there back to clock_.
    add_float_variable(time_name(), &time_variable_);
}

// Delegating to the default constructor leaves the bases default-made: of their state, copy_from
// carries over the name. The object also counts as constructed by then, so its destructor runs if
// copy_from throws.
CustomShaderParameterSource::CustomShaderParameterSource(const CustomShaderParameterSource& other)
    : CustomShaderParameterSource() {
    copy_from(other, true);
}

CustomShaderParameterSource& CustomShaderParameterSource::operator=(const CustomShaderParameterSource& other) {
    if (&other != this) copy_from(other, true);
    return *this;
}

CustomShaderParameterSource::~CustomShaderParameterSource() = default;

bool CustomShaderParameterSource::is_a(uint32_t type_id) const { return type_id == class_type_id; }
uint32_t CustomShaderParameterSource::type_id() const { return class_type_id; }

// Source is deduced as const or not, so reading and re-pointing share one walk. The visitor has to
// be generic, as the lists differ in type, and has to test for null, as a kind never used has no
// list.
template <class Source, class Visitor>
void CustomShaderParameterSource::for_each_list(Source& source, Visitor&& visitor) {
    visitor(source.vector3_variables_);
    visitor(source.float_variables_);
    visitor(source.object_a_variables_);
    visitor(source.matrix_variables_);
    visitor(source.object_b_variables_);
}

void CustomShaderParameterSource::collect_references(CloneManager& manager) const {
    for_each_list(*this, [&](const auto& list) {
        if (!list) return;
        for (const auto& [name, variable] : *list) manager.add_object(variable);
    });
}

Clonable* CustomShaderParameterSource::clone() const {
    // Held until whole: a copy that runs out of memory part way is deleted.
    auto copy = std::make_unique<CustomShaderParameterSource>();
    // Not deep: the graph's copying clones the variables itself, and cloning them here as well
    // would make a second set.
    copy->copy_from(*this, false);
    return copy.release();
}

// Has to follow clone, whose result still lists the source's variables.
void CustomShaderParameterSource::patch_references(const CloneMap& map) {
    for_each_list(*this, [&](auto& list) {
        if (!list) return;
        for (auto& entry : *list) {
            // The own time variable belongs to no copied graph: it stays.
            if (static_cast<const void*>(entry.second) == &time_variable_) continue;
            entry.second = map.remap(entry.second);
        }
    });
    // Copies shared with the source whose variables have just been replaced by the graph's copies.
    std::erase_if(variable_copies_, [this](const std::shared_ptr<Clonable>& copy) { return !lists(copy.get()); });
}

bool CustomShaderParameterSource::lists(const Clonable* variable) const {
    // The visitor cannot end the walk early, so the result is carried from list to list.
    bool found = false;
    for_each_list(*this, [&](const auto& list) {
        if (!list) return;
        for (const auto& entry : *list) found = found || static_cast<const Clonable*>(entry.second) == variable;
    });
    return found;
}

// A linear search by name. The first match is the sole one, because place_variable never lists a
// name twice in the same list. Null means no such entry, whether or not the list exists.
template <class Variable>
Variable* CustomShaderParameterSource::find(const ListPointer<Variable>& list, script::idstring name) {
    if (!list) return nullptr;
    for (const auto& [entry_name, variable] : *list) {
        if (entry_name == name) return variable;
    }
    return nullptr;
}

template <class Variable>
void CustomShaderParameterSource::add_variable(ListPointer<Variable>& list, uint32_t kind, script::idstring name,
                                               Variable* variable) {
    place_variable(list, variable_kinds_, kind, name, variable);
}

// Static, so that copy_from can fill lists and kinds that belong to no source yet. Adding "glow"
// as a float and then as a vector leaves it in both lists with vector3_kind recorded: get_float
// still finds the float, while set_variable and get_variable go to the vector.
template <class Variable>
void CustomShaderParameterSource::place_variable(ListPointer<Variable>& list,
                                                 std::map<script::idstring, uint32_t>& kinds, uint32_t kind,
                                                 script::idstring name, Variable* variable) {
    if (!list) list = std::make_unique<List<Variable>>();
    auto entry = list->begin();
    while (entry != list->end() && entry->first != name) ++entry;
    if (entry != list->end()) {
        entry->second = variable;
    } else {
        list->emplace_back(name, variable);
    }
    // Written after the list, so a recorded kind has an entry behind it even if growing the list
    // throws.
    kinds[name] = kind;
}

void CustomShaderParameterSource::add_float_variable(script::idstring name, FloatVariable* variable) {
    add_variable(float_variables_, float_kind, name, variable);
}

void CustomShaderParameterSource::add_vector3_variable(script::idstring name, Vector3Variable* variable) {
    add_variable(vector3_variables_, vector3_kind, name, variable);
}

void CustomShaderParameterSource::add_matrix_variable(script::idstring name, MatrixVariable* variable) {
    add_variable(matrix_variables_, matrix_kind, name, variable);
}

// Both object kinds use the same variable type, so the list and the kind passed here are all that
// tells them apart.
void CustomShaderParameterSource::add_object_a_variable(script::idstring name, ObjectVariable* variable) {
    add_variable(object_a_variables_, object_a_kind, name, variable);
}

void CustomShaderParameterSource::add_object_b_variable(script::idstring name, ObjectVariable* variable) {
    add_variable(object_b_variables_, object_b_kind, name, variable);
}

float CustomShaderParameterSource::get_float(script::idstring name) {
    const FloatVariable* variable = find(float_variables_, name);
    return variable != nullptr ? variable->value() : CustomSP::get_float(name);
}

// No copy is made: the reference is the one the variable hands out, and stays valid as long as the
// variable keeps it so.
const Vector3& CustomShaderParameterSource::get_vector3(script::idstring name) {
    const Vector3Variable* variable = find(vector3_variables_, name);
    return variable != nullptr ? variable->value() : CustomSP::get_vector3(name);
}

const Matrix4& CustomShaderParameterSource::get_matrix(script::idstring name) {
    const MatrixVariable* variable = find(matrix_variables_, name);
    return variable != nullptr ? variable->value() : CustomSP::get_matrix(name);
}

// Null stands both for a missing name and for a variable holding null; variable_kind tells the two
// apart.
const void* CustomShaderParameterSource::get_object_a(script::idstring name) {
    const ObjectVariable* variable = find(object_a_variables_, name);
    return variable != nullptr ? variable->value() : nullptr;
}

const void* CustomShaderParameterSource::get_object_b(script::idstring name) {
    const ObjectVariable* variable = find(object_b_variables_, name);
    return variable != nullptr ? variable->value() : nullptr;
}

// Looked up with find, so asking for an unknown name adds nothing to the map. A combiner searching
// its sources passes over one that answers no_kind.
uint32_t CustomShaderParameterSource::variable_kind(script::idstring name) {
    auto found = variable_kinds_.find(name);
    return found != variable_kinds_.end() ? found->second : no_kind;
}

// Take a source listing "time" and "glow", where "glow" can clone itself. A deep copy lists its
// own time variable and the clone, which it keeps in variable_copies_; a shallow one lists its own
// time variable and the source's "glow".
void CustomShaderParameterSource::copy_from(const CustomShaderParameterSource& source, bool deep) {
    // Going on would, with deep set, replace the registered variables by clones, and changes made
    // through the registered ones would no longer show here.
    if (&source == this) {
        set_name(source.name());
        clock_ = source.clock_;
        return;
    }
    // The lists, kinds and copies are made aside, then swapped in: a copy short of memory leaves this source as
    // it was, never naming the source's time variable nor copies that the unwinding frees.
    std::map<script::idstring, uint32_t> kinds = source.variable_kinds_;
    std::vector<std::shared_ptr<Clonable>> copies;
    auto copy_list = [&](const auto& from) {
        using Entries = typename std::remove_reference_t<decltype(from)>::element_type;
        std::unique_ptr<Entries> list;
        // A kind the source never used stays without a list here too.
        if (!from) return list;
        list = std::make_unique<Entries>(*from);
        for (auto& entry : *list) {
            using Variable = std::remove_pointer_t<decltype(entry.second)>;
            // Cloning goes entry by entry, so a variable listed under two names gives two separate
            // clones.
            std::unique_ptr<Clonable> copy(deep ? entry.second->clone() : nullptr);
            // The cast fails for a null clone and for one of another type. The latter is freed at
            // the end of this pass, and the entry keeps the source's variable.
            if (auto* variable = dynamic_cast<Variable*>(copy.get())) {
                entry.second = variable;
                copies.emplace_back(std::move(copy));
                continue;
            }
            // A shared variable that the source's own copying made lives on while this source lists it.
            const Clonable* shared = entry.second;
            const auto owned = std::find_if(source.variable_copies_.begin(), source.variable_copies_.end(),
                                            [shared](const auto& kept) { return kept.get() == shared; });
            // A variable not found there belongs to whoever registered it, who has to keep it
            // alive for this source as well.
            if (owned != source.variable_copies_.end()) copies.push_back(*owned);
        }
        return list;
    };
    ListPointer<Vector3Variable> vector3_variables = copy_list(source.vector3_variables_);
    ListPointer<FloatVariable> float_variables = copy_list(source.float_variables_);
    ListPointer<ObjectVariable> object_a_variables = copy_list(source.object_a_variables_);
    ListPointer<MatrixVariable> matrix_variables = copy_list(source.matrix_variables_);
    ListPointer<ObjectVariable> object_b_variables = copy_list(source.object_b_variables_);
    // Every copy offers the time of its own clock.
    place_variable<FloatVariable>(float_variables, kinds, float_kind, time_name(), &time_variable_);

    // The first change to this source. Should setting the name throw, the clock, lists and kinds
    // are still the former ones.
    set_name(source.name());
    clock_ = source.clock_;
    vector3_variables_.swap(vector3_variables);
    float_variables_.swap(float_variables);
    object_a_variables_.swap(object_a_variables);
    matrix_variables_.swap(matrix_variables);
    object_b_variables_.swap(object_b_variables);
    // Swapped together with the lists, as script access relies on each recorded kind having its
    // entry.
    variable_kinds_.swap(kinds);
    // The former copies go only now, with the locals: the source may list some of them.
    variable_copies_.swap(copies);
}

void CustomShaderParameterSource::play(float speed) {
    clock_.resume();
    clock_.set_speed(speed);
}

void CustomShaderParameterSource::set_variable(script::idstring name, script::ScriptValue value) {
    switch (variable_kind(name)) {
        // The result of find is used without a test because a recorded kind implies an entry in
        // that list, and entries are replaced but never removed.
        case float_kind: find(float_variables_, name)->assign(value); break;
        case vector3_kind: find(vector3_variables_, name)->assign(value); break;
        case matrix_kind: find(matrix_variables_, name)->assign(value); break;
        case object_a_kind: find(object_a_variables_, name)->assign(value); break;
        case object_b_kind: find(object_b_variables_, name)->assign(value); break;
        default: break;
    }
}

script::ScriptValue CustomShaderParameterSource::get_variable(script::idstring name) {
    switch (variable_kind(name)) {
        case float_kind: return script::ClassNumber::make_value(get_float(name));
        case vector3_kind: return script::make_value(get_vector3(name));
        // Only the rotation comes back, so a matrix's translation cannot be read this way.
        case matrix_kind: {
            GQuat rotation;
            rotation.from_matrix(get_matrix(name));
            return script::make_value(rotation);
        }
        // Object variables end here too: scripts can assign them through set_variable but not read
        // them back.
        default: return script::ScriptValue();
    }
}

}  // namespace kst
