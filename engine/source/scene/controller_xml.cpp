#include "scene/controller_xml.h"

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

template <class Level, class Const, class Linear>
std::unique_ptr<Level> create_from_xml(const XMLNode& node, float time_scale) {
    using Value = typename Level::value_type;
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
        if (!child->has_parameter(names().time) || !child->has_parameter(names().value)) continue;
        float time = 0.0f;
        child->get_float_parameter(time, names().time);
        read_value(**child, value);
        controller->set_key(time * time_scale, value);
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
