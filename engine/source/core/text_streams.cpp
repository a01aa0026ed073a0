#include "core/text_streams.h"

#include <istream>
#include <ostream>

namespace kst {

void copy_lines(std::istream& in, std::ostream& out, std::string line_end) {
    std::string line;
    while (!in.eof()) {
        std::getline(in, line);
        // A failure before the end (a bad stream, a read error) would never reach it: stop.
        if (in.fail() && !in.eof()) break;
        out << line << line_end;
    }
}

bool is_at_output_start(std::iostream& stream) {
    const std::ios_base::iostate state = stream.rdstate();
    const std::streampos position = stream.tellp();
    stream.seekp(0, std::ios_base::beg);
    const std::streampos start = stream.tellp();
    stream.seekp(position);
    // A stream that cannot seek must stay usable after the question.
    stream.clear(state);
    return position == start;
}

}  // namespace kst
