#pragma once

#include <exception>
#include <iosfwd>
#include <string>

#include "tool/sets/set_reader.h"

namespace sheetcook {

// The usage text: eleven lines, each ended by a line feed.
extern const std::string usage_text;

// The whole run of the generator: notices, switches and positional arguments, the driver, the summaries and
// the exit code (0 success or usage, 1 a standard exception, 2 any other exception, 3 errors were reported).
// Standard output and input are passed in so that a run can be looked at. `backends_failure`, when set, is why the
// back ends could not be made: a run that needs them ends with it as it ends with any other failure (its notices
// shown, "-q" honoured); one that shows the usage does not need them.
int run_generator(int argc, const char* const* argv, const SetBackends& backends, std::ostream& out, std::istream& in,
                  const std::exception_ptr& backends_failure = nullptr);

}  // namespace sheetcook
