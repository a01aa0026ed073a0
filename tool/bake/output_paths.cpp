#include "tool/bake/output_paths.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tool/text/unfinished_files.h"

namespace sheetcook {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Each leading part of the path, from the first name to the whole path, as written.
std::vector<std::string> leading_parts(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < path.size(); ++at) {
        if (is_separator(path[at]) && at > 0 && !is_separator(path[at - 1])) {
            parts.push_back(path.substr(0, at));
        }
    }
    if (!path.empty() && !is_separator(path.back())) {
        parts.push_back(path);
    }
    return parts;
}

// Why the folder is missing after the attempt to make it: the first part of it that stands and is no folder.
std::string missing_folder_reason(const std::string& path, const std::error_code& made) {
    for (const std::string& part : leading_parts(path)) {
        std::error_code error;
        const std::filesystem::file_status link = std::filesystem::symlink_status(part, error);
        if (!std::filesystem::exists(link)) {
            break;
        }
        if (std::filesystem::is_symlink(link)) {
            const std::filesystem::path target = std::filesystem::read_symlink(part, error);
            // A link that cannot be followed (a loop of links) says the system's reason; only one that leads
            // nowhere leads to something missing.
            std::error_code followed;
            const bool leads_somewhere = std::filesystem::exists(part, followed);
            if (followed) {
                return part + " is a link to " + target.string() + " (" + followed.message() + ")";
            }
            if (!leads_somewhere) {
                return part + " is a link to " + target.string() + ", which does not exist";
            }
        }
        if (!std::filesystem::is_directory(part, error)) {
            return part + " is not a folder";
        }
    }
    return made ? made.message() : "it is not there after it was made";
}

}  // namespace

void create_directories(const std::string& path) {
    if (path.empty()) {
        return;
    }
    std::string native = path;
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Made only where a stop finds them, to remove them again when it leaves them empty: a folder that cannot be
    // recorded is not made at all, since nothing could remove it.
    const int failure = make_folders(missing_folders(native));
    std::error_code error;
    if (failure == 0 && std::filesystem::is_directory(native, error)) {
        return;
    }
    // Not there: either it could not be made, or a stop removed it since. A stop is not a failure of this run's own
    // to report: it ends the process first.
    wait_for_stop_in_progress();
    const std::error_code made(failure, std::generic_category());
    throw std::runtime_error("Failure creating folder " + path + ": " + missing_folder_reason(path, made));
}

std::vector<std::string> missing_folders(const std::string& path) {
    std::vector<std::string> missing;
    for (const std::string& part : leading_parts(path)) {
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(part, error))) {
            if (!std::filesystem::is_directory(part, error)) {
                break;
            }
            continue;
        }
        missing.push_back(part);
    }
    return missing;
}

std::pair<std::string_view, std::string_view> set_owner_pieces(const std::string& set_name) noexcept {
    if (set_name.empty()) return {"the unnamed set", ""};
    return {"set ", set_name};
}

std::string set_owner_name(const std::string& set_name) {
    const auto [first, second] = set_owner_pieces(set_name);
    return std::string(first).append(second);
}

NamedFailure commit_failure(const PublishTogether& group, std::string_view failed, int error,
                            std::string_view text_file, std::string_view first) noexcept {
    const std::string_view target = failed.empty() ? first : failed;
    const std::string& undo = group.not_put_back();
    const WriteFailureReason reason = write_failure_reason_pieces(error);
    const auto& why = reason.pieces;
    const bool earlier = failed.empty();
    return NamedFailure({target == text_file ? "Failure writing " : "Error saving image to file ", target, ": ",
                         earlier ? "an earlier save failed" : why[0], earlier ? "" : why[1], earlier ? "" : why[2],
                         earlier ? "" : why[3], earlier ? "" : why[4], undo.empty() ? "" : "; not put back: ", undo});
}

void check_set_name(const std::string& name) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        if (name.compare(start, end - start, "..") == 0) {
            throw std::runtime_error("Set name " + name + " would write outside the output root");
        }
        start = end + 1;
    }
}

void check_rename_to(const std::string& rename_to, const std::string& texture_name) {
    const bool has_separator = rename_to.find_first_of("/\\") != std::string::npos;
    if (has_separator || rename_to == "." || rename_to == "..") {
        throw std::runtime_error("Illegal rename_to " + rename_to + " for texture " + texture_name);
    }
}

}  // namespace sheetcook
