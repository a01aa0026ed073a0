#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/vector_math.h"
#include "render/custom_sp.h"
#include "scene/animation_clock.h"
#include "script/member_binding.h"

namespace kst {

// One named value of a custom source. Variables are shared, not duplicated, by deep copies: clone answers
// null unless a variable says otherwise.
template <class T>
class CustomShaderVariable : public Clonable {
public:
    // Floats and object pointers by value, vectors and matrices by reference.
    using Result = std::conditional_t<std::is_class_v<T>, const T&, T>;

    virtual Result value() const = 0;
    virtual void assign(const script::ScriptValue& value) = 0;
};

// Named shader variables in five lists by kind, and a clock whose time every source offers as the float
// variable "time". Scripts drive the clock and read and write variables by name; they cannot create any.
// The source does not own the variables registered with it, only the copies that its own copying made (shared
// with the sources that copy it without the deep flag). Its record is the name alone.
class CustomShaderParameterSource : public CustomSP,
                                    public PersistentObject,
                                    public script::ScriptBound<CustomShaderParameterSource> {
public:
    static constexpr uint32_t class_type_id = type_ids::custom_shader_parameter_source;
    static constexpr uint32_t script_type_key = type_ids::custom_shader_parameter_source;
    static constexpr const char* script_type_name = "<CustomShaderParameterSource>";
    static void register_members(script::IdIndex& table) { add_script_members(table); }
    // "time", "play", "pause", "stop", "is_playing", "set_variable", "get_variable", in this order.
    static void add_script_members(script::IdIndex& table);

    using FloatVariable = CustomShaderVariable<float>;
    using Vector3Variable = CustomShaderVariable<Vector3>;
    using MatrixVariable = CustomShaderVariable<Matrix4>;
    using ObjectVariable = CustomShaderVariable<const void*>;

    // Answers the clock's time; assignments change nothing.
    class TimeVariable : public FloatVariable {
    public:
        explicit TimeVariable(const CustomShaderParameterSource& owner) : owner_(owner) {}
        float value() const override { return owner_.time(); }
        void assign(const script::ScriptValue&) override {}

    private:
        const CustomShaderParameterSource& owner_;
    };

    // On a copy of the default game clock, so a new source's time is the game timer's.
    CustomShaderParameterSource();
    // The other's name, clock and kinds, with its variables (clones where a variable makes them) and a time
    // variable of its own.
    CustomShaderParameterSource(const CustomShaderParameterSource& other);
    CustomShaderParameterSource& operator=(const CustomShaderParameterSource& other);
    ~CustomShaderParameterSource() override;

    bool is_a(uint32_t type_id) const override;
    uint32_t type_id() const override;
    // Every variable: a deep copy of the graph copies those that copy themselves and shares the others.
    void collect_references(CloneManager& manager) const override;
    // A copy sharing the variables, which the deep copy of the graph then re-points at their copies.
    Clonable* clone() const override;
    // Re-points the variables only: the clone manager patches the copies it made, and shared ones stay as they
    // are.
    void patch_references(const CloneMap& map) override;

    // The variable of that name in the list of the query's kind; the defaults otherwise.
    float get_float(script::idstring name) override;
    const Vector3& get_vector3(script::idstring name) override;
    const Matrix4& get_matrix(script::idstring name) override;
    const void* get_object_a(script::idstring name) override;
    const void* get_object_b(script::idstring name) override;
    uint32_t variable_kind(script::idstring name) override;

    // A name already in the kind's list keeps its place with the new variable; the name's kind becomes this
    // one, but a list of another kind keeps the name.
    void add_float_variable(script::idstring name, FloatVariable* variable);
    void add_vector3_variable(script::idstring name, Vector3Variable* variable);
    void add_matrix_variable(script::idstring name, MatrixVariable* variable);
    void add_object_a_variable(script::idstring name, ObjectVariable* variable);
    void add_object_b_variable(script::idstring name, ObjectVariable* variable);

    // Name and clock always; kinds and lists unless the source is this one; with `deep`, variables that clone
    // themselves are replaced by their clones. "time" stays this source's own. Throws std::bad_alloc leaving
    // this source as it was.
    void copy_from(const CustomShaderParameterSource& source, bool deep);

    // The script members.
    float time() const { return clock_.time(); }
    void set_time(float value) { clock_.set_time(value); }
    void play(float speed);
    void pause() { clock_.pause(); }
    void stop() { clock_.stop(); }
    bool is_playing() const { return clock_.is_playing(); }
    // Nothing for a name without a variable, and nothing for "time".
    void set_variable(script::idstring name, script::ScriptValue value);
    // A number, a vector, the rotation of a matrix as a quaternion; void for object kinds and unknown names.
    script::ScriptValue get_variable(script::idstring name);

    const AnimationClock& clock() const { return clock_; }

private:
    template <class Variable>
    using List = std::vector<std::pair<script::idstring, Variable*>>;
    template <class Variable>
    using ListPointer = std::unique_ptr<List<Variable>>;

    template <class Variable>
    void add_variable(ListPointer<Variable>& list, uint32_t kind, script::idstring name, Variable* variable);
    // The same into the given list and kinds.
    template <class Variable>
    static void place_variable(ListPointer<Variable>& list, std::map<script::idstring, uint32_t>& kinds, uint32_t kind,
                               script::idstring name, Variable* variable);
    template <class Variable>
    static Variable* find(const ListPointer<Variable>& list, script::idstring name);
    // Calls the visitor with each of the five lists, in the order deep copies take them.
    template <class Source, class Visitor>
    static void for_each_list(Source& source, Visitor&& visitor);
    // Whether a variable is listed under any name.
    bool lists(const Clonable* variable) const;

    ListPointer<Vector3Variable> vector3_variables_;
    ListPointer<FloatVariable> float_variables_;
    ListPointer<ObjectVariable> object_a_variables_;
    ListPointer<MatrixVariable> matrix_variables_;
    ListPointer<ObjectVariable> object_b_variables_;
    std::map<script::idstring, uint32_t> variable_kinds_;
    AnimationClock clock_;
    TimeVariable time_variable_;
    // Variable copies that copying made and no caller owns; each lives while a source lists it.
    std::vector<std::shared_ptr<Clonable>> variable_copies_;
};

}  // namespace kst
