#pragma once

#include <string>
#include <vector>

namespace kst {

class FileSystem;
class XMLDocument;
class XMLNode;
struct XMLParseContext;

// Pulls the nodes of another XML file, selected by an optional xpointer path, into parent in place of the
// include element.
void include(XMLNode& parent, const XMLNode& include_element, XMLParseContext& context);

// Why a load of `path` through `files` into `document` that raised nothing gave no tree: "no such file", "it is a
// folder", "the file is empty" or "it could not be parsed completely".
const char* unloaded_reason(FileSystem& files, const std::string& path, const XMLDocument& document);

// The href relative to the document's folder ("/" or "\" at the start: from the root), normalised, with any
// "#fragment" kept as written.
std::string resolve_relative_path(const XMLDocument& document, const std::string& href);

// Selects the element and definition nodes that a "/root/step/..." path names ("*" matches any name). With a
// context, the path read and the nodes visited are charged to its reader steps.
void resolve_xpointer(const XMLNode& root, const std::string& path, std::vector<const XMLNode*>& out,
                      XMLParseContext* context = nullptr);
// The same below node for the steps in rest ("step/step/..."; empty or "/" selects node itself).
void resolve_xpointer_step(const XMLNode& node, const std::string& rest, std::vector<const XMLNode*>& out,
                           XMLParseContext* context = nullptr);

// The normalised path with "." and "name\.." steps removed; parent_steps counts the ".." steps that remain at
// its start (they climb above the root it is relative to).
std::string resolve_path_steps(const std::string& normalised, int& parent_steps);

}  // namespace kst
