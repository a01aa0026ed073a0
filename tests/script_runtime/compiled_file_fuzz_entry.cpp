/*
 * Reads one fuzz input as a compiled file, once with line numbers wanted and once without, and
 * takes each accepted result through the bytecode check and line lookups. Rejected input is
 * skipped quietly, while a broken expectation throws std::logic_error.
 */
#include "compiled_file_fuzz_entry.h"

#include <limits>
#include <stdexcept>

#include "script/bytecode/bytecode_check.h"
#include "script/runtime/compiled_file.h"
#include "script/vm/vm_error.h"
#include "utility/archive.h"
#include "utility/data_store.h"

namespace kst::testing {

CheckedCodeRun compiled_file_fuzz_one_input(const uint8_t* data, size_t size) {
    CheckedCodeRun run;
    // The cast below would wrap a larger size: 2^32 + 1 bytes would become 1.
    if (size > std::numeric_limits<uint32_t>::max()) return run;
    const auto bytes = static_cast<uint32_t>(size);
    Archive in("fuzz.kxe", new ConstMemoryDataStore(data, bytes), 0, bytes, false);
    for (const bool want_lines : {true, false}) {
        script::CompiledFile file = script::read_compiled_file(in, want_lines);
        if (file.status != script::CompiledFile::Status::ok) continue;
        // An empty table is accepted in either pass.
        if (!file.lines.empty() && file.lines.size() != file.code.size()) {
            throw std::logic_error("a line table of another size than the code");
        }
        if (!script::check_bytecode(file.code, file.lines).passed) continue;
        // The bound is inclusive, so code of 3 elements is looked up at 0 to 3, one past the end
        // included.
        for (size_t at = 0; at <= file.code.size(); ++at) {
            if (script::source_line_at(file.code, file.lines, file.code.data() + at) < -1) {
                throw std::logic_error("a line below -1");
            }
        }
        // The environment reads the line table too: what passes with it is what the environment runs.
        if (want_lines) run = run_checked_code(file.code);
    }
    // Still default-constructed unless the pass with lines got as far as running the code.
    return run;
}

}  // namespace kst::testing
