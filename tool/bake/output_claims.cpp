#include "tool/bake/output_claims.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <system_error>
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

// The key of a file not there yet as a look-up in any case finds it.
std::string folded(const std::string& key) {
    std::string text = "?" + key;
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// A file whose folder is still to be made, known by the nearest folder above it that is there, by its identity, and
// the names below that, as a look-up in any case finds them once made: a folder mounted at two places is one
// folder, and the reading takes the names below it in any case.
std::string below_nearest_folder(const std::filesystem::path& path) {
    const std::string key = nearest_folder_key(absolute_path(path.string()).lexically_normal().string());
    const std::size_t names = key.find('/');
    return names == std::string::npos ? key : key.substr(0, names) + folded(key.substr(names));
}

}  // namespace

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
    const std::string key = reached_file(path);
    const auto found = owners_.find(key);
    if (found != owners_.end()) {
        log_line(errors_log, "Output " + path + " of " + owner + " is the same file as an output of " + found->second +
                                 "; only the first is written");
        return false;
    }
    auto source = sources_.find(key);
    if (source == sources_.end()) {
        const std::string identity = file_identity(path);
        if (!identity.empty()) {
            source = sources_.find(identity);
        }
    }
    // A source named while its folder was still to be made (a file an include names that is not there yet) is known
    // by its resolved text; the output's folder is made by now.
    if (source == sources_.end()) {
        const std::filesystem::path absolute = absolute_path(path);
        source = sources_.find(resolved_text(absolute.parent_path(), absolute.filename().string()));
    }
    // A source that was not there is found in any case by the reading that asks for it: an output in another case
    // of its names is read back all the same.
    if (source == sources_.end()) source = sources_.find(folded(key));
    if (source == sources_.end()) {
        const std::filesystem::path absolute = absolute_path(path);
        source = sources_.find(folded(resolved_text(absolute.parent_path(), absolute.filename().string())));
    }
    // Through every folder above the output, as a source still to be made was known below the nearest that was there.
    if (source == sources_.end() && below_nearest_sources_ > 0) {
        const std::filesystem::path normal = absolute_path(path).lexically_normal();
        std::string below = normal.filename().string();
        for (std::filesystem::path folder = normal.parent_path(); source == sources_.end();
             folder = folder.parent_path()) {
            struct stat status {};
            if (::stat(folder.c_str(), &status) == 0) {
                source = sources_.find("@" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) +
                                       folded("/" + below));
            }
            if (folder == folder.parent_path()) break;
            below = folder.filename().string() + "/" + below;
        }
    }
    if (source != sources_.end()) {
        log_line(errors_log, "Output " + path + " of " + owner + " is the same file as the source " + source->second +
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

void OutputClaims::add_source(const std::string& path, const std::string& shown_as) {
    if (!source_texts_.insert(path).second) return;
    const std::string& shown = shown_as.empty() ? path : shown_as;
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
    } else {
        sources_.emplace(folded(reached), shown);
        const std::string below = below_nearest_folder(path);
        if (!below.empty() && sources_.emplace(below, shown).second) ++below_nearest_sources_;
    }
}

bool claim_output(const std::string& path, const std::string& owner) {
    OutputClaims* claims = OutputClaims::current();
    return claims == nullptr || claims->claim(path, owner);
}

bool claim_outputs_together(const std::vector<std::string>& paths, const std::string& owner) {
    OutputClaims* claims = OutputClaims::current();
    return claims == nullptr || claims->claim_together(paths, owner);
}

void add_texture_sources(const std::vector<std::string>& paths) {
    OutputClaims* claims = OutputClaims::current();
    if (claims == nullptr) {
        return;
    }
    // A source that a save in progress writes is taken as it stands once written, as a run of one set at a time
    // finds it. One recorded before is none that a save writes: outputs over it were refused since, and the saves
    // before were finished had one written it.
    std::vector<std::string> added;
    for (const std::string& path : paths) {
        if (!claims->has_source_text(path)) added.push_back(path);
    }
    finish_saves_writing(added);
    for (const std::string& path : added) {
        claims->add_source(path);
    }
}

}  // namespace sheetcook
