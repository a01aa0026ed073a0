/*
 * Walks the element children of a node for a script, one per call, keeping an index rather than a
 * child pointer so that the child list may change between calls.
 */
#include "xml/xml_node_iterator.h"

#include "script/member_binding.h"
#include "xml/xml_node.h"

namespace kst {

void XMLNodeIterator::register_members(script::IdIndex& table) { table.add_member("next", &XMLNodeIterator::next); }

XMLNodeIterator::XMLNodeIterator(XMLNode& node) : node_(script::ScriptValue::from_object(&node)) {
    const auto first = node.begin(XMLNode::ELEMENT);
    position_ = first.position();
}

XMLNodeIterator::~XMLNodeIterator() { detach_from_table(); }

// Deletes itself, so an iterator must come from new.
void XMLNodeIterator::on_unreferenced() { delete this; }

XMLNode* XMLNodeIterator::node() const {
    void* found = node_.get_interface(XMLNode::script_type_key);
    return found ? static_cast<XMLNode*>(static_cast<script::ScriptInterface*>(found)) : nullptr;
}

script::ScriptValue XMLNodeIterator::next() {
    XMLNode* walked = node();
    if (!walked) return script::ScriptValue();
    if (first_) {
        first_ = false;
    } else if (position_ < walked->children().size()) {
        // With a text at 0 and elements at 1 and 3, the first call gives 1; this step looks from 2
        // and lands on 3.
        position_ = XMLNode::ChildIterator(position_ + 1, XMLNode::ELEMENT, walked).position();
    }
    // Children may have changed since the last call: look again from the cursor.
    position_ = XMLNode::ChildIterator(position_, XMLNode::ELEMENT, walked).position();
    if (position_ >= walked->children().size()) return script::ScriptValue();
    return script::ScriptValue::from_object(walked->children()[position_].get());
}

}  // namespace kst
