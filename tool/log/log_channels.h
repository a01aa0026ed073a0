#pragma once

#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>

// The generator's five log channels. Each thread has its own set: the run's main function points its thread's
// channels at its buffers (or standard output); every stage writes to them. Until then, and on every other thread,
// the channels point at a sink that drops everything, so no stage ever writes through null. Work done on other
// threads for the run records what it logs (LogRecord) for the thread it works for to write out in order.
namespace sheetcook {

extern thread_local std::ostream* debug_log;
extern thread_local std::ostream* verbose_log;
extern thread_local std::ostream* warnings_log;
extern thread_local std::ostream* errors_log;
extern thread_local std::ostream* statistics_log;

// The calling thread's stream that drops everything; the channels' value before main sets them.
std::ostream& discard_log();

// Writes text, a line feed and a flush to the channel. A write that finds no memory throws std::bad_alloc (from a
// buffer that collects lines) and leaves the channel taking later lines.
void log_line(std::ostream* channel, const std::string& text);
// Writes text and a flush to the channel, as log_line does.
void log_text(std::ostream* channel, std::string_view text);

// A buffer that collects a channel's lines: a write that finds no memory throws std::bad_alloc, rather than leaving
// the line cut and the buffer dropping every later one.
class CollectingLog : public std::ostringstream {
public:
    CollectingLog() { exceptions(std::ios::badbit); }
};

// The five channels of a thread, in the order debug, verbose, warnings, errors, statistics.
struct LogChannels {
    std::ostream* streams[5];

    // The calling thread's channels.
    static LogChannels current();
    // Points the calling thread's channels at these.
    void install() const;
};

// Points all five channels of the calling thread at buffers of its own for its lifetime and restores the previous
// channels after. Meant for tests and tools that need to look at what was logged.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::string debug() const { return debug_.str(); }
    std::string verbose() const { return verbose_.str(); }
    std::string warnings() const { return warnings_.str(); }
    std::string errors() const { return errors_.str(); }
    std::string statistics() const { return statistics_.str(); }

private:
    CollectingLog debug_, verbose_, warnings_, errors_, statistics_;
    LogChannels saved_;
};

}  // namespace sheetcook
