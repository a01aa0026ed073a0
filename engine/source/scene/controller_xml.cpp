#include "scene/controller_xml.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "scene/float_vector_controllers.h"
#include "xml/xml_node.h"

namespace kst {

namespace {

struct ControllerNames {
    script::idstring value{"v"};
    script::idstring time{"t"};
    script::idstring key{"key"};
    script::idstring cycle{"cycle"};
};

const ControllerNames& names() {
    static const ControllerNames interned;
    return interned;
}

bool read_value(const XMLNode& node, float& out) { return node.get_float_parameter(out, names().value); }
bool read_value(const XMLNode& node, Vector3& out) { return node.get_vector3_parameter(out, names().value); }
bool read_value(const XMLNode& node, Vector2& out) { return node.read_float_pair(out, names().value); }

bool all_finite(float value) { return std::isfinite(value); }
bool all_finite(const Vector2& value) { return std::isfinite(value.x) && std::isfinite(value.y); }
bool all_finite(const Vector3& value) {
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

// Whether the text begins with a number and each number the readers take from it, up to `count`, is finite.
// Fewer numbers are fine: the readers keep the missing components.
bool leads_with_finite_numbers(const std::string& text, size_t count) {
    const char* at = text.c_str();
    for (size_t taken = 0; taken < count; ++taken) {
        char* end = nullptr;
        const float number = std::strtof(at, &end);
        if (end == at) return taken > 0;
        if (!std::isfinite(number)) return false;
        at = end;
    }
    return true;
}

template <class Level, class Const, class Linear>
std::unique_ptr<Level> create_from_xml(const XMLNode& node, float time_scale) {
    using Value = typename Level::value_type;
    constexpr size_t components = sizeof(Value) / sizeof(float);
    if (node.has_parameter(names().value)) {
        Value value{};
        read_value(node, value);
        return std::make_unique<Const>(value);
    }
    bool cycle = false;
    node.get_bool_parameter(cycle, names().cycle);
    auto controller = std::make_unique<Linear>();
    controller->track.loop = cycle;
    // One value for all keys: a key that supplies fewer numbers keeps the rest of the key before.
    Value value{};
    for (XMLNode::ChildIterator child(0, XMLNode::ELEMENT, &node); *child != nullptr; ++child) {
        if (child->name_id() != names().key) continue;
        const std::string* time_text = child->find_parameter(names().time, nullptr);
        const std::string* value_text = child->find_parameter(names().value, nullptr);
        if (time_text == nullptr || value_text == nullptr) continue;
        // A time or value that is not a finite number is skipped as a missing one is: read as 0 it would
        // replace the key at 0, and a NaN or infinite time would leave the range and every value NaN.
        if (!leads_with_finite_numbers(*time_text, 1) || !leads_with_finite_numbers(*value_text, components)) {
            continue;
        }
        float time = 0.0f;
        child->get_float_parameter(time, names().time);
        time *= time_scale;
        Value read = value;
        read_value(**child, read);
        if (!std::isfinite(time) || !all_finite(read)) continue;
        value = read;
        controller->set_key(time, value);
    }
    return controller;
}

}  // namespace

std::unique_ptr<FloatController> create_float_controller_from_xml(const XMLNode& node, float time_scale) {
    return create_from_xml<FloatController, ConstFloatController, LinearFloatController>(node, time_scale);
}

std::unique_ptr<Vector3Controller> create_vector3_controller_from_xml(const XMLNode& node, float time_scale) {
    return create_from_xml<Vector3Controller, ConstVector3Controller, LinearVector3Controller>(node, time_scale);
}

std::unique_ptr<Vector2Controller> create_vector2_controller_from_xml(const XMLNode& node, float time_scale) {
    return create_from_xml<Vector2Controller, ConstVector2Controller, LinearVector2Controller>(node, time_scale);
}

}  // namespace kst
