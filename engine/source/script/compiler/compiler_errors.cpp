#include "script/compiler/compiler_errors.h"

namespace kst::script {

ScannerError::ScannerError(const std::string& message) : KSBaseError(message) {}
ScannerError::~ScannerError() = default;

ParserError::ParserError(const std::string& message) : KSBaseError(message) {}
ParserError::~ParserError() = default;

GeneratorError::GeneratorError(const std::string& message) : KSBaseError(message) {}
GeneratorError::~GeneratorError() = default;

}  // namespace kst::script
