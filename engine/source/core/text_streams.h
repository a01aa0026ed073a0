#pragma once

#include <iosfwd>
#include <string>

namespace kst {

// Copies in to out line by line, each line followed by line_end, until the input ends. Lines of any length
// are copied whole; an input ending in a newline gives one more, empty, line; the copy stops when the input
// stream fails without reaching its end.
void copy_lines(std::istream& in, std::ostream& out, std::string line_end);

// True when the put position is the stream's start. A stream without positions answers true.
bool is_at_output_start(std::iostream& stream);

}  // namespace kst
