#include "script/vm/vm_error.h"

namespace kst::script {

VMError::VMError(const std::string& message, const uint8_t* position) : KSBaseError(message), position_(position) {}

VMError::~VMError() = default;

}  // namespace kst::script
