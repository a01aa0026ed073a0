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

// The files a load read are recorded as sources after it, each looked up again, and each autofill set looks for
// its positions file: names spelled otherwise than on the disk, beside many other files, read that folder once
// for the run, not once per name.
TEST(RunLookups, NamesBesideACrowdedFolderAreLookedUpWithOneReadingOfIt) {
    constexpr int names = 20;
    struct Shape {
        const char* what;
        std::string (*item)(int i, ScratchDir& dir);  // writes what the item needs and gives its element
    };
    const Shape shapes[] = {
        {"included files named in another case",
         [](int i, ScratchDir& dir) {
             const std::string name = "Inc" + std::to_string(i) + ".xml";
             write_file(dir.file(name), "<r/>");
             return "<xi:include href=\"" + name + "\"/>";
         }},
        {"autofill sets without a positions file",
         [](int i, ScratchDir&) { return "<atlas name=\"a" + std::to_string(i) + "\" autofill=\"lm\"/>"; }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        uint64_t entries_read[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int others = 300 << k;
            ScratchDir dir;
            for (int i = 0; i < others; ++i) {
                write_file(dir.file("other" + std::to_string(i) + ".txt"), "");
                write_file(dir.file("textures/lm/other" + std::to_string(i) + ".txt"), "");
            }
            std::string sets = "<root>";
            for (int i = 0; i < names; ++i) sets += shape.item(i, dir);
            write_file(dir.file("sets.xml"), sets + "</root>");
            kst::VirtualFileSystem vfs;
            ScopedLogCapture capture;
            const auto nothing = [](SetDefinition&, const std::string&, const RunOptions&) {};
            const uint64_t before = kst::platform::lookup_work().entries_read;
            process_set_definitions(dir.file("textures"), dir.file("sets.xml"), dir.file("out") + "/", RunOptions(),
                                    SetBackends{nothing, nothing, nothing});
            entries_read[k] = kst::platform::lookup_work().entries_read - before;
            EXPECT_EQ(capture.errors(), "");
            EXPECT_LE(entries_read[k], uint64_t(4 * (others + names) + 64)) << others << " other files";
        }
        EXPECT_LE(entries_read[1], 2 * entries_read[0] + 64);
    }
}

}  // namespace
}  // namespace sheetcook
