#include "tool/sets/set_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/strings.h"
#include "script/idstring.h"
#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "tool/sets/parse_cache_check.h"
#include "tool/sets/set_checks.h"
#include "tool/text/text_util.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"
#include "xml/xml_node.h"

namespace sheetcook {

using kst::split_string;
using kst::to_lower;
using kst::Vector3;
using kst::VirtualFileSystem;
using kst::XMLDocument;
using kst::XMLNode;

namespace {

using kst::script::idstring;

// Attribute names, interned once.
struct Names {
    idstring name{"name"}, width{"width"}, height{"height"}, nr_mips{"nr_mips"}, texel_format{"texel_format"},
        autofill{"autofill"}, file_format{"file_format"}, halftexel_offsets{"halftexel_offsets"},
        pad_texels_u{"pad_texels_u"}, pad_texels_v{"pad_texels_v"}, allow_autoload{"allow_autoload"},
        mip_filter{"mip_filter"}, autopacking_template{"autopacking_template"}, min_usage{"min_usage"},
        precook_strat{"precook_strat"}, packing_order_strat{"packing_order_strat"}, insertion_strat{"insertion_strat"},
        category{"category"}, drop_mips{"drop_mips"}, autosplit{"autosplit"}, rotation{"rotation"},
        rename_to{"rename_to"}, used_by{"used_by"}, position{"position"};
    std::array<idstring, 5> removal_strat{idstring("removal_strat0"), idstring("removal_strat1"),
                                          idstring("removal_strat2"), idstring("removal_strat3"),
                                          idstring("removal_strat4")};
    std::array<idstring, TextureIndex::root_count> textures_root{
        idstring("textures_root"),  idstring("textures_root1"), idstring("textures_root2"), idstring("textures_root3"),
        idstring("textures_root4"), idstring("textures_root5"), idstring("textures_root6"), idstring("textures_root7"),
        idstring("textures_root8"), idstring("textures_root9")};
};

const Names& names() {
    static const Names table;
    return table;
}

std::string string_attribute(const XMLNode& node, idstring name) {
    std::string value;
    node.get_string_parameter(value, name);
    return value;
}

void read_int(const XMLNode& node, idstring name, int32_t& target) {
    int value = target;
    if (node.get_int_parameter(value, name)) target = value;
}

// Puts the index's roots back as they were before an element changed them, also when the element's subtree
// ends the run with an exception.
class RootRestore {
public:
    explicit RootRestore(TextureIndex& index) : index_(index) {
        for (size_t i = 0; i < TextureIndex::root_count; ++i) saved_[i] = index.root(i);
    }
    ~RootRestore() {
        for (size_t i = 0; i < TextureIndex::root_count; ++i) index_.set_root(i, saved_[i]);
    }
    RootRestore(const RootRestore&) = delete;
    RootRestore& operator=(const RootRestore&) = delete;

private:
    TextureIndex& index_;
    std::array<std::string, TextureIndex::root_count> saved_;
};

void apply_template(SetDefinition& set, const std::string& name) {
    if (name == "lightmaps") {
        set.precook_strat = PrecookStrategy::NO_PRECOOKING;
        set.packing_order_strat = PackingOrder::DESC_UDIM_ASC_VDIM;
        set.insertion_strat = InsertionStrategy::SMALL_STEP;
        set.removal_strats.push_back(RemovalStrategyKind::FURTHEST);
        set.min_usage = 0.0f;
        set.allow_alternative_insertion = false;
    } else if (name == "mission_specific") {
        set.precook_strat = PrecookStrategy::MAJOR_UDIM;
        set.packing_order_strat = PackingOrder::BY_PRECOOK;
        set.insertion_strat = InsertionStrategy::PIXEL_STEP;
        set.removal_strats.push_back(RemovalStrategyKind::TILING);
        set.removal_strats.push_back(RemovalStrategyKind::SMALLEST_FROM_SMALLEST_GROUP);
        set.min_usage = 0.75f;
    } else if (name == "silhouettes") {
        set.precook_strat = PrecookStrategy::MAJOR_UDIM;
        set.packing_order_strat = PackingOrder::BY_PRECOOK;
        set.insertion_strat = InsertionStrategy::PIXEL_STEP;
        set.removal_strats.push_back(RemovalStrategyKind::BIGGEST);
        set.min_usage = 0.75f;
    }
}

void read_attributes(const XMLNode& node, const SetDefinition& parent, SetDefinition& set) {
    const Names& n = names();
    const std::string own_name = string_attribute(node, n.name);
    set.name = parent.name.empty() ? own_name : parent.name + "/" + own_name;
    read_int(node, n.width, set.width);
    read_int(node, n.height, set.height);
    read_int(node, n.nr_mips, set.nr_mips);
    std::string value = string_attribute(node, n.texel_format);
    if (!value.empty()) set.texel_format = atlas_format_from_name(value);
    node.get_string_parameter(set.autofill, n.autofill);
    value = string_attribute(node, n.file_format);
    if (!value.empty()) set.file_format = file_format_from_name(value);
    value = string_attribute(node, n.halftexel_offsets);
    if (value == "true") {
        set.texel_offset = 0.5f;
    } else if (value == "false") {
        set.texel_offset = 0.0f;
    } else if (value == "onetexel_offsets") {
        set.texel_offset = 1.0f;
    } else if (value == "twotexel_offsets") {
        set.texel_offset = 2.0f;
    } else if (value == "threetexel_offsets") {
        set.texel_offset = 3.0f;
    }
    read_int(node, n.pad_texels_u, set.pad_texels_u);
    read_int(node, n.pad_texels_v, set.pad_texels_v);
    node.get_bool_parameter(set.allow_autoload, n.allow_autoload);
    value = string_attribute(node, n.mip_filter);
    if (!value.empty()) set.mip_filter = mip_filter_from_name(value);
    const std::string template_name = string_attribute(node, n.autopacking_template);
    apply_template(set, template_name);
    node.get_float_parameter(set.min_usage, n.min_usage);
    value = string_attribute(node, n.precook_strat);
    if (!value.empty()) set.precook_strat = precook_strategy_from_name(value);
    value = string_attribute(node, n.packing_order_strat);
    if (!value.empty()) set.packing_order_strat = packing_order_from_name(value);
    value = string_attribute(node, n.insertion_strat);
    if (!value.empty()) set.insertion_strat = insertion_strategy_from_name(value);
    bool emptied = false;
    for (idstring attribute : n.removal_strat) {
        value = string_attribute(node, attribute);
        if (value.empty()) continue;
        // Strategies named beside a template replace the template's and the inherited ones.
        if (!template_name.empty() && !emptied) {
            set.removal_strats.clear();
            emptied = true;
        }
        set.removal_strats.push_back(removal_strategy_from_name(value));
    }
    if (set.removal_strats.empty()) set.removal_strats.push_back(RemovalStrategyKind::BIGGEST);
}

void read_texture_roots(const XMLNode& node, TextureIndex& index) {
    const Names& n = names();
    for (size_t i = 0; i < TextureIndex::root_count; ++i) {
        const std::string value = string_attribute(node, n.textures_root[i]);
        if (value.empty()) continue;
        const std::string& base = index.root(i).empty() ? index.base_root() : index.root(i);
        index.set_root(i, path_join(base, value));
    }
}

// Settings that would shift out of range or make an empty mip chain end the run before the set is collected.
// (Set names and output names that would leave the output root are refused where the outputs are written.)
int32_t dropped(int32_t size, int32_t drop_mips) {
    const int32_t halved = size >> drop_mips;  // an arithmetic shift keeps -1 at -1, which is raised to 1
    return halved < 1 ? 1 : halved;
}

// A reference to a texture of the set with the set's pads, texel offset, mip filter and category.
TextureRef set_texture_ref(const SetDefinition& set, TextureInfo* info) {
    TextureRef ref;
    ref.pad_texels_u = set.pad_texels_u;
    ref.pad_texels_v = set.pad_texels_v;
    ref.texel_offset = set.texel_offset;
    ref.mip_filter = set.mip_filter;
    ref.category = set.category;
    ref.info = info;
    return ref;
}

// Halves the forced size, or the image's own size when none is forced, drop_mips times.
void apply_drop_mips(TextureRef& ref, int32_t drop_mips) {
    if (drop_mips == 0) return;
    const bool forced = ref.forced_width >= 0;
    const int32_t w = forced ? ref.forced_width : ref.info->file.width;
    const int32_t h = forced ? ref.forced_height : ref.info->file.height;
    ref.forced_width = dropped(w, drop_mips);
    ref.forced_height = dropped(h, drop_mips);
}

void collect_children(const XMLNode& node, SetDefinition& set, TextureIndex& index) {
    const Names& n = names();
    if (!index.built()) index.build();
    TextureIndex::TextureMap& map = index.textures();
    for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
        const XMLNode& child = **it;
        TextureRef ref = set_texture_ref(set, nullptr);
        const std::string name = to_lower(string_attribute(child, n.name));
        read_int(child, n.width, ref.forced_width);
        read_int(child, n.height, ref.forced_height);
        read_int(child, n.pad_texels_u, ref.pad_texels_u);
        read_int(child, n.pad_texels_v, ref.pad_texels_v);
        read_int(child, n.rotation, ref.rotation);
        child.get_string_parameter(ref.category, n.category);
        child.get_string_parameter(ref.rename_to, n.rename_to);
        const std::string offsets = string_attribute(child, n.halftexel_offsets);
        if (offsets == "false") {
            ref.texel_offset = 0.0f;
        } else if (offsets == "true") {
            ref.texel_offset = 0.5f;
        } else if (offsets == "onetexel_offsets") {
            ref.texel_offset = 1.0f;
        }
        const std::string filter = string_attribute(child, n.mip_filter);
        ref.mip_filter = filter.empty() ? set.mip_filter : mip_filter_from_name(filter);
        if (ref.category.empty()) ref.category = set.category;
        if (ref.rotation != 0 && ref.rotation != 90 && ref.rotation != 180 && ref.rotation != 270) {
            throw std::runtime_error(name + " - only 0, 90, 180 or 270 are legal rotation values");
        }
        auto found = map.find(name);
        if (found == map.end()) {
            // A mistyped root or a file the scan left out are the likeliest causes; the warnings that say so would
            // be lost with the run.
            std::string missing;
            const std::string skipped = index.skip_reason(name);
            if (!skipped.empty()) missing += " (skipped at indexing: " + skipped + ")";
            for (const std::string& root : index.missing_roots())
                missing += " (texture root " + root + " is not a folder)";
            throw std::runtime_error("Did not find texture " + name + " referenced in set " + set.name +
                                     ", operation aborted." + missing);
        }
        ref.info = found->second.get();
        apply_drop_mips(ref, set.drop_mips);
        set.textures.push_back(ref);
        std::string groups;
        if (child.get_string_parameter(groups, n.used_by)) {
            std::vector<std::string> pieces;
            split_string(pieces, groups, " ");
            for (const std::string& piece : pieces) ref.info->groups.insert(parse_group_number(piece));
        }
    }
}

void read_positions(SetDefinition& set, TextureIndex& index) {
    const Names& n = names();
    VirtualFileSystem& vfs = *VirtualFileSystem::instance();
    for (const std::string& root : index.roots()) {
        const std::string file = path_join(root, path_join(set.autofill, "lightmap_positions.xml"));
        const std::string vfs_path = vfs_path_for(file);
        if (!vfs.exists(vfs_path)) continue;
        log_line(debug_log, "Encountered positions map for autofilled set " + set.name);
        XMLDocument document;
        set.has_positions = true;
        // Positions only steer which texture moves on to the next atlas: a file that cannot be read, is cut off
        // or is not well-formed costs a warning and the positions it did not give stay at zero.
        bool loaded = false;
        std::string reason;
        try {
            if (!vfs.is_dir(vfs_path)) {
                pass_over_unusable_parse_cache(document, vfs_path, file);
                loaded = document.load(vfs_path);
            }
        } catch (const std::exception& error) {
            reason = describe_failure(error, file);
        }
        if (!loaded) {
            log_line(warnings_log, "Failure loading positions file " + file + (reason.empty() ? "" : ": " + reason));
            continue;
        }
        TextureIndex::TextureMap& map = index.textures();
        for (auto it = document.begin(XMLNode::ELEMENT); it != document.end(); ++it) {
            const XMLNode& entry = **it;
            const std::string name = string_attribute(entry, n.name);
            Vector3 position{0.0f, 0.0f, 0.0f};
            entry.get_vector3_parameter(position, n.position);
            auto found = map.find(name);
            if (found != map.end()) found->second->position = position;
        }
    }
}

// True when no "." or ".." name, doubled, trailing or backward separator needs resolving in the path.
bool plain_path(const std::string& path) {
    if (path.empty() || path.find('\\') != std::string::npos || path.find("//") != std::string::npos ||
        (path.size() > 1 && path.back() == '/')) {
        return false;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name(path.data() + start, end - start);
        if (name == "." || name == "..") return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

// The one text of every spelling of a path: "." and ".." resolved as the names read, "\" taken as "/", one "/"
// between names and none at the end; "." for the current folder.
std::string resolved_path(const std::string& path) {
    if (plain_path(path)) return path;
    std::string slashed = path;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string resolved = std::filesystem::path(slashed).lexically_normal().generic_string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    return resolved.empty() ? "." : resolved;
}

// Whether the resolved path of a file begins with the resolved folder's text (a plain prefix, so that a folder lm
// also takes lm_old); the current folder "." holds every relative path that does not climb out of it.
bool begins_with_folder(const std::string& file, const std::string& folder) {
    if (folder == ".") {
        return !file.empty() && file[0] != '/' && file != ".." && file.compare(0, 3, "../") != 0;
    }
    return file.compare(0, folder.size(), folder) == 0;
}

// Resolves the paths of indexed files, each of which is a root's text, "/" and the names the scan listed: only the
// root's part needs resolving, once per root rather than once per file.
class IndexedPathResolver {
public:
    explicit IndexedPathResolver(const std::vector<std::string>& roots) {
        for (const std::string& root : roots) {
            const std::string text = path_join(root, "");
            roots_.push_back({text, resolved_path(text)});
        }
    }

    std::string resolve(const std::string& path) const {
        for (const auto& [text, resolved] : roots_) {
            if (path.compare(0, text.size(), text) != 0) continue;
            const std::string names = path.substr(text.size());
            if (names.empty() || names[0] == '/' || !plain_path(names)) break;
            return resolved == "." ? names : resolved == "/" ? "/" + names : resolved + "/" + names;
        }
        return resolved_path(path);
    }

private:
    std::vector<std::pair<std::string, std::string>> roots_;  // a root's text ending in "/", and its resolved path
};

// The indexed textures below the autofill folder of every root, in the order of their names.
std::vector<TextureInfo*> autofilled_textures(const std::string& autofill, TextureIndex& index) {
    // Compared as resolved texts, so that every spelling of one folder collects the same textures.
    const std::vector<std::string> roots = index.roots();
    std::vector<std::string> folders;
    for (const std::string& root : roots) folders.push_back(resolved_path(path_join(root, autofill)));
    if (!index.built()) index.build();
    const IndexedPathResolver indexed_paths(roots);
    std::vector<TextureInfo*> found;
    for (auto& [key, info] : index.textures()) {
        const std::string file = indexed_paths.resolve(info->file.path);
        bool below = false;
        for (const std::string& folder : folders) below = below || begins_with_folder(file, folder);
        if (below) found.push_back(info.get());
    }
    return found;
}

void collect_autofill(SetDefinition& set, TextureIndex& index) {
    const std::vector<std::string> roots = index.roots();
    std::vector<std::string> folders;
    for (const std::string& root : roots) folders.push_back(resolved_path(path_join(root, set.autofill)));
    // A mistyped folder would otherwise build an empty set and pass as success. (Below a root that is not a
    // folder at all, the root's own warning says why.)
    std::string missing;
    bool found = false;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::string& root = roots[i];
        std::error_code error;
        if (!std::filesystem::is_directory(root, error)) continue;
        found = found || std::filesystem::is_directory(folders[i], error);
        missing += (missing.empty() ? "" : " or ") + path_join(root, set.autofill);
    }
    if (!found && !missing.empty()) {
        log_line(errors_log, "Autofill folder " + missing + " of set " + set.name + " does not exist");
    }
    for (TextureInfo* info : autofilled_textures(set.autofill, index)) {
        TextureRef ref = set_texture_ref(set, info);
        apply_drop_mips(ref, set.drop_mips);
        set.textures.push_back(ref);
    }
    read_positions(set, index);
    log_line(debug_log, "Encountered autofilled set with autofill root " + set.autofill + ", found " +
                            int_to_text(int32_t(set.textures.size())) + " textures");
}

// The walk of read_set_node as every set would be read were each one processed, reporting the texture files.
void read_sources_below(const XMLNode& node, const std::string& parent_autofill, TextureIndex& index,
                        const std::function<void(const std::string&)>& add_source) {
    const Names& n = names();
    std::string autofill = parent_autofill;
    node.get_string_parameter(autofill, n.autofill);
    RootRestore restore(index);
    read_texture_roots(node, index);
    const std::string& element = node.name();
    if (element == "atlas" || element == "texture_set") {
        if (!autofill.empty()) {
            for (const TextureInfo* info : autofilled_textures(autofill, index)) add_source(info->file.path);
        } else {
            TextureIndex::TextureMap& map = index.textures();
            for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
                const auto found = map.find(to_lower(string_attribute(**it, n.name)));
                if (found != map.end()) add_source(found->second->file.path);
            }
        }
    }
    // A set that the pattern passes over has its children read as elements, and sets may stand among them.
    for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
        read_sources_below(**it, autofill, index, add_source);
    }
}

}  // namespace

