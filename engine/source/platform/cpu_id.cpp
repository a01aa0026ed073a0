/*
 * Reads processor identification leaves on x86 and reports zeros on other processors.
 */
#include "platform/cpu_id.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kst::platform {

bool cpuid_available() {
#if defined(__x86_64__)
    return true;
#elif defined(__i386__)
    // On 32-bit x86 the instruction may be absent, and the highest supported leaf then comes back
    // as 0.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

CpuidRegisters cpuid(uint32_t leaf) {
    CpuidRegisters registers;
#if defined(__x86_64__) || defined(__i386__)
    if (cpuid_available()) {
        __cpuid_count(leaf, 0, registers.eax, registers.ebx, registers.ecx, registers.edx);
    }
#else
    (void)leaf;
#endif
    return registers;
}

}  // namespace kst::platform
