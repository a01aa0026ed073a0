#pragma once

#include <cstddef>
#include <cstdint>

#include "script/member_binding.h"
#include "script/script_value.h"

namespace kst {

class XMLNode;

// A script's cursor over the element children of a node ("<XMLNodeIterator>"). Scripts own every iterator.
// The node is held as a script value, so an iterator whose node was destroyed sees that and ends instead of
// reading freed memory.
class XMLNodeIterator : public script::ScriptBound<XMLNodeIterator> {
public:
    static constexpr uint32_t script_type_key = 0x022B6A50u;
    static constexpr const char* script_type_name = "<XMLNodeIterator>";
    static constexpr const char* script_signature_name = "XMLNodeIterator";
    static void register_members(script::IdIndex& table);

    explicit XMLNodeIterator(XMLNode& node);
    ~XMLNodeIterator() override;

    void on_unreferenced() override;

    // The current element child, moving on first except on the first call; void at the end.
    script::ScriptValue next();

private:
    XMLNode* node() const;

    script::ScriptValue node_;
    size_t position_ = 0;  // index of the cursor in the node's children
    bool first_ = true;
};

}  // namespace kst
