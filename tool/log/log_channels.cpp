#include "tool/log/log_channels.h"

#include <new>
#include <ostream>

namespace sheetcook {

namespace {

// A stream without a buffer is permanently bad and swallows every write.
class DiscardStream : public std::ostream {
public:
    DiscardStream() : std::ostream(nullptr) {}
};

void write_to_channel(std::ostream& channel, std::string_view text, std::string_view end) {
    try {
        channel << text << end << std::flush;
    } catch (...) {
        // The failed write is the caller's to report; the channel stays open to later lines.
        channel.clear();
        throw;
    }
}

}  // namespace

std::ostream& discard_log() {
    // One per thread: even a failed write sets the stream's state, which threads must not share. Never destroyed, so
    // that a thread registers no destructor for it: the C library ends the process when it has no memory for that.
    alignas(DiscardStream) thread_local unsigned char storage[sizeof(DiscardStream)];
    thread_local DiscardStream* stream = nullptr;
    if (stream == nullptr) {
        stream = new (storage) DiscardStream();
    }
    return *stream;
}

thread_local std::ostream* debug_log = &discard_log();
thread_local std::ostream* verbose_log = &discard_log();
thread_local std::ostream* warnings_log = &discard_log();
thread_local std::ostream* errors_log = &discard_log();
thread_local std::ostream* statistics_log = &discard_log();

void log_line(std::ostream* channel, const std::string& text) { write_to_channel(*channel, text, "\n"); }

void log_text(std::ostream* channel, std::string_view text) { write_to_channel(*channel, text, ""); }

LogChannels LogChannels::current() { return {{debug_log, verbose_log, warnings_log, errors_log, statistics_log}}; }

void LogChannels::install() const {
    debug_log = streams[0];
    verbose_log = streams[1];
    warnings_log = streams[2];
    errors_log = streams[3];
    statistics_log = streams[4];
}

ScopedLogCapture::ScopedLogCapture() : saved_(LogChannels::current()) {
    LogChannels{{&debug_, &verbose_, &warnings_, &errors_, &statistics_}}.install();
}

ScopedLogCapture::~ScopedLogCapture() { saved_.install(); }

}  // namespace sheetcook
