#include "tool/log/log_record.h"

#include <ostream>
#include <streambuf>

namespace sheetcook {

// One channel of a record: every character written goes straight to the record's pieces, joined to the last piece
// when that was written to the same channel.
class LogRecord::Recorder : public std::streambuf {
public:
    Recorder(Pieces& pieces, int channel) : stream(this), pieces_(pieces), channel_(channel) {
        stream.exceptions(std::ios::badbit);  // a piece that finds no memory fails its writer
    }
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
        log_text(channels.streams[channel], text);
    }
}

}  // namespace sheetcook
