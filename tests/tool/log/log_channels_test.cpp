/*
 * Checks that the channels, global stream pointers, accept writes before anything is installed,
 * and that a ScopedLogCapture collects each channel apart and puts the earlier pointer back when
 * its scope ends.
 */
#include "tool/log/log_channels.h"

#include <gtest/gtest.h>

namespace sheetcook {
namespace {

TEST(LogChannels, DiscardUntilPointedElsewhere) {
    // Writing before main sets the channels must be harmless.
    log_line(debug_log, "dropped");
    log_line(errors_log, "dropped");
    SUCCEED();
}

TEST(LogChannels, CaptureCollectsLinesAndRestores) {
    std::ostream* const before = verbose_log;
    {
        ScopedLogCapture capture;
        log_line(verbose_log, "Running");
        *debug_log << "Indexing a... ";
        // The newline comes from log_line, so text streamed straight into the channel joins its
        // line.
        log_line(debug_log, "done");
        log_line(warnings_log, "w");
        EXPECT_EQ(capture.verbose(), "Running\n");
        EXPECT_EQ(capture.debug(), "Indexing a... done\n");
        EXPECT_EQ(capture.warnings(), "w\n");
        EXPECT_EQ(capture.errors(), "");
    }
    EXPECT_EQ(verbose_log, before);
}

}  // namespace
}  // namespace sheetcook
