#pragma once

#include <memory>

#include "scene/controller.h"

namespace kst {

class XMLNode;

// Controllers described in XML. A node with the attribute "v" gives a constant of that value. Otherwise its
// "key" children (attributes "t" and "v"; children lacking either are skipped) give the keys of a linear
// track, their times multiplied by time_scale, which loops when "cycle" is exactly "true". Missing numbers in
// a key's "v" keep those of the key before. The caller owns the controller.
std::unique_ptr<FloatController> create_float_controller_from_xml(const XMLNode& node, float time_scale);
std::unique_ptr<Vector3Controller> create_vector3_controller_from_xml(const XMLNode& node, float time_scale);
std::unique_ptr<Vector2Controller> create_vector2_controller_from_xml(const XMLNode& node, float time_scale);

}  // namespace kst
