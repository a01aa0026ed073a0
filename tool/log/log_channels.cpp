#include "tool/log/log_channels.h"

#include <ostream>

namespace sheetcook {

namespace {

// A stream without a buffer is permanently bad and swallows every write.
class DiscardStream : public std::ostream {
public:
    DiscardStream() : std::ostream(nullptr) {}
};

}  // namespace

std::ostream& discard_log() {
    static DiscardStream stream;
    return stream;
}

std::ostream* debug_log = &discard_log();
std::ostream* verbose_log = &discard_log();
std::ostream* warnings_log = &discard_log();
std::ostream* errors_log = &discard_log();
std::ostream* statistics_log = &discard_log();

void log_line(std::ostream* channel, const std::string& text) { *channel << text << '\n' << std::flush; }

ScopedLogCapture::ScopedLogCapture() : saved_{debug_log, verbose_log, warnings_log, errors_log, statistics_log} {
    debug_log = &debug_;
    verbose_log = &verbose_;
    warnings_log = &warnings_;
    errors_log = &errors_;
    statistics_log = &statistics_;
}

ScopedLogCapture::~ScopedLogCapture() {
    debug_log = saved_[0];
    verbose_log = saved_[1];
    warnings_log = saved_[2];
    errors_log = saved_[3];
    statistics_log = saved_[4];
}

}  // namespace sheetcook
