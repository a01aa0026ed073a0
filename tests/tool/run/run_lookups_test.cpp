// Look-ups of a run made after its load.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/directory.h"
#include "tests/support/temp_dir.h"
#include "tool/log/log_channels.h"
#include "tool/run/driver.h"
#include "utility/virtual_file_system.h"

namespace sheetcook {
namespace {

using kst::testing::ScratchDir;

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The files a load read are recorded as sources after it, each looked up again; included files named in another
// case than on the disk, beside many other files, read that folder once for the run, not once per name.
TEST(RunLookups, FilesReadBesideACrowdedFolderAreLookedUpOnce) {
    constexpr int includes = 20;
    uint64_t entries_read[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const int others = 300 << k;
        ScratchDir dir;
        for (int i = 0; i < others; ++i) write_file(dir.file("other" + std::to_string(i) + ".txt"), "");
        std::string sets = "<root>";
        for (int i = 0; i < includes; ++i) {
            const std::string name = "Inc" + std::to_string(i) + ".xml";
            write_file(dir.file(name), "<r/>");
            sets += "<xi:include href=\"" + name + "\"/>";
        }
        write_file(dir.file("sets.xml"), sets + "</root>");
        kst::VirtualFileSystem vfs;
        ScopedLogCapture capture;
        const auto nothing = [](SetDefinition&, const std::string&, const RunOptions&) {};
        const uint64_t before = kst::platform::lookup_work().entries_read;
        process_set_definitions(dir.file("textures"), dir.file("sets.xml"), dir.file("out") + "/", RunOptions(),
                                SetBackends{nothing, nothing, nothing});
        entries_read[k] = kst::platform::lookup_work().entries_read - before;
        EXPECT_EQ(capture.errors(), "");
        EXPECT_LE(entries_read[k], uint64_t(4 * (others + includes) + 64)) << others << " other files";
    }
    EXPECT_LE(entries_read[1], 2 * entries_read[0] + 64);
}

}  // namespace
}  // namespace sheetcook
