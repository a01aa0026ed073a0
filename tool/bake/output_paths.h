#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/image/named_failure.h"
#include "tool/text/partial_file.h"

// Folders and names of the generator's outputs. Every output lies below the output root: names taken from the
// set definitions are checked before anything is written for them.
namespace sheetcook {

// Creates every missing folder of the path ("/" or "\" separated). Throws std::runtime_error
// "Failure creating folder " + path + ": " + why (a part of it that is no folder, a link that leads nowhere, or the
// system's reason) when a folder is missing afterwards, or could not be made where a stop finds it (then it is not
// made at all). A stop that removed them meanwhile ends the process instead.
void create_directories(const std::string& path);

// The folders of the path that are missing now, the outermost first; a part that stands but is no folder ends
// the list.
std::vector<std::string> missing_folders(const std::string& path);

// How messages name a set as the owner of an output: "set " + name, or "the unnamed set" for the root set.
std::string set_owner_name(const std::string& set_name);
// The same as two pieces, made without allocating, for a message made where memory may have run out.
std::pair<std::string_view, std::string_view> set_owner_pieces(const std::string& set_name) noexcept;

// The failure of a group of outputs that could not be put in place (PublishTogether::commit gave false with
// `failed` and errno `error`): "Failure writing <file>" for the group's text file `text_file`, else "Error saving
// image to file <file>", then ": " and why, and "; not put back: " with what is where when a target could not be
// given back what it held. `failed` empty: a save handed in earlier failed, its failure is the one reported, and
// the group is named by `first`. Allocates nothing: memory may be out.
NamedFailure commit_failure(const PublishTogether& group, std::string_view failed, int error,
                            std::string_view text_file, std::string_view first) noexcept;

// Throws std::runtime_error "Set name " + name + " would write outside the output root" when a "/" or "\"
// separated component of the name is "..".
void check_set_name(const std::string& name);

// Throws std::runtime_error "Illegal rename_to " + rename_to + " for texture " + texture_name when the output
// name holds a "/" or "\", or is "." or "..".
void check_rename_to(const std::string& rename_to, const std::string& texture_name);

}  // namespace sheetcook
