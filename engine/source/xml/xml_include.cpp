#include "xml/xml_include.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

#include "core/errors.h"
#include "core/paths.h"
#include "utility/disk_error.h"
#include "utility/file_system.h"
#include "xml/xml_define.h"
#include "xml/xml_document.h"
#include "xml/xml_limits.h"
#include "xml/xml_node.h"
#include "xml/xml_read_error.h"
#include "xml/xml_reader.h"

namespace kst {

namespace {

// Keeps the path of a document on the budget's stack while it is being parsed.
class OpenDocument {
public:
    OpenDocument(XMLParseBudget& budget, const std::string& path) : budget_(budget) {
        budget_.open_documents.push_back(path);
    }
    ~OpenDocument() { budget_.open_documents.pop_back(); }
    OpenDocument(const OpenDocument&) = delete;
    OpenDocument& operator=(const OpenDocument&) = delete;

private:
    XMLParseBudget& budget_;
};

// The nodes of a subtree, the root included; walked without recursion.
uint64_t count_nodes(const XMLNode& root) {
    uint64_t count = 0;
    std::vector<const XMLNode*> pending{&root};
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        ++count;
        for (int i = 0; i < node->num_children(); ++i) pending.push_back(node->child(i));
    }
    return count;
}

// Whether the file system tells that path is a folder; a path whose kind it refuses to tell is none.
bool known_folder(FileSystem& files, const std::string& path) {
    try {
        return files.is_dir(path);
    } catch (const DiskError&) {
        return false;
    }
}

}  // namespace

std::string resolve_path_steps(const std::string& normalised, int& parent_steps) {
    std::vector<std::string> steps;
    parent_steps = 0;
    size_t start = 0;
    while (start <= normalised.size()) {
        size_t end = normalised.find('\\', start);
        if (end == std::string::npos) end = normalised.size();
        std::string step = normalised.substr(start, end - start);
        if (step == "..") {
            if (!steps.empty())
                steps.pop_back();
            else
                ++parent_steps;
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string result;
    for (int i = 0; i < parent_steps; ++i) result += "..\\";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) result += '\\';
        result += steps[i];
    }
    if (!steps.empty() || result.empty()) return result;
    result.pop_back();  // only ".." steps: drop the last separator
    return result;
}

const char* unloaded_reason(FileSystem& files, const std::string& path, const XMLDocument& document) {
    return !files.exists(path)                        ? "no such file"
           : files.is_dir(path)                       ? "it is a folder"
           : document.name_id() == script::idstring() ? "the file is empty"
                                                      : "it could not be parsed completely";
}

std::string resolve_relative_path(const XMLDocument& document, const std::string& href) {
    // The folder without its "." and "name\.." steps: a document named through them is the same file as by its
    // plain name, and its includes are the same files.
    int parent_steps = 0;
    std::string base = resolve_path_steps(document.directory(), parent_steps);
    if (!base.empty()) base += '\\';
    // Where the href's own path begins once its leading ".." steps are taken off (never erased one by one).
    size_t from = 0;
    if (!href.empty() && (href[0] == '/' || href[0] == '\\')) {
        base.clear();
    } else {
        while (href.compare(from, 2, "..") == 0) {
            // The ".." and the separator after it (or the end of a shorter text).
            from = std::min(from + 3, href.size());
            if (base.size() >= 2) {
                const size_t separator = base.rfind('\\', base.size() - 2);
                if (separator != std::string::npos) base.erase(separator + 1);
            }
        }
    }
    const size_t hash = href.find('#', from);
    const size_t path_end = hash == std::string::npos ? href.size() : hash;
    std::string result = normalize_path(base.append(href, from, path_end - from), false, false);
    if (hash != std::string::npos) result.append(href, hash, std::string::npos);
    return result;
}

