#include "tool/run/driver.h"

#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/directory.h"
#include "tool/bake/background_saves.h"
#include "tool/bake/output_claims.h"
#include "tool/index/texture_index.h"
#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "tool/sets/parse_cache_check.h"
#include "utility/disk_file_system.h"
#include "utility/virtual_file_system.h"
#include "xml/xml_document.h"

namespace sheetcook {

using kst::DiskFileSystem;
using kst::FileSystem;
using kst::VirtualFileSystem;
using kst::XMLDocument;

namespace {

// Every file that a set of the definitions reads is a source from the start of the run, whichever set comes first,
// whether the pattern picks it, and whatever stops a set before it: a texture that an earlier set makes, or a
// setting that ends the run, costs only that texture's or that set's record.
void add_sources_of_every_set(const XMLDocument& document, const std::string& textures_root,
                              const std::shared_ptr<ScanCache>& scans, OutputClaims& outputs,
                              MissingFolders& missing_folders) {
    const LogChannels channels = LogChannels::current();
    std::ostream* const discard = &discard_log();
    LogChannels{{discard, discard, discard, discard, discard}}.install();
    try {
        TextureIndex index(textures_root, scans);
        read_sources_of_every_set(
            document, index, [&outputs](const SourcePath& source) { outputs.add_source(source); }, &missing_folders);
    } catch (...) {
        channels.install();
        throw;
    }
    channels.install();
}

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

}  // namespace

void process_set_definitions(const std::string& textures_root, const std::string& set_file,
                             const std::string& output_root, const RunOptions& options, const SetBackends& backends) {
    // Every look-up of the run (the load, the files it read, the sets' positions files) costs what its path does:
    // a folder read to match a name without its case is read once until it changes, not once per name.
    const kst::platform::FoldedListingScope listings;
    VirtualFileSystem& vfs = *VirtualFileSystem::instance();
    // The disk's own root, so that absolute paths reach their files; paths are handed over absolute.
    DiskFileSystem disk("/");
    ScopedMount mount(vfs, disk);
    const std::string document_path = vfs_path_for(set_file);
    // A look-up the system refuses is told as the load's own failures are: the file as given and the system's
    // reason, not the engine's form of the path. Memory out ends the run as itself.
    const auto told = [&set_file](const auto& step) {
        try {
            return step();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& error) {
            throw std::runtime_error("Failure loading set definitions from " + set_file + ": " +
                                     describe_failure(error, set_file));
        }
    };
    const bool present = told([&] { return vfs.exists(document_path) && !vfs.is_dir(document_path); });
    if (!present) throw std::runtime_error("Failure loading set definitions from " + set_file + ": no such file");
    // The virtual file system matches names without their case, so of two files whose names differ only in
    // case it may open the other one; the run refuses rather than read definitions that were not named.
    std::error_code error;
    if (std::filesystem::is_regular_file(set_file, error)) {
        const std::string read = told([&] { return vfs.system_path(document_path); });
        if (!std::filesystem::equivalent(set_file, read, error) && !error) {
            throw std::runtime_error("Failure loading set definitions from " + set_file + ": it would be read as " +
                                     read + ", whose name differs from it only in case");
        }
    }
    XMLDocument document;
    pass_over_unusable_parse_cache(document, document_path, set_file);
    const bool loaded = told([&] { return document.load(document_path); });
    if (!loaded) {
        log_line(errors_log, "Set definition file " + set_file + " could not be parsed completely");
    }
    // The sets of a skipped include are missing from the run as surely as those of a file that does not parse.
    for (const XMLDocument::SkippedInclude& skipped : document.skipped_includes()) {
        log_line(errors_log, "Include " + skipped.href + " in " + user_file(skipped.document, set_file) +
                                 " was skipped: " + skipped.reason);
    }
    // An include takes the children of its file's root element only: a set that is that root is read as nothing,
    // and the run would end as a success without it.
    for (const XMLDocument::UnreadRoot& unread : document.unread_roots()) {
        if (!is_set_element(unread.element)) continue;
        log_line(warnings_log, "Include " + unread.href + " in " + user_file(unread.document, set_file) +
                                   " leaves its root element <" + unread.element +
                                   "> unread, since an include takes only the children of the included root: "
                                   "that set is not built");
    }
    OutputClaims outputs;
    outputs.add_source(set_file);
    // The file read, which may be named in another case than the one given.
    const std::string opened = vfs.system_path(document_path);
    if (!opened.empty()) outputs.add_source(opened, set_file);
    for (const std::string& included : document.included_files()) {
        const std::string os_path = vfs.system_path(included);
        if (!os_path.empty()) outputs.add_source(os_path);
    }
    // The run's indexes share what their scans learn: a folder is listed and a header probed again only when it changed.
    const auto scans = std::make_shared<ScanCache>();
    MissingFolders missing_at_start;
    add_sources_of_every_set(document, textures_root, scans, outputs, missing_at_start);
    BackgroundSaves saves;
    const SetDefinition root;
    TextureIndex index(textures_root, scans);
    // A scan finds the files of every save handed in before it, as a run of one set at a time does.
    index.set_before_build([&saves] { saves.finish(); });
    try {
        read_set_node(root, document, index, output_root, options, backends, &missing_at_start);
    } catch (...) {
        saves.finish_after(std::current_exception());
    }
    saves.finish();
}

}  // namespace sheetcook
