/*
 * Turns XML definitions into registered stats blocks, and XML instance elements into named
 * variants of those blocks. On loading, a folder is walked with its subfolders, each matching
 * document is split into block elements, and each element becomes a finished block stored under
 * its name unless that name is taken. An instance keeps only its base's name and a list of changes
 * by value index, so the base must be registered before the instance is read. Instantiating looks
 * the base up again, copies it and applies the changes to the copy.
 */
#include "script/libraries/stats_block_registry.h"

#include <cmath>
#include <exception>
#include <iterator>
#include <new>
#include <optional>

#include "core/errors.h"
#include "core/strings.h"
#include "script/class_string.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace kst {

namespace {

// The element and attribute names of definition and instance files.
struct FileNames {
    script::idstring block{"block"}, var{"var"}, name{"name"}, type{"type"}, default_text{"default"}, value{"value"};
};
// The ids are built on the first call and kept, so they don't depend on the order in which globals
// of other source files are initialized.
const FileNames& names() {
    static const FileNames file_names;
    return file_names;
}

// The type number of a type word, compared without regard to case; -1 for an unknown word.
int32_t type_of_word(const std::string& word) {
    // A word's position is the number returned, so the order must match StatsBlock::ValueType:
    // "Vector" is lowered to "vector", found at position 5 and gives VECTOR.
    static const char* const words[] = {"number", "string", "boolean", "object", "list", "vector", "map"};
    const std::string lower = to_lower(word);
    for (int32_t type = 0; type < static_cast<int32_t>(std::size(words)); ++type) {
        if (lower == words[type]) return type;
    }
    return -1;
}

// The elements among a node's children with that name, in document order.
template <class F>
void for_each_child_named(const XMLNode& node, script::idstring name, F&& f) {
    // Only direct children are visited. A return inside f ends the work on one child, not the
    // loop, so a caller that wants to stop early has to keep a flag of its own.
    for (auto it = node.begin(XMLNode::ELEMENT); it != node.end(); ++it) {
        if (it->name_id() == name) f(**it);
    }
}

}  // namespace

// ---- registry

StatsBlockRegistry::StatsBlockRegistry(const std::string& folder) { load_directory(folder); }

StatsBlockRegistry::~StatsBlockRegistry() = default;

// The reference points at the registry's own block, which stays in place while others are added.
// An unknown name gives the shared fallback, so a caller that must tell the two apart asks
// contains first.
const StatsBlock& StatsBlockRegistry::find(script::idstring name) const {
    const auto found = blocks_.find(name);
    return found != blocks_.end() ? *found->second : fallback_;
}

bool StatsBlockRegistry::contains(script::idstring name) const { return blocks_.count(name) != 0; }

void StatsBlockRegistry::load_directory(const std::string& folder) {
    // Visited folders are remembered for this call only: a later call reads the same folders
    // again, and names already registered then keep their first block.
    std::set<platform::FolderIdentity> visited;
    std::vector<script::idstring> added;
    try {
        load_folder(folder, 0, visited, added);
    } catch (...) {
        // Blocks are only ever added, so taking back this call's additions restores the registry.
        for (script::idstring name : added) blocks_.erase(name);
        throw;
    }
}

void StatsBlockRegistry::load_folder(const std::string& folder, int depth, std::set<platform::FolderIdentity>& visited,
                                     std::vector<script::idstring>& added) {
    // The starting folder has depth 0, so a folder 64 levels below it is still read and one at
    // level 65 raises the error.
    if (depth > max_folder_depth) {
        throw ErrorWithCStack("StatsBlock definition folder " + folder + " lies more than " +
                              std::to_string(max_folder_depth) + " folders deep");
    }
    VirtualFileSystem& vfs = *VirtualFileSystem::instance();
    // A folder that does not exist is no error and adds nothing.
    if (!vfs.is_dir(folder)) return;
    // A folder reached a second time (through a link) is not read again, which also ends link loops. Folders
    // without an identity (inside bundles) cannot loop.
    platform::FolderIdentity identity;
    if (platform::folder_identity(vfs.system_path(folder), identity) && !visited.insert(identity).second) return;

    std::vector<std::string> files;
    // The folder's own files are read before its subfolders, so for a name defined in both, the
    // definition in the upper folder is the one kept.
    vfs.list(files, folder, "sb_*.xml", false);
    for (const std::string& name : files) {
        const std::string path = folder + "/" + name;
        XMLDocument document;
        bool loaded = false;
        try {
            loaded = document.load(path);
        } catch (const std::bad_alloc&) {
            // std::bad_alloc derives from std::exception, so without this handler the next one
            // would report it as an unreadable file.
            throw;  // memory out is no fault of the file
        } catch (const std::exception& error) {
            throw ErrorWithCStack("Cannot read StatsBlock definition file " + path + ": " + error.what());
        }
        if (!loaded) throw ErrorWithCStack("Cannot read StatsBlock definition file " + path);
        load_definitions(document, &added);
    }

    std::vector<std::string> folders;
    vfs.list(folders, folder, "*.*", true);
    for (const std::string& name : folders) load_folder(folder + "/" + name, depth + 1, visited, added);
}

// Without a list of additions nothing is taken back: blocks registered before an exception stay
// registered.
void StatsBlockRegistry::load_file(const XMLNode& root) { load_definitions(root, nullptr); }

void StatsBlockRegistry::load_definitions(const XMLNode& root, std::vector<script::idstring>* added) {
    for_each_child_named(root, names().block, [&](const XMLNode& element) {
        const script::idstring name = element.get_idstring_parameter(names().name, script::idstring());
        // Asked before reading, because afterwards a new name and an old one look alike. A name
        // from an earlier call must stay off the list, or a failed load would erase a block it did
        // not add.
        const bool known = contains(name);
        read_block(element);
        if (added != nullptr && !known && contains(name)) added->push_back(name);
    });
}

