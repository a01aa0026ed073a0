#pragma once

#include <iosfwd>
#include <sstream>
#include <string>

// The generator's five log channels. They are process-wide: the run's main function points the channels at its
// buffers (or standard output); every stage writes to them. Until then the channels point at a sink that drops
// everything, so no stage ever writes through null.
namespace sheetcook {

extern std::ostream* debug_log;
extern std::ostream* verbose_log;
extern std::ostream* warnings_log;
extern std::ostream* errors_log;
extern std::ostream* statistics_log;

// The stream that drops everything; the channels' value before main sets them.
std::ostream& discard_log();

// Writes text, a line feed and a flush to the channel.
void log_line(std::ostream* channel, const std::string& text);

// Points all five channels at buffers of its own for its lifetime and restores the previous channels after.
// Meant for tests and tools that need to look at what was logged.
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
    std::ostringstream debug_, verbose_, warnings_, errors_, statistics_;
    std::ostream* saved_[5];
};

}  // namespace sheetcook
