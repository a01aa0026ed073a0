#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/vector_math.h"
#include "script/id_index.h"
#include "script/idstring.h"
#include "script/library.h"
#include "script/script_value.h"
#include "xml/xml_define.h"

namespace kst {

class Archive;
class XMLDocument;
class XMLNodeIterator;
namespace script {
class ScriptMap;
class ScriptVector;
}  // namespace script

// One node of a parsed XML document: an element, a run of character data or a macro definition. A node owns
// its children. Attributes are called parameters. Scripts see nodes as "<XMLNode>" objects.
class XMLNode : public script::LibraryHelper, public script::StaticMemberSet<XMLNode> {
public:
    static constexpr uint32_t script_type_key = 0x14C37EF0u;
    static constexpr const char* script_type_name = "<XMLNode>";
    static constexpr const char* script_signature_name = "XMLNode";

    // Node types are single bits, so that a set of types is a mask.
    enum Type : uint32_t {
        NONE = 0,
        ELEMENT = 1,
        TEXT = 2,
        DEFINE = 4
    };
    using Parameter = std::pair<script::idstring, std::string>;

    // A cursor over a node's children that skips those whose type has no bit in the mask.
    class ChildIterator {
    public:
        ChildIterator() = default;
        ChildIterator(size_t position, uint32_t mask, const XMLNode* node);
        void advance();
        ChildIterator& operator++() {
            advance();
            return *this;
        }
        bool operator==(const ChildIterator& other) const { return position_ == other.position_; }
        bool operator!=(const ChildIterator& other) const { return position_ != other.position_; }
        XMLNode* operator*() const;
        XMLNode* operator->() const { return **this; }
        size_t position() const { return position_; }
        uint32_t mask() const { return mask_; }
        const XMLNode* node() const { return node_; }

    private:
        void skip();
        size_t position_ = 0;
        uint32_t mask_ = 0;
        const XMLNode* node_ = nullptr;
    };

    XMLNode();
    XMLNode(const XMLNode& source);
    XMLNode& operator=(const XMLNode& source) = delete;  // assign() says what is copied
    ~XMLNode() override;

    void assign(const XMLNode& source);
    bool operator==(const XMLNode& other) const;
    bool operator!=(const XMLNode& other) const { return !(*this == other); }

    // Fields.
    uint32_t type() const { return type_; }
    void set_type(uint32_t type) { type_ = type; }
    uint32_t line() const { return line_; }
    void set_line(uint32_t line) { line_ = line; }
    script::idstring name_id() const { return name_; }
    const std::string& text() const;
    void set_text(const std::string& text);
    // Shares the text with every node given the same pointer (text nodes read from a parse cache).
    void set_text(std::shared_ptr<const std::string> text) { text_ = std::move(text); }
    const XMLDefine& define() const { return define_; }
    void set_define(XMLDefine define);
    const std::vector<Parameter>& parameters() const { return parameters_; }
    void clear_parameters() { parameters_.clear(); }
    // Replaces every parameter; the names must differ from each other.
    void set_parameters(std::vector<Parameter> parameters) { parameters_ = std::move(parameters); }
    const std::vector<std::unique_ptr<XMLNode>>& children() const { return children_; }
    XMLNode* parent() const { return parent_; }
    bool read_only() const { return read_only_; }
    const std::string& file_name() const;
    void set_file_name(const std::string& file_name);
    // Shares the text with every node given the same pointer: the nodes of one document hold its path once.
    void set_file_name(std::shared_ptr<const std::string> file_name) { file_name_ = std::move(file_name); }
    XMLDocument* owned_document() const { return owned_document_; }
    void set_owned_document(XMLDocument* document) { owned_document_ = document; }

