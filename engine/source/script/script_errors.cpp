/*
 * Each constructor passes its message up the chain until std::runtime_error stores it;
 * constructors and destructors are all defined out of line here.
 */
#include "script/script_errors.h"

namespace kst::script {

KSBaseError::KSBaseError(const std::string& message) : std::runtime_error(message) {}
KSBaseError::~KSBaseError() = default;

KSError::KSError(const std::string& message) : KSBaseError(message) {}
KSError::~KSError() = default;

MemberNotFoundError::MemberNotFoundError(const std::string& message) : KSError(message) {}
MemberNotFoundError::~MemberNotFoundError() = default;

}  // namespace kst::script
