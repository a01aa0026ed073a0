// Parse caches read and written short of memory: memory out leaves as std::bad_alloc, never as a failure of the
// cache that a caller would pass over; what completes is what it is with memory to spare.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "allocation_budget.h"
#include "utility/archive.h"
#include "xml_test_support.h"

namespace kst {
namespace {

using kst::testing::completes_with_request_refused;

TEST(XMLCacheOutOfMemory, EveryCacheStepEndsAsMemoryOutOrWhole) {
    test::MemVfs mounted;
    const test::ScopedXMLSettings settings;
    VirtualFileSystem& vfs = mounted.vfs;
    test::MemFileSystem& files = mounted.files;
    files.add("inc.xml", "<i a=\"1\"><x b=\"two\"/></i>");
    files.add("set.xml", "<text a=\"1\"><xi:include href=\"inc.xml\"/><y>words</y></text>");
    xml_switches().cache_write = true;
    XMLDocument spare;
    ASSERT_TRUE(spare.load("set.xml"));
    xml_switches().cache_write = false;
    ASSERT_TRUE(files.has("set.xml.bin"));
    const std::string cache = files.bytes("set.xml.bin");
    const auto same_as_spare = [&spare](const XMLDocument& document) {
        return static_cast<const XMLNode&>(document) == static_cast<const XMLNode&>(spare) &&
               document.included_files() == spare.included_files();
    };
    struct Step {
        const char* what;
        // Done with the n-th allocation refused: whether it completed, and then whether it did its work.
        std::function<bool(std::size_t n, bool& whole)> run;
    };
    const Step steps[] = {
        {"a read of the cache",
         [&](std::size_t n, bool& whole) {
             Archive in = vfs.open("set.xml.bin", "r");
             XMLDocument document;
             if (document.read_cache_header(in) != XMLDocument::cache_version) return true;
             const bool completed = completes_with_request_refused(n, [&] { document.read_cache(in); });
             // The includes as read still name the load that wrote them.
             whole = static_cast<const XMLNode&>(document) == static_cast<const XMLNode&>(spare);
             return completed;
         }},
        {"a load from the cache",
         [&](std::size_t n, bool& whole) {
             XMLDocument document;
             const bool completed = completes_with_request_refused(n, [&] { document.load("set.xml"); });
             whole = same_as_spare(document);
             return completed;
         }},
        {"a load that writes the cache",
         [&](std::size_t n, bool& whole) {
             files.erase("set.xml.bin");
             xml_switches().cache_write = true;
             XMLDocument document;
             const bool completed = completes_with_request_refused(n, [&] { document.load("set.xml"); });
             xml_switches().cache_write = false;
             whole = same_as_spare(document) && files.has("set.xml.bin") && files.bytes("set.xml.bin") == cache;
             files.add("set.xml.bin", cache, 1000000);
             return completed;
         }},
    };
    files.set_time("set.xml.bin", 1000000);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        bool completed = false;
        for (std::size_t n = 1; !completed; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            ASSERT_LT(n, 2000u);
            bool whole = false;
            completed = step.run(n, whole);
            if (completed) {
                EXPECT_TRUE(whole);
            }
        }
    }
}

}  // namespace
}  // namespace kst
