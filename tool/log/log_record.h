#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tool/log/log_channels.h"

namespace sheetcook {

// What a piece of work wrote to the five channels, in the order written, to be written out later on the thread
// the work was done for, as if it had been written there at that point.
class LogRecord {
public:
    LogRecord();
    ~LogRecord();
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    // The channels that record into this record.
    LogChannels channels();

    // Each piece of text with the channel (0 debug .. 4 statistics) it was written to.
    using Pieces = std::vector<std::pair<int, std::string>>;

    // Hands over what was recorded so far and starts empty.
    Pieces take();

    // Writes the pieces to the calling thread's channels, in order.
    static void replay(const Pieces& pieces);

private:
    class Recorder;
    Pieces pieces_;
    std::unique_ptr<Recorder> recorders_[5];
};

}  // namespace sheetcook
