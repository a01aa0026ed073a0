#include <gtest/gtest.h>

#include <new>
#include <string>

#include "allocation_budget.h"
#include "tool/log/log_channels.h"
#include "tool/log/log_record.h"

namespace sheetcook {
namespace {

// What the errors channel holds after a line written with the n-th allocation refused and a later line, and whether
// the first write threw std::bad_alloc and an allocation was refused.
struct Written {
    std::string held;
    bool threw = false;
    bool refused = false;
};

Written write_two_lines(bool into_record, const std::string& line, std::size_t n) {
    Written written;
    ScopedLogCapture capture;
    LogRecord record;
    if (into_record) record.channels().install();
    kst::testing::fail_request(n, false);
    try {
        log_line(errors_log, line);
    } catch (const std::bad_alloc&) {
        written.threw = true;
    }
    written.refused = kst::testing::refused_allocations() != 0;
    kst::testing::clear_allocation_budget();
    log_line(errors_log, "A later error");
    written.held = capture.errors();
    for (const auto& [channel, text] : record.take()) {
        if (channel == 3) written.held += text;
    }
    return written;
}

// A line that finds no memory in a collecting channel fails its writer (memory out ends the run) or is held whole;
// either way the lines after it reach the channel.
TEST(LogShortMemory, ALineWithoutMemoryFailsItsWriterAndLaterLinesStillArrive) {
    const std::string line(600, 'w');
    for (const bool into_record : {false, true}) {
        std::size_t refusals = 0;
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(into_record ? "a record" : "the collecting buffers") + ", allocation " +
                         std::to_string(n));
            const Written written = write_two_lines(into_record, line, n);
            if (!written.refused) break;
            ++refusals;
            if (written.threw) {
                const std::string later = "A later error\n";
                EXPECT_EQ(written.held.substr(written.held.size() - std::min(written.held.size(), later.size())),
                          later);
            } else {
                EXPECT_EQ(written.held, line + "\nA later error\n");
            }
        }
        EXPECT_GT(refusals, 0u);
    }
}

}  // namespace
}  // namespace sheetcook
