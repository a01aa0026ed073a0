// Reading render-system XML documents into the registry's document records. Nothing here reports a problem:
// whatever is invalid is dropped.
#include <cstring>

#include "render/api/render_context.h"
#include "render/render_method_registry.h"
#include "xml/xml_node.h"

namespace kst {

namespace {

// The element and parameter names as ready-made ids, so that parsing compares a node's name_id
// with them instead of building an idstring for each test.
struct XmlNames {
    script::idstring root{"kestrel_render_system"};
    script::idstring render_templates{"render_templates"};
    script::idstring render_methods{"render_methods"};
    script::idstring template_element{"template"};
    script::idstring technique{"technique"};
    script::idstring method{"method"};
    script::idstring name{"name"};
    script::idstring sort_value{"sort_value"};
    script::idstring required_caps{"required_caps"};
    script::idstring required_settings{"required_settings"};
    script::idstring lod_distance{"lod_distance"};
    script::idstring shader_word{"shader"};
};

// Built on the first call and kept for the process, so the ids don't depend on the order in which
// static objects are initialised.
const XmlNames& names() {
    static const XmlNames instance;
    return instance;
}

// Whitespace-separated words in order.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    // strchr also finds the terminating zero of its list, so a zero byte must be excluded first or
    // it would count as a space.
    const auto is_space = [](char c) { return c != '\0' && std::strchr(" \t\n\r\f\v", c) != nullptr; };
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at])) ++at;
        const size_t start = at;
        while (at < text.size() && !is_space(text[at])) ++at;
        // Trailing whitespace leaves start at the end of the text, where no empty word may be
        // added: " a  b " gives "a" and "b".
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Calls the visitor in place for matching elements, so the lambdas passed in may capture locals by
// reference.
template <class Visit>
void for_each_element(const XMLNode& node, script::idstring name, Visit visit) {
    for (auto child = node.begin(XMLNode::ELEMENT); child != node.end(); ++child) {
        if (child->name_id() == name) visit(**child);
    }
}

// The fallback is static because a reference is returned: a local string would be gone by the time
// the caller reads it.
const std::string& text_parameter(const XMLNode& element, script::idstring name) {
    static const std::string empty;
    return *element.find_parameter(name, &empty);
}

}  // namespace

void RenderMethodRegistry::parse_root(const XMLNode& root, script::idstring name, bool permanent) {
    const XmlNames& n = names();
    if (root.name_id() != n.root) return;
    // Taken only after the root check, so a foreign document leaves no record. A name loaded
    // before gets its existing record, to which the sections below add.
    RenderDocument& document = documents_[name];
    document.permanent = permanent;
    for (auto child = root.begin(XMLNode::ELEMENT); child != root.end(); ++child) {
        if (child->name_id() == n.render_templates) {
            parse_templates(**child, document);
        } else if (child->name_id() == n.render_methods) {
            parse_methods(**child, document);
        }
    }
    // The document becomes the newest before the change is announced, because precedence between
    // documents follows that order. Announcing once, after the last section, makes one document
    // one change however many sections it has.
    make_newest(name);
    changed();
}

void RenderMethodRegistry::parse_templates(const XMLNode& node, RenderDocument& document) {
    for_each_element(node, names().template_element,
                     [&](const XMLNode& element) { parse_template(element, document.templates); });
}

void RenderMethodRegistry::parse_methods(const XMLNode& node, RenderDocument& document) {
    for_each_element(node, names().method,
                     [&](const XMLNode& element) { parse_method_text(element, document.methods); });
}

void RenderMethodRegistry::parse_template(const XMLNode& element,
                                          std::map<script::idstring, TemplateDefinition>& templates) {
    const XmlNames& n = names();
    if (!element.has_parameter(n.name)) return;
    // Requirements are judged against the context of the moment the document is read.
    const RenderContext* context = render_context();
    // Without a context both blocks stay null, which requirements_met accepts, so no method is
    // dropped for its requirements.
    const StatsBlock* caps = context != nullptr ? context->required_caps : nullptr;
    const StatsBlock* settings = context != nullptr ? context->required_settings : nullptr;

    TemplateDefinition& definition = templates[element.get_idstring_parameter(n.name, {})];
    // A template repeated in the same document reuses its definition. The reset keeps the earlier
    // sort value from surviving when the later element gives none; techniques that the later
    // element doesn't name do survive.
    definition.sort_value = 0;
    int sort_value = 0;
    if (element.get_int_parameter(sort_value, n.sort_value)) definition.sort_value = sort_value;

    for_each_element(element, n.technique, [&](const XMLNode& technique) {
        if (!technique.has_parameter(n.name)) return;
        std::vector<MethodReference>& references = definition.techniques[technique.get_idstring_parameter(n.name, {})];
        // A repeated technique replaces the earlier list rather than extending it. If every method
        // is then dropped, the technique remains with an empty list.
        references.clear();
        for_each_element(technique, n.method, [&](const XMLNode& method) {
            if (!method.has_parameter(n.name)) return;
            if (!requirements_met(text_parameter(method, n.required_caps), caps) ||
                !requirements_met(text_parameter(method, n.required_settings), settings)) {
                return;
            }
            MethodReference reference;
            reference.method = method.get_idstring_parameter(n.name, {});
            float distance = 0.0f;
            reference.has_lod_distance = method.get_float_parameter(distance, n.lod_distance);
            reference.lod_end = reference.has_lod_distance ? distance : highest_lod_distance;
            // Ranges are chained through the references kept so far, so a method dropped above
            // leaves no gap. Distances 10, 50 and none give lowest to 10, 10 to 50, and 50 to
            // highest. This must be read before the push, while back() is still the previous
            // choice.
            reference.lod_start = references.empty() ? lowest_lod_distance : references.back().lod_end;
            references.push_back(reference);
        });
    });
}

void RenderMethodRegistry::parse_method_text(const XMLNode& element,
                                             std::map<script::idstring, DefaultRenderMethod>& methods) {
    const XmlNames& n = names();
    if (!element.has_parameter(n.name)) return;
    const script::idstring name = element.get_idstring_parameter(n.name, {});
    // Creates the entry if the name is new; the check at the end erases it again if the text
    // proves invalid.
    DefaultRenderMethod& definition = methods[name];
    // The first definition that names a parameter source stays.
    if (!definition.parameter_sources.empty()) return;
    // An entry that got this far may hold the shader of an earlier definition without sources,
    // which must not stand in for one missing here.
    definition.shader_id = -1;

    const std::vector<std::string> words = words_of(element.get_text());
    bool valid = true;
    for (size_t at = 0; valid && at < words.size(); ++at) {
        if (words[at] == "shader") {
            // The word after "shader" is consumed here, so the loop doesn't take it for a
            // parameter source. "shader" as the last word has no name to look up and makes the
            // definition invalid.
            const auto shader =
                at + 1 < words.size() ? shader_ids_.find(script::idstring(words[++at])) : shader_ids_.end();
            valid = shader != shader_ids_.end();
            if (valid) definition.shader_id = shader->second;
        } else {
            // Looked up with find, so an unknown word can't add an entry to the table. For "shader
            // s p q p" with known names, the sources become the ids of p, q and p.
            const auto source = parameter_source_ids_.find(words[at]);
            valid = source != parameter_source_ids_.end();
            if (valid) definition.parameter_sources.push_back(source->second);
        }
    }
    // One unknown word or a missing shader discards the whole entry, including sources already
    // appended, so a later element can still define the name.
    if (!valid || definition.shader_id == -1) methods.erase(name);
}

}  // namespace kst
