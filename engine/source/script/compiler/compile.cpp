#include "script/compiler/compile.h"

#include <sstream>
#include <utility>

#include "script/compiler/code_buffer.h"
#include "script/compiler/parser.h"
#include "script/compiler/scanner.h"

namespace kst::script {

CompileResult compile_script(Scanner& scanner, bool record_lines) {
    CompileResult result;
    Parser parser(scanner);
    CodeBuffer code;
    code.set_record_lines(record_lines);
    result.ok = parser.parse() && parser.generate_program(code);
    if (result.ok) {
        result.script.code = code.code();
        result.script.lines = code.lines();
    } else {
        result.errors = parser.errors();
    }
    return result;
}

CompileResult compile_script(std::string_view source, const std::string& script_name, bool record_lines) {
    std::istringstream stream{std::string(source)};
    StreamScanner scanner(stream, script_name);
    return compile_script(scanner, record_lines);
}

}  // namespace kst::script
