/*
 * Defines the constant and key-frame controllers for floats and vectors, and the linear, step and
 * Bezier rules that turn keys into values. A key-frame class is put together from template
 * arguments: its value level, key type, type id and interpolation. An interpolation is handed a
 * bracket, which holds the lower and upper key, the time span and the fraction between them, and
 * writes the value to its output. Linear and step tracks share a setter that takes a time and a
 * value, while Bezier keys also carry tangents.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <type_traits>

#include "scene/keyframe_controller.h"

namespace kst {

// Interpolations of a key-track bracket for floats and vectors.
struct LinearInterpolation {
    // a (1 - f) + b f, per component, in that form.
    template <class Bracket, class T>
    static void value(const Bracket& bracket, T& out);
};
struct StepInterpolation {
    // The lower key's value; the fraction is ignored.
    template <class Bracket, class T>
    static void value(const Bracket& bracket, T& out) {
        // The upper key is not read, so the value holds for the whole bracket: between keys of 2
        // and 5 it is still 2 at a fraction of 0.9.
        out = bracket.lower->value;
    }
};
struct BezierInterpolation {
    // The cubic through the lower key, the two control points one third of the span along the keys'
    // tangents, and the upper key, per component.
    template <class Bracket, class T>
    static void value(const Bracket& bracket, T& out);
};

class ConstFloatController final
    : public ConstController<ConstFloatController, FloatController, type_ids::const_float_controller> {
public:
    static constexpr const char* class_name = "ConstFloatController";
    // The figures of the constant controllers rise by 4 with each float component: 12 for one, 16
    // for two and 20 for three.
    static constexpr uint32_t memory_bytes = 12;
    using ConstController::ConstController;
};

class ConstVector2Controller final
    : public ConstController<ConstVector2Controller, Vector2Controller, type_ids::const_vector2_controller> {
public:
    static constexpr const char* class_name = "ConstVector2Controller";
    static constexpr uint32_t memory_bytes = 16;
    using ConstController::ConstController;
    ConstVector2Controller(float x, float y) : ConstController(Vector2(x, y)) {}
};

class ConstVector3Controller final
    : public ConstController<ConstVector3Controller, Vector3Controller, type_ids::const_vector3_controller> {
public:
    static constexpr const char* class_name = "ConstVector3Controller";
    static constexpr uint32_t memory_bytes = 20;
    using ConstController::ConstController;
};

// A key-frame controller whose keys can be set one by one.
template <class Derived, class Level, class Key, uint32_t Id, class Interpolation>
class SettableKeyframeController : public KeyframeController<Derived, Level, Key, Id, Interpolation> {
public:
    void set_key(float time, const typename Level::value_type& value) {
        Key key;
        key.time = time;
        key.value = value;
        // The track belongs to a base class that depends on the template parameters, so the
        // compiler finds it only through this->.
        this->track.set_key(key);
    }
    // Prints the keys, whereas the Bezier controllers print their class name alone.
    std::ostream& print(std::ostream& out) const override { return this->print_keys(out); }
};

class LinearFloatController final
    : public SettableKeyframeController<LinearFloatController, FloatController, FloatKey,
                                        type_ids::linear_float_controller, LinearInterpolation> {
public:
    static constexpr const char* class_name = "LinearFloatController";
};

class StepFloatController final
    : public SettableKeyframeController<StepFloatController, FloatController, FloatKey, type_ids::step_float_controller,
                                        StepInterpolation> {
public:
    static constexpr const char* class_name = "StepFloatController";
};

class LinearVector2Controller final
    : public SettableKeyframeController<LinearVector2Controller, Vector2Controller, Vector2Key,
                                        type_ids::linear_vector2_controller, LinearInterpolation> {
public:
    static constexpr const char* class_name = "LinearVector2Controller";
};

class StepVector2Controller final
    : public SettableKeyframeController<StepVector2Controller, Vector2Controller, Vector2Key,
                                        type_ids::step_vector2_controller, StepInterpolation> {
public:
    static constexpr const char* class_name = "StepVector2Controller";
};

class LinearVector3Controller final
    : public SettableKeyframeController<LinearVector3Controller, Vector3Controller, Vector3Key,
                                        type_ids::linear_vector3_controller, LinearInterpolation> {
public:
    static constexpr const char* class_name = "LinearVector3Controller";
    // Both end keys become the mean of the first and last value; the next keys fade towards it over n keys.
    void loop_blend(int32_t count) override;
};

class StepVector3Controller final
    : public SettableKeyframeController<StepVector3Controller, Vector3Controller, Vector3Key,
                                        type_ids::step_vector3_controller, StepInterpolation> {
public:
    static constexpr const char* class_name = "StepVector3Controller";
};

// Keys carry the value with its in and out tangent.
class BezierFloatController final : public KeyframeController<BezierFloatController, FloatController, BezierFloatKey,
                                                              type_ids::bezier_float_controller, BezierInterpolation> {
public:
    static constexpr const char* class_name = "BezierFloatController";
    // Both tangents are slopes, in value per unit of time, pointing forward in time; evaluation
    // scales them by a third of the span to the neighbouring key.
    void set_key(float time, float value, float in_tangent, float out_tangent);
    std::ostream& print(std::ostream& out) const override;
};

// Its keys come only from records.
class BezierVector3Controller final
    : public KeyframeController<BezierVector3Controller, Vector3Controller, BezierVector3Key,
                                type_ids::bezier_vector3_controller, BezierInterpolation> {
public:
    static constexpr const char* class_name = "BezierVector3Controller";
    std::ostream& print(std::ostream& out) const override;
};

// The per-component blend a (1 - f) + b f.
inline float blend(float a, float b, float f) { return a * (1.0f - f) + b * f; }
inline Vector2 blend(const Vector2& a, const Vector2& b, float f) { return {blend(a.x, b.x, f), blend(a.y, b.y, f)}; }
inline Vector3 blend(const Vector3& a, const Vector3& b, float f) {
    return {blend(a.x, b.x, f), blend(a.y, b.y, f), blend(a.z, b.z, f)};
}

// The float overload of blend has to be declared above this definition. Lookup by argument type at
// instantiation finds nothing for a built-in type, so a later declaration would not be seen.
template <class Bracket, class T>
void LinearInterpolation::value(const Bracket& bracket, T& out) {
    // For finite values this form gives exactly the lower value at fraction 0 and the upper value
    // at 1, where a + (b - a) f could miss the upper one by rounding.
    out = blend(bracket.lower->value, bracket.upper->value, bracket.fraction);
}

namespace detail {

// The cubic g^3 p0 + 3 g^2 f p1 + 3 g f^2 p2 + f^3 p3 with common factors taken out. Points 0, 0,
// 1, 1 at f = 0.5 give 0.25 * 0 + 0.25 * (1.5 + 0.5) = 0.5.
inline float bezier(float p0, float p1, float p2, float p3, float f) {
    const float g = 1.0f - f;
    return g * g * (g * p0 + 3.0f * f * p1) + f * f * (3.0f * g * p2 + f * p3);
}

// The curve leaves a with slope a_out and reaches b with slope b_in, which is why the second
// offset is subtracted. With a = 0, b = 3, both tangents 1 and a span of 3, third is 1 and the
// points are 0, 1, 2, 3: a straight line.
inline float bezier_segment(float a, float a_out, float b, float b_in, float third, float f) {
    return bezier(a, a + third * a_out, b - third * b_in, b, f);
}

}  // namespace detail

template <class Bracket, class T>
void BezierInterpolation::value(const Bracket& bracket, T& out) {
    const auto& a = *bracket.lower;
    const auto& b = *bracket.upper;
    // Because the tangents are slopes over time, the control points must scale with the span; a
    // span of 0 puts them on the keys themselves.
    const float third = bracket.span * 0.33333334f;
    const float f = bracket.fraction;
    // The choice is made at compile time because a float cannot be indexed, so the loop must not
    // be compiled for it.
    if constexpr (std::is_same_v<T, float>) {
        out = detail::bezier_segment(a.value, a.out_tangent, b.value, b.in_tangent, third, f);
    } else {
        // Three components are fixed here, so this branch suits Vector3 keys; a Vector2 has no
        // third component to index.
        for (int32_t i = 0; i < 3; ++i) {
            out[i] = detail::bezier_segment(a.value[i], a.out_tangent[i], b.value[i], b.in_tangent[i], third, f);
        }
    }
}

}  // namespace kst
