#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "render/render_methods.h"
#include "script/idstring.h"

namespace kst {

class RenderDeviceHolder;
class StatsBlock;
class XMLNode;

// Keeps every loaded render-system document and merges them into one table of resolved render templates;
// owns the method objects. Each change of templates or methods raises `generation` by exactly one and takes
// a new `template_stamp`. Generations of two registries can be equal, stamps never are: a renderable keeps the
// stamp at which it looked its template up and looks again when it differs. Template and method pointers stay
// valid until the stamp changes.
//
// Documents are newest first: the newest document that defines a template name supplies the whole
// template, and a method is defined by the newest document that defines it.
class RenderMethodRegistry {
public:
    // The device hears through the holder whenever the templates were rebuilt.
    explicit RenderMethodRegistry(const RenderDeviceHolder& holder);
    // Removes every document, which deletes every method object and tells the device.
    ~RenderMethodRegistry();
    RenderMethodRegistry(const RenderMethodRegistry&) = delete;
    RenderMethodRegistry& operator=(const RenderMethodRegistry&) = delete;

    // Parses a whole document held in memory under a document name. Malformed XML throws the reader's error
    // (naming the document and line) and changes nothing. Loading a name again adds to that document's
    // record and makes it the newest.
    void load_xml(const std::string& text, const std::string& name, bool permanent);
    // A document of that name already loaded becomes the newest without being read again; otherwise the file
    // is loaded through the virtual file system. A file that cannot be read changes nothing.
    void reload(const std::string& path, bool permanent);
    // Removes every document, or with all false only those that are not permanent.
    void clear(bool all);
    // Reads one parsed document; a root element other than "kestrel_render_system" changes nothing.
    void parse_root(const XMLNode& root, script::idstring name, bool permanent);

    // The resolved template of that name, or null.
    const RenderTemplate* find_template(script::idstring name) const;
    // Whether every "|"-joined term of the text holds in the block (name, name=number or name=text); an
    // empty text or a null block always holds.
    static bool requirements_met(const std::string& text, const StatsBlock* block);
    // Gives every placeholder method the table's id of its name (none when absent) and a new revision; with
    // skip set nothing changes. For the code that installs the device.
    void assign_custom_ids(const std::map<script::idstring, uint32_t>& table, bool skip);

    uint32_t generation() const { return generation_; }
    // Names the templates as they stand now: never 0, and never the same for two registries or two changes
    // of one registry in the process.
    uint64_t template_stamp() const { return template_stamp_; }
    const std::vector<RenderTemplate>& templates() const { return templates_; }
    // The method object of a referenced name, or null.
    const RenderMethod* find_method(script::idstring name) const;
    // The id of a technique name, or -1 when no pass has met it.
    int32_t technique_id(script::idstring name) const;
    // Document names, oldest first.
    std::vector<script::idstring> load_order() const;

private:
    void parse_templates(const XMLNode& node, RenderDocument& document);
    void parse_template(const XMLNode& element, std::map<script::idstring, TemplateDefinition>& templates);
    void parse_methods(const XMLNode& node, RenderDocument& document);
    void parse_method_text(const XMLNode& element, std::map<script::idstring, DefaultRenderMethod>& methods);

    // Rebuilds the templates from the documents, then tells the device; the caller raises the generation.
    void resolve_all();
    void resolve_template(RenderTemplate& entry, const TemplateDefinition& definition,
                          std::set<script::idstring>& methods_seen);
    const DefaultRenderMethod* find_method_definition(script::idstring name) const;
    RenderMethod* get_or_create_method(script::idstring name, const DefaultRenderMethod* definition);
    void make_newest(script::idstring name);
    void changed();

    const RenderDeviceHolder& holder_;
    uint32_t generation_ = 0;
    uint64_t template_stamp_;
    std::map<script::idstring, std::unique_ptr<RenderMethod>> methods_;
    std::map<script::idstring, size_t> template_index_;
    std::vector<RenderTemplate> templates_;
    std::map<script::idstring, RenderDocument> documents_;
    std::vector<script::idstring> load_order_;
    std::map<script::idstring, uint32_t> technique_ids_;
    std::map<script::idstring, int32_t> shader_ids_;
    std::map<std::string, uint32_t> parameter_source_ids_;
};

}  // namespace kst
