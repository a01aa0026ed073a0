// Where the lines of a run's channels go.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tool/log/log_channels.h"
#include "tool/run/command_line.h"

namespace sheetcook {
namespace {

using kst::testing::ScratchDir;

// Verbose and debug lines that no switch shows are discarded as they come, not held for the length of the run: a
// run logs a line naming each set, however long the names.
TEST(RunChannels, LinesOfChannelsNotShownAreDiscarded) {
    ScratchDir dir;
    std::ofstream(dir.file("sets.xml")) << "<root><atlas name=\"a\"/><atlas name=\"b\"/></root>";
    std::ofstream(dir.file("textures/keep.txt")) << "";
    struct Case {
        std::vector<std::string> switches;
        bool verbose_shown;
        bool debug_shown;
    } cases[] = {{{}, false, false}, {{"-v"}, true, false}, {{"-d"}, false, true}, {{"-v", "-d"}, true, true}};
    for (const Case& c : cases) {
        std::ostringstream out;
        std::istringstream in;
        int calls = 0;
        const auto check = [&](SetDefinition&, const std::string&, const RunOptions&) {
            ++calls;
            EXPECT_EQ(verbose_log == &out, c.verbose_shown);
            EXPECT_EQ(debug_log == &out, c.debug_shown);
            if (!c.verbose_shown) {
                EXPECT_EQ(verbose_log, &discard_log());
            }
            if (!c.debug_shown) {
                EXPECT_EQ(debug_log, &discard_log());
            }
        };
        std::vector<std::string> arguments{"sheetcook"};
        arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
        for (const char* path : {"textures", "sets.xml", "out"}) arguments.push_back(dir.file(path));
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) argv.push_back(argument.c_str());
        EXPECT_EQ(run_generator(int(argv.size()), argv.data(), SetBackends{check, check, check}, out, in), 0)
            << out.str();
        EXPECT_EQ(calls, 2);
    }
}

}  // namespace
}  // namespace sheetcook
