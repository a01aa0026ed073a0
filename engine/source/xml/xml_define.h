#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace kst {

class Archive;
struct XMLParseContext;

// One text macro made by an "xdefine" element: "@name" or "@name(params)" in text is replaced by the body,
// with "$param" placeholders replaced by the arguments, or by the value of the body as an expression.
class XMLDefine {
public:
    std::string name;                      // "@" + macro name
    std::vector<std::string> param_names;  // "$" + parameter name, in declaration order
    std::vector<int> order;                // indices of param_names, names in descending byte order
    std::string body;
    bool expression = false;

    bool operator==(const XMLDefine& other) const;
    bool operator!=(const XMLDefine& other) const { return !(*this == other); }

    void parse_name(const std::string& text);
    // Parses the name and stores the body, expanding the macros visible now in it.
    void set(const std::string& name_text, const std::string& body_text, XMLParseContext& context);
    // Replaces the first invocation in text; false when there is none to replace.
    bool expand(std::string& text, XMLParseContext& context) const;

    // The parse-cache record of a definition.
    void write(Archive& out) const;
    void read(Archive& in);

    // The failure table by which the name of parameter `index` is found in a text: entry k is the length of the
    // longest proper prefix of the name that ends its first k + 1 characters. Made at the first use and kept, so
    // that every further use of the macro costs nothing for it; making it is charged to the parse.
    const std::vector<uint32_t>& parameter_table(size_t index, XMLParseContext& context) const;

private:
    // Filled by parameter_table; a table whose length is not its name's is made again.
    mutable std::vector<std::vector<uint32_t>> parameter_tables_;
};

// The macros in force while a document (and the documents it includes) is parsed, with lexical scopes.
class XMLDefineTable {
public:
    XMLDefineTable();
    ~XMLDefineTable();
    XMLDefineTable(const XMLDefineTable&) = delete;
    XMLDefineTable& operator=(const XMLDefineTable&) = delete;

    void push_scope();
    void pop_scope();
    void add(XMLDefine* define);  // the table owns it from now on
    void add(std::unique_ptr<XMLDefine> define);
    XMLDefine* find(const std::string& name) const;
    std::string expand(const std::string& text, XMLParseContext& context);
    void clear();

    size_t size() const { return defines_.size(); }
    size_t scope_depth() const { return scope_marks_.size(); }

    // Restores the table to a remembered size and scope depth (after a failed nested parse).
    void truncate(size_t size, size_t scope_depth);

    // Opens a scope and closes it again on every way out.
    class ScopeGuard {
    public:
        explicit ScopeGuard(XMLDefineTable& table) : table_(table) { table_.push_scope(); }
        ~ScopeGuard() { table_.pop_scope(); }
        ScopeGuard(const ScopeGuard&) = delete;
        ScopeGuard& operator=(const ScopeGuard&) = delete;

    private:
        XMLDefineTable& table_;
    };

private:
    void shrink_to(size_t size);

    std::vector<std::unique_ptr<XMLDefine>> defines_;
    std::vector<int> scope_marks_;
    // Positions in defines_ by macro name (without the "@"), latest last: lookups stay quick however many
    // definitions are in force.
    std::unordered_map<std::string, std::vector<size_t>> by_name_;
};

std::string expand_all(const XMLDefine& define, const std::string& text, XMLParseContext& context);
size_t parse_invocation_args(const std::string& text, size_t position, std::vector<std::string>& args);
std::string evaluate_macro_expression(const std::string& expression, XMLParseContext& context);

}  // namespace kst
