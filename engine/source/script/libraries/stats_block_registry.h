#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "platform/directory.h"
#include "script/idstring.h"
#include "script/libraries/stats_block.h"

namespace kst {

class XMLNode;

// The process-wide registry of StatsBlock definitions, read from every "sb_*.xml" file below a folder of the
// virtual file system when it is constructed. It keeps one block per name (the first definition read wins);
// code asks for a block by name and takes a copy.
//
// Definition files hold, below a root element of any name, `block` elements (attribute `name`) whose `var`
// children (attributes `name`, `type` and optionally `default`) are the values in index order.
class StatsBlockRegistry : public Singleton<StatsBlockRegistry> {
public:
    // Folders nested deeper than this below the registry's folder are an error.
    static constexpr int max_folder_depth = 64;

    explicit StatsBlockRegistry(const std::string& folder);
    ~StatsBlockRegistry();

    // The block of that name, or an empty block without a name.
    const StatsBlock& find(script::idstring name) const;
    bool contains(script::idstring name) const;

    // Reads every definition file of the folder, then its subfolders depth first. A file that does not load,
    // or a definition whose default does not fit its type, raises an ErrorWithCStack naming the file; the
    // registry is then left as it was before the call.
    void load_directory(const std::string& folder);
    // Reads the `block` children of a loaded document's root element.
    void load_file(const XMLNode& root);
    // Registers one definition unless its name is taken; a `block` without a name, or one with a `var` of an
    // unknown type word, is dropped without a report.
    void read_block(const XMLNode& element);

    size_t size() const { return blocks_.size(); }

private:
    void load_folder(const std::string& folder, int depth, std::set<platform::FolderIdentity>& visited,
                     std::vector<script::idstring>& added);
    void load_definitions(const XMLNode& root, std::vector<script::idstring>* added);

    std::map<script::idstring, std::unique_ptr<StatsBlock>> blocks_;
    StatsBlock fallback_;
};

// One changed value of a block instance: a number, a text or a boolean at an index of the base block.
struct StatsBlockOverride {
    uint32_t type = StatsBlock::NUMBER;
    int32_t index = -1;
    float number = 0.0f;
    std::string text;
    bool flag = false;
};

// A named variant of a registered block.
struct StatsBlockInstance {
    script::idstring name;
    script::idstring base;
    std::vector<StatsBlockOverride> overrides;
};

// Block instances read from elements with the attribute `block` (the base block's name), optionally `name`,
// and `var` children with the attributes `name` and `value`. Instance names are unique; the list only grows.
// Reading and instantiating need the published registry.
class StatsBlockInstanceList {
public:
    void read_instance(const XMLNode& element);
    // New blocks, owned by the caller: a copy of the base block (an empty block when the base is gone) with
    // the instance's name and overrides.
    std::unique_ptr<StatsBlock> instantiate(const StatsBlockInstance& instance) const;
    // Null when no instance has the name.
    std::unique_ptr<StatsBlock> instantiate_named(script::idstring name) const;
    std::vector<std::unique_ptr<StatsBlock>> instantiate_all() const;

    const std::vector<StatsBlockInstance>& instances() const { return instances_; }

private:
    std::vector<StatsBlockInstance> instances_;
};

}  // namespace kst
