#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kst::testing {

// Why this process can have no inotify instance, or no watch in one, as the kernel answers now: empty when it can.
// The kernel counts instances and watches per user over all the user's processes, so a test that counts the work its
// watches save cannot count where the user holds them all elsewhere; it says so and is skipped.
std::string why_no_inotify_watch_can_be_had();

}  // namespace kst::testing

// Skips the calling test, with the kernel's reason, where it can have no inotify instance or watch of its own.
#define SKIP_WHERE_NO_INOTIFY_WATCH_CAN_BE_HAD()                                            \
    do {                                                                                    \
        const std::string why_no_watch = ::kst::testing::why_no_inotify_watch_can_be_had(); \
        if (!why_no_watch.empty()) GTEST_SKIP() << why_no_watch;                            \
    } while (false)
