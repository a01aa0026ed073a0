#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "script/idstring.h"
#include "xml/xml_limits.h"
#include "xml/xml_reader.h"

namespace kst {

class XMLNode;

// Fills an entity table with the five predefined entities.
void reset_entities(XMLEntityTable& entities);
// Whether the table holds no entity beyond those five (whatever their values: a parse sets them again).
bool only_predefined_entities(const XMLEntityTable& entities);

// Recursive descent over elements, attributes, character data, entities and CDATA sections, reading through
// the context's reader. Definition elements become macro nodes and include elements are handed to the
// include step. Every failure is an exception in the reader's "archive (line): message" form.
class XMLParser {
public:
    explicit XMLParser(XMLParseContext& context)
        : context_(context), reader_(context.reader), file_name_(std::make_shared<const std::string>(context.path)) {}

    bool parse_element(XMLNode& node);

    void expect_char(int32_t c);
    void expect_string(const std::string& text);
    bool looking_at(const std::string& text);
    void skip_whitespace();
    std::string read_identifier();
    std::string read_text(bool expand, std::initializer_list<int32_t> terminators);
    std::string read_entity();
    std::string read_raw(bool expand, const std::string& terminator);
    void read_attribute(std::string& name, std::string& value);
    static bool has_non_whitespace(const std::string& text);

private:
    int32_t peek();
    void parse_define_element(XMLNode& node, bool empty_form);
    void parse_content(XMLNode& node);

    XMLParseContext& context_;
    XMLReader& reader_;
    // The document's path, which every node it makes shares.
    std::shared_ptr<const std::string> file_name_;
};

}  // namespace kst