    // Names and parameters.
    const std::string& name() const;  // "#text" for a text node
    void set_name(script::idstring name);
    // Stores the name without the read-only test, as the parser does.
    void set_name_id(script::idstring name) { name_ = name; }
    bool has_parameter(const std::string& name) const;
    bool has_parameter(const char* name) const { return has_parameter(std::string(name)); }
    bool has_parameter(script::idstring name) const;
    const std::string& parameter(const std::string& name) const;
    const std::string& parameter(const char* name) const { return parameter(std::string(name)); }
    const std::string* find_parameter(script::idstring name, const std::string* fallback) const;
    std::string& parameter_ref(script::idstring name);
    void set_parameter(script::idstring name, const std::string& value);
    std::string& assign_parameter(const Parameter& parameter);
    void remove_parameter(script::idstring name);

    // Typed getters: an absent parameter leaves out untouched and gives false (or the fallback).
    script::idstring get_idstring_parameter(script::idstring name, script::idstring fallback) const;
    bool get_string_parameter(std::string& out, script::idstring name) const;
    bool get_int_parameter(int& out, script::idstring name) const;
    bool get_float_parameter(float& out, script::idstring name) const;
    bool get_vector3_parameter(Vector3& out, script::idstring name) const;
    bool get_bool_parameter(bool& out, script::idstring name) const;
    bool read_float_pair(float out[2], script::idstring name) const;
    bool read_float_pair(Vector2& out, script::idstring name) const;

    // Text and file.
    std::string get_text(bool unused = false) const;
    std::string get_file_name() const { return file_name(); }

    // Children.
    int num_children() const { return int(children_.size()); }
    XMLNode* child(int index) const;
    ChildIterator begin(uint32_t mask) const { return ChildIterator(0, mask, this); }
    ChildIterator end() const { return ChildIterator(children_.size(), 0, this); }
    ChildIterator remove_child(ChildIterator at);
    void set_read_only(bool flag);
    ChildIterator insert_child_copy(size_t position, const XMLNode& source);
    void append_child_copy(const XMLNode& source);
    // Appends a node without setting its parent, as the parser and the include step do.
    void append_child(std::unique_ptr<XMLNode> child);
    void clear_children() { children_.clear(); }

    // Writes the subtree as text lines. Stopped part-way (a tree nested deeper than the walk limit, a refused
    // write), it marks the archive's save failed before the error passes on (Archive::fail).
    void write(Archive& out, int depth = 0) const;

    // Script interface: read-only members over the node.
    static void register_members(script::IdIndex& table);
    script::ScriptInterface* get_interface(uint32_t type_key) override;
    void on_unreferenced() override;
    std::string class_name() const override { return script_type_name; }
    script::IdIndex* member_table() const override { return static_member_table(); }

    std::string script_name() const { return name(); }
    bool script_has_parameter(const std::string& name) const { return has_parameter(name); }
    std::string script_parameter(const std::string& name) const { return parameter(name); }
    script::ScriptMap* parameter_map() const;
    void for_each(const std::string& name, script::ScriptValue callback);
    XMLNode* script_child(int index) const { return child(index); }
    int script_num_children() const { return num_children(); }
    script::ScriptVector* script_children() const;
    XMLNodeIterator* iterator();

private:
    void assign_at(const XMLNode& source, uint32_t depth);
    bool equals_at(const XMLNode& other, uint32_t depth) const;
    void get_text_at(std::string& out, uint32_t depth) const;
    void set_read_only_at(bool flag, uint32_t depth);
    void write_at(Archive& out, int indent, uint32_t depth) const;

    uint32_t type_ = NONE;
    uint32_t line_ = 0;
    script::idstring name_;
    std::shared_ptr<const std::string> text_;  // null for an empty text
    XMLDefine define_;
    std::vector<Parameter> parameters_;
    std::vector<std::unique_ptr<XMLNode>> children_;
    XMLNode* parent_ = nullptr;
    bool read_only_ = false;
    std::shared_ptr<const std::string> file_name_;  // null for an empty name
    XMLDocument* owned_document_ = nullptr;
    // Links the nodes of a subtree being destroyed, which then needs no memory of its own.
    XMLNode* next_to_destroy_ = nullptr;
};

// Raises the error of a tree walk that went deeper than the element depth limit.
void check_xml_walk_depth(uint32_t depth);

}  // namespace kst
