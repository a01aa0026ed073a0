#include "tool/sets/failure_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "platform/descriptor.h"
#include "tool/text/text_util.h"
#include "utility/disk_error.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_cache.h"
#include "xml/xml_read_error.h"

namespace sheetcook {

using kst::DiskError;
using kst::DiskFailure;
using kst::ErrorWithCStack;
using kst::VirtualFileSystem;
using kst::XMLReadError;
using kst::platform::Descriptor;

namespace {

// The set-definition file as the user gave it, when the path names that file.
std::string user_path(const std::string& os_path, const std::string& set_file) {
    std::error_code error;
    if (std::filesystem::equivalent(os_path, set_file, error) && !error) return set_file;
    return os_path;
}

// Why the operating system cannot read the file, in its own words. Only describes: the open never waits (for the
// writer of a FIFO, say) and nothing is read.
std::string open_failure_reason(const std::string& os_path) {
    std::error_code error;
    if (std::filesystem::is_directory(os_path, error)) return std::strerror(EISDIR);
    const int descriptor = ::open(os_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return std::strerror(errno);
    struct stat status {};
    const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    ::close(descriptor);
    return regular ? "it cannot be read" : "it is not a regular file";
}

// A reader error "<file> (<line>): <problem>": the file in the user's form, the problem with the paths it names
// (a recursive or too deep include) in that form too.
std::string describe_reader_error(const std::string& text, const std::string& set_file) {
    const size_t open = text.find(" (");
    const size_t close = open == std::string::npos ? std::string::npos : text.find("): ", open);
    if (close == std::string::npos) return text;
    std::string problem = text.substr(close + 3);
    for (const char* naming : {"Recursive include of ", "Includes nested too deeply: "}) {
        if (starts_with(problem, naming)) {
            const std::string prefix = naming;
            problem = prefix + user_file(problem.substr(prefix.size()), set_file);
        }
    }
    return user_file(text.substr(0, open), set_file) + text.substr(open, close + 3 - open) + problem;
}

// A file an include named: the href as written, and the file it is written in as user_file names it.
std::string included_file(const kst::IncludeSite& site, const std::string& set_file) {
    return site.href + " (included from " + user_file(site.document, set_file) + ")";
}

}  // namespace

std::string refusal_on_the_way(const std::string& os_path) {
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const bool absolute = !os_path.empty() && os_path.front() == '/';
    std::string folder = absolute ? "/" : ".";
    Descriptor at(::open(folder.c_str(), flags));
    if (!at.is_open()) {
        const int error = errno;
        return folder + ": " + std::strerror(error);
    }
    std::size_t from = 0;
    std::string name;
    // What the system answered for `name` in `folder`: only a folder that may not be searched is to blame; a loop,
    // a name too long or no descriptor left is told as what it is, at the entry where it was met.
    const auto met = [&folder, &name](int error) {
        if (error == EACCES || error == EPERM) return folder + " cannot be searched: " + std::strerror(error);
        return folder + (folder.back() == '/' ? "" : "/") + name + ": " + std::strerror(error);
    };
    // A name that went, or became a file, between two questions is not there: no refusal.
    const auto gone = [](int error) { return error == ENOENT || error == ENOTDIR; };
    while (true) {
        while (from < os_path.size() && os_path[from] == '/') ++from;
        if (from == os_path.size()) return std::string();
        const std::size_t end = std::min(os_path.find('/', from), os_path.size());
        name.assign(os_path, from, end - from);
        struct stat status {};
        if (::fstatat(at.get(), name.c_str(), &status, 0) != 0) {
            const int error = errno;
            if (error == ENOTDIR) return std::string();
            if (error != ENOENT) return met(error);
            // Not there as spelt: the name in another case, as a look-up in any case finds it.
            // The listing owns its descriptor from the moment it is made; nothing between can throw.
            const int listing = ::openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            DIR* const opened = listing < 0 ? nullptr : ::fdopendir(listing);
            if (opened == nullptr) {
                const int error = errno;
                if (listing >= 0) ::close(listing);
                if (gone(error)) return std::string();
                return folder + " cannot be listed: " + std::strerror(error);
            }
            const std::unique_ptr<DIR, int (*)(DIR*)> entries(opened, &::closedir);
            bool found = false;
            while (const dirent* entry = ::readdir(entries.get())) {
                if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
                    name = entry->d_name;
                    found = true;
                    break;
                }
            }
            if (!found) return std::string();
            if (::fstatat(at.get(), name.c_str(), &status, 0) != 0) {
                const int error = errno;
                return gone(error) ? std::string() : met(error);
            }
        }
        if (end == os_path.size() || !S_ISDIR(status.st_mode)) return std::string();
        Descriptor next(::openat(at.get(), name.c_str(), flags));
        if (!next.is_open()) {
            const int error = errno;
            return gone(error) ? std::string() : met(error);
        }
        at = std::move(next);
        folder.append(folder.back() == '/' ? "" : "/").append(name);
        from = end;
    }
}

std::string os_path_of(const std::string& vfs_path) {
    std::string path;
    try {
        path = VirtualFileSystem::instance()->system_path(vfs_path);
    } catch (const DiskError&) {
        // A folder on the way refused the look-up: the disk mounted at "/" names it by the same text.
        path = vfs_path;
    }
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

std::string user_file(const std::string& vfs_path, const std::string& set_file) {
    return user_path(os_path_of(vfs_path), set_file);
}

std::string describe_failure(const std::exception& error, const std::string& set_file) {
    const std::string text = error.what();
    if (dynamic_cast<const std::range_error*>(&error) != nullptr) {
        // An archive read past its end: the document stops inside a tag, a value or a reference (an "&" that is
        // not followed by a name and ";" reads on to the end).
        const char* const cut_short =
            ": unexpected end of file (an element, a value or an \"&\" reference is not closed)";
        if (const auto* include = dynamic_cast<const kst::IncludeRangeError*>(&error))
            return included_file(include->site(), set_file) + cut_short;
        const size_t first = text.find('\'');
        const size_t last = text.rfind('\'');
        if (first != std::string::npos && last > first)
            return user_file(text.substr(first + 1, last - first - 1), set_file) + cut_short;
        return text;
    }
    if (const auto* refused = dynamic_cast<const DiskError*>(&error)) {
        const auto* include = dynamic_cast<const kst::IncludeError*>(&error);
        // The message without the engine's place in its sources.
        switch (refused->kind()) {
            case DiskFailure::open: {
                const std::string& path = refused->path();
                const std::string& reason = refused->reason();
                return "cannot open " +
                       (include ? included_file(include->site(), set_file) : user_path(path, set_file)) + ": " +
                       (reason.empty() ? open_failure_reason(path) : reason);
            }
            case DiskFailure::find:
            case DiskFailure::find_folder: {
                // A look-up the system refused on the way: the file as the system names it, and where and why.
                const std::string path = os_path_of(refused->path());
                // No folder on the way to blame (a path longer than the system takes): the system's own reason.
                std::string refusal = refusal_on_the_way(path);
                if (refusal.empty()) refusal = kst::system_reason(refused->system_error());
                return "cannot tell whether " + (include ? included_file(include->site(), set_file) : path) +
                       " exists" + (refusal.empty() ? "" : ": " + refusal);
            }
            default: return refused->message();
        }
    }
    if (const auto* unreadable = dynamic_cast<const XMLReadError*>(&error)) {
        const std::optional<kst::IncludeSite>& include = unreadable->include_site();
        const std::string file =
            include ? included_file(*include, set_file) : user_file(unreadable->archive_name(), set_file);
        switch (unreadable->kind()) {
            case XMLReadError::Kind::too_short: return file + ": too short for an XML document (fewer than 4 bytes)";
            case XMLReadError::Kind::unknown_encoding:
                return file + ": not an XML document in an encoding that can be read (it begins with four zero bytes)";
            case XMLReadError::Kind::unsupported_encoding: return file + ": EBCDIC documents are not supported";
        }
    }
    if (const auto* over = dynamic_cast<const kst::XMLCacheOverLimit*>(&error))
        return user_file(over->file(), set_file) + ": " + over->problem();
    if (const auto* corrupt = dynamic_cast<const kst::XMLCacheCorrupt*>(&error))
        return user_file(corrupt->file(), set_file) + ": corrupt XML parse cache: " + corrupt->problem();
    if (dynamic_cast<const ErrorWithCStack*>(&error) != nullptr) return describe_reader_error(text, set_file);
    return text;
}

}  // namespace sheetcook
