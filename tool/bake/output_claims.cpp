#include "tool/bake/output_claims.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tool/bake/background_saves.h"
#include "tool/bake/output_paths.h"
#include "tool/index/resolved_paths.h"
#include "tool/log/log_channels.h"
#include "tool/text/text_util.h"

namespace sheetcook {

OutputClaims* OutputClaims::current_ = nullptr;

OutputClaims::OutputClaims() : previous_(current_) { current_ = this; }

OutputClaims::~OutputClaims() { current_ = previous_; }

namespace {

std::filesystem::path absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::filesystem::path(path) : absolute;
}

// The file itself, links at its name followed, when it exists: another name of it (a hard link, a link) reaches
// the same bytes.
std::string file_identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::string();
    }
    return "#" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The file as the system resolves the part of its path that is there: the key of a file whose folder is still to be
// made.
std::string resolved_text(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
    return ((error ? folder : resolved) / name).lexically_normal().string();
}

std::atomic<uint64_t> resolutions{0};

// Names as a look-up in any case finds them.
std::string folded(std::string names) {
    for (char& c : names) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return names;
}

// The names of a path, "/" between them.
std::vector<std::string> names_of(const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t from = 0; from < path.size();) {
        const std::size_t end = std::min(path.find('/', from), path.size());
        if (end > from) names.push_back(path.substr(from, end - from));
        from = end + 1;
    }
    return names;
}

// For each name of a source's absolute path, whether a link's text gave it: the source's own names, "." and ".."
// resolved as its absolute path resolves them, below the current folder's when it is relative.
std::vector<bool> absolute_from_links(const SourcePath& source) {
    std::vector<bool> from_links;
    if (source.path.empty() || source.path.front() != '/') {
        from_links.assign(names_of(absolute_path(".").lexically_normal().string()).size(), false);
    }
    std::size_t place = 0;  // among the source's names other than "."
    for (const std::string& name : names_of(source.path)) {
        if (name == ".") continue;
        const bool from_link = place < source.from_links.size() && source.from_links[place];
        ++place;
        if (name != "..") {
            from_links.push_back(from_link);
        } else if (!from_links.empty()) {
            from_links.pop_back();
        }
    }
    return from_links;
}

}  // namespace

bool OutputClaims::BelowSource::reaches(std::size_t place, const std::string& output_names) const {
    const std::vector<std::string> output = names_of(output_names);
    if (place + output.size() != names.size()) return false;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const std::string& name = names[place + i];
        if (exact[place + i] ? output[i] != name : folded(output[i]) != folded(name)) return false;
    }
    return true;
}

uint64_t reached_file_resolutions() { return resolutions.load(); }

std::string reached_file(const std::string& path) {
    ++resolutions;
    const std::filesystem::path absolute = absolute_path(path);
    const std::filesystem::path folder = absolute.parent_path();
    const std::string name = absolute.filename().string();
    // A folder that is there is told by its identity, so that every spelling of it, and another mount of it, gives
    // one key. One still to be made is taken as the system resolves the part of it that is there.
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + "/" + name;
    }
    return resolved_text(folder, name);
}

bool OutputClaims::is_free(const std::string& path, const std::string& owner) {
    if (unkeyed_error_ != 0) {
        log_line(errors_log, "Output " + path + " of " + owner + " may be the source " + unkeyed_source_ +
                                 " that the run reads, which could not be looked up: " + std::strerror(unkeyed_error_) +
                                 "; it is not written");
        return false;
    }
    const std::string key = reached_file(path);
    const auto found = owners_.find(key);
    if (found != owners_.end()) {
        log_line(errors_log, "Output " + path + " of " + owner + " is the same file as an output of " + found->second +
                                 "; only the first is written");
        return false;
    }
    const std::string* source = nullptr;
    auto named = sources_.find(key);
    if (named == sources_.end()) {
        const std::string identity = file_identity(path);
        if (!identity.empty()) named = sources_.find(identity);
    }
    // A source named while its folder was still to be made (a file an include names that is not there yet) is known
    // by its resolved text; the output's folder is made by now.
    if (named == sources_.end()) {
        const std::filesystem::path absolute = absolute_path(path);
        named = sources_.find(resolved_text(absolute.parent_path(), absolute.filename().string()));
    }
    if (named != sources_.end()) source = &named->second;
    // Through every folder above the output, walked down once, as a source still to be made was known below the
    // folders of it that the reading could take another way: the names below alike in any case, those a link's text
    // gave in their own.
    if (source == nullptr && !below_folders_.empty()) {
        const std::string normal = absolute_path(path).lexically_normal().string();
        const std::string folded_normal = folded(normal);
        for (FolderWalk walk(normal); source == nullptr;) {
            const std::string identity = walk.identity();
            if (below_folders_.count(identity) != 0) {
                const std::string_view below = std::string_view(folded_normal).substr(walk.rest_from());
                const auto range = below_sources_.equal_range(std::make_pair(identity, below));
                for (auto it = range.first; it != range.second && source == nullptr; ++it) {
                    if (it->second.source->reaches(it->second.place, normal.substr(walk.rest_from())))
                        source = &it->second.source->shown;
                }
            }
            if (walk.enter()) continue;
            if (walk.could_not_tell()) {
                log_line(errors_log, "Output " + path + " of " + owner +
                                         " could not be told apart from the sources the run reads: " +
                                         std::strerror(walk.failed_error()) + "; it is not written");
                return false;
            }
            break;
        }
    }
    if (source != nullptr) {
        log_line(errors_log, "Output " + path + " of " + owner + " is the same file as the source " + *source +
                                 " that the run reads; it is not written");
        return false;
    }
    return true;
}