void resolve_xpointer_step(const XMLNode& node, const std::string& rest, std::vector<const XMLNode*>& out,
                           XMLParseContext* context) {
    // The steps are found once; the walk then carries a step number with each node instead of a copy of the
    // rest of the path, and keeps its own stack so that deep trees need no recursion. A node is met with one
    // step only (the one of its depth), so the walk is as long as the path plus the nodes it visits.
    std::vector<std::string_view> steps;
    for (size_t start = 0;;) {
        const size_t slash = rest.find('/', start);
        steps.emplace_back(rest.data() + start, (slash == std::string::npos ? rest.size() : slash) - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // A node is selected where the rest of the path is "" or "/".
    const size_t count = steps.size();
    const auto selects = [&](size_t step) {
        return step == count || (step + 1 == count && steps[step].empty()) ||
               (step + 2 == count && steps[step].empty() && steps[step + 1].empty());
    };
    if (context) charge_steps(*context, rest.size());
    std::vector<std::pair<const XMLNode*, size_t>> pending{{&node, 0}};
    std::vector<const XMLNode*> matched;
    while (!pending.empty()) {
        const auto [current, step] = pending.back();
        pending.pop_back();
        if (selects(step)) {
            out.push_back(current);
            continue;
        }
        matched.clear();
        for (auto it = current->begin(XMLNode::ELEMENT | XMLNode::DEFINE); it != current->end(); ++it) {
            if (steps[step] == "*" || steps[step] == it->name()) matched.push_back(*it);
        }
        if (context) charge_steps(*context, 1 + uint64_t(current->num_children()));
        // The first match is walked first, as a recursive walk would.
        for (size_t i = matched.size(); i-- > 0;) pending.emplace_back(matched[i], step + 1);
    }
}

void resolve_xpointer(const XMLNode& root, const std::string& path, std::vector<const XMLNode*>& out,
                      XMLParseContext* context) {
    if (path.empty() || path[0] != '/') return;
    const size_t next = path.find('/', 1);
    const std::string_view first(path.data() + 1, (next == std::string::npos ? path.size() : next) - 1);
    if (first != root.name()) return;
    const std::string rest = next == std::string::npos ? std::string() : path.substr(next + 1);
    resolve_xpointer_step(root, rest, out, context);
}

void include(XMLNode& parent, const XMLNode& include_element, XMLParseContext& context) {
    static const script::idstring href_name("href");
    static const script::idstring parse_name("parse");
    const std::string* parse_value = include_element.find_parameter(parse_name, nullptr);
    if (parse_value && *parse_value == "text") return;

    const std::string* href_value = include_element.find_parameter(href_name, nullptr);
    const std::string href = href_value ? *href_value : std::string();
    // A path longer than the system takes names no file: refused before any of it is resolved.
    const size_t path_length = std::min(href.find('#'), href.size());
    if (path_length >= PATH_MAX)
        context.reader.throw_error("Include path of " + std::to_string(path_length) +
                                   " bytes is longer than the system allows (" + std::to_string(PATH_MAX - 1) + ")");
    // Resolving, cutting off the fragment and taking the "." and ".." steps out each read the href once.
    charge_steps(context, 3 * uint64_t(href.size()));
    std::string target = resolve_relative_path(*context.document, href);

    KST_ASSERT(context.budget != nullptr);
    XMLParseBudget& budget = *context.budget;
    const XMLLimits& limits = xml_limits();
    if (++budget.include_count > limits.max_includes) context.reader.throw_error("Too many includes");

    std::string fragment;
    const size_t hash = target.find('#');
    if (hash != std::string::npos) {
        for (char c : target.substr(hash + 1)) {
            if (c != ' ' && c != '\t' && c != '\n') fragment.push_back(c);
        }
        target.erase(hash);
    }

    // An include stays inside the tree that the outermost document lives in, and never reopens a document
    // that is still being parsed.
    int parent_steps = 0;
    const std::string resolved = resolve_path_steps(target, parent_steps);
    if (parent_steps > budget.allowed_parent_steps)
        context.reader.throw_error("Include path outside the document root: " + href);
    // Compared with each document being parsed; then the loader asks the file system about it up to four times.
    charge_steps(context, uint64_t(resolved.size()) * (budget.open_documents.size() + 4));
    if (std::find(budget.open_documents.begin(), budget.open_documents.end(), resolved) != budget.open_documents.end())
        context.reader.throw_error("Recursive include of " + target);
    if (budget.open_documents.size() > limits.max_include_depth)
        context.reader.throw_error("Includes nested too deeply: " + target);

    XMLDocument included;
    included.set_no_cache(true);
    included.set_file_system(&context.document->file_system());
    included.entities() = context.entities;
    included.share_parse_state(context.defines, &budget);

    // A failed nested parse must leave the shared macro table as it found it.
    const size_t defines_size = context.defines->size();
    const size_t scope_depth = context.defines->scope_depth();
    bool loaded = false;
    FileSystem& files = context.document->file_system();
    {
        OpenDocument open(budget, resolved);
        try {
            // Open what was checked: the path with its "." and ".." steps resolved.
            loaded = included.load(resolved);
        } catch (const IncludeError&) {
            // Met in a file this one includes, and named by that include.
            context.defines->truncate(defines_size, scope_depth);
            throw;
        } catch (const DiskError& refusal) {
            // A folder cannot be opened as a file: it is skipped as a missing file is. Other refusals of the file
            // system (a FIFO, a device, a folder on the way that may not be searched) still end the load, told with
            // the include as written.
            if (!known_folder(files, resolved)) {
                context.defines->truncate(defines_size, scope_depth);
                throw IncludeError(refusal, IncludeSite{href, context.path});
            }
        } catch (const IncludeRangeError&) {
            context.defines->truncate(defines_size, scope_depth);
            throw;
        } catch (const std::range_error& cut) {
            // The included file ends inside a tag, a value or a reference.
            context.defines->truncate(defines_size, scope_depth);
            throw IncludeRangeError(cut, IncludeSite{href, context.path});
        } catch (const XMLReadError& unreadable) {
            context.defines->truncate(defines_size, scope_depth);
            if (unreadable.include_site()) throw;
            throw unreadable.through_include(IncludeSite{href, context.path});
        } catch (...) {
            context.defines->truncate(defines_size, scope_depth);
            throw;
        }
    }
    if (!loaded) {
        context.defines->truncate(defines_size, scope_depth);
        context.document->add_included_file(target);
        // Skipped, as before; recorded so that a reader of the document can say so.
        context.document->add_skipped_include({href, context.path, unloaded_reason(files, resolved, included)});
        return;
    }
    // The included document's records are copied into this one's, once for every level they pass through.
    uint64_t merged = 0;
    for (const std::string& file : included.included_files()) merged += 1 + file.size();
    for (const XMLDocument::SkippedInclude& skipped : included.skipped_includes())
        merged += 1 + skipped.href.size() + skipped.document.size();
    for (const XMLDocument::UnreadRoot& root : included.unread_roots())
        merged += 1 + root.href.size() + root.document.size() + root.element.size();
    charge_steps(context, merged);
    context.document->merge_included_files(included);
    context.document->add_included_file(target);

    if (fragment.empty()) {
        fragment = "xpointer(/" + included.name_id().str() + "/*)";
        context.document->add_unread_root({href, context.path, included.name_id().str()});
    }
    if (fragment.compare(0, 8, "xpointer") == 0) {
        // The word, its opening parenthesis and the closing one; too short a text selects nothing.
        fragment = fragment.size() >= 10 ? fragment.substr(9, fragment.size() - 10) : std::string();
    }
    std::vector<const XMLNode*> selected;
    resolve_xpointer(included, fragment, selected, &context);
    for (const XMLNode* node : selected) {
        if (node->type() == XMLNode::DEFINE) {
            context.defines->add(std::make_unique<XMLDefine>(node->define()));
        } else {
            // Every include of a file adds copies of its nodes: they count as the parsed ones do.
            charge_work(context, &XMLParseBudget::nodes, &XMLLimits::max_nodes, count_nodes(*node), "Nodes");
            parent.append_child(std::make_unique<XMLNode>(*node));
        }
    }
}

}  // namespace kst
