#include "tool/log/log_channels.h"

#include <ostream>
#include <streambuf>

namespace sheetcook {

namespace {

// A stream without a buffer is permanently bad and swallows every write.
class DiscardStream : public std::ostream {
public:
    DiscardStream() : std::ostream(nullptr) {}
};

}  // namespace

std::ostream& discard_log() {
    // One per thread: even a failed write sets the stream's state, which threads must not share.
    thread_local DiscardStream stream;
    return stream;
}

thread_local std::ostream* debug_log = &discard_log();
thread_local std::ostream* verbose_log = &discard_log();
thread_local std::ostream* warnings_log = &discard_log();
thread_local std::ostream* errors_log = &discard_log();
thread_local std::ostream* statistics_log = &discard_log();

void log_line(std::ostream* channel, const std::string& text) { *channel << text << '\n' << std::flush; }

LogChannels LogChannels::current() { return {{debug_log, verbose_log, warnings_log, errors_log, statistics_log}}; }

void LogChannels::install() const {
    debug_log = streams[0];
    verbose_log = streams[1];
    warnings_log = streams[2];
    errors_log = streams[3];
    statistics_log = streams[4];
}

// One channel of a record: every character written goes straight to the record's pieces, joined to the last piece
// when that was written to the same channel.
class LogRecord::Recorder : public std::streambuf {
public:
    Recorder(Pieces& pieces, int channel) : stream(this), pieces_(pieces), channel_(channel) {}
    std::ostream stream;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char character = traits_type::to_char_type(c);
            xsputn(&character, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (pieces_.empty() || pieces_.back().first != channel_) {
            pieces_.emplace_back(channel_, std::string());
        }
        pieces_.back().second.append(text, static_cast<std::size_t>(count));
        return count;
    }

private:
    Pieces& pieces_;
    int channel_;
};

LogRecord::LogRecord() {
    for (int c = 0; c < 5; ++c) {
        recorders_[c] = std::make_unique<Recorder>(pieces_, c);
    }
}

LogRecord::~LogRecord() = default;

LogChannels LogRecord::channels() {
    LogChannels channels{};
    for (int c = 0; c < 5; ++c) {
        channels.streams[c] = &recorders_[c]->stream;
    }
    return channels;
}

LogRecord::Pieces LogRecord::take() {
    Pieces taken;
    taken.swap(pieces_);
    return taken;
}

void LogRecord::replay(const Pieces& pieces) {
    const LogChannels channels = LogChannels::current();
    for (const auto& [channel, text] : pieces) {
        *channels.streams[channel] << text << std::flush;
    }
}

ScopedLogCapture::ScopedLogCapture() : saved_(LogChannels::current()) {
    LogChannels{{&debug_, &verbose_, &warnings_, &errors_, &statistics_}}.install();
}

ScopedLogCapture::~ScopedLogCapture() { saved_.install(); }

}  // namespace sheetcook