bool OutputClaims::claim(const std::string& path, const std::string& owner) { return claim_together({path}, owner); }

bool OutputClaims::claim_together(const std::vector<std::string>& paths, const std::string& owner) {
    // The folders are made here, in set order, rather than by the saves: a link to a folder that an earlier output
    // makes then leads where it will lead when the files are written.
    for (const std::string& path : paths) {
        // Named as the user gave the path, so that a failure names it so.
        make_output_folder(path.find_first_of("/\\") == std::string::npos ? "." : path_directory(path));
    }
    for (const std::string& path : paths) {
        if (!is_free(path, owner)) {
            return false;
        }
    }
    for (const std::string& path : paths) {
        owners_.emplace(reached_file(path), owner);
    }
    return true;
}

void OutputClaims::cannot_key(const std::string& shown, int error) {
    if (unkeyed_error_ != 0) return;
    unkeyed_source_ = shown;
    unkeyed_error_ = error;
}

void OutputClaims::add_source(const SourcePath& source, const std::string& shown_as) {
    const std::string& path = source.path;
    // A file read another way than before is keyed that way too: a name a link gave is read only as it is, the
    // same name on a plain path in any case.
    std::vector<bool> link_names = source.from_links;
    if (std::find(link_names.begin(), link_names.end(), true) == link_names.end()) link_names.clear();
    if (!source_ways_.emplace(path, std::move(link_names), source.refused_error).second) return;
    const std::string& shown = shown_as.empty() ? path : shown_as;
    if (source.refused_error != 0) return cannot_key(shown, source.refused_error);
    // The entry named, the entry a link at the name leads to, and the file itself.
    const std::string reached = reached_file(path);
    sources_.emplace(reached, shown);
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(absolute_path(path), error);
    if (!error) {
        sources_.emplace(reached_file(target.string()), shown);
    }
    const std::string identity = file_identity(path);
    if (!identity.empty()) {
        sources_.emplace(identity, shown);
        return;
    }
    // Not there yet: known by the nearest folder above it that is there, by its identity (a folder mounted at two
    // places is one folder), and the names below it. The reading looks a name up in lower case first, then in any
    // case: a name that is there with capitals may be passed over for one an output makes, and one not there is
    // found in any case once made; the walk stops before either, and the names below are compared in any case,
    // save those a link's text gave, which the system follows as they are.
    const std::string absolute = absolute_path(path).lexically_normal().string();
    std::vector<bool> from_links = absolute_from_links(source);
    const std::vector<std::string> names = names_of(absolute);
    if (from_links.size() != names.size()) from_links.assign(names.size(), false);
    const BelowSource* const below_source =
        &below_records_.emplace_back(BelowSource{shown, names, from_links, folded(absolute)});
    FolderWalk walk(absolute);
    if (!walk.is_open()) return cannot_key(shown, walk.failed_error());
    const auto key_here = [&] {
        const std::string identity = walk.identity();
        if (identity.empty()) return;
        below_folders_.insert(identity);
        const std::string_view below = std::string_view(below_source->folded_path).substr(walk.rest_from());
        below_sources_.emplace(std::make_pair(identity, below), BelowPlace{below_source, walk.place()});
    };
    while (!walk.at_end()) {
        if (!from_links[walk.place()] && folded(walk.next_name()) != walk.next_name()) key_here();
        if (!walk.enter()) break;
    }
    if (walk.could_not_tell()) return cannot_key(shown, walk.failed_error());
    key_here();
}

bool claim_output(const std::string& path, const std::string& owner) {
    OutputClaims* claims = OutputClaims::current();
    return claims == nullptr || claims->claim(path, owner);
}

bool claim_outputs_together(const std::vector<std::string>& paths, const std::string& owner) {
    OutputClaims* claims = OutputClaims::current();
    return claims == nullptr || claims->claim_together(paths, owner);
}

void add_texture_sources(const std::vector<SourcePath>& paths) {
    OutputClaims* claims = OutputClaims::current();
    if (claims == nullptr) {
        return;
    }
    // A source that a save in progress writes is taken as it stands once written, as a run of one set at a time
    // finds it. One recorded before is none that a save writes: outputs over it were refused since, and the saves
    // before were finished had one written it. It is keyed again only when read another way.
    std::vector<std::string> added;
    for (const SourcePath& source : paths) {
        if (!claims->has_source_text(source.path)) added.push_back(source.path);
    }
    finish_saves_writing(added);
    for (const SourcePath& source : paths) {
        claims->add_source(source);
    }
}

void add_shared_sources(const std::string& file, const std::shared_ptr<const std::vector<SourcePath>>& paths) {
    OutputClaims* claims = OutputClaims::current();
    if (claims != nullptr && paths && claims->newly_handed_in(file, paths)) add_texture_sources(*paths);
}

}  // namespace sheetcook
