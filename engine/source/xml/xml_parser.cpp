/*
 * Turns the characters of an XMLReader into a tree of nodes by recursive descent: parse_element()
 * reads a tag and its attributes, and parse_content() reads what lies inside and calls
 * parse_element() for each child. Entities and macros are resolved inside read_text(), which feeds
 * changed text back to the reader, so a macro may yield markup. Looking ahead means reading
 * characters and handing them back with unget(). Definitions go to the table in context_ and
 * includes to include(), while the budget counts open elements, nodes and text read again. Broken
 * syntax ends in reader_.throw_error().
 */
#include "xml/xml_parser.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xml/xml_define.h"
#include "xml/xml_document.h"
#include "xml/xml_include.h"
#include "xml/xml_limits.h"
#include "xml/xml_node.h"

namespace kst {

namespace {

struct ParserNames {
    script::idstring xdefine{"xdefine"};
    script::idstring name{"name"};
    script::idstring value{"value"};
    script::idstring expression{"expression"};
    script::idstring xi_include{"xi:include"};
    script::idstring xinclude_include{"xinclude:include"};
};

const ParserNames& names() {
    static const ParserNames instance;
    return instance;
}

// Counts the elements open at once across the whole parse, includes too.
class DepthGuard {
public:
    DepthGuard(XMLParseBudget* budget, XMLReader& reader) : budget_(budget) {
        if (!budget_) return;
        if (++budget_->element_depth > xml_limits().max_element_depth) {
            // An object whose constructor throws gets no destructor call, so the count is taken
            // back here. With a limit of 256 this happens at the 257th open element.
            --budget_->element_depth;
            budget_ = nullptr;
            reader.throw_error("Elements nested too deeply");
        }
    }
    ~DepthGuard() {
        if (budget_) --budget_->element_depth;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    XMLParseBudget* budget_;
};

}  // namespace

namespace {

const std::pair<const char*, char> predefined_entities[] = {
    {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}, {"amp", '&'}};

}  // namespace

// Puts in the five predefined names, overwriting changed ones; other entries stay.
void reset_entities(XMLEntityTable& entities) {
    for (const auto& [name, character] : predefined_entities)
        entities[script::idstring(name)] = std::string(1, character);
}

// Compares names, not values, and holds for an empty table.
bool only_predefined_entities(const XMLEntityTable& entities) {
    return std::all_of(entities.begin(), entities.end(), [](const auto& entity) {
        return std::any_of(std::begin(predefined_entities), std::end(predefined_entities),
                           [&](const auto& predefined) { return entity.first.str() == predefined.first; });
    });
}

// 0 means the end of input and is not handed back.
int32_t XMLParser::peek() {
    int32_t c = reader_.next_char();
    if (c != 0) reader_.unget(c);
    return c;
}

void XMLParser::expect_char(int32_t c) {
    int32_t got = reader_.next_char();
    if (got != c) {
        std::string message = "Expected ";
        xml_append_char(message, c);
        reader_.throw_error(message);
    }
}

void XMLParser::expect_string(const std::string& text) {
    for (char c : text) expect_char(int32_t(uint8_t(c)));
}

bool XMLParser::looking_at(const std::string& text) {
    // Matched characters are the text's own, so only the mismatching one needs remembering.
    size_t matched = 0;
    int32_t mismatch = 0;
    bool all = true;
    for (; matched < text.size(); ++matched) {
        const int32_t got = reader_.next_char();
        if (got != int32_t(uint8_t(text[matched]))) {
            mismatch = got;
            all = false;
            break;
        }
    }
    // The mismatch goes back first, then the matched characters from last to first, so they read
    // again in their old order: '<' followed by b is handed back as b, then '<'. A match leaves
    // the reader in place too; consuming it is a separate step.
    if (!all) reader_.unget(mismatch);
    for (size_t i = matched; i-- > 0;) reader_.unget(int32_t(uint8_t(text[i])));
    return all;
}

void XMLParser::skip_whitespace() {
    int32_t c = reader_.next_char();
    while (xml_is_space(c)) c = reader_.next_char();
    if (c != 0) reader_.unget(c);
}

std::string XMLParser::read_identifier() {
    int32_t c = reader_.next_char();
    if (!xml_is_name_start(c)) reader_.throw_error("Expected identifier");
    std::string name;
    while (xml_is_name_char(c)) {
        name.push_back(char(c));
        c = reader_.next_char();
    }
    if (c != 0) reader_.unget(c);
    return name;
}

// Returns the text up to the first terminator, which stays in the reader for the caller. The end
// of input before it is an error.
std::string XMLParser::read_text(bool expand, std::initializer_list<int32_t> terminators) {
    auto is_terminator = [&](int32_t c) {
        for (int32_t t : terminators) {
            if (c == t) return true;
        }
        return false;
    };
    // An expansion that changed the text is read again, so that entities, terminators and markup in it take
    // effect; the rounds are bounded so that a macro that keeps producing invocations ends.
    for (uint32_t round = 0;; ++round) {
        std::string text;
        int32_t c = reader_.next_char();
        if (c == 0) reader_.throw_error("Unexpected end of file");
        while (!is_terminator(c)) {
            if (c == '&' && expand) {
                reader_.unget(c);
                // The entity's value joins the text without a terminator test, so the lt entity
                // gives a '<' that does not end the text in this round.
                text += read_entity();
            } else {
                xml_append_char(text, c);
            }
            c = reader_.next_char();
            if (c == 0) reader_.throw_error("Unexpected end of file");
        }
        // Handed back before the expansion is pushed, so the expanded text comes in front of the
        // terminator. With terminator '<', a macro that gives x followed by an element makes the
        // next round return x and leaves the element to parse_content().
        reader_.unget(c);
        if (!expand || text.find('@') == std::string::npos) return text;
        std::string expanded = context_.defines->expand(text, context_);
        if (expanded == text) return text;
        // Under the default limit, the 1024th round that still changes the text is an error.
        if (round + 1 >= xml_limits().max_reread_rounds) reader_.throw_error("Macro expansion does not terminate");
        // Text read again counts against the parse's expansion budget, so that repeated rounds over a large
        // text stay bounded.
        if (context_.budget) {
            context_.budget->expansion_bytes += expanded.size();
            if (context_.budget->expansion_bytes > xml_limits().max_total_expansion_bytes)
                reader_.throw_error("Macro expansion too large");
        }
        reader_.push_back_text(expanded);
    }
}

std::string XMLParser::read_entity() {
    expect_char('&');
    std::string name = read_text(false, {';'});
    expect_char(';');
    // A name that was never interned cannot be in the table; looking it up must not intern it.
    const int32_t id = script::IdStringTable::instance().lookup(name);
    if (id >= 0) {
        auto it = context_.entities.find(script::idstring::from_id(uint32_t(id)));
        if (it != context_.entities.end()) return it->second;
    }
    // An unknown entity is flagged and kept as written, and parsing goes on; error_flag may be
    // null.
    if (context_.error_flag) *context_.error_flag = true;
    return "&" + name + ";";
}

// Stops at the first character of the terminator and tests the whole there, adding that character
// and going on when it does not match: a]b]]> with terminator ]]> gives a]b. The terminator stays
// in the reader.
std::string XMLParser::read_raw(bool expand, const std::string& terminator) {
    std::string text;
    const int32_t first = int32_t(uint8_t(terminator[0]));
    for (;;) {
        text += read_text(expand, {first});
        if (looking_at(terminator)) return text;
        xml_append_char(text, reader_.next_char());
    }
}

void XMLParser::read_attribute(std::string& name, std::string& value) {
    skip_whitespace();
    name = read_identifier();
    skip_whitespace();
    value.clear();
    if (peek() != '=') return;
    expect_char('=');
    skip_whitespace();
    const int32_t c = peek();
    if (c == '"') {
        expect_char('"');
        // Double quotes are the one form that resolves entities and macros; single-quoted and
        // unquoted values are taken literally.
        value = read_text(true, {'"'});
        expect_char('"');
    } else if (c == '\'') {
        expect_char('\'');
        value = read_text(false, {'\''});
        expect_char('\'');
    } else {
        // An unquoted value also ends at a slash, so a/b stops after a.
        value = read_text(false, {' ', '\n', '\t', '\r', '>', '/'});
    }
}

bool XMLParser::has_non_whitespace(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') return true;
    }
    return false;
}

bool XMLParser::parse_element(XMLNode& node) {
    // Held until this element is read to its end, children included, so the count is the number of
    // elements open.
    DepthGuard depth(context_.budget, reader_);
    node.set_file_name(file_name_);
    expect_char('<');
    node.set_line(reader_.line);
    node.set_type(XMLNode::ELEMENT);
    node.set_text("");
    node.set_name_id(script::idstring(read_identifier()));
    node.clear_children();
    node.clear_parameters();

    // A repeated name overwrites the earlier value in its first position; the positions are looked up by id so
    // that an element with very many attributes still takes linear time.
    std::vector<XMLNode::Parameter> attributes;
    std::unordered_map<uint32_t, size_t> position_of;
    for (;;) {
        skip_whitespace();
        const int32_t c = peek();
        if (c == '>' || c == '/' || c == 0) break;
        std::string name, value;
        read_attribute(name, value);
        const script::idstring id(name);
        // For x=1 y=2 x=3 the first x gets position 0 and y gets 1; try_emplace() then finds x at
        // 0 without changing it, and 3 is written there, giving x=3 y=2.
        const auto [at, added] = position_of.try_emplace(id.id(), attributes.size());
        if (added) {
            attributes.emplace_back(id, std::move(value));
        } else {
            attributes[at->second].second = std::move(value);
        }
    }
    if (!node.read_only()) node.set_parameters(std::move(attributes));

    const int32_t c = peek();
    if (c == 0) reader_.throw_error("Unexpected end of file");
    if (c == '/') {
        expect_char('/');
        expect_char('>');
        if (node.name_id() == names().xdefine) parse_define_element(node, true);
        return true;
    }
    expect_char('>');
    if (node.name_id() == names().xdefine) {
        // The body is read as text together with its closing tag, so it must not go through
        // parse_content().
        parse_define_element(node, false);
        return true;
    }
    parse_content(node);
    return true;
}

void XMLParser::parse_content(XMLNode& node) {
    XMLDefineTable::ScopeGuard scope(*context_.defines);
    for (;;) {
        // The line where the run begins, with the white space in front of the text included.
        const uint32_t line = reader_.line;
        std::string run;
        for (;;) {
            run += read_text(true, {'<'});
            if (!looking_at("<![CDATA[")) break;
            expect_string("<![CDATA[");
            run += read_raw(false, "]]>");
            expect_string("]]>");
        }
        // Character data and CDATA sections next to each other form one text node; a run of white
        // space alone makes none, even from a CDATA section.
        if (!run.empty() && has_non_whitespace(run)) {
            charge_work(context_, &XMLParseBudget::nodes, &XMLLimits::max_nodes, 1, "Nodes");
            auto text = std::make_unique<XMLNode>();
            text->set_type(XMLNode::TEXT);
            text->set_text(run);
            text->set_line(line);
            text->set_file_name(file_name_);
            node.append_child(std::move(text));
        }
        if (looking_at("</")) break;

        charge_work(context_, &XMLParseBudget::nodes, &XMLLimits::max_nodes, 1, "Nodes");
        auto child = std::make_unique<XMLNode>();
        parse_element(*child);
        const script::idstring child_name = child->name_id();
        if (XMLDocument::includes_enabled() &&
            (child_name == names().xinclude_include || child_name == names().xi_include)) {
            // The include element itself is not appended here; include() gets it along with the
            // parent node.
            include(node, *child, context_);
        } else {
            node.append_child(std::move(child));
        }
    }

    expect_string("</");
    const std::string closing = read_identifier();
    if (closing != node.name_id().str()) reader_.throw_error("Identifiers must match");
    skip_whitespace();
    expect_char('>');
}

// The empty form takes its value from an attribute, where a non-empty expression wins over value.
// The other form takes the body, with entities and macros in it already resolved.
void XMLParser::parse_define_element(XMLNode& node, bool empty_form) {
    auto define = std::make_unique<XMLDefine>();
    const std::string name_text = node.parameter(names().name.str());
    if (empty_form) {
        const std::string& expression = node.parameter(names().expression.str());
        if (!expression.empty()) {
            define->expression = true;
            define->set(name_text, expression, context_);
        } else {
            define->set(name_text, node.parameter(names().value.str()), context_);
        }
    } else {
        std::string body = read_raw(true, "</xdefine>");
        expect_string("</xdefine>");
        define->set(name_text, body, context_);
    }
    // The node gets its copy before add(), as the pointer is moved away there.
    node.set_define(*define);
    context_.defines->add(std::move(define));
}

}  // namespace kst
