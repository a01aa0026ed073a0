/*
 * Gives scripts their view of a node: register_members() lists the names they may call, and
 * get_interface() answers for the node's own type key before asking the base class. Containers and
 * iterators are new objects handed over as raw pointers, while the child nodes in them are the
 * tree's own nodes, not copies. Nodes belong to their parent, so on_unreferenced() destroys
 * nothing but an owned document.
 */
#include <memory>

#include "script/class_string.h"
#include "script/containers/script_map.h"
#include "script/containers/script_vector.h"
#include "script/member_binding.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"
#include "xml/xml_node_iterator.h"

namespace kst {

void XMLNode::register_members(script::IdIndex& table) {
    table.add_member("name", &XMLNode::script_name);
    table.add_member("has_parameter", &XMLNode::script_has_parameter);
    table.add_member("parameter", &XMLNode::script_parameter);
    table.add_member("parameter_map", &XMLNode::parameter_map);
    table.add_member("for_each", &XMLNode::for_each);
    table.add_member("child", &XMLNode::script_child);
    table.add_member("num_children", &XMLNode::script_num_children);
    table.add_member("children", &XMLNode::script_children);
    table.add_member("iterator", &XMLNode::iterator);
}

script::ScriptInterface* XMLNode::get_interface(uint32_t type_key) {
    if (type_key == script_type_key) return static_cast<script::ScriptInterface*>(this);
    return LibraryHelper::get_interface(type_key);
}

void XMLNode::on_unreferenced() {
    XMLDocument* document = owned_document_;
    if (!document) return;
    // The document may be this very node: nothing of it is touched after the delete.
    owned_document_ = nullptr;
    delete document;
}

script::ScriptMap* XMLNode::parameter_map() const {
    // A unique_ptr holds the map until it is filled, so an error on the way frees it.
    auto map = std::make_unique<script::ScriptMap>(true);
    for (const Parameter& parameter : parameters_) {
        map->set_item(script::ClassString::make_value_from_id(parameter.first),
                      script::ClassString::make_value(parameter.second));
    }
    return map.release();
}

script::ScriptVector* XMLNode::script_children() const {
    auto children = std::make_unique<script::ScriptVector>(true);
    for (const auto& child : children_) {
        if (child->type_ == ELEMENT) children->push_back(script::ScriptValue::from_object(child.get()));
    }
    return children.release();
}

void XMLNode::for_each(const std::string& name, script::ScriptValue callback) {
    // The children present now, held as script values: a callback that destroys nodes makes them read as
    // destroyed instead of leaving dangling pointers.
    std::vector<script::ScriptValue> matching;
    for (const auto& child : children_) {
        // name() answers #text for a text node, so that name reaches the text children.
        if (child->name() == name) matching.push_back(script::ScriptValue::from_object(child.get()));
    }
    for (const script::ScriptValue& child : matching) {
        // An earlier callback may have destroyed this child. The loop uses locals alone, so this
        // node may be gone by then as well.
        if (child.get_interface(script_type_key) == nullptr) continue;
        callback.call(script::ArgList{child});
    }
}

XMLNodeIterator* XMLNode::iterator() { return new XMLNodeIterator(*this); }

}  // namespace kst
