#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tool/index/resolved_paths.h"

namespace sheetcook {

// The files one run writes, each held by the output that claimed it first, and the files the run reads (its set
// definitions and textures), so that two outputs landing on the same file (two textures renamed alike, two sets of
// one name, an atlas and a texture in one folder) or an output landing on a file the run reads are an error instead
// of one silently replacing the other, however the paths name the file (through a link to a folder, ".", "..",
// another mount of the folder). Claims are made in set order, each making the folder of its file before comparing,
// so a folder that a link leads to is there when a later claim resolves the link, however late the saves run. A
// run makes one for its duration; it is then the current one.
class OutputClaims {
public:
    OutputClaims();
    ~OutputClaims();
    OutputClaims(const OutputClaims&) = delete;
    OutputClaims& operator=(const OutputClaims&) = delete;

    // Claims the file for `owner` (say "set a" or "texture b of set a") and gives true when no output of the run
    // claimed it before and it is no source of the run, as far as the system can tell. Otherwise logs an error
    // naming the file, the owner and what holds the file (or why it cannot be told), and gives false: the caller
    // writes nothing there. Makes the file's folder first; throws std::runtime_error "Failure creating folder " +
    // folder when it cannot.
    bool claim(const std::string& path, const std::string& owner);

    // claim() for files that stand or fall together (an atlas image and the mapping that describes it): true and
    // all claimed when none of them is held, else the first held one is logged and none is claimed.
    bool claim_together(const std::vector<std::string>& paths, const std::string& owner);

    // Records a file the run reads; later claims of it are refused. Messages name it as `shown` (the path as the
    // user gave it), or as its path when that is empty. A path recorded before with the same names from links is not
    // resolved again: every set reading one file (a positions file and all it includes) costs the run that file
    // once, and a file read another way (through a link, or not) is keyed that way too.
    void add_source(const SourcePath& source, const std::string& shown = std::string());

    // Whether `path`, as this text, was recorded as a source: no save the run hands in writes it then.
    bool has_source_text(const std::string& path) const {
        const auto found = source_ways_.lower_bound(std::make_tuple(path, std::vector<bool>(), INT_MIN));
        return found != source_ways_.end() && std::get<0>(*found) == path;
    }

    // Whether this list of sources, the same list, is not the one last handed in for the positions file `file`; held
    // from then on in its place, so that no other list takes its address while it is known, and a file loaded again
    // and again costs the claims one list (the sources of those before are recorded by their texts).
    bool newly_handed_in(const std::string& file, const std::shared_ptr<const std::vector<SourcePath>>& paths) {
        std::shared_ptr<const std::vector<SourcePath>>& held = source_lists_[file];
        if (held == paths) return false;
        held = paths;
        return true;
    }

    // The claims of the run in progress; null outside a run.
    static OutputClaims* current() { return current_; }

private:
    // Logs and gives false when the file is held by an output or a source.
    bool is_free(const std::string& path, const std::string& owner);
    // Notes the first source that cannot be told apart from an output, and why.
    void cannot_key(const std::string& shown, int error);

    // A source still to be made, known below the folders of it whose names the reading could take another way.
    struct BelowSource {
        // Whether an output's names below a folder ("/a/b") are the source's names from `place` on, as the reading
        // looks them up.
        bool reaches(std::size_t place, const std::string& output_names) const;

        std::string shown;
        std::vector<std::string> names;  // of its absolute path
        std::vector<bool> exact;         // for each name, whether a look-up takes it only as it is (a link's text)
        std::string folded_path;         // its absolute path as a look-up in any case finds it
    };
    struct BelowPlace {
        const BelowSource* source;
        std::size_t place;  // of the first name below the folder
    };

    std::map<std::string, std::string> owners_;   // by reached_file()
    std::map<std::string, std::string> sources_;  // by the entries and the file a source reaches: its path
    // The paths recorded, as given, each with the names links gave it and the reason it could not be followed.
    std::set<std::tuple<std::string, std::vector<bool>, int>> source_ways_;
    // The list last handed in for each positions file, recorded whole.
    std::map<std::string, std::shared_ptr<const std::vector<SourcePath>>> source_lists_;
    std::deque<BelowSource> below_records_;
    // The first source whose path the system would not follow, or not there yet whose folders it would not walk
    // (with its reason): no output can be told apart from it.
    std::string unkeyed_source_;
    int unkeyed_error_ = 0;
    std::set<std::string> below_folders_;  // the identities ("@device:inode") that below_sources_ holds
    // By a folder's identity and the names below it, folded (a view into the record's text).
    std::multimap<std::pair<std::string, std::string_view>, BelowPlace> below_sources_;
    OutputClaims* previous_;
    static OutputClaims* current_;
};

// The directory entry a path reaches: its folder as the system resolves it (links, "." and ".."), told by the
// folder's identity when it exists, and its name. A link at the name itself is not followed: outputs replace
// whatever stands there rather than writing through it.
std::string reached_file(const std::string& path);

// The paths reached_file() has resolved since the process began: the measure of the claims' work.
uint64_t reached_file_resolutions();

// claim() of the run in progress; true outside a run (a bake on its own claims nothing).
bool claim_output(const std::string& path, const std::string& owner);
// claim_together() of the run in progress; true outside a run.
bool claim_outputs_together(const std::vector<std::string>& paths, const std::string& owner);
// add_source() for each texture file of the run in progress; nothing outside a run.
void add_texture_sources(const std::vector<SourcePath>& paths);
// add_texture_sources() of a list that sets share (the files a load of the positions file `file` read): the list last
// handed in for the file, the same list, costs nothing more.
void add_shared_sources(const std::string& file, const std::shared_ptr<const std::vector<SourcePath>>& paths);

}  // namespace sheetcook
