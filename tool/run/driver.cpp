#include "tool/run/driver.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tool/bake/background_saves.h"
#include "tool/bake/output_claims.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "utility/archive.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_cache.h"
#include "xml/xml_document.h"

namespace sheetcook {

using kst::Archive;
using kst::DiskFileSystem;
using kst::FileSystem;
using kst::VirtualFileSystem;
using kst::XMLDocument;

namespace {

class ScopedMount {
public:
    ScopedMount(VirtualFileSystem& vfs, FileSystem& target) : vfs_(vfs), id_(vfs.mount("/", &target, false)) {}
    ~ScopedMount() { vfs_.unmount(id_); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

private:
    VirtualFileSystem& vfs_;
    uint32_t id_;
};

// Why the parse cache beside the set-definition file ("<file>.bin") cannot be used although the reader would
// take it (it is not older than the file and has the reader's version); empty when it can be used or is not
// there. A damaged cache would otherwise stop the run, though the file it was made from is at hand.
std::string unusable_cache(VirtualFileSystem& vfs, const std::string& document_path, const std::string& set_file) {
    const std::string cache_path = vfs.full_path(document_path) + ".bin";
    if (!vfs.exists(cache_path) || vfs.last_write_time(cache_path) < vfs.last_write_time(document_path)) return "";
    try {
        Archive cache = vfs.open(cache_path, "r");
        XMLDocument probe;
        if (!cache.store() || probe.read_cache_header(cache) != XMLDocument::cache_version) return "";
        if (!probe.read_cache(cache)) return "it could not be read";
    } catch (const std::range_error&) {
        return "it is damaged (cut short)";
    } catch (const kst::XMLCacheCorrupt& error) {
        return "it is damaged (" + error.problem() + ")";
    } catch (const std::exception& error) {
        return describe_failure(error, set_file);
    }
    return "";
}

}  // namespace

void process_set_definitions(const std::string& textures_root, const std::string& set_file,
                             const std::string& output_root, const RunOptions& options, const SetBackends& backends) {
    VirtualFileSystem& vfs = *VirtualFileSystem::instance();
    // The disk's own root, so that absolute paths reach their files; paths are handed over absolute.
    DiskFileSystem disk("/");
    ScopedMount mount(vfs, disk);
    const std::string document_path = vfs_path_for(set_file);
    if (!vfs.exists(document_path) || vfs.is_dir(document_path)) {
        throw std::runtime_error("Failure loading set definitions from " + set_file + ": no such file");
    }
    // The virtual file system matches names without their case, so of two files whose names differ only in
    // case it may open the other one; the run refuses rather than read definitions that were not named.
    std::error_code error;
    if (std::filesystem::is_regular_file(set_file, error)) {
        const std::string opened = vfs.system_path(document_path);
        if (!std::filesystem::equivalent(set_file, opened, error) && !error) {
            throw std::runtime_error("Failure loading set definitions from " + set_file + ": it would be read as " +
                                     opened + ", whose name differs from it only in case");
        }
    }
    XMLDocument document;
    const std::string cache_problem = unusable_cache(vfs, document_path, set_file);
    if (!cache_problem.empty()) {
        log_line(warnings_log, "Ignored the parse cache " + os_path_of(vfs.full_path(document_path) + ".bin") +
                                   " and read " + set_file + " itself: " + cache_problem);
        document.set_no_cache(true);
    }
    bool loaded = false;
    try {
        loaded = document.load(document_path);
    } catch (const std::exception& error) {
        throw std::runtime_error("Failure loading set definitions from " + set_file + ": " +
                                 describe_failure(error, set_file));
    }
    if (!loaded) {
        log_line(errors_log, "Set definition file " + set_file + " could not be parsed completely");
    }
    // The sets of a skipped include are missing from the run as surely as those of a file that does not parse.
    for (const XMLDocument::SkippedInclude& skipped : document.skipped_includes()) {
        log_line(errors_log, "Include " + skipped.href + " in " + user_file(skipped.document, set_file) +
                                 " was skipped: " + skipped.reason);
    }
    OutputClaims outputs;
    BackgroundSaves saves;
    const SetDefinition root;
    TextureIndex index(textures_root);
    try {
        read_set_node(root, document, index, output_root, options, backends);
    } catch (...) {
        saves.finish_after(std::current_exception());
    }
    saves.finish();
}

}  // namespace sheetcook