void StatsBlockRegistry::read_block(const XMLNode& element) {
    if (!element.has_parameter(names().name)) return;
    StatsBlock block;
    block.set_name(element.get_idstring_parameter(names().name, script::idstring()));
    bool dropped = false;
    for_each_child_named(element, names().var, [&](const XMLNode& var) {
        // A var without a name or type is skipped and uses up no index: with a complete var, an
        // untyped one and another complete one, the last gets index 1.
        if (dropped || !var.has_parameter(names().name) || !var.has_parameter(names().type)) return;
        const int32_t type = type_of_word(var.parameter("type"));
        if (type < 0) {
            // One unknown type word rejects the whole block; the flag makes the remaining vars
            // pass by unread.
            dropped = true;
            return;
        }
        const int32_t index = block.add_value(var.get_idstring_parameter(names().name, script::idstring()), type);
        const std::string* text = var.find_parameter(names().default_text, nullptr);
        if (text == nullptr) return;
        switch (type) {
            case StatsBlock::NUMBER: {
                // Text that does not begin with a number leaves the initial 0; beyond the float range the
                // default is an infinity, as the C conversion gives.
                const std::optional<float> number = script::string_text::scan_number(*text);
                if (number) block.set_number_at(index, *number);
                break;
            }
            case StatsBlock::STRING: block.set_string_at(index, *text); break;
            // Case does not matter here, and any text other than "true" gives false: "TRUE" is
            // true, while "yes" and "1" are false.
            case StatsBlock::BOOLEAN: block.set_bool_at(index, to_lower(*text) == "true"); break;
            default: break;  // objects and containers take no default
        }
    });
    if (dropped) return;
    // Has to follow the last add_value, which refuses new values once the member table is filled.
    block.register_members();
    if (!contains(block.name())) blocks_.emplace(block.name(), std::make_unique<StatsBlock>(block));
}

// ---- instances

void StatsBlockInstanceList::read_instance(const XMLNode& element) {
    if (!element.has_parameter(names().block)) return;
    StatsBlockInstance instance;
    instance.base = element.get_idstring_parameter(names().block, script::idstring());
    // An instance without a name takes its base's name, so a second unnamed instance of the same
    // base counts as a duplicate and is ignored below.
    instance.name = element.get_idstring_parameter(names().name, instance.base);
    for (const StatsBlockInstance& existing : instances_) {
        if (existing.name == instance.name) return;
    }
    const StatsBlockRegistry& registry = *StatsBlockRegistry::instance();
    // Checked first because find would answer an unknown base with the empty fallback, in which no
    // override could be resolved.
    if (!registry.contains(instance.base)) return;
    const StatsBlock base(registry.find(instance.base));

    for_each_child_named(element, names().var, [&](const XMLNode& var) {
        const std::string* text = var.find_parameter(names().value, nullptr);
        if (!var.has_parameter(names().name) || text == nullptr) return;
        StatsBlockOverride change;
        // The name is resolved to an index once, here, and instantiating uses the index alone.
        // That works because a registered block is not replaced by a later definition of its name.
        change.index = base.find_index(var.get_idstring_parameter(names().name, script::idstring()));
        if (change.index == -1) return;
        change.type = static_cast<uint32_t>(base.value_type_at(change.index));
        switch (change.type) {
            case StatsBlock::NUMBER: {
                const std::optional<float> number = script::string_text::scan_number(*text);
                // A number out of the float range does not fit and is skipped like any other misfit.
                if (!number || !std::isfinite(*number)) return;
                change.number = *number;
                break;
            }
            case StatsBlock::STRING: change.text = *text; break;
            case StatsBlock::BOOLEAN:
                // Stricter than a definition's default: only the exact lower-case words count, so
                // "True" leaves the base's value unchanged.
                if (*text != "true" && *text != "false") return;
                change.flag = *text == "true";
                break;
            default: return;
        }
        // Repeated vars for one value are all kept and applied in order, so of 5 followed by 8 the
        // block ends up with 8.
        instance.overrides.push_back(std::move(change));
    });
    instances_.push_back(std::move(instance));
}

// If the base is no longer registered, the copy is of the empty fallback: it still gets the
// instance's name, and the overrides change nothing because their indices have no value there.
std::unique_ptr<StatsBlock> StatsBlockInstanceList::instantiate(const StatsBlockInstance& instance) const {
    auto block = std::make_unique<StatsBlock>(StatsBlockRegistry::instance()->find(instance.base));
    block->set_name(instance.name);
    for (const StatsBlockOverride& change : instance.overrides) {
        switch (change.type) {
            case StatsBlock::NUMBER: block->assign_number_at(change.index, change.number); break;
            case StatsBlock::STRING: block->assign_string_at(change.index, change.text); break;
            case StatsBlock::BOOLEAN: block->assign_bool_at(change.index, change.flag); break;
            default: break;
        }
    }
    return block;
}

std::unique_ptr<StatsBlock> StatsBlockInstanceList::instantiate_named(script::idstring name) const {
    // Names are unique in the list, so the first match is the only one.
    for (const StatsBlockInstance& instance : instances_) {
        if (instance.name == name) return instantiate(instance);
    }
    return nullptr;
}

// The result follows the order in which the instances were read, so position i belongs to
// instances()[i].
std::vector<std::unique_ptr<StatsBlock>> StatsBlockInstanceList::instantiate_all() const {
    std::vector<std::unique_ptr<StatsBlock>> blocks;
    blocks.reserve(instances_.size());
    for (const StatsBlockInstance& instance : instances_) blocks.push_back(instantiate(instance));
    return blocks;
}

}  // namespace kst
