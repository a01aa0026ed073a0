/*
 * Holds the tree of a parsed document, where a node owns its children, and copies, compares,
 * searches, edits and writes it. Copying, comparing, collecting text, setting the read-only flag
 * and writing are recursive walks that start at depth 1 and call check_xml_walk_depth() on each
 * level, so a tree that is too deep ends in an error instead of exhausting the stack; destruction
 * uses a loop. The getters find parameters through find_parameter(), a linear search, and convert
 * what it gives. Of the setters, set_name(), set_parameter() and remove_parameter() test the
 * read-only flag and silently do nothing when it is set; the others write regardless.
 */
#include "xml/xml_node.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "core/errors.h"
#include "utility/archive.h"
#include "xml/xml_block_writes.h"
#include "xml/xml_limits.h"

namespace kst {

namespace {

// The getters return references, so a null text, a null file name and an absent parameter need one
// string that outlives the call.
const std::string& empty_string() {
    static const std::string empty;
    return empty;
}

}  // namespace

// The first node of a walk has depth 1, so with a limit of 256 a node at depth 256 passes and one
// at 257 throws.
void check_xml_walk_depth(uint32_t depth) {
    if (depth > xml_limits().max_element_depth) throw ErrorWithCStack("XML elements nested too deeply");
}

// ---- ChildIterator ----

XMLNode::ChildIterator::ChildIterator(size_t position, uint32_t mask, const XMLNode* node)
    : position_(position), mask_(mask), node_(node) {
    skip();
}

// Stops at the first child from position_ on whose type bit is in the mask: with mask ELEMENT (1)
// over a text (2), a define (4) and an element (1), it goes from 0 to 2. node_ must be set, so a
// default-constructed iterator cannot be advanced.
void XMLNode::ChildIterator::skip() {
    const auto& children = node_->children_;
    while (position_ < children.size() && (children[position_]->type_ & mask_) == 0) ++position_;
}

void XMLNode::ChildIterator::advance() {
    ++position_;
    skip();
}

XMLNode* XMLNode::ChildIterator::operator*() const {
    return position_ < node_->children_.size() ? node_->children_[position_].get() : nullptr;
}

// ---- construction, copying, equality ----

XMLNode::XMLNode() = default;

// The copy has no parent and no owned document: assign() leaves both alone, and the caller sets
// the parent.
XMLNode::XMLNode(const XMLNode& source)
    : LibraryHelper(source), StaticMemberSet<XMLNode>(), read_only_(source.read_only_) {
    assign(source);
}

XMLNode::~XMLNode() {
    detach_from_table();
    // Take the subtree apart node by node, so that destroying a tree never recurses; the nodes waiting are
    // linked through themselves, since this runs while errors unwind, those of memory running out included.
    XMLNode* pending = nullptr;
    const auto take_children = [&pending](XMLNode& node) noexcept {
        for (auto it = node.children_.rbegin(); it != node.children_.rend(); ++it) {
            XMLNode* child = it->release();
            child->next_to_destroy_ = pending;
            pending = child;
        }
        node.children_.clear();
    };
    take_children(*this);
    while (pending != nullptr) {
        XMLNode* node = pending;
        // pending must move past the node before take_children() pushes the node's children in
        // front of it, and before the delete frees the link.
        pending = node->next_to_destroy_;
        take_children(*node);
        // The node is empty by now, so its own destructor finds no children and goes no deeper.
        delete node;
    }
}

void XMLNode::assign(const XMLNode& source) { assign_at(source, 1); }

void XMLNode::assign_at(const XMLNode& source, uint32_t depth) {
    check_xml_walk_depth(depth);
    if (&source == this) return;
    // Everything that allocates is made aside first: a copy refused part way leaves this node whole and as it
    // was. The source is read to the end before anything of this node goes, so it may be one of its children.
    std::vector<Parameter> parameters = source.parameters_;
    XMLDefine define = source.define_;
    std::vector<std::unique_ptr<XMLNode>> children;
    children.reserve(source.children_.size());
    for (const auto& child : source.children_) {
        auto copy = std::make_unique<XMLNode>();
        copy->read_only_ = child->read_only_;
        copy->assign_at(*child, depth + 1);
        // The copy's address on the heap is fixed, so the parent pointers set here and on the
        // levels below stay right when the unique_ptr moves and the vectors swap.
        copy->parent_ = this;
        children.push_back(std::move(copy));
    }
    type_ = source.type_;
    name_ = source.name_;
    read_only_ = source.read_only_;
    // The string is shared, not copied. It is const and set_text() replaces the pointer, so a
    // later change to one node does not reach the other.
    text_ = source.text_;
    line_ = source.line_;
    file_name_ = source.file_name_;
    parameters_.swap(parameters);
    std::swap(define_, define);
    // The former children go with `children`, once this node is whole.
    children_.swap(children);
}

bool XMLNode::operator==(const XMLNode& other) const { return equals_at(other, 1); }

// Compares content alone: line, file name, parent and read-only flag do not count. Parameters
// compare in stored order, so a=1 b=2 differs from b=2 a=1.
bool XMLNode::equals_at(const XMLNode& other, uint32_t depth) const {
    check_xml_walk_depth(depth);
    if (type_ != other.type_) return false;
    switch (type_) {
        case TEXT: return text() == other.text();
        case DEFINE: return define_ == other.define_;
        case ELEMENT: {
            if (name_ != other.name_ || parameters_ != other.parameters_) return false;
            if (children_.size() != other.children_.size()) return false;
            for (size_t i = 0; i < children_.size(); ++i) {
                if (!children_[i]->equals_at(*other.children_[i], depth + 1)) return false;
            }
            return true;
        }
        default: return true;
    }
}

// ---- names and parameters ----

const std::string& XMLNode::name() const {
    static const std::string text_name = "#text";
    return type_ == TEXT ? text_name : name_.str();
}

void XMLNode::set_name(script::idstring name) {
    if (!read_only_) name_ = name;
}

const std::string& XMLNode::file_name() const { return file_name_ ? *file_name_ : empty_string(); }

void XMLNode::set_file_name(const std::string& file_name) {
    file_name_ = file_name.empty() ? nullptr : std::make_shared<const std::string>(file_name);
}

const std::string& XMLNode::text() const { return text_ ? *text_ : empty_string(); }

void XMLNode::set_text(const std::string& text) {
    text_ = text.empty() ? nullptr : std::make_shared<const std::string>(text);
}

// Also turns the node into a DEFINE; its name and parameters stay.
void XMLNode::set_define(XMLDefine define) {
    type_ = DEFINE;
    define_ = std::move(define);
}

bool XMLNode::has_parameter(const std::string& name) const { return has_parameter(script::idstring(name)); }

bool XMLNode::has_parameter(script::idstring name) const { return find_parameter(name, nullptr) != nullptr; }

const std::string& XMLNode::parameter(const std::string& name) const {
    const std::string* value = find_parameter(script::idstring(name), nullptr);
    return value ? *value : empty_string();
}

// The pointer leads into parameters_ and holds until a parameter is added or removed or the whole
// set is replaced.
const std::string* XMLNode::find_parameter(script::idstring name, const std::string* fallback) const {
    for (const Parameter& parameter : parameters_) {
        if (parameter.first == name) return &parameter.second;
    }
    return fallback;
}

std::string& XMLNode::parameter_ref(script::idstring name) {
    for (Parameter& parameter : parameters_) {
        if (parameter.first == name) return parameter.second;
    }
    parameters_.emplace_back(name, std::string());
    return parameters_.back().second;
}

void XMLNode::set_parameter(script::idstring name, const std::string& value) {
    if (!read_only_) parameter_ref(name) = value;
}

std::string& XMLNode::assign_parameter(const Parameter& parameter) {
    std::string& value = parameter_ref(parameter.first);
    value = parameter.second;
    return value;
}

void XMLNode::remove_parameter(script::idstring name) {
    if (read_only_) return;
    for (auto it = parameters_.begin(); it != parameters_.end(); ++it) {
        if (it->first == name) {
            parameters_.erase(it);
            return;
        }
    }
}

// ---- typed getters ----

script::idstring XMLNode::get_idstring_parameter(script::idstring name, script::idstring fallback) const {
    const std::string* value = find_parameter(name, nullptr);
    return value ? script::idstring(*value) : fallback;
}

bool XMLNode::get_string_parameter(std::string& out, script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    out = *value;
    return true;
}

bool XMLNode::get_int_parameter(int& out, script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    // Decimal digits after optional white space and sign; out of range saturates instead of wrapping.
    errno = 0;
    // Text after the digits is ignored and a value without digits gives 0, still with true: 12px
    // gives 12, abc gives 0. Where long has 64 bits, 3000000000 is cut to INT_MAX below; where it
    // has 32, strtol has already stopped there.
    long number = std::strtol(value->c_str(), nullptr, 10);
    if (number > INT_MAX) number = INT_MAX;
    if (number < INT_MIN) number = INT_MIN;
    out = int(number);
    return true;
}

bool XMLNode::get_float_parameter(float& out, script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    out = float(std::atof(value->c_str()));
    return true;
}

bool XMLNode::get_vector3_parameter(Vector3& out, script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    // Components that do not convert keep their values.
    std::sscanf(value->c_str(), "%f %f %f", &out.x, &out.y, &out.z);
    return true;
}

bool XMLNode::get_bool_parameter(bool& out, script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    out = *value == "true";
    return true;
}

bool XMLNode::read_float_pair(float out[2], script::idstring name) const {
    const std::string* value = find_parameter(name, nullptr);
    if (!value) return false;
    // Extract into temporaries: a failed extraction keeps the previous value.
    std::istringstream stream(*value);
    float first = 0.0f, second = 0.0f;
    if (stream >> first) out[0] = first;
    if (stream && stream >> second) out[1] = second;
    // One number fills both: 2.5 sets out[0], the second extraction fails, and out[1] takes 2.5
    // too. With no number at all, out[0] stays as it was and is copied to out[1].
    if (stream.fail()) out[1] = out[0];
    return true;
}

bool XMLNode::read_float_pair(Vector2& out, script::idstring name) const {
    float pair[2] = {out.x, out.y};
    if (!read_float_pair(pair, name)) return false;
    out.x = pair[0];
    out.y = pair[1];
    return true;
}

// ---- text ----

std::string XMLNode::get_text(bool) const {
    if (type_ == TEXT) return text();
    std::string out;
    get_text_at(out, 1);
    return out;
}

// Joins the text of the subtree in document order without separators and leaves defines out: x,
// then an element holding y, then z gives xyz.
void XMLNode::get_text_at(std::string& out, uint32_t depth) const {
    check_xml_walk_depth(depth);
    for (const auto& child : children_) {
        if (child->type_ == TEXT)
            out += child->text();
        else if (child->type_ == ELEMENT)
            child->get_text_at(out, depth + 1);
    }
}

// ---- children ----

XMLNode* XMLNode::child(int index) const {
    if (index < 0 || size_t(index) >= children_.size()) return nullptr;
    return children_[size_t(index)].get();
}

// The children behind the removed one slide down, so the returned iterator starts at the same
// position and skips to the next match; a loop that also advances would miss one. At the end
// nothing is removed.
XMLNode::ChildIterator XMLNode::remove_child(ChildIterator at) {
    size_t position = at.position();
    if (position < children_.size()) children_.erase(children_.begin() + std::ptrdiff_t(position));
    return ChildIterator(position, at.mask(), this);
}

void XMLNode::set_read_only(bool flag) { set_read_only_at(flag, 1); }

void XMLNode::set_read_only_at(bool flag, uint32_t depth) {
    check_xml_walk_depth(depth);
    read_only_ = flag;
    for (auto& child : children_) child->set_read_only_at(flag, depth + 1);
}

XMLNode::ChildIterator XMLNode::insert_child_copy(size_t position, const XMLNode& source) {
    // Copied before children_ changes, so the source may be this node or one of its children.
    auto copy = std::make_unique<XMLNode>(source);
    copy->parent_ = this;
    // The parent's flag wins over the source's, for the whole copy.
    copy->set_read_only(read_only_);
    // Read before the move empties the pointer. With the copy's own type bit as mask, the returned
    // iterator rests on the copy.
    uint32_t mask = copy->type_;
    if (position > children_.size()) position = children_.size();
    children_.insert(children_.begin() + std::ptrdiff_t(position), std::move(copy));
    return ChildIterator(position, mask, this);
}

void XMLNode::append_child_copy(const XMLNode& source) { insert_child_copy(children_.size(), source); }

void XMLNode::append_child(std::unique_ptr<XMLNode> child) { children_.push_back(std::move(child)); }

// ---- text output ----

void XMLNode::write(Archive& out, int depth) const {
    // Text stopped part-way, by a tree nested too deeply or a refused write, is never put in place, also when
    // the caller catches the error.
    try {
        write_in_blocks(out, [&](Archive& blocks) { write_at(blocks, depth, 1); });
    } catch (...) {
        out.fail();
        throw;
    }
}

// indent begins at what the caller of write() passed and sets the tabs; depth begins at 1 and is
// held against the walk limit.
void XMLNode::write_at(Archive& out, int indent, uint32_t depth) const {
    check_xml_walk_depth(depth);
    const std::string tabs(size_t(indent > 0 ? indent : 0), '\t');
    // Every node is written in element form under its own name id (empty for a text node).
    const std::string& element_name = name_.str();
    std::string first = tabs + "<" + element_name;
    for (const Parameter& parameter : parameters_) {
        first += " " + parameter.first.str() + "=\"" + parameter.second + "\"";
    }
    // Decides both the form of the first line and whether a closing line follows, so the two
    // agree: a node with neither children nor text takes a single self-closed line.
    const bool open = !children_.empty() || !text().empty();
    first += open ? ">" : "/>";
    out.write_line(first);
    if (!text().empty()) out.write_line(text());
    for (const auto& child : children_) child->write_at(out, indent + 1, depth + 1);
    if (open) out.write_line(tabs + "</" + element_name + ">");
}

}  // namespace kst
