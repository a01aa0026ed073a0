#pragma once

#include <string>

#include "script/script_errors.h"

// Errors of the script compiler. The compiler records them as text; none leaves a compilation.
namespace kst::script {

// A lexical error; the text names the source and the line.
class ScannerError : public KSBaseError {
public:
    explicit ScannerError(const std::string& message);
    ScannerError(const ScannerError&) = default;
    ScannerError& operator=(const ScannerError&) = default;
    ~ScannerError() override;
};

// A name that is neither a local, a class member nor a global, found while the code is written.
class ParserError : public KSBaseError {
public:
    explicit ParserError(const std::string& message);
    ParserError(const ParserError&) = default;
    ParserError& operator=(const ParserError&) = default;
    ~ParserError() override;
};

// A value that does not fit its operand encoding.
class GeneratorError : public KSBaseError {
public:
    explicit GeneratorError(const std::string& message);
    GeneratorError(const GeneratorError&) = default;
    GeneratorError& operator=(const GeneratorError&) = default;
    ~GeneratorError() override;
};

}  // namespace kst::script
