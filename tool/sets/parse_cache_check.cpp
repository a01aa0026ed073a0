#include "tool/sets/parse_cache_check.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "tool/log/log_channels.h"
#include "tool/sets/failure_text.h"
#include "utility/archive.h"
#include "utility/file_system.h"
#include "xml/xml_cache.h"
#include "xml/xml_document.h"

namespace sheetcook {

namespace {

// Why the cache cannot be used although the loader would take it; empty when it can be used or is not there.
std::string unusable_cache(kst::FileSystem& files, const std::string& document_path, const std::string& cache_path,
                           const std::string& user_file) {
    try {
        // A cache whose look-up the system refuses is passed over like a damaged one, not the end of the run.
        if (!files.exists(cache_path) ||
            !kst::derived_from_current(kst::file_times(files, cache_path), kst::file_times(files, document_path)))
            return "";
        kst::Archive cache = files.open(cache_path, "r");
        kst::XMLDocument probe;
        if (!cache.store() || probe.read_cache_header(cache) != kst::XMLDocument::cache_version) return "";
        if (!probe.read_cache(cache)) return "it could not be read";
    } catch (const std::range_error&) {
        return "it is damaged (cut short)";
    } catch (const kst::XMLCacheCorrupt& error) {
        return "it is damaged (" + error.problem() + ")";
    } catch (const std::bad_alloc&) {
        throw;  // memory out ends the run, not the cache's use
    } catch (const std::exception& error) {
        return describe_failure(error, user_file);
    }
    return "";
}

}  // namespace

void pass_over_unusable_parse_cache(kst::XMLDocument& document, const std::string& document_path,
                                    const std::string& user_file) {
    // Probed where the load would look for it: the mount that answers for the document.
    const kst::XMLDocument::CachePlace place = document.cache_place(document_path);
    const std::string problem = unusable_cache(*place.files, document_path, place.name, user_file);
    if (problem.empty()) return;
    log_line(warnings_log,
             "Ignored the parse cache " + os_path_of(place.name) + " and read " + user_file + " itself: " + problem);
    document.set_no_cache(true);
}

}  // namespace sheetcook