void read_sources_of_every_set(const XMLNode& node, TextureIndex& index,
                               const std::function<void(const std::string&)>& add_source) {
    read_sources_below(node, std::string(), index, add_source);
}

int32_t parse_group_number(const std::string& piece) {
    const char* text = piece.c_str();
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return -1;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return int32_t(value);
}

std::string vfs_path_for(const std::string& os_path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(os_path, error);
    if (error) return os_path;
    return absolute.lexically_normal().generic_string();
}

void read_set_node(const SetDefinition& parent, const XMLNode& node, TextureIndex& index,
                   const std::string& output_root, const RunOptions& options, const SetBackends& backends) {
    SetDefinition set = parent;
    set.textures.clear();
    read_attributes(node, parent, set);
    RootRestore restore(index);
    read_texture_roots(node, index);
    const Names& n = names();
    node.get_string_parameter(set.category, n.category);
    read_int(node, n.drop_mips, set.drop_mips);
    node.get_bool_parameter(set.autosplit, n.autosplit);

    const std::string& element = node.name();
    const bool is_atlas = element == "atlas";
    const bool is_set = is_atlas || element == "texture_set";
    const std::string& pattern = options.set_pattern;
    const bool wanted = pattern.empty() || set.name.find(pattern) != std::string::npos;
    if (!is_set || !wanted) {
        for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
            read_set_node(set, **it, index, output_root, options, backends);
        }
        return;
    }
    check_set_settings(set);
    if (!set.autofill.empty()) {
        collect_autofill(set, index);
    } else {
        collect_children(node, set, index);
    }
    if (!is_atlas) {
        backends.bake_texture_set(set, output_root, options);
    } else if (!set.autofill.empty() || set.autosplit) {
        backends.pack_split_atlases(set, output_root, options);
    } else {
        backends.pack_single_atlas(set, output_root, options);
    }
}

}  // namespace sheetcook
