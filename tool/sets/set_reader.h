#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "tool/index/texture_index.h"
#include "tool/sets/set_definition.h"
#include "tool/text/run_options.h"

namespace kst {
class VirtualFileSystem;
class XMLNode;
}  // namespace kst

namespace sheetcook {

// Where the set reader sends each set it processes: an atlas packed as one atlas, an atlas that may be split
// over several, and a texture set converted texture by texture. Each receives the reader's own copy of the set
// the output root and the run's options.
struct SetBackends {
    std::function<void(SetDefinition&, const std::string&, const RunOptions&)> pack_single_atlas;
    std::function<void(SetDefinition&, const std::string&, const RunOptions&)> pack_split_atlases;
    std::function<void(SetDefinition&, const std::string&, const RunOptions&)> bake_texture_set;
};

// The autofill folders missing when a run begins, by their resolved texts, as the look at every set's sources finds
// them: a set reading one is told that it is missing, also when an earlier set's output has made it since, as a run
// of that set alone tells it.
using MissingFolders = std::set<std::string>;

// Whether an element of that name is a set: "atlas" or "texture_set".
bool is_set_element(const std::string& name);

// Reads one element of the set-definition document with the settings inherited from `parent`, and either
// processes it as a set (an "atlas" or "texture_set" element whose full name contains the options' set pattern)
// or walks its child elements. Texture roots named on the element hold for its subtree only. Invalid settings, unknown
// textures and illegal rotations end the run with std::runtime_error.
void read_set_node(const SetDefinition& parent, const kst::XMLNode& node, TextureIndex& index,
                   const std::string& output_root, const RunOptions& options, const SetBackends& backends,
                   const MissingFolders* missing_at_start = nullptr);

// The bytes of text the set reader has copied into set records and saved texture roots since the process began:
// the measure of its work, which follows the size of the documents read.
uint64_t set_reading_copied_bytes();

// The bytes of the paths the set reader has made from autofill folders (the folder below each root, its resolved
// text and its positions file) since the process began.
uint64_t autofill_path_bytes_made();

// The positions files the set reader has loaded since the process began.
uint64_t positions_files_loaded();

// The bytes of loaded positions files a reading keeps for later sets (64 MiB unless set): a file read again once
// what the others hold leaves it no room is loaded again. Gives the bound it replaces.
uint64_t set_positions_bytes_kept(uint64_t bytes);

// Gives the file of every texture that a set of the document reads, whether or not the options' pattern picks the
// set and whatever stops a set on the way: names the index does not hold and invalid settings are passed over, and
// nothing is logged or baked. A set nested in another one counts too.
// The autofill folders found missing are added to `missing_folders` when given.
void read_sources_of_every_set(const kst::XMLNode& node, TextureIndex& index,
                               const std::function<void(const SourcePath&)>& add_source,
                               MissingFolders* missing_folders = nullptr);

// The leading integer of a used_by piece (optional sign, then digits; the rest ignored), or -1 when the piece
// does not start with a number.
int32_t parse_group_number(const std::string& piece);

// The system path of a file a document included, as the virtual file system names it: the file the system opened,
// or, for one that is not there (yet), the file it will be: below the nearest folder that is there, the names below
// it as `spelt` gives them (the included path in the case its document wrote it, when given), the links on the way
// followed. Either is a source of the run: an output written there would be read back as the include.
SourcePath included_system_path(kst::VirtualFileSystem& vfs, const std::string& included,
                                const std::string& spelt = std::string());

// The path under which the virtual file system finds an operating-system path: absolute and lexically clean,
// so that the file system mounted at "/" resolves it whatever the current folder and the letter case.
std::string vfs_path_for(const std::string& os_path);

}  // namespace sheetcook
